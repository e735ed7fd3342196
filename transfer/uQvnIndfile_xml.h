#pragma once
// Typed binding over the file-transfer settings document: the root element
// "INDFILE" with the attributes Version, Id and Name and one child element per
// setting. Getters read the element now (absent: "", 0 or false); setters add
// the element when missing, behind the others, so a document written setting
// by setting keeps that order. Booleans are written "True" and "False".

#include "foundation/uQvnXmlUtils.h"

#include <QString>

#include <memory>

namespace qvn {

// X(property, element name, type) with type Text, Int or Bool, in document order.
#define QVN_XML_INDFILE_ELEMENTS(X)                                                                          \
    X(FTCommand, "FTCommand", Text) X(LocalFileName, "LocalFileName", Text)                                  \
    X(HostFileName, "HostFileName", Text) X(Direction, "Direction", Int) X(Binary, "Binary", Bool)           \
    X(Ascii, "Ascii", Bool) X(CrLf, "CrLf", Bool) X(Append, "Append", Bool)                                  \
    X(RemapCharset, "RemapCharset", Bool) X(HostKind, "HostKind", Int) X(Recfm, "Recfm", Int)               \
    X(LRecl, "LRecl", Int) X(PrimSpace, "PrimSpace", Int) X(BlkSize, "BlkSize", Int)                         \
    X(SecSpace, "SecSpace", Int) X(Units, "Units", Int) X(HostCodePage, "HostCodePage", Text)                \
    X(PcCodePage, "PcCodePage", Text) X(TimeOut, "TimeOut", Int) X(BufSize, "BufSize", Int)                  \
    X(IssueClear, "IssueClear", Bool)

#define QVN_XML_INDFILE_ATTRS(X) X(Version, "Version", Int) X(Id, "Id", Text) X(Name, "Name", Text)

#define QVN_XML_TYPE_Text QString
#define QVN_XML_TYPE_Int int
#define QVN_XML_TYPE_Bool bool

class IXMLINDFILEType {
public:
    virtual ~IXMLINDFILEType() = default;
    // The element; readers with defaults use GetNodeVal / GetParam on it.
    virtual TXmlNode GetNode() const = 0;
    virtual QString GetXML() const = 0;
#define QVN_DECLARE(Prop, Name, Type)                                                                        \
    virtual QVN_XML_TYPE_##Type Get_##Prop() const = 0;                                                     \
    virtual void Set_##Prop(QVN_XML_TYPE_##Type Value) = 0;
    QVN_XML_INDFILE_ATTRS(QVN_DECLARE)
    QVN_XML_INDFILE_ELEMENTS(QVN_DECLARE)
#undef QVN_DECLARE
};

using IXMLINDFILETypePtr = std::shared_ptr<IXMLINDFILEType>;

// The root of Doc; EXmlError when it has no root element "INDFILE".
IXMLINDFILETypePtr GetINDFILE(const TXmlDocumentPtr &Doc);
// Reads the file; EXmlError when it cannot be read or is not an INDFILE document.
IXMLINDFILETypePtr LoadINDFILE(const QString &FileName);
// A new document with an empty root "INDFILE".
IXMLINDFILETypePtr NewINDFILE();

} // namespace qvn
