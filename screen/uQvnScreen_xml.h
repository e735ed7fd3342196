#pragma once
// Typed binding over a screen style document (root element "ScreenStyle") and
// over a stand-alone "FieldMap" document, with the text forms a style's values
// take in them: colour names, font-style words.
//
// A binding object keeps no values: each getter reads its attribute now, taking
// the caller's default when the attribute is missing or does not convert; each
// setter changes the attribute at once. A child getter appends the child, empty,
// when it is missing. Bindings keep their document alive; one thread at a time.
// The binding classes live in their own namespace, as the printer layout binds
// an element of the same name.

#include "foundation/Colors.h"
#include "foundation/uQvnXmlUtils.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace qvn::screenstyle {

// Common part: the element and its typed attribute accessors.
class TXMLStyleElement {
public:
    explicit TXMLStyleElement(TXmlNode Node) : FNode(std::move(Node)) {}
    const TXmlNode &Node() const { return FNode; }
    bool Has(const QString &Attribute) const { return FNode.HasAttribute(Attribute); }
    // Any attribute read as the type of its default.
    QString Text(const char *Name, const QString &Default) const;
    int Int(const char *Name, int Default) const;
    bool Bool(const char *Name, bool Default) const;

protected:
    void SetText(const char *Name, const QString &Value);
    void SetInt(const char *Name, int Value);
    void SetBool(const char *Name, bool Value);
    TXmlNode Child(const char *Tag);

private:
    TXmlNode FNode;
};

// Declares Get_<Attr>(Default) and Set_<Attr>(Value) for an attribute of one type.
#define QVN_STYLE_TEXT(Attr)                                                                                 \
    QString Get_##Attr(const QString &Default = QString()) const { return Text(#Attr, Default); }           \
    void Set_##Attr(const QString &V) { SetText(#Attr, V); }
#define QVN_STYLE_INT(Attr)                                                                                  \
    int Get_##Attr(int Default = 0) const { return Int(#Attr, Default); }                                    \
    void Set_##Attr(int V) { SetInt(#Attr, V); }
#define QVN_STYLE_BOOL(Attr)                                                                                 \
    bool Get_##Attr(bool Default = false) const { return Bool(#Attr, Default); }                             \
    void Set_##Attr(bool V) { SetBool(#Attr, V); }

class TXMLFontType : public TXMLStyleElement {
public:
    using TXMLStyleElement::TXMLStyleElement;
    QVN_STYLE_TEXT(Mono)
    QVN_STYLE_INT(Size)
    QVN_STYLE_INT(SizeFactor)
    QVN_STYLE_TEXT(Auto)
    QVN_STYLE_TEXT(Name)
    QVN_STYLE_INT(RowSpacing)
    QVN_STYLE_INT(ChSpacing)
    QVN_STYLE_TEXT(Encoding)
};

class TXMLScreenType : public TXMLStyleElement {
public:
    using TXMLStyleElement::TXMLStyleElement;
    QVN_STYLE_TEXT(UnprotectedField)
    QVN_STYLE_TEXT(ReverseVideo)
    QVN_STYLE_TEXT(Border)
    QVN_STYLE_TEXT(Cursor)
    QVN_STYLE_TEXT(RulerType)
    QVN_STYLE_BOOL(EnableBlinking)
    QVN_STYLE_BOOL(CursorBlinking)
    QVN_STYLE_BOOL(MouseAsLightPenWithClick)
    QVN_STYLE_BOOL(MoveCursorWithClick)
};

class TXMLGeneralType : public TXMLStyleElement {
public:
    using TXMLStyleElement::TXMLStyleElement;
    TXMLFontType Get_Font() { return TXMLFontType(Child("Font")); }
    TXMLScreenType Get_Appearance() { return TXMLScreenType(Child("Appearance")); }
};

// "Attr" and two upper-case hex digits: Attr20..Attr3E without 27, 2F, 37 and 3F.
class TXMLAttr5250ColorsType : public TXMLStyleElement {
public:
    using TXMLStyleElement::TXMLStyleElement;
    QVN_STYLE_BOOL(Enabled)
    // The colour text of a display attribute byte.
    QString Get_Attr(int Byte, const QString &Default) const;
    void Set_Attr(int Byte, const QString &V);
    static QString AttrName(int Byte);
};

