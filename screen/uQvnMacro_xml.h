#pragma once
// Typed binding over "macro" documents: a root "macro" (Name, datetime,
// version, autosave) holding "Action" elements (Type, Row, Col, Cursor,
// AidKey, WaitFor; the element text is a put-field action's data). Bindings
// keep no values: getters read the element now, setters change it at once.

#include "foundation/uQvnXmlUtils.h"

#include <QString>

namespace qvn {

class TXMLMacroElement {
public:
    TXMLMacroElement() = default;
    explicit TXMLMacroElement(TXmlNode Node) : FNode(std::move(Node)) {}
    const TXmlNode &Node() const { return FNode; }

protected:
    QString Text(const QString &Name, const QString &Default = QString()) const;
    void SetText(const QString &Name, const QString &Value) { FNode.SetAttribute(Name, Value); }
    // Absent: Default; present but not a number: EConvertError.
    int Int(const QString &Name, int Default) const;
    void SetInt(const QString &Name, int Value) { SetText(Name, QString::number(Value)); }
    TXmlNode &Mutable() { return FNode; }

private:
    TXmlNode FNode;
};

class TXMLActionType : public TXMLMacroElement {
public:
    using TXMLMacroElement::TXMLMacroElement;
    int Get_Type() const { return Int(QStringLiteral("Type"), 0); }
    void Set_Type(int V) { SetInt(QStringLiteral("Type"), V); }
    int Get_Row() const { return Int(QStringLiteral("Row"), 0); }
    void Set_Row(int V) { SetInt(QStringLiteral("Row"), V); }
    int Get_Col() const { return Int(QStringLiteral("Col"), 0); }
    void Set_Col(int V) { SetInt(QStringLiteral("Col"), V); }
    int Get_Cursor() const { return Int(QStringLiteral("Cursor"), 0); }
    void Set_Cursor(int V) { SetInt(QStringLiteral("Cursor"), V); }
    QString Get_AidKey() const { return Text(QStringLiteral("AidKey")); }
    void Set_AidKey(const QString &V) { SetText(QStringLiteral("AidKey"), V); }
    QString Get_WaitFor() const { return Text(QStringLiteral("WaitFor")); }
    void Set_WaitFor(const QString &V) { SetText(QStringLiteral("WaitFor"), V); }
    QString Get_Text() const { return Node().Text(); }
    void Set_Text(const QString &V) { Mutable().SetText(V); }
};

class TXMLMacroType : public TXMLMacroElement {
public:
    using TXMLMacroElement::TXMLMacroElement;
    QString Get_Name() const { return Text(QStringLiteral("Name")); }
    void Set_Name(const QString &V) { SetText(QStringLiteral("Name"), V); }
    QString Get_Datetime() const { return Text(QStringLiteral("datetime")); }
    void Set_Datetime(const QString &V) { SetText(QStringLiteral("datetime"), V); }
    int Get_Version() const { return Int(QStringLiteral("version"), 0); }
    void Set_Version(int V) { SetInt(QStringLiteral("version"), V); }
    bool Get_Autosave() const;
    void Set_Autosave(bool V) { SetText(QStringLiteral("autosave"), V ? QStringLiteral("true") : QStringLiteral("false")); }
    int Count() const { return int(Node().Children(QStringLiteral("Action")).size()); }
    // ERangeError outside 0..Count-1.
    TXMLActionType Get_Action(int Index) const;
    TXMLActionType Add() { return TXMLActionType(Mutable().AddChild(QStringLiteral("Action"))); }
};

// Bind a document whose root is "macro" (EXmlError otherwise), load a file, or
// make a new document (version "1.0").
TXMLMacroType GetMacro(const TXmlDocumentPtr &Doc);
TXMLMacroType LoadMacro(const QString &FileName);
TXMLMacroType NewMacro();

} // namespace qvn
