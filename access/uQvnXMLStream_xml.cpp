/*
 * Typed access to the elements of a screen document, from raw text or file bytes to views over
 * single XML nodes. Input passes a size limit first, then the XML parser, then a check of the root
 * tag, and only then is it handed out as a view. Number getters fall back to the caller's default
 * instead of raising, so judging ranges is left to the caller. Setters write straight into the
 * node behind the view.
 */
#include "access/uQvnXMLStream_xml.h"

#include <QFile>

namespace qvn {

namespace {

// Surrounding blanks are ignored: " 12 " gives 12, while "", "12x" and "3000000000" (beyond int)
// give Default.
int ToInt(const QString &Text, int Default)
{
    bool ok = false;
    const int v = Text.trimmed().toInt(&ok, 10);
    return ok ? v : Default;
}

// Exactly one pointer is used: Text is dereferenced whenever Bytes is null. The limit counts bytes
// for a file but UTF-16 units for text.
TXmlDocumentPtr ParseChecked(const QByteArray *Bytes, const QString *Text)
{
    const qsizetype size = Bytes != nullptr ? Bytes->size() : Text->size();
    if (size > XmlScreenMaxSize)
        throw EXmlError(QStringLiteral("The screen document is too large"));
    return Bytes != nullptr ? TXmlDocument::Parse(*Bytes) : TXmlDocument::ParseText(*Text);
}

} // namespace

QString TXMLElementView::ChildText(const char *Tag) const { return ChildNode(Tag).Text(); }

void TXMLElementView::SetChildText(const char *Tag, const QString &Value) { ChildNodeOrAdd(Tag).SetText(Value); }

int TXMLElementView::ChildInt(const char *Tag, int Default) const
{
    const TXmlNode n = ChildNode(Tag);
    return n.IsNull() ? Default : ToInt(n.Text(), Default);
}

void TXMLElementView::SetChildInt(const char *Tag, int Value) { SetChildText(Tag, QString::number(Value)); }

QString TXMLElementView::Attr(const char *Name) const { return FNode.Attribute(QLatin1String(Name)); }

void TXMLElementView::SetAttr(const char *Name, const QString &Value) { FNode.SetAttribute(QLatin1String(Name), Value); }

TXmlNode TXMLElementView::ChildNode(const char *Tag) const
{
    // A view over a null node yields a null child, which ChildInt turns into its default.
    return FNode.IsNull() ? TXmlNode() : FNode.Child(QLatin1String(Tag));
}

TXmlNode TXMLElementView::ChildNodeOrAdd(const char *Tag) { return FNode.ChildOrAdd(QLatin1String(Tag)); }

int TXMLValueType::GetMaxlen(int Default) const
{
    const std::optional<QString> v = FNode.IsNull() ? std::nullopt : FNode.FindAttribute(QStringLiteral("maxlen"));
    return v ? ToInt(*v, Default) : Default;
}

std::vector<TXMLFieldType> TXMLFieldsType::Items() const
{
    std::vector<TXMLFieldType> out;
    // An absent element reads as an empty list.
    if (FNode.IsNull())
        return out;
    for (const TXmlNode &n : FNode.Children(QStringLiteral("field")))
        out.emplace_back(n);
    return out;
}

// Doc must not be null; an empty document or another root tag raises EXmlError.
TXMLQUOLVANEType GetQUOLVANE(const TXmlDocumentPtr &Doc)
{
    TXmlNode root = Doc->Root();
    if (root.IsNull() || root.Tag() != QLatin1String("QUOLVANE"))
        throw EXmlError(QStringLiteral("Not a QUOLVANE screen document"));
    return TXMLQUOLVANEType(root);
}

TXmlDocumentPtr ParseScreenDocument(const QString &Text) { return ParseChecked(nullptr, &Text); }

TXMLQUOLVANEType ParseQUOLVANE(const QString &Text) { return GetQUOLVANE(ParseScreenDocument(Text)); }

TXMLQUOLVANEType LoadQUOLVANE(const QString &FileName)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EXmlError(QStringLiteral("Cannot read %1").arg(FileName));
    // One byte more than allowed tells a file that is too large.
    const QByteArray bytes = f.read(XmlScreenMaxSize + 1);
    return GetQUOLVANE(ParseChecked(&bytes, nullptr));
}

TXMLQUOLVANEType NewQUOLVANE()
{
    const TXmlDocumentPtr doc = TXmlDocument::New();
    return TXMLQUOLVANEType(doc->NewRoot(QStringLiteral("QUOLVANE")));
}

} // namespace qvn
