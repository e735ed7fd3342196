#pragma once
// Typed views of the XML screen document: the root QUOLVANE holding an optional
// status and the screen with its fields. Each class views one element. Reading
// a missing element or attribute gives the empty value (a missing child gives a
// null view); setting one adds it, so elements appear in the order the writer
// first touches them.

#include "foundation/uQvnXmlUtils.h"

#include <QString>

namespace qvn {

// Base of the views: text and number access to child elements and attributes.
class TXMLElementView {
public:
    TXMLElementView() = default;
    explicit TXMLElementView(TXmlNode Node) : FNode(std::move(Node)) {}
    const TXmlNode &Node() const { return FNode; }
    bool IsNull() const { return FNode.IsNull(); }

protected:
    QString ChildText(const char *Tag) const;
    void SetChildText(const char *Tag, const QString &Value);
    // The child's text as a decimal number; Default when missing or not a number.
    int ChildInt(const char *Tag, int Default) const;
    void SetChildInt(const char *Tag, int Value);
    QString Attr(const char *Name) const;
    void SetAttr(const char *Name, const QString &Value);
    // The child element: null on a null view or when missing.
    TXmlNode ChildNode(const char *Tag) const;
    TXmlNode ChildNodeOrAdd(const char *Tag);

    TXmlNode FNode;
};

// The field's name element: its text and its "len" attribute.
class TXMLXmlNameType : public TXMLElementView {
public:
    using TXMLElementView::TXMLElementView;
    QString GetText() const { return FNode.Text(); }
    void SetText(const QString &Value) { FNode.SetText(Value); }
    void SetLen(int Value) { SetAttr("len", QString::number(Value)); }
};

class TXMLAttrType : public TXMLElementView {
public:
    using TXMLElementView::TXMLElementView;
    QString GetByte() const { return Attr("byte"); }
    void SetByte(const QString &Value) { SetAttr("byte", Value); }
    QString GetEab() const { return Attr("eab"); }
    void SetEab(const QString &Value) { SetAttr("eab", Value); }
    QString GetDisplay() const { return Attr("display"); }
    void SetDisplay(const QString &Value) { SetAttr("display", Value); }
    QString GetProt() const { return Attr("prot"); }
    void SetProt(const QString &Value) { SetAttr("prot", Value); }
    QString GetNumeric() const { return Attr("numeric"); }
    void SetNumeric(const QString &Value) { SetAttr("numeric", Value); }
    QString GetIntense() const { return Attr("intense"); }
    void SetIntense(const QString &Value) { SetAttr("intense", Value); }
    QString GetMdt() const { return Attr("mdt"); }
    void SetMdt(const QString &Value) { SetAttr("mdt", Value); }
};

class TXMLValueType : public TXMLElementView {
public:
    using TXMLElementView::TXMLElementView;
    QString GetText() const { return FNode.Text(); }
    void SetText(const QString &Value) { FNode.SetText(Value); }
    // The "maxlen" attribute; Default when missing or not a number.
    int GetMaxlen(int Default) const;
    void SetMaxlen(int Value) { SetAttr("maxlen", QString::number(Value)); }
    void SetLen(int Value) { SetAttr("len", QString::number(Value)); }
};

class TXMLFieldType : public TXMLElementView {
public:
    using TXMLElementView::TXMLElementView;
    // The "name" attribute: the field's position as R<row>C<column>.
    QString GetName() const { return Attr("name"); }
    void SetName(const QString &Value) { SetAttr("name", Value); }
    TXMLXmlNameType GetXmlName() const { return TXMLXmlNameType(ChildNode("name")); }
    TXMLXmlNameType XmlName() { return TXMLXmlNameType(ChildNodeOrAdd("name")); }
    TXMLAttrType GetAttr() const { return TXMLAttrType(ChildNode("attr")); }
    TXMLAttrType AttrElement() { return TXMLAttrType(ChildNodeOrAdd("attr")); }
    TXMLValueType GetValue() const { return TXMLValueType(ChildNode("value")); }
    TXMLValueType Value() { return TXMLValueType(ChildNodeOrAdd("value")); }
};

// The collection of field elements.
class TXMLFieldsType : public TXMLElementView {
public:
    using TXMLElementView::TXMLElementView;
    std::vector<TXMLFieldType> Items() const;
    TXMLFieldType Add() { return TXMLFieldType(FNode.AddChild(QStringLiteral("field"))); }
};

class TXMLScreenType : public TXMLElementView {
public:
    using TXMLElementView::TXMLElementView;
    int GetRows() const { return ChildInt("rows", 0); }
    void SetRows(int Value) { SetChildInt("rows", Value); }
    int GetCols() const { return ChildInt("cols", 0); }
    void SetCols(int Value) { SetChildInt("cols", Value); }
    QString GetType() const { return ChildText("type"); }
    void SetType(const QString &Value) { SetChildText("type", Value); }
    QString GetModel() const { return ChildText("model"); }
    void SetModel(const QString &Value) { SetChildText("model", Value); }
    TXMLFieldsType GetFields() const { return TXMLFieldsType(ChildNode("fields")); }
    TXMLFieldsType Fields() { return TXMLFieldsType(ChildNodeOrAdd("fields")); }
};

class TXMLXmlscreenType : public TXMLElementView {
public:
    using TXMLElementView::TXMLElementView;
    QString GetName() const { return Attr("name"); }
    void SetName(const QString &Value) { SetAttr("name", Value); }
};

class TXMLStatusType : public TXMLElementView {
public:
    using TXMLElementView::TXMLElementView;
    QString GetDirection() const { return ChildText("direction"); }
    void SetDirection(const QString &Value) { SetChildText("direction", Value); }
    QString GetTransaction() const { return ChildText("transaction"); }
    void SetTransaction(const QString &Value) { SetChildText("transaction", Value); }
    int GetCursorPos() const { return ChildInt("cursor_pos", 0); }
    void SetCursorPos(int Value) { SetChildInt("cursor_pos", Value); }
    QString GetSession() const { return ChildText("session"); }
    void SetSession(const QString &Value) { SetChildText("session", Value); }
    QString GetState() const { return ChildText("state"); }
    void SetState(const QString &Value) { SetChildText("state", Value); }
    TXMLXmlscreenType GetXmlscreen() const { return TXMLXmlscreenType(ChildNode("xmlscreen")); }
    TXMLXmlscreenType Xmlscreen() { return TXMLXmlscreenType(ChildNodeOrAdd("xmlscreen")); }
    QString GetCursorField() const { return ChildText("cursor_field"); }
    void SetCursorField(const QString &Value) { SetChildText("cursor_field", Value); }
    QString GetKey() const { return ChildText("key"); }
    void SetKey(const QString &Value) { SetChildText("key", Value); }
    QString GetTimestamp() const { return ChildText("timestamp"); }
    void SetTimestamp(const QString &Value) { SetChildText("timestamp", Value); }
};

class TXMLQUOLVANEType : public TXMLElementView {
public:
    using TXMLElementView::TXMLElementView;
    TXMLStatusType GetStatus() const { return TXMLStatusType(ChildNode("status")); }
    TXMLStatusType Status() { return TXMLStatusType(ChildNodeOrAdd("status")); }
    TXMLScreenType GetScreen() const { return TXMLScreenType(ChildNode("screen")); }
    TXMLScreenType Screen() { return TXMLScreenType(ChildNodeOrAdd("screen")); }
};

// Screen documents are small (a 27x132 screen of one-cell fields is well under
// a megabyte); larger ones are refused before they are parsed.
constexpr qsizetype XmlScreenMaxSize = 4 * 1024 * 1024;

// Parses a document text of any root, refusing one beyond XmlScreenMaxSize.
TXmlDocumentPtr ParseScreenDocument(const QString &Text);
// The root of a parsed document; EXmlError when its root is not QUOLVANE.
TXMLQUOLVANEType GetQUOLVANE(const TXmlDocumentPtr &Doc);
// Parses a document text (EXmlError when too large, malformed or not QUOLVANE).
TXMLQUOLVANEType ParseQUOLVANE(const QString &Text);
// Reads and parses a file likewise.
TXMLQUOLVANEType LoadQUOLVANE(const QString &FileName);
// A new document (version "1.0") with an empty QUOLVANE root.
TXMLQUOLVANEType NewQUOLVANE();

} // namespace qvn
