/*
 * Implements the typed bindings over a hotspot document, with the concrete classes kept local so
 * that callers hold only the interfaces. The Get, Load and New functions differ just in where the
 * document comes from; they all end in BindRoot, which wraps the root element as a group or as a
 * single hotspot. From there a group hands out its hotspots, and a hotspot its pattern items and
 * host types, each wrapped in its own binding.
 */
#include "session/uQvnHotspot_xml.h"

#include "runtime/Rtl.h"

namespace qvn {

namespace {

QVN_XML_SIMPLE_BINDING(TXMLHotspotSubItemType, IXMLHotspotSubItemType, QVN_XML_HOTSPOTSUBITEM_ATTRS)

class TXMLHostTypeType final : public TXMLBinding, public IXMLHostTypeType {
public:
    using TXMLBinding::TXMLBinding;
    bool Get_AllowedIn3270() const override { return HostKind(QStringLiteral("AllowedIn3270")); }
    bool Get_AllowedIn5250() const override { return HostKind(QStringLiteral("AllowedIn5250")); }
    bool Get_AllowedInVT() const override { return HostKind(QStringLiteral("AllowedInVt")); }
    void Set_AllowedIn3270(bool Value) override { Write(QStringLiteral("AllowedIn3270"), Value); }
    void Set_AllowedIn5250(bool Value) override { Write(QStringLiteral("AllowedIn5250"), Value); }
    void Set_AllowedInVT(bool Value) override { Write(QStringLiteral("AllowedInVt"), Value); }

private:
    // StrToBool never sees an empty text, because the emptiness test comes first: a value of three
    // blanks trims to nothing and gives false.
    bool HostKind(const QString &Name) const
    {
        const QString text = Trim(ReadText(Name));
        return !text.isEmpty() && StrToBool(text);
    }
};

class TXMLHotspotItemType final
    : public TXMLCollection<IXMLHotspotItemType, IXMLHotspotSubItemType, TXMLHotspotSubItemType> {
public:
    explicit TXMLHotspotItemType(TXmlNode Node) : TXMLCollection(std::move(Node), QStringLiteral("Item")) {}
    // Expands the same attribute list that declares the interface, so an attribute added there is
    // declared and defined together. Member and XML names may differ: Description is kept as
    // "Name".
    QVN_XML_HOTSPOTITEM_ATTRS(QVN_XML_DEFINE)
    std::shared_ptr<IXMLHotspotSubItemType> Get_Item(int Index) const override { return ItemAt(Index); }
    std::shared_ptr<IXMLHostTypeType> Get_HostType() override
    {
        return Child<TXMLHostTypeType>(QStringLiteral("HostType"));
    }
};

class TXMLHotspotsType final : public TXMLCollection<IXMLHotspotsType, IXMLHotspotItemType, TXMLHotspotItemType> {
public:
    explicit TXMLHotspotsType(TXmlNode Node) : TXMLCollection(std::move(Node), QStringLiteral("Hotspot")) {}
    QVN_XML_HOTSPOTS_ATTRS(QVN_XML_DEFINE)
    std::shared_ptr<IXMLHotspotItemType> Get_Hotspot(int Index) const override { return ItemAt(Index); }
};

template <class Impl>
std::shared_ptr<Impl> BindRoot(const TXmlDocumentPtr &Doc, const QString &Tag)
{
    if (!Doc)
        throw EXmlError(QStringLiteral("No XML document"));
    // Tag only names a root made here. An existing root is bound whatever its name, so the caller
    // must choose the Impl that fits the document.
    TXmlNode root = Doc->Root();
    if (root.IsNull())
        root = Doc->NewRoot(Tag);
    return std::make_shared<Impl>(root);
}

} // namespace

std::shared_ptr<IXMLHotspotsType> GetHotspots(const TXmlDocumentPtr &Doc)
{
    return BindRoot<TXMLHotspotsType>(Doc, QStringLiteral("HotspotGroup"));
}

std::shared_ptr<IXMLHotspotsType> LoadHotspots(const QString &FileName)
{
    return GetHotspots(TXmlDocument::Load(FileName));
}

std::shared_ptr<IXMLHotspotsType> NewHotspots() { return BindRoot<TXMLHotspotsType>(TXmlDocument::New(), QStringLiteral("HotspotGroup")); }

std::shared_ptr<IXMLHotspotItemType> GetHotspotItem(const TXmlDocumentPtr &Doc)
{
    return BindRoot<TXMLHotspotItemType>(Doc, QStringLiteral("Hotspot"));
}

std::shared_ptr<IXMLHotspotItemType> LoadHotspotItem(const QString &FileName)
{
    return GetHotspotItem(TXmlDocument::Load(FileName));
}

std::shared_ptr<IXMLHotspotItemType> NewHotspotItem()
{
    return BindRoot<TXMLHotspotItemType>(TXmlDocument::New(), QStringLiteral("Hotspot"));
}

} // namespace qvn
