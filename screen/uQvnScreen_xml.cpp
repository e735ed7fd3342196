/*
 * Reads and writes a screen style as XML attributes, converting between attribute text and the
 * numbers, flags, colours and font styles callers use. Accessors go through one wrapped element,
 * so nothing is cached and a setter's change shows in the next read. The load, get and new
 * functions supply the root binding from which callers descend to child elements, and the
 * functions at the end translate colours and font styles to and from text.
 */
#include "screen/uQvnScreen_xml.h"

#include "foundation/uQvnCfgUtils.h"
#include "runtime/Rtl.h"

#include <array>

namespace qvn::screenstyle {

// The type of the default passed to GetParam selects the conversion, which is why the text,
// integer and boolean readers differ only in that argument.
QString TXMLStyleElement::Text(const char *Name, const QString &Default) const
{
    return GetParam(FNode, Name, Default).toString();
}

int TXMLStyleElement::Int(const char *Name, int Default) const { return GetParam(FNode, Name, Default).toInt(); }

bool TXMLStyleElement::Bool(const char *Name, bool Default) const
{
    return GetParam(FNode, Name, Default).toBool();
}

void TXMLStyleElement::SetText(const char *Name, const QString &Value)
{
    FNode.SetAttribute(QString::fromLatin1(Name), Value);
}

void TXMLStyleElement::SetInt(const char *Name, int Value) { SetText(Name, QString::number(Value)); }

void TXMLStyleElement::SetBool(const char *Name, bool Value)
{
    SetText(Name, Value ? QStringLiteral("true") : QStringLiteral("false"));
}

TXmlNode TXMLStyleElement::Child(const char *Tag) { return FNode.ChildOrAdd(QString::fromLatin1(Tag)); }

// The name is padded to two digits, so byte 0x20 gives "Attr20".
QString TXMLAttr5250ColorsType::AttrName(int Byte) { return QStringLiteral("Attr") + IntToHex(unsigned(Byte), 2); }

QString TXMLAttr5250ColorsType::Get_Attr(int Byte, const QString &Default) const
{
    return GetParam(Node(), AttrName(Byte).toLatin1(), Default).toString();
}

void TXMLAttr5250ColorsType::Set_Attr(int Byte, const QString &V)
{
    // Node() returns a const reference, so a copy of the handle is taken to call the setter; the
    // copy still refers to the same element.
    TXmlNode n = Node();
    n.SetAttribute(AttrName(Byte), V);
}

int TXMLFieldMappingType::Count() const { return int(Node().Children(QStringLiteral("FieldMap")).size()); }

std::vector<TXMLFieldMapType> TXMLFieldMappingType::Items() const
{
    std::vector<TXMLFieldMapType> items;
    for (const TXmlNode &n : Node().Children(QStringLiteral("FieldMap")))
        items.emplace_back(n);
    return items;
}

// Each call collects the FieldMap children again, so a loop over all of them is cheaper with
// Items().
TXMLFieldMapType TXMLFieldMappingType::Get_Item(int Index) const
{
    const std::vector<TXmlNode> items = Node().Children(QStringLiteral("FieldMap"));
    if (Index < 0 || Index >= int(items.size()))
        return TXMLFieldMapType(TXmlNode());
    return TXMLFieldMapType(items[std::size_t(Index)]);
}

TXMLFieldMapType TXMLFieldMappingType::Add()
{
    TXmlNode n = Node();
    return TXMLFieldMapType(n.AddChild(QStringLiteral("FieldMap")));
}

// Index counts FieldMap children only. When it is out of range, Get_Item hands over a null node as
// the reference position.
TXMLFieldMapType TXMLFieldMappingType::Insert(int Index)
{
    TXmlNode n = Node();
    return TXMLFieldMapType(n.InsertChildBefore(QStringLiteral("FieldMap"), Get_Item(Index).Node()));
}

namespace {

TXmlNode NewRoot(const QString &Tag)
{
    TXmlDocumentPtr doc = TXmlDocument::New();
    return doc->NewRoot(Tag);
}

TXmlNode RootOf(const TXmlDocumentPtr &Doc)
{
    TXmlNode root = Doc ? Doc->Root() : TXmlNode();
    // A null document pointer and a document without a root end in the same exception.
    if (root.IsNull())
        throw EXmlError(QStringLiteral("The document has no root element"));
    return root;
}

} // namespace

TXMLScreenLayoutType NewScreenLayout() { return TXMLScreenLayoutType(NewRoot(QStringLiteral("ScreenStyle"))); }

TXMLScreenLayoutType LoadScreenLayout(const QString &FileName)
{
    return GetScreenLayout(TXmlDocument::LoadLatin1IfUndeclared(FileName));
}

TXMLScreenLayoutType GetScreenLayout(const TXmlDocumentPtr &Doc) { return TXMLScreenLayoutType(RootOf(Doc)); }

TXMLFieldMapType NewFieldMap() { return TXMLFieldMapType(NewRoot(QStringLiteral("FieldMap"))); }

TXMLFieldMapType LoadFieldMap(const QString &FileName) { return GetFieldMap(TXmlDocument::LoadLatin1IfUndeclared(FileName)); }

TXMLFieldMapType GetFieldMap(const TXmlDocumentPtr &Doc) { return TXMLFieldMapType(RootOf(Doc)); }

QString ColorToStyleName(TColor Color) { return ColorToString(Color); }

TColor StyleNameToColor(const QString &Text) { return GetColor(Text.toLatin1()); }

QString JoinStyleNames(TFontStyles Style)
{
    std::array<QByteArray, 3> words;
    StyleToArr(Style, words);
    // Unset styles leave empty slots, skipped here so that no doubled blanks appear: bold with
    // underline gives "Bold underline".
    QStringList present;
    for (const QByteArray &w : words)
        if (!w.isEmpty())
            present << QString::fromLatin1(w);
    return present.join(QLatin1Char(' '));
}

TFontStyles StyleNamesToStyle(const QString &Text)
{
    std::array<QByteArray, 3> words;
    Split(Text.toLatin1(), words);
    return GetStyle(words);
}

QStringList StyleColorNames()
{
    QStringList names = ColorNames();
    // Both names are dropped by exact, case-sensitive match.
    names.removeAll(QStringLiteral("None"));
    names.removeAll(QStringLiteral("Default"));
    return names;
}

} // namespace qvn::screenstyle
