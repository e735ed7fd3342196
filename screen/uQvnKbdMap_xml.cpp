/*
 * Turns typed requests for keyboard map elements into lookups in the XML tree, and binds documents
 * to those types by the tag of their root. An indexed getter collects the matching children anew
 * and takes one by position, so an index can go stale when the document changes. Loading a file
 * passes through the same root check as binding a parsed document.
 */
#include "screen/uQvnKbdMap_xml.h"

#include "runtime/Rtl.h"

namespace qvn {

namespace {

TXmlNode Nth(const std::vector<TXmlNode> &List, int Index)
{
    // Valid positions run from 0 to size - 1: with two children, index 2 or -1 raises ERangeError.
    if (Index < 0 || Index >= int(List.size()))
        throw ERangeError(QStringLiteral("List index out of bounds (%1)").arg(Index));
    return List[std::size_t(Index)];
}

TXmlNode RootOf(const TXmlDocumentPtr &Doc, const QString &Tag)
{
    // A null document gives a null node, so it fails with the same EXmlError as a wrong root tag.
    TXmlNode root = Doc ? Doc->Root() : TXmlNode();
    if (root.IsNull() || root.Tag() != Tag)
        throw EXmlError(QStringLiteral("The document root is not \"%1\"").arg(Tag));
    return root;
}

TXmlNode NewRoot(const QString &Tag) { return TXmlDocument::New()->NewRoot(Tag); }

const QString MapsTag = QStringLiteral("KeyboardMaps");
const QString MapTag = QStringLiteral("KeyboardMap");
const QString KeyMapTag = QStringLiteral("KeyMap");

} // namespace

bool TXMLKbdElement::Bool(const QString &Name, bool Default) const
{
    const std::optional<QString> v = FNode.FindAttribute(Name);
    // The default stands in for an absent attribute alone; one that is present but blank still
    // goes to the conversion.
    return v ? StrToBool(Trim(*v)) : Default;
}

int TXMLKbdElement::Int(const QString &Name, int Default) const
{
    const std::optional<QString> v = FNode.FindAttribute(Name);
    return v ? StrToInt(Trim(*v)) : Default;
}

TXMLMappedKeysType TXMLMappedKeysTypeList::Get_Item(int Index) const
{
    return TXMLMappedKeysType(Nth(FParent.Children(Tag()), Index));
}

TXMLHostKeyType TXMLKeyMapType::Get_FunctionKey()
{
    TXmlNode n = Node();
    // Reading may change the document, since a missing element is added here.
    return TXMLHostKeyType(n.ChildOrAdd(QStringLiteral("FunctionKey")));
}

TXMLKeyMapType TXMLKeyboardMapType::Get_KeyMap(int Index) const { return TXMLKeyMapType(Nth(List(KeyMapTag), Index)); }

TXMLKeyboardMapType TXMLKeyboardMapsType::Get_KeyboardMap(int Index) const
{
    return TXMLKeyboardMapType(Nth(List(MapTag), Index));
}

TXMLKeyboardMapsType GetKeyboardMaps(const TXmlDocumentPtr &Doc) { return TXMLKeyboardMapsType(RootOf(Doc, MapsTag)); }
TXMLKeyboardMapsType LoadKeyboardMaps(const QString &FileName) { return GetKeyboardMaps(TXmlDocument::Load(FileName)); }
TXMLKeyboardMapsType NewKeyboardMaps() { return TXMLKeyboardMapsType(NewRoot(MapsTag)); }
TXMLKeyboardMapType GetKeyboardMap(const TXmlDocumentPtr &Doc) { return TXMLKeyboardMapType(RootOf(Doc, MapTag)); }
TXMLKeyboardMapType LoadKeyboardMap(const QString &FileName) { return GetKeyboardMap(TXmlDocument::Load(FileName)); }
TXMLKeyboardMapType NewKeyboardMap() { return TXMLKeyboardMapType(NewRoot(MapTag)); }
TXMLKeyMapType GetKeyMap(const TXmlDocumentPtr &Doc) { return TXMLKeyMapType(RootOf(Doc, KeyMapTag)); }
TXMLKeyMapType LoadKeyMap(const QString &FileName) { return GetKeyMap(TXmlDocument::Load(FileName)); }
TXMLKeyMapType NewKeyMap() { return TXMLKeyMapType(NewRoot(KeyMapTag)); }

} // namespace qvn