class TXMLInputType : public TXMLStyleElement {
public:
    using TXMLStyleElement::TXMLStyleElement;
    QVN_STYLE_TEXT(ExtColor)
    QVN_STYLE_TEXT(High)
    QVN_STYLE_TEXT(Unprotected)
    QVN_STYLE_TEXT(Background)
};

class TXMLOutputType : public TXMLStyleElement {
public:
    using TXMLStyleElement::TXMLStyleElement;
    QVN_STYLE_TEXT(Color)
    QVN_STYLE_TEXT(BackColor)
    QVN_STYLE_TEXT(FontStyle)
};

class TXMLFieldMapType : public TXMLStyleElement {
public:
    using TXMLStyleElement::TXMLStyleElement;
    TXMLInputType Get_Input() { return TXMLInputType(Child("Input")); }
    TXMLOutputType Get_Output() { return TXMLOutputType(Child("Output")); }
};

class TXMLFieldMappingType : public TXMLStyleElement {
public:
    using TXMLStyleElement::TXMLStyleElement;
    int Count() const;
    // Every FieldMap, in document order.
    std::vector<TXMLFieldMapType> Items() const;
    // Null binding for an index out of range.
    TXMLFieldMapType Get_Item(int Index) const;
    TXMLFieldMapType Add();
    TXMLFieldMapType Insert(int Index);
};

class TXMLVTColorsType : public TXMLStyleElement {
public:
    using TXMLStyleElement::TXMLStyleElement;
    QVN_STYLE_TEXT(Background)
    QVN_STYLE_TEXT(Blink)
    QVN_STYLE_TEXT(Highlight)
    QVN_STYLE_TEXT(Normal)
    QVN_STYLE_TEXT(Underline)
};

class TXMLHostTypeType : public TXMLStyleElement {
public:
    using TXMLStyleElement::TXMLStyleElement;
    QVN_STYLE_BOOL(AllowedIn3270)
    QVN_STYLE_BOOL(AllowedIn5250)
    QVN_STYLE_BOOL(AllowedInVt)
};

class TXMLScreenLayoutType : public TXMLStyleElement {
public:
    using TXMLStyleElement::TXMLStyleElement;
    QVN_STYLE_TEXT(Name)
    QVN_STYLE_TEXT(Id)
    TXMLVTColorsType Get_VTColors() { return TXMLVTColorsType(Child("VTColors")); }
    TXMLFieldMappingType Get_FieldMapping() { return TXMLFieldMappingType(Child("FieldMapping")); }
    TXMLGeneralType Get_General() { return TXMLGeneralType(Child("General")); }
    TXMLHostTypeType Get_HostType() { return TXMLHostTypeType(Child("HostType")); }
    TXMLAttr5250ColorsType Get_Attr5250Colors() { return TXMLAttr5250ColorsType(Child("Attr5250Colors")); }
};

#undef QVN_STYLE_TEXT
#undef QVN_STYLE_INT
#undef QVN_STYLE_BOOL

// A new document (version "1.0") with a "ScreenStyle" root.
TXMLScreenLayoutType NewScreenLayout();
// Loads a style file; one without a declaration is read as ISO-8859-1 (files
// written before the declaration was). EXmlError when it cannot be read or parsed.
TXMLScreenLayoutType LoadScreenLayout(const QString &FileName);
// The root of Doc (EXmlError when it has none).
TXMLScreenLayoutType GetScreenLayout(const TXmlDocumentPtr &Doc);
TXMLFieldMapType NewFieldMap();
TXMLFieldMapType LoadFieldMap(const QString &FileName);
TXMLFieldMapType GetFieldMap(const TXmlDocumentPtr &Doc);

// Text forms of style values. Colours: the identifier without "cl" ("Black",
// "BtnFace", "None") or "$" and eight hex digits; read back by name, number or
// "#" number, clNone for anything else.
QString ColorToStyleName(TColor Color);
TColor StyleNameToColor(const QString &Text);
// Font styles: "Bold", "italic", "underline" joined by blanks (a struck-out
// style gives none); read back from at most three words, any case.
QString JoinStyleNames(TFontStyles Style);
TFontStyles StyleNamesToStyle(const QString &Text);
// The colour identifiers a colour box offers, without "cl", clNone and clDefault left out.
QStringList StyleColorNames();

} // namespace qvn::screenstyle
