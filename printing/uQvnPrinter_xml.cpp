/*
 * Binds a printer layout document to typed objects. A load goes through the root check in
 * GetPrinterLayout, and the child getters add a missing element, so even reading one can change
 * the document.
 */
#include "printing/uQvnPrinter_xml.h"

namespace qvn {

namespace {
const QString RootTag = QStringLiteral("PrinterLayout");
}

TXMLFontType TXMLPrinterLayoutType::Get_Font()
{
    TXmlNode n = Node();
    return TXMLFontType(n.ChildOrAdd(QStringLiteral("Font")));
}

TXMLMarginsType TXMLPrinterLayoutType::Get_Margins()
{
    TXmlNode n = Node();
    return TXMLMarginsType(n.ChildOrAdd(QStringLiteral("Margins")));
}

TXMLPrinterLayoutType GetPrinterLayout(const TXmlDocumentPtr &Doc)
{
    // A null document yields a null root and so the same exception as a wrong tag.
    TXmlNode root = Doc ? Doc->Root() : TXmlNode();
    if (root.IsNull() || root.Tag() != RootTag)
        throw EXmlError(QStringLiteral("The document is not a printer layout"));
    return TXMLPrinterLayoutType(root);
}

TXMLPrinterLayoutType LoadPrinterLayout(const QString &FileName)
{
    return GetPrinterLayout(TXmlDocument::Load(FileName));
}

TXMLPrinterLayoutType NewPrinterLayout()
{
    TXmlDocumentPtr doc = TXmlDocument::New();
    TXMLPrinterLayoutType layout(doc->NewRoot(RootTag));
    // Called only for the child each one adds.
    layout.Get_Font();
    layout.Get_Margins();
    return layout;
}

} // namespace qvn
