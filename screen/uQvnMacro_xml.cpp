/*
 * Reads and builds "macro" documents through light views over XML nodes. The shared base turns
 * attributes into strings and numbers with a fallback for absent ones, and the functions at the
 * end choose the root node that a macro view is bound to.
 */
#include "screen/uQvnMacro_xml.h"

#include "runtime/Rtl.h"

namespace qvn {

namespace {

const QString MacroTag = QStringLiteral("macro");

} // namespace

QString TXMLMacroElement::Text(const QString &Name, const QString &Default) const
{
    return FNode.FindAttribute(Name).value_or(Default);
}

int TXMLMacroElement::Int(const QString &Name, int Default) const
{
    const std::optional<QString> v = FNode.FindAttribute(Name);
    return v ? StrToInt(Trim(*v)) : Default;
}

bool TXMLMacroType::Get_Autosave() const
{
    const QString v = Trim(Text(QStringLiteral("autosave")));
    return !v.isEmpty() && StrToBool(v);
}

TXMLActionType TXMLMacroType::Get_Action(int Index) const
{
    // The child list is built anew on each call, so a loop over the actions walks the children
    // once per index.
    const std::vector<TXmlNode> list = Node().Children(QStringLiteral("Action"));
    if (Index < 0 || Index >= int(list.size()))
        throw ERangeError(QStringLiteral("List index out of bounds (%1)").arg(Index));
    return TXMLActionType(list[std::size_t(Index)]);
}

TXMLMacroType GetMacro(const TXmlDocumentPtr &Doc)
{
    // A null document gives a null node, so it ends in the same EXmlError as a wrong root.
    TXmlNode root = Doc ? Doc->Root() : TXmlNode();
    if (root.IsNull() || root.Tag() != MacroTag)
        throw EXmlError(QStringLiteral("The document root is not \"%1\"").arg(MacroTag));
    return TXMLMacroType(root);
}

TXMLMacroType LoadMacro(const QString &FileName) { return GetMacro(TXmlDocument::Load(FileName)); }
TXMLMacroType NewMacro() { return TXMLMacroType(TXmlDocument::New()->NewRoot(MacroTag)); }

} // namespace qvn
