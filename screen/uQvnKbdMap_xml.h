#pragma once
// Typed binding over keyboard map documents: "KeyboardMaps" holding
// "KeyboardMap" elements (or one "KeyboardMap" alone), each a list of "KeyMap"
// elements made of one "FunctionKey" and its "MappedKey" chords. Bindings keep
// no values: getters read the element now, setters change it at once. Boolean
// attributes are written "-1"/"0"; reading a present attribute that is not a
// Boolean or a number throws EConvertError.

#include "foundation/uQvnXmlUtils.h"

#include <QString>

#include <vector>

namespace qvn {

class TXMLKbdElement {
public:
    TXMLKbdElement() = default;
    explicit TXMLKbdElement(TXmlNode Node) : FNode(std::move(Node)) {}
    const TXmlNode &Node() const { return FNode; }
    bool Has(const QString &Attribute) const { return FNode.HasAttribute(Attribute); }

protected:
    QString Text(const QString &Name) const { return FNode.Attribute(Name); }
    void SetText(const QString &Name, const QString &Value) { FNode.SetAttribute(Name, Value); }
    // Absent: Default.
    bool Bool(const QString &Name, bool Default) const;
    int Int(const QString &Name, int Default) const;
    void SetBool(const QString &Name, bool Value) { SetText(Name, Value ? QStringLiteral("-1") : QStringLiteral("0")); }
    void SetInt(const QString &Name, int Value) { SetText(Name, QString::number(Value)); }
    // Child elements of a list, and a new one appended.
    std::vector<TXmlNode> List(const QString &Tag) const { return FNode.Children(Tag); }
    TXmlNode AddItem(const QString &Tag) { return FNode.AddChild(Tag); }

private:
    TXmlNode FNode;
};

// "MappedKey": one chord. DMouse, LMouse, MMouse and RMouse are carried as text.
class TXMLMappedKeysType : public TXMLKbdElement {
public:
    using TXMLKbdElement::TXMLKbdElement;
    bool Get_LShift() const { return Bool(QStringLiteral("LShift"), false); }
    void Set_LShift(bool V) { SetBool(QStringLiteral("LShift"), V); }
    bool Get_RShift() const { return Bool(QStringLiteral("RShift"), false); }
    void Set_RShift(bool V) { SetBool(QStringLiteral("RShift"), V); }
    bool Get_LControl() const { return Bool(QStringLiteral("LControl"), false); }
    void Set_LControl(bool V) { SetBool(QStringLiteral("LControl"), V); }
    bool Get_RControl() const { return Bool(QStringLiteral("RControl"), false); }
    void Set_RControl(bool V) { SetBool(QStringLiteral("RControl"), V); }
    bool Get_LMenu() const { return Bool(QStringLiteral("LMenu"), false); }
    void Set_LMenu(bool V) { SetBool(QStringLiteral("LMenu"), V); }
    bool Get_RMenu() const { return Bool(QStringLiteral("RMenu"), false); }
    void Set_RMenu(bool V) { SetBool(QStringLiteral("RMenu"), V); }
    bool Get_NumLock() const { return Bool(QStringLiteral("NumLock"), false); }
    void Set_NumLock(bool V) { SetBool(QStringLiteral("NumLock"), V); }
    int Get_ScanCode() const { return Int(QStringLiteral("ScanCode"), 0); }
    void Set_ScanCode(int V) { SetInt(QStringLiteral("ScanCode"), V); }
    QString Get_DMouse() const { return Text(QStringLiteral("DMouse")); }
    void Set_DMouse(const QString &V) { SetText(QStringLiteral("DMouse"), V); }
    QString Get_LMouse() const { return Text(QStringLiteral("LMouse")); }
    void Set_LMouse(const QString &V) { SetText(QStringLiteral("LMouse"), V); }
    QString Get_MMouse() const { return Text(QStringLiteral("MMouse")); }
    void Set_MMouse(const QString &V) { SetText(QStringLiteral("MMouse"), V); }
    QString Get_RMouse() const { return Text(QStringLiteral("RMouse")); }
    void Set_RMouse(const QString &V) { SetText(QStringLiteral("RMouse"), V); }
};

// The "MappedKey" children of a "KeyMap".
class TXMLMappedKeysTypeList {
public:
    explicit TXMLMappedKeysTypeList(TXmlNode Parent) : FParent(std::move(Parent)) {}
    int Count() const { return int(FParent.Children(Tag()).size()); }
    TXMLMappedKeysType Get_Item(int Index) const;
    TXMLMappedKeysType Add() { return TXMLMappedKeysType(FParent.AddChild(Tag())); }
    static QString Tag() { return QStringLiteral("MappedKey"); }

private:
    TXmlNode FParent;
};

// "FunctionKey": the host function of a KeyMap.
class TXMLHostKeyType : public TXMLKbdElement {
public:
    using TXMLKbdElement::TXMLKbdElement;
    QString Get_Name() const { return Text(QStringLiteral("Name")); }
    void Set_Name(const QString &V) { SetText(QStringLiteral("Name"), V); }
    QString Get_AidKey() const { return Text(QStringLiteral("AidKey")); }
    void Set_AidKey(const QString &V) { SetText(QStringLiteral("AidKey"), V); }
    QString Get_Type() const { return Text(QStringLiteral("Type")); }
    void Set_Type(const QString &V) { SetText(QStringLiteral("Type"), V); }
};

class TXMLKeyMapType : public TXMLKbdElement {
public:
    using TXMLKbdElement::TXMLKbdElement;
    // Appended empty when missing.
    TXMLHostKeyType Get_FunctionKey();
    TXMLMappedKeysTypeList Get_MappedKey() const { return TXMLMappedKeysTypeList(Node()); }
};

class TXMLKeyboardMapType : public TXMLKbdElement {
public:
    using TXMLKbdElement::TXMLKbdElement;
    QString Get_Id() const { return Text(QStringLiteral("Id")); }
    void Set_Id(const QString &V) { SetText(QStringLiteral("Id"), V); }
    QString Get_Type() const { return Text(QStringLiteral("Type")); }
    void Set_Type(const QString &V) { SetText(QStringLiteral("Type"), V); }
    QString Get_Name() const { return Text(QStringLiteral("Name")); }
    void Set_Name(const QString &V) { SetText(QStringLiteral("Name"), V); }
    QString Get_BasedOn() const { return Text(QStringLiteral("BasedOn")); }
    void Set_BasedOn(const QString &V) { SetText(QStringLiteral("BasedOn"), V); }
    int Count() const { return int(List(QStringLiteral("KeyMap")).size()); }
    TXMLKeyMapType Get_KeyMap(int Index) const;
    TXMLKeyMapType Add() { return TXMLKeyMapType(AddItem(QStringLiteral("KeyMap"))); }
};

class TXMLKeyboardMapsType : public TXMLKbdElement {
public:
    using TXMLKbdElement::TXMLKbdElement;
    int Count() const { return int(List(QStringLiteral("KeyboardMap")).size()); }
    TXMLKeyboardMapType Get_KeyboardMap(int Index) const;
    TXMLKeyboardMapType Add() { return TXMLKeyboardMapType(AddItem(QStringLiteral("KeyboardMap"))); }
};

// Bind a document whose root has that tag (EXmlError otherwise), load a file, or
// make a new document (version "1.0") with that root.
TXMLKeyboardMapsType GetKeyboardMaps(const TXmlDocumentPtr &Doc);
TXMLKeyboardMapsType LoadKeyboardMaps(const QString &FileName);
TXMLKeyboardMapsType NewKeyboardMaps();
TXMLKeyboardMapType GetKeyboardMap(const TXmlDocumentPtr &Doc);
TXMLKeyboardMapType LoadKeyboardMap(const QString &FileName);
TXMLKeyboardMapType NewKeyboardMap();
TXMLKeyMapType GetKeyMap(const TXmlDocumentPtr &Doc);
TXMLKeyMapType LoadKeyMap(const QString &FileName);
TXMLKeyMapType NewKeyMap();

} // namespace qvn
