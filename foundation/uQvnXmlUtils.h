#pragma once
// A thin layer over libxml2 for the settings documents of every component, and
// the library's XML text helpers. Documents keep their attributes in order and
// save as ISO-8859-1 (characters outside it as character references) behind the
// exact declaration line, so the same settings give the same bytes every time.
//
// Every document read here is untrusted input: documents larger than
// XmlMaxDocumentSize, documents past the bounds below and documents with a
// DOCTYPE are refused, parsing ends at the first error, nothing is fetched
// from the network, and no entity is expanded beyond the predefined ones.
//
// A document is used by one thread at a time.

#include "runtime/Exception.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace qvn {

// A document that could not be read or parsed.
class EXmlError : public Exception { public: using Exception::Exception; };

constexpr qsizetype XmlMaxDocumentSize = 16 * 1024 * 1024;
// The most attributes one element may have. The parser's check for repeated
// attributes costs the square of an element's count, so a document past it is
// refused (in one pass over its bytes) before it is parsed; for that count to
// hold, a document must be in UTF-8, ASCII or an 8-bit ISO or Windows page.
constexpr int XmlMaxAttributes = 256;
// Bounds that keep the parser's work in proportion to a document's size, and an
// accepted document's parse well under a second: the distinct names (and the
// short texts the parser keeps once), the namespaces in scope at any element,
// and the nodes of the tree (elements, attributes, comments, pieces of text).
constexpr int XmlMaxNames = 10000;
constexpr int XmlMaxNamespaces = 64;
constexpr qint64 XmlMaxNodes = 500000;

// The declaration every settings text and profile file begins with.
inline const QByteArray XmlLatin1Declaration = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");

class TXmlDocument;
using TXmlDocumentPtr = std::shared_ptr<TXmlDocument>;

// A handle to one node of a document. It keeps its document alive; a node taken
// out of the tree (Remove, ReplaceWith) stays valid, detached, until the document
// goes. A default-constructed handle is null: every read on it gives the empty
// value, and changing it throws EXmlError.
class TXmlNode {
public:
    TXmlNode() = default;
    TXmlNode(TXmlDocumentPtr Doc, _xmlNode *Node) : FDoc(std::move(Doc)), FNode(Node) {}

    bool IsNull() const { return FNode == nullptr; }
    explicit operator bool() const { return FNode != nullptr; }
    bool operator==(const TXmlNode &Other) const { return FNode == Other.FNode; }
    bool IsElement() const;
    const TXmlDocumentPtr &Document() const { return FDoc; }

    // The element's tag; for other nodes their libxml2 name ("text", "comment").
    QString Tag() const;

    // Attributes, compared by exact name.
    bool HasAttribute(const QString &Name) const;
    // Empty when absent.
    QString Attribute(const QString &Name) const;
    std::optional<QString> FindAttribute(const QString &Name) const;
    // Adds the attribute behind the others or replaces its value in place.
    void SetAttribute(const QString &Name, const QString &Value);
    void RemoveAttribute(const QString &Name);
    // Name and value of every attribute, in document order.
    std::vector<std::pair<QString, QString>> Attributes() const;

    // Child nodes of every kind, in order.
    std::vector<TXmlNode> ChildNodes() const;
    // Child elements, in order; with a tag (not empty), only those with that tag.
    std::vector<TXmlNode> Children() const;
    std::vector<TXmlNode> Children(const QString &Tag) const;
    // The first child element with that tag; null when none.
    TXmlNode Child(const QString &Tag) const;
    // The first child element with that tag, appended empty when there is none.
    TXmlNode ChildOrAdd(const QString &Tag);
    // A new empty element appended as the last child.
    TXmlNode AddChild(const QString &Tag);
    // A new empty element placed before Before (appended when Before is null).
    TXmlNode InsertChildBefore(const QString &Tag, const TXmlNode &Before);
    // A deep copy of Source (from any document) appended as the last child.
    TXmlNode AppendCopy(const TXmlNode &Source);
    TXmlNode Parent() const;

    // Takes this node out of its tree.
    void Remove();
    // Puts a deep copy of Source (from any document) in this node's place and
    // takes this node out; returns the copy.
    TXmlNode ReplaceWithCopy(const TXmlNode &Source);

    // The node's text content (of an element: all its text, concatenated).
    QString Text() const;
    // Replaces an element's content by one text node (or a text node's text).
    void SetText(const QString &Value);
    // An element whose only child is one text node.
    bool IsTextElement() const;

    // The node as XML text, without declaration or indentation; characters
    // outside ASCII may appear as character references.
    QString Xml() const;

private:
    _xmlNode *Checked() const;
    TXmlDocumentPtr FDoc;
    _xmlNode *FNode = nullptr;
};

class TXmlDocument : public std::enable_shared_from_this<TXmlDocument> {
public:
    ~TXmlDocument();
    TXmlDocument(const TXmlDocument &) = delete;
    TXmlDocument &operator=(const TXmlDocument &) = delete;

    // An empty document of version "1.0", no root element, no encoding.
    static TXmlDocumentPtr New();
    // Parses bytes whose encoding the declaration tells (UTF-8 without one).
    static TXmlDocumentPtr Parse(const QByteArray &Bytes);
    // Parses 16-bit text: a declaration's encoding is ignored.
    static TXmlDocumentPtr ParseText(const QString &Text);
    // Reads and parses a file (EXmlError when it cannot be read).
    static TXmlDocumentPtr Load(const QString &FileName);
    // Load for files that may predate the declaration: one without a declaration
    // is read as ISO-8859-1 (through InsertXMLEncoding) instead of UTF-8.
    static TXmlDocumentPtr LoadLatin1IfUndeclared(const QString &FileName);

    // The root element; null when the document has none.
    TXmlNode Root();
    // A new empty root element, replacing any root there was.
    TXmlNode NewRoot(const QString &Tag);

    // The whole document, indented, behind XmlLatin1Declaration, in ISO-8859-1.
    QByteArray SaveLatin1();
    // SaveLatin1 into a file, creating missing parent folders; the file is
    // replaced whole or not at all. EXmlError when it cannot be written.
    void SaveLatin1ToFile(const QString &FileName);

private:
    friend class TXmlNode;
    explicit TXmlDocument(_xmlDoc *Doc) : FDoc(Doc) {}
    static TXmlDocumentPtr ParseBytes(const QByteArray &Bytes, bool Utf8Text);
    // Keeps a node taken out of the tree until the document goes.
    void Detach(_xmlNode *Node);

    _xmlDoc *FDoc;
    std::vector<_xmlNode *> FDetached;
};

// XML with the library's declaration in front, unless it already begins with
// one (after an optional byte-order mark and white space). Empty stays empty.
QString InsertXMLEncoding(const QString &XML);

// Replaces the text of every text element and the value of every attribute at
// and below Node by its HTML-encoded form (& < > " as entities), or with Decode
// by the decoded form. A null node is left alone.
void XmlEncode(TXmlNode Node, bool Decode);

} // namespace qvn
