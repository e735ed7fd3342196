/*
 * Maps typed properties onto the attributes and child elements of one XML node, converting to and
 * from text on every call. The property lists in the header are expanded here into getter and
 * setter pairs, so a new entry there needs no code here unless it brings a new type. The wrapper
 * holds nothing but the node, and the three functions at the end obtain that node from an open
 * document, a file or a new document.
 */
#include "transfer/uQvnIndfile_xml.h"

namespace qvn {

namespace {

const QString RootTag = QStringLiteral("INDFILE");

// The unused pointer only selects the overload by return type; callers pass a typed null, so it
// must not be dereferenced.
QString FromText(const QString &Text, QString *) { return Text; }
// Text that is not a whole int gives 0, as does overflow: " 80 " reads as 80, but "80x" as 0.
int FromText(const QString &Text, int *) { return Text.trimmed().toInt(); }
// Any other text is false, including "1" and "yes"; " true " is true.
bool FromText(const QString &Text, bool *) { return Text.trimmed().compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0; }

QString ToText(const QString &Value) { return Value; }
QString ToText(int Value) { return QString::number(Value); }
QString ToText(bool Value) { return Value ? QStringLiteral("True") : QStringLiteral("False"); }

class TXMLINDFILEType : public IXMLINDFILEType {
public:
    explicit TXMLINDFILEType(TXmlNode Node) : FNode(std::move(Node)) {}
    TXmlNode GetNode() const override { return FNode; }
    QString GetXML() const override { return FNode.Xml(); }

// Type is pasted into QVN_XML_TYPE_, so Int yields int, which then picks both the FromText and the
// ToText overload.
#define QVN_ATTR(Prop, Name, Type)                                                                           \
    QVN_XML_TYPE_##Type Get_##Prop() const override                                                         \
    {                                                                                                        \
        return FromText(FNode.Attribute(QStringLiteral(Name)), static_cast<QVN_XML_TYPE_##Type *>(nullptr)); \
    }                                                                                                        \
    void Set_##Prop(QVN_XML_TYPE_##Type Value) override { FNode.SetAttribute(QStringLiteral(Name), ToText(Value)); }
    QVN_XML_INDFILE_ATTRS(QVN_ATTR)
#undef QVN_ATTR

#define QVN_ELEMENT(Prop, Name, Type)                                                                        \
    QVN_XML_TYPE_##Type Get_##Prop() const override                                                         \
    {                                                                                                        \
        return FromText(FNode.Child(QStringLiteral(Name)).Text(), static_cast<QVN_XML_TYPE_##Type *>(nullptr)); \
    }                                                                                                        \
    void Set_##Prop(QVN_XML_TYPE_##Type Value) override                                                     \
    {                                                                                                        \
        TXmlNode node = FNode;                                                                               \
        node.ChildOrAdd(QStringLiteral(Name)).SetText(ToText(Value));                                        \
    }
    QVN_XML_INDFILE_ELEMENTS(QVN_ELEMENT)
#undef QVN_ELEMENT

private:
    TXmlNode FNode;
};

} // namespace

IXMLINDFILETypePtr GetINDFILE(const TXmlDocumentPtr &Doc)
{
    // A null Doc becomes a null node, so it ends in the same exception as a wrong root. The tag
    // comparison is case-sensitive: "Indfile" is rejected.
    TXmlNode root = Doc ? Doc->Root() : TXmlNode();
    if (root.IsNull() || root.Tag() != RootTag)
        throw EXmlError(QStringLiteral("The document is not an INDFILE document"));
    return std::make_shared<TXMLINDFILEType>(root);
}

IXMLINDFILETypePtr LoadINDFILE(const QString &FileName) { return GetINDFILE(TXmlDocument::Load(FileName)); }

IXMLINDFILETypePtr NewINDFILE()
{
    const TXmlDocumentPtr doc = TXmlDocument::New();
    // The root is created with RootTag, so the check in GetINDFILE is not needed here.
    return std::make_shared<TXMLINDFILEType>(doc->NewRoot(RootTag));
}

} // namespace qvn
