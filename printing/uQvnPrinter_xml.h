#pragma once
// Typed binding over a printer layout document: the root element
// "PrinterLayout" with its "Font" and "Margins" children. A binding object keeps
// no values: getters read the element now (text "" and numbers 0 when absent),
// setters change it at once. Readers that need a default for a missing attribute
// test Has(). Bindings keep their document alive; one thread at a time.

#include "foundation/uQvnXmlUtils.h"

#include <QString>

namespace qvn {

// Common part: the element and its attribute accessors.
class TXMLLayoutElement {
public:
    explicit TXMLLayoutElement(TXmlNode Node) : FNode(std::move(Node)) {}
    const TXmlNode &Node() const { return FNode; }
    bool Has(const QString &Attribute) const { return FNode.HasAttribute(Attribute); }

protected:
    QString Text(const QString &Name) const { return FNode.Attribute(Name); }
    int Int(const QString &Name) const { return FNode.Attribute(Name).trimmed().toInt(); }
    void SetText(const QString &Name, const QString &Value) { FNode.SetAttribute(Name, Value); }
    void SetInt(const QString &Name, int Value) { FNode.SetAttribute(Name, QString::number(Value)); }

private:
    TXmlNode FNode;
};

class TXMLFontType : public TXMLLayoutElement {
public:
    using TXMLLayoutElement::TXMLLayoutElement;
    QString Get_Name() const { return Text(QStringLiteral("Name")); }
    void Set_Name(const QString &V) { SetText(QStringLiteral("Name"), V); }
    int Get_Size() const { return Int(QStringLiteral("Size")); }
    void Set_Size(int V) { SetInt(QStringLiteral("Size"), V); }
    int Get_Charset() const { return Int(QStringLiteral("Charset")); }
    void Set_Charset(int V) { SetInt(QStringLiteral("Charset"), V); }
};

// Margins in centimetres x 100.
class TXMLMarginsType : public TXMLLayoutElement {
public:
    using TXMLLayoutElement::TXMLLayoutElement;
    int Get_Left() const { return Int(QStringLiteral("Left")); }
    void Set_Left(int V) { SetInt(QStringLiteral("Left"), V); }
    int Get_Right() const { return Int(QStringLiteral("Right")); }
    void Set_Right(int V) { SetInt(QStringLiteral("Right"), V); }
    int Get_Top() const { return Int(QStringLiteral("Top")); }
    void Set_Top(int V) { SetInt(QStringLiteral("Top"), V); }
    int Get_Bottom() const { return Int(QStringLiteral("Bottom")); }
    void Set_Bottom(int V) { SetInt(QStringLiteral("Bottom"), V); }
};

class TXMLPrinterLayoutType : public TXMLLayoutElement {
public:
    using TXMLLayoutElement::TXMLLayoutElement;
    QString Get_Name() const { return Text(QStringLiteral("Name")); }
    void Set_Name(const QString &V) { SetText(QStringLiteral("Name"), V); }
    QString Get_Printer() const { return Text(QStringLiteral("Printer")); }
    void Set_Printer(const QString &V) { SetText(QStringLiteral("Printer"), V); }
    QString Get_Orientation() const { return Text(QStringLiteral("Orientation")); }
    void Set_Orientation(const QString &V) { SetText(QStringLiteral("Orientation"), V); }
    QString Get_Id() const { return Text(QStringLiteral("Id")); }
    void Set_Id(const QString &V) { SetText(QStringLiteral("Id"), V); }
    int Get_Space() const { return Int(QStringLiteral("Space")); }
    void Set_Space(int V) { SetInt(QStringLiteral("Space"), V); }
    int Get_Lines() const { return Int(QStringLiteral("Lines")); }
    void Set_Lines(int V) { SetInt(QStringLiteral("Lines"), V); }
    int Get_Columns() const { return Int(QStringLiteral("Columns")); }
    void Set_Columns(int V) { SetInt(QStringLiteral("Columns"), V); }
    // The child elements, appended empty when missing.
    TXMLFontType Get_Font();
    TXMLMarginsType Get_Margins();
};

// The layout of a document whose root is "PrinterLayout" (EXmlError otherwise).
TXMLPrinterLayoutType GetPrinterLayout(const TXmlDocumentPtr &Doc);
TXMLPrinterLayoutType LoadPrinterLayout(const QString &FileName);
// A new document with the root element and its "Font" and "Margins" children.
TXMLPrinterLayoutType NewPrinterLayout();

} // namespace qvn
