#pragma once
// Typed binding over a hotspot document: a group ("HotspotGroup" holding
// "Hotspot" items) or a single "Hotspot" root; a hotspot holds an optional
// "HostType" child and "Item" items (its pattern items).
//
// Binding rules as in session/XmlBinding.h. The three HostType getters strip
// blanks and control characters first and read an absent or empty value as
// false. A document and its bindings are used by one thread at a time.

#include "session/XmlBinding.h"

#include <QString>

#include <memory>

namespace qvn {

#define QVN_XML_HOTSPOTS_ATTRS(X)                                                                            \
    X(StartCol, "StartCol", Int) X(StartRow, "StartRow", Int) X(EndCol, "EndCol", Int)                       \
    X(EndRow, "EndRow", Int) X(ViewAs, "ViewAs", Text) X(Name, "Name", Text)

#define QVN_XML_HOTSPOTITEM_ATTRS(X)                                                                         \
    X(Active, "Active", Bool) X(Id, "Id", Text) X(Description, "Name", Text) X(Pattern, "Pattern", Text)     \
    X(StartRow, "StartRow", Int) X(StartCol, "StartCol", Int) X(EndRow, "EndRow", Int)                       \
    X(EndCol, "EndCol", Int) X(ViewAs, "ViewAs", Text) X(ActionFieldData, "ActionFieldData", Text)           \
    X(FgColor, "FgColor", Text) X(BgColor, "BgColor", Text) X(Toolbar, "Toolbar", Text)                      \
    X(ActionFieldDataVT, "ActionFieldDataVT", Text)

#define QVN_XML_HOTSPOTSUBITEM_ATTRS(X)                                                                      \
    X(Pattern, "Pattern", Text) X(ActionFieldData, "Action", Text) X(ActionFieldDataVT, "ActionVT", Text)    \
    X(ActionType, "Type", Int) X(CaseSensitive, "CaseSensitive", Bool) X(LeadingSpace, "LeadingSpace", Bool) \
    X(TrailingSpace, "TrailingSpace", Bool) X(IsRegExp, "IsRegExp", Bool)

class IXMLHostTypeType : public virtual IXMLNode {
public:
    virtual bool Get_AllowedIn3270() const = 0;
    virtual bool Get_AllowedIn5250() const = 0;
    virtual bool Get_AllowedInVT() const = 0;
    virtual void Set_AllowedIn3270(bool Value) = 0;
    virtual void Set_AllowedIn5250(bool Value) = 0;
    virtual void Set_AllowedInVT(bool Value) = 0;
};

class IXMLHotspotSubItemType : public virtual IXMLNode {
public:
    QVN_XML_HOTSPOTSUBITEM_ATTRS(QVN_XML_DECLARE)
};

class IXMLHotspotItemType : public IXMLNodeCollection<IXMLHotspotSubItemType> {
public:
    QVN_XML_HOTSPOTITEM_ATTRS(QVN_XML_DECLARE)
    virtual std::shared_ptr<IXMLHotspotSubItemType> Get_Item(int Index) const = 0;
    virtual std::shared_ptr<IXMLHostTypeType> Get_HostType() = 0;
};

class IXMLHotspotsType : public IXMLNodeCollection<IXMLHotspotItemType> {
public:
    QVN_XML_HOTSPOTS_ATTRS(QVN_XML_DECLARE)
    virtual std::shared_ptr<IXMLHotspotItemType> Get_Hotspot(int Index) const = 0;
};

// Bind the document's root element (a document without one gets an empty
// "HotspotGroup" / "Hotspot" root); Load parses the file first (EXmlError when
// it cannot be read or is not well-formed); New makes a document of version
// "1.0" with an empty root.
std::shared_ptr<IXMLHotspotsType> GetHotspots(const TXmlDocumentPtr &Doc);
std::shared_ptr<IXMLHotspotsType> LoadHotspots(const QString &FileName);
std::shared_ptr<IXMLHotspotsType> NewHotspots();
std::shared_ptr<IXMLHotspotItemType> GetHotspotItem(const TXmlDocumentPtr &Doc);
std::shared_ptr<IXMLHotspotItemType> LoadHotspotItem(const QString &FileName);
std::shared_ptr<IXMLHotspotItemType> NewHotspotItem();

} // namespace qvn
