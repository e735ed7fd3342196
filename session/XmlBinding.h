#pragma once
// What the typed bindings of the settings documents share: the element a
// binding stands for, its typed attribute access, and collections of child
// items of one tag.
//
// A binding object keeps no values: each getter reads its element now, each
// setter changes it at once. Binding objects keep their document alive.
// Getters by attribute type: text gives "" when absent; integer and Boolean
// throw EConvertError when absent or unreadable (readers that want a default use
// GetParam on GetNode()). A child getter appends the child, empty, when missing.
// Setters add or replace the attribute; Booleans are written "true"/"false".

#include "foundation/uQvnXmlUtils.h"

#include <QString>

#include <memory>
#include <vector>

namespace qvn {

// X-macro helpers: X(property, attribute name, type) with type Text, Int or Bool.
#define QVN_XML_TYPE_Text QString
#define QVN_XML_TYPE_Int int
#define QVN_XML_TYPE_Bool bool
#define QVN_XML_DECLARE(Prop, Attr, Type)                                                                    \
    virtual QVN_XML_TYPE_##Type Get_##Prop() const = 0;                                                      \
    virtual void Set_##Prop(QVN_XML_TYPE_##Type Value) = 0;
#define QVN_XML_DEFINE(Prop, Attr, Type)                                                                     \
    QVN_XML_TYPE_##Type Get_##Prop() const override { return Read##Type(QStringLiteral(Attr)); }             \
    void Set_##Prop(QVN_XML_TYPE_##Type Value) override { Write(QStringLiteral(Attr), Value); }

// Every binding reaches its element.
class IXMLNode {
public:
    virtual ~IXMLNode() = default;
    virtual TXmlNode GetNode() const = 0;
};

// The child items of one tag, in document order from 0; children with another
// tag are not items. A bad index throws ERangeError.
template <class Item>
class IXMLNodeCollection : public virtual IXMLNode {
public:
    virtual int Count() const = 0;
    // A new empty item as the last one.
    virtual std::shared_ptr<Item> Add() = 0;
    // A new empty item that becomes item Index (0..Count).
    virtual std::shared_ptr<Item> Insert(int Index) = 0;
    virtual void Delete(int Index) = 0;
    // The item's index, or -1 when it is not one of these items.
    virtual int Remove(const std::shared_ptr<Item> &Value) = 0;
    virtual void Clear() = 0;
};

// The element and the typed attribute access all bindings share.
class TXMLBinding : public virtual IXMLNode {
public:
    explicit TXMLBinding(TXmlNode Node) : FNode(std::move(Node)) {}
    TXmlNode GetNode() const override { return FNode; }

protected:
    QString ReadText(const QString &Name) const { return FNode.Attribute(Name); }
    int ReadInt(const QString &Name) const;
    bool ReadBool(const QString &Name) const;
    void Write(const QString &Name, const QString &Value) { FNode.SetAttribute(Name, Value); }
    void Write(const QString &Name, int Value) { FNode.SetAttribute(Name, QString::number(Value)); }
    void Write(const QString &Name, bool Value)
    {
        FNode.SetAttribute(Name, Value ? QStringLiteral("true") : QStringLiteral("false"));
    }
    template <typename T>
    std::shared_ptr<T> Child(const QString &Tag)
    {
        return std::make_shared<T>(FNode.ChildOrAdd(Tag));
    }

    TXmlNode FNode;

private:
    QString Present(const QString &Name) const;
};

// A binding class of the attributes Attrs only (expanded inside an anonymous namespace).
#define QVN_XML_SIMPLE_BINDING(Class, Interface, Attrs)                                                      \
    class Class final : public TXMLBinding, public Interface {                                               \
    public:                                                                                                  \
        using TXMLBinding::TXMLBinding;                                                                      \
        Attrs(QVN_XML_DEFINE)                                                                                \
    };

// A binding whose items are the children tagged ItemTag, bound as ItemImpl.
template <class Interface, class Item, class ItemImpl>
class TXMLCollection : public TXMLBinding, public Interface {
public:
    TXMLCollection(TXmlNode Node, QString ItemTag) : TXMLBinding(std::move(Node)), FItemTag(std::move(ItemTag)) {}

    int Count() const override { return int(Items().size()); }
    std::shared_ptr<Item> Add() override { return std::make_shared<ItemImpl>(FNode.AddChild(FItemTag)); }
    std::shared_ptr<Item> Insert(int Index) override
    {
        if (Index == Count())
            return Add();
        return std::make_shared<ItemImpl>(FNode.InsertChildBefore(FItemTag, ItemNode(Index)));
    }
    void Delete(int Index) override { ItemNode(Index).Remove(); }
    int Remove(const std::shared_ptr<Item> &Value) override
    {
        std::vector<TXmlNode> items = Items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (Value && items[i] == Value->GetNode()) {
                items[i].Remove();
                return int(i);
            }
        }
        return -1;
    }
    void Clear() override
    {
        for (TXmlNode &item : Items())
            item.Remove();
    }

protected:
    std::shared_ptr<Item> ItemAt(int Index) const { return std::make_shared<ItemImpl>(ItemNode(Index)); }

private:
    std::vector<TXmlNode> Items() const { return FNode.Children(FItemTag); }
    TXmlNode ItemNode(int Index) const;
    QString FItemTag;
};

template <class Interface, class Item, class ItemImpl>
TXmlNode TXMLCollection<Interface, Item, ItemImpl>::ItemNode(int Index) const
{
    const std::vector<TXmlNode> items = Items();
    if (Index < 0 || Index >= int(items.size()))
        throw ERangeError(QStringLiteral("List index out of bounds (%1)").arg(Index));
    return items[std::size_t(Index)];
}

} // namespace qvn
