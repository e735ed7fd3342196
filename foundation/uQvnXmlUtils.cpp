/*
 * Wraps a libxml2 tree in node handles that share ownership of their document, and reads and
 * writes it under fixed limits. Parse, ParseText and the file loaders meet in ParseBytes, which
 * checks the raw bytes first and then parses with SAX callbacks that build the tree and count as
 * they go. A TXmlNode pairs a raw node pointer with its document, so the document lives as long as
 * a handle to it. Nodes taken out of the tree are handed to Detach and freed with the document,
 * which keeps older handles to them usable. Reading through a null handle gives empty results;
 * changing one throws EXmlError.
 */
#include "foundation/uQvnXmlUtils.h"

#include "foundation/uQvnCommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <libxml/SAX2.h>
#include <libxml/dict.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

namespace qvn {

namespace {

// Borrows the array's buffer, so the QByteArray must outlive the use of the pointer. That is why
// callers keep the UTF-8 form in a named local.
const xmlChar *X(const QByteArray &utf8) { return reinterpret_cast<const xmlChar *>(utf8.constData()); }

QString FromX(const xmlChar *s) { return s ? QString::fromUtf8(reinterpret_cast<const char *>(s)) : QString(); }

// Takes ownership of a string libxml2 allocated.
QString TakeX(xmlChar *s)
{
    // The text is copied before the buffer is freed. A null pointer gives an empty string.
    QString r = FromX(s);
    xmlFree(s);
    return r;
}

// What one parse watches beside the parser: the first reason to stop it.
struct ParseGuard {
    // Empty as long as nothing was refused; ParseBytes tests it after the parse.
    QString Refusal;
    qint64 Nodes = 0;
};

void Refuse(xmlParserCtxtPtr Ctxt, const QString &Why)
{
    // ParseBytes must have stored its guard in _private before parsing starts. The first reason is
    // kept, because callbacks that follow it could replace it with a less useful one.
    auto *guard = static_cast<ParseGuard *>(Ctxt->_private);
    if (guard->Refusal.isEmpty())
        guard->Refusal = Why;
    xmlStopParser(Ctxt);
}

// The parser calls this when it meets a DOCTYPE: such documents are refused whole,
// so no entity declaration or external subset is ever looked at.
void RejectDoctype(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *)
{
    Refuse(static_cast<xmlParserCtxtPtr>(ctx), QStringLiteral("XML documents with a DOCTYPE are not accepted"));
}

// After every piece the parser adds to the tree. The parser's name table and its
// namespace look-ups cost in proportion to the distinct names and to the
// namespaces in scope, on every element; the tree costs in proportion to its
// nodes. Each is bounded, so a document's cost grows with its size only.
void CountNodes(void *ctx, int Nodes)
{
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto *guard = static_cast<ParseGuard *>(ctxt->_private);
    // Counted after the piece was added, so the tree may pass the limit by one piece before the
    // parser is stopped.
    guard->Nodes += Nodes;
    if (guard->Nodes > XmlMaxNodes)
        Refuse(ctxt, QStringLiteral("XML document of more than %1 nodes").arg(XmlMaxNodes));
    else if (qint64(xmlDictSize(ctxt->dict)) > XmlMaxNames)
        Refuse(ctxt, QStringLiteral("XML document of more than %1 distinct names").arg(XmlMaxNames));
    else if (ctxt->nsNr / 2 > XmlMaxNamespaces)
        Refuse(ctxt, QStringLiteral("XML element with more than %1 namespaces in scope").arg(XmlMaxNamespaces));
}

// Replaces libxml2's own handler, so it has to call that one itself or the element would be
// missing from the tree. Namespace declarations and attributes allocate as well and are counted:
// an element with 2 declarations and 3 attributes adds 6.
void StartElement(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *URI, int nb_namespaces,
                  const xmlChar **namespaces, int nb_attributes, int nb_defaulted, const xmlChar **attributes)
{
    xmlSAX2StartElementNs(ctx, localname, prefix, URI, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                          attributes);
    CountNodes(ctx, 1 + nb_namespaces + nb_attributes);
}

// The parser may deliver one long text in several calls and each counts, so the total can exceed
// the number of text nodes in the finished tree.
void Characters(void *ctx, const xmlChar *ch, int len)
{
    xmlSAX2Characters(ctx, ch, len);
    CountNodes(ctx, 1);
}

void CData(void *ctx, const xmlChar *value, int len)
{
    xmlSAX2CDataBlock(ctx, value, len);
    CountNodes(ctx, 1);
}

void Comment(void *ctx, const xmlChar *value)
{
    xmlSAX2Comment(ctx, value);
    CountNodes(ctx, 1);
}

void ProcessingInstruction(void *ctx, const xmlChar *target, const xmlChar *data)
{
    xmlSAX2ProcessingInstruction(ctx, target, data);
    CountNodes(ctx, 1);
}

// The parser reads on after an error with the tree no longer built, and so
// past every count above: the first error ends it.
template <class Error> void StopAtFatalError(void *ctx, Error *error)
{
    // Lesser errors and warnings do not stop the parse. The error type is a template parameter so
    // that the function fits a handler signature with a const or a non-const error.
    if (error != nullptr && error->level == XML_ERR_FATAL)
        xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// Whether a start tag of Bytes has more than XmlMaxAttributes attributes (counted
// by their '=' outside quoted values); one pass. Comments and declarations are
// not start tags.
bool TooManyAttributes(const QByteArray &Bytes)
{
    // A small state machine over raw bytes: outside a tag, inside a tag, or inside a quoted value.
    // Quotes matter only within a tag, so an apostrophe in running text does not hide the markup
    // after it.
    bool inTag = false;
    char quote = 0;
    int count = 0;
    for (qsizetype i = 0; i < Bytes.size(); ++i) {
        const char c = Bytes[i];
        // Inside a value, '=' and '>' are plain data, so a="x=1>2" counts as one attribute and
        // does not end the tag.
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (!inTag) {
            // A '<' followed by '!', '?' or '/', or standing at the very end, does not open a
            // start tag. The counter restarts with each tag, so the limit is per element.
            if (c == '<' && i + 1 < Bytes.size() && Bytes[i + 1] != '!' && Bytes[i + 1] != '?' && Bytes[i + 1] != '/') {
                inTag = true;
                count = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            // Namespace declarations are counted like other attributes. The increment comes before
            // the comparison, so exactly XmlMaxAttributes still passes and the next one is
            // refused.
            inTag = false;
        } else if (c == '=' && ++count > XmlMaxAttributes) {
            return true;
        }
    }
    return false;
}

// The encoding the parser would read Bytes in, when it is one whose bytes for
// '<', '=' or a quote may stand for other characters (UTF-16 and -32, EBCDIC,
// UTF-7, ISO-2022, ...): the byte count of attributes above cannot be trusted
// there. Empty for UTF-8, ASCII and the 8-bit ISO and Windows pages.
QString UncountableEncoding(const QByteArray &Bytes)
{
    // Beside the byte order marks, a zero among the first two bytes reveals wide text without a
    // mark: '<' in UTF-16 is 3C 00 or 00 3C.
    if (Bytes.startsWith("\xFE\xFF") || Bytes.startsWith("\xFF\xFE") ||
        (Bytes.size() >= 2 && (Bytes[0] == 0 || Bytes[1] == 0)))
        return QStringLiteral("UTF-16 or UTF-32");
    // Recognised by raw bytes, since the ASCII test for "<?xml" below cannot match EBCDIC text.
    if (Bytes.startsWith("\x4C\x6F\xA7\x94"))
        return QStringLiteral("EBCDIC");
    const qsizetype start = Bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // Without a declaration the parser takes UTF-8, which can be counted.
    if (Bytes.mid(start, 5) != "<?xml")
        return {};
    static const QRegularExpression declared(QStringLiteral("^<\\?xml[^>]*\\sencoding\\s*=\\s*[\"']([^\"']*)[\"']"));
    // A list of what is accepted, so an unfamiliar name is refused. "utf-8" and "windows-1252"
    // pass, while "UTF-7" is returned and ends in an error.
    static const QRegularExpression countable(
        QStringLiteral("^(UTF-?8|(US-)?ASCII|ISO[-_]?8859-[0-9]+|ISO-LATIN-[0-9]|LATIN-?[0-9]|"
                       "WINDOWS-125[0-9]|CP125[0-9])$"),
        QRegularExpression::CaseInsensitiveOption);
    // Latin-1 turns each byte into one character and cannot fail, which is enough to read an ASCII
    // declaration.
    const QRegularExpressionMatch m = declared.match(QString::fromLatin1(Bytes.mid(start, 256)));
    if (!m.hasMatch() || countable.match(m.captured(1)).hasMatch())
        return {};
    return m.captured(1);
}

void FreeDetachedTree(xmlNodePtr node)
{
    // An attribute is an xmlAttr and not an xmlNode, hence its own free function.
    if (node->type == XML_ATTRIBUTE_NODE)
        xmlFreeProp(reinterpret_cast<xmlAttrPtr>(node));
    else
        xmlFreeNode(node);
}

} // namespace

// ====================================================================== TXmlNode

xmlNodePtr TXmlNode::Checked() const
{
    // Methods that change the tree fetch their node here and so throw on a null handle, while
    // Text, Child and the other readers return something empty.
    if (FNode == nullptr)
        throw EXmlError(QStringLiteral("No XML node"));
    return FNode;
}

bool TXmlNode::IsElement() const { return FNode != nullptr && FNode->type == XML_ELEMENT_NODE; }

QString TXmlNode::Tag() const { return FNode ? FromX(FNode->name) : QString(); }

// Matches attributes without a namespace only. A present but empty attribute gives an empty string
// and a missing one gives nullopt, so HasAttribute can tell x="" from no x, which Attribute
// cannot.
std::optional<QString> TXmlNode::FindAttribute(const QString &Name) const
{
    if (!IsElement())
        return std::nullopt;
    const QByteArray name = Name.toUtf8();
    for (xmlAttrPtr a = FNode->properties; a != nullptr; a = a->next)
        if (a->ns == nullptr && xmlStrEqual(a->name, X(name)))
            return TakeX(xmlNodeListGetString(FNode->doc, a->children, 1));
    return std::nullopt;
}

bool TXmlNode::HasAttribute(const QString &Name) const { return FindAttribute(Name).has_value(); }

QString TXmlNode::Attribute(const QString &Name) const { return FindAttribute(Name).value_or(QString()); }

void TXmlNode::SetAttribute(const QString &Name, const QString &Value)
{
    xmlNodePtr n = Checked();
    const QByteArray name = Name.toUtf8();
    const QByteArray value = Value.toUtf8();
    if (xmlSetProp(n, X(name), X(value)) == nullptr)
        throw EXmlError(QStringLiteral("Cannot set the attribute \"%1\"").arg(Name));
}

void TXmlNode::RemoveAttribute(const QString &Name)
{
    xmlNodePtr n = Checked();
    const QByteArray name = Name.toUtf8();
    // Removing an attribute that is not there does nothing, so the result is not looked at.
    xmlUnsetProp(n, X(name));
}

std::vector<std::pair<QString, QString>> TXmlNode::Attributes() const
{
    std::vector<std::pair<QString, QString>> r;
    if (!IsElement())
        return r;
    // Includes attributes that have a namespace, listed by local name without their prefix.
    // Namespace declarations are kept elsewhere by libxml2 and do not appear.
    for (xmlAttrPtr a = FNode->properties; a != nullptr; a = a->next)
        r.emplace_back(FromX(a->name), TakeX(xmlNodeListGetString(FNode->doc, a->children, 1)));
    return r;
}

std::vector<TXmlNode> TXmlNode::ChildNodes() const
{
    // Returns a snapshot with text, comments and other nodes beside the elements, so a caller may
    // add or remove siblings while looping over it.
    std::vector<TXmlNode> r;
    if (FNode == nullptr)
        return r;
    for (xmlNodePtr c = FNode->children; c != nullptr; c = c->next)
        r.emplace_back(FDoc, c);
    return r;
}

std::vector<TXmlNode> TXmlNode::Children() const { return Children(QString()); }

std::vector<TXmlNode> TXmlNode::Children(const QString &Tag) const
{
    std::vector<TXmlNode> r;
    if (FNode == nullptr)
        return r;
    const QByteArray tag = Tag.toUtf8();
    // Looks at direct children and compares local names, whatever their namespace. An empty Tag
    // matches each element, which is how the overload without a parameter works.
    for (xmlNodePtr c = FNode->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE && (tag.isEmpty() || xmlStrEqual(c->name, X(tag))))
            r.emplace_back(FDoc, c);
    return r;
}

TXmlNode TXmlNode::Child(const QString &Tag) const
{
    if (FNode == nullptr)
        return {};
    const QByteArray tag = Tag.toUtf8();
    for (xmlNodePtr c = FNode->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, X(tag)))
            return TXmlNode(FDoc, c);
    return {};
}

TXmlNode TXmlNode::ChildOrAdd(const QString &Tag)
{
    // On a null handle Child finds nothing and AddChild then throws, so the result is a real node
    // whenever the call returns.
    TXmlNode c = Child(Tag);
    return c ? c : AddChild(Tag);
}

TXmlNode TXmlNode::AddChild(const QString &Tag) { return InsertChildBefore(Tag, TXmlNode()); }

TXmlNode TXmlNode::InsertChildBefore(const QString &Tag, const TXmlNode &Before)
{
    xmlNodePtr n = Checked();
    const QByteArray tag = Tag.toUtf8();
    // An NCName has no colon and does not start with a digit, so "a:b", "1a" and "" are refused.
    // The check comes first, while there is no new node to free.
    if (xmlValidateNCName(X(tag), 0) != 0)
        throw EXmlError(QStringLiteral("\"%1\" is not a valid element name").arg(Tag));
    xmlNodePtr c = xmlNewDocNode(n->doc, nullptr, X(tag), nullptr);
    if (c == nullptr)
        throw EXmlError(QStringLiteral("Cannot create the element \"%1\"").arg(Tag));
    // If Before is null or has another parent, the element is appended without an error; AddChild
    // relies on this.
    if (Before.FNode != nullptr && Before.FNode->parent == n)
        xmlAddPrevSibling(Before.FNode, c);
    else
        xmlAddChild(n, c);
    return TXmlNode(FDoc, c);
}

TXmlNode TXmlNode::AppendCopy(const TXmlNode &Source)
{
    xmlNodePtr n = Checked();
    // A deep copy made for the target's document, so Source may come from another document and
    // stays where it is.
    xmlNodePtr c = xmlDocCopyNode(Source.Checked(), n->doc, 1);
    if (c == nullptr)
        throw EXmlError(QStringLiteral("Cannot copy an XML node"));
    // xmlAddChild merges adjacent text nodes and frees the copy: keep the pointer
    // it returns.
    c = xmlAddChild(n, c);
    return TXmlNode(FDoc, c);
}

TXmlNode TXmlNode::Parent() const
{
    // The root's parent is the document node, which is not handed out: the parent of the root is a
    // null node.
    if (FNode == nullptr || FNode->parent == nullptr || FNode->parent->type == XML_DOCUMENT_NODE)
        return {};
    return TXmlNode(FDoc, FNode->parent);
}

void TXmlNode::Remove()
{
    xmlNodePtr n = Checked();
    // A node without a parent is already out of the tree. Returning here keeps it from being
    // listed in FDetached twice and freed twice.
    if (n->parent == nullptr)
        return;
    xmlUnlinkNode(n);
    // Not freed now, because other TXmlNode handles may still point at this node or into its
    // subtree. The document frees it in its destructor.
    FDoc->Detach(n);
}

TXmlNode TXmlNode::ReplaceWithCopy(const TXmlNode &Source)
{
    xmlNodePtr n = Checked();
    // Copied before the tree is changed, so Source may be this node itself or lie inside it.
    xmlNodePtr c = xmlDocCopyNode(Source.Checked(), n->doc, 1);
    if (c == nullptr)
        throw EXmlError(QStringLiteral("Cannot copy an XML node"));
    if (n->parent == nullptr) {
        // The copy belongs to no tree yet, so it must be freed before the throw.
        xmlFreeNode(c);
        throw EXmlError(QStringLiteral("Cannot replace a node outside the tree"));
    }
    xmlReplaceNode(n, c);
    // The old node stays valid for existing handles, including this one, which still points at it;
    // the returned node is the one in the tree.
    FDoc->Detach(n);
    return TXmlNode(FDoc, c);
}

QString TXmlNode::Text() const { return FNode ? TakeX(xmlNodeGetContent(FNode)) : QString(); }

void TXmlNode::SetText(const QString &Value)
{
    xmlNodePtr n = Checked();
    const QByteArray value = Value.toUtf8();
    if (n->type != XML_ELEMENT_NODE) {
        // Content of a text or comment node is stored as it stands, so escaping it would leave a
        // literal "&amp;" in the text.
        xmlNodeSetContent(n, X(value));
        return;
    }
    // An element's new content is parsed for entity references: escape it.
    xmlChar *encoded = xmlEncodeSpecialChars(n->doc, X(value));
    // "a & b" goes in as "a &amp; b" and is stored as "a & b". libxml2 frees the element's
    // previous children here and they do not pass through Detach, so handles to them must not be
    // used afterwards.
    xmlNodeSetContent(n, encoded);
    xmlFree(encoded);
}

bool TXmlNode::IsTextElement() const
{
    // First and last child being the same means exactly one child: true for <a>x</a>, false for
    // <a/> and for <a>x<b/></a>.
    return IsElement() && FNode->children != nullptr && FNode->children == FNode->last &&
           (FNode->children->type == XML_TEXT_NODE || FNode->children->type == XML_CDATA_SECTION_NODE);
}

QString TXmlNode::Xml() const
{
    if (FNode == nullptr)
        return {};
    xmlBufferPtr buf = xmlBufferCreate();
    if (buf == nullptr)
        throw EXmlError(QStringLiteral("Out of memory"));
    xmlNodeDump(buf, FNode->doc, FNode, 0, 0);
    // Copied into a QString before the buffer that holds the characters is freed.
    const QString r = FromX(xmlBufferContent(buf));
    xmlBufferFree(buf);
    return r;
}

// ================================================================== TXmlDocument

TXmlDocument::~TXmlDocument()
{
    // Detached trees go first: their strings can live in the document's name dictionary, which
    // xmlFreeDoc releases.
    for (xmlNodePtr n : FDetached)
        FreeDetachedTree(n);
    xmlFreeDoc(FDoc);
}

void TXmlDocument::Detach(xmlNodePtr Node) { FDetached.push_back(Node); }

TXmlDocumentPtr TXmlDocument::New()
{
    xmlDocPtr d = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
    if (d == nullptr)
        throw EXmlError(QStringLiteral("Out of memory"));
    return TXmlDocumentPtr(new TXmlDocument(d));
}

TXmlDocumentPtr TXmlDocument::ParseBytes(const QByteArray &Bytes, bool Utf8Text)
{
    // The checks run from cheap to costly, and the encoding is settled before the attribute count
    // because that count reads bytes as ASCII.
    if (Bytes.size() > XmlMaxDocumentSize)
        throw EXmlError(QStringLiteral("XML document too large (%1 bytes)").arg(Bytes.size()));
    if (!Utf8Text) {
        const QString encoding = UncountableEncoding(Bytes);
        if (!encoding.isEmpty())
            throw EXmlError(QStringLiteral("XML documents in %1 are not accepted").arg(encoding));
    }
    // Done ahead of the parse, because the parser calls StartElement only after it has read the
    // whole list of attributes.
    if (TooManyAttributes(Bytes))
        throw EXmlError(QStringLiteral("XML element with more than %1 attributes").arg(XmlMaxAttributes));
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr)
        throw EXmlError(QStringLiteral("Out of memory"));
    ParseGuard guard;
    // The guard lives on this stack frame, so the context must not be used after the function
    // returns; it is freed below on both paths.
    ctxt->_private = &guard;
    xmlSAXHandler *sax = ctxt->sax;
    sax->internalSubset = RejectDoctype;
    sax->startElementNs = StartElement;
    sax->characters = Characters;
    sax->cdataBlock = CData;
    sax->comment = Comment;
    sax->processingInstruction = ProcessingInstruction;
    sax->serror = StopAtFatalError;
    // Keeps the parser off the network, drops whitespace-only text between elements so that
    // SaveLatin1 can indent afresh, and silences libxml2's own messages, since errors are thrown
    // instead.
    int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // The text has just been converted to UTF-8, so an encoding named in its declaration no longer
    // describes the bytes and has to be ignored.
    if (Utf8Text)
        options |= XML_PARSE_IGNORE_ENC;
    xmlDocPtr d = xmlCtxtReadMemory(ctxt, Bytes.constData(), int(Bytes.size()), nullptr,
                                    Utf8Text ? "UTF-8" : nullptr, options);
    // The guard's reason has priority: stopping the parser also makes the document count as not
    // well-formed, which would say less.
    QString error = guard.Refusal;
    if (error.isEmpty() && (d == nullptr || !ctxt->wellFormed)) {
        // The error record belongs to the context, so its message is copied before the context is
        // freed.
        const xmlError *e = xmlCtxtGetLastError(ctxt);
        error = e && e->message ? QStringLiteral("XML error at line %1: %2").arg(e->line).arg(
                                      QString::fromUtf8(e->message).trimmed())
                                : QStringLiteral("XML document not well-formed");
    }
    xmlFreeParserCtxt(ctxt);
    if (!error.isEmpty()) {
        // A failed parse may still return a partial tree. Freeing a null document does nothing.
        xmlFreeDoc(d);
        throw EXmlError(error);
    }
    return TXmlDocumentPtr(new TXmlDocument(d));
}

TXmlDocumentPtr TXmlDocument::Parse(const QByteArray &Bytes) { return ParseBytes(Bytes, false); }

TXmlDocumentPtr TXmlDocument::ParseText(const QString &Text) { return ParseBytes(Text.toUtf8(), true); }

namespace {

QByteArray ReadXmlFile(const QString &FileName)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EXmlError(QStringLiteral("Cannot open \"%1\": %2").arg(FileName, f.errorString()));
    if (f.size() > XmlMaxDocumentSize)
        throw EXmlError(QStringLiteral("\"%1\" is too large for an XML document").arg(FileName));
    // One byte past the cap tells a file that grew meanwhile.
    return f.read(XmlMaxDocumentSize + 1);
}

} // namespace

TXmlDocumentPtr TXmlDocument::Load(const QString &FileName) { return Parse(ReadXmlFile(FileName)); }

TXmlDocumentPtr TXmlDocument::LoadLatin1IfUndeclared(const QString &FileName)
{
    // Latin-1 maps each byte to the character of the same number and back, so the detour through
    // QString changes no byte of the file; it may only gain a declaration in front.
    return Parse(InsertXMLEncoding(QString::fromLatin1(ReadXmlFile(FileName))).toLatin1());
}

TXmlNode TXmlDocument::Root()
{
    xmlNodePtr r = xmlDocGetRootElement(FDoc);
    // shared_from_this ties the handle to the document, which therefore has to be held by a shared
    // pointer, as New and ParseBytes arrange.
    return r ? TXmlNode(shared_from_this(), r) : TXmlNode();
}

TXmlNode TXmlDocument::NewRoot(const QString &Tag)
{
    const QByteArray tag = Tag.toUtf8();
    if (xmlValidateNCName(X(tag), 0) != 0)
        throw EXmlError(QStringLiteral("\"%1\" is not a valid element name").arg(Tag));
    xmlNodePtr r = xmlNewDocNode(FDoc, nullptr, X(tag), nullptr);
    if (r == nullptr)
        throw EXmlError(QStringLiteral("Out of memory"));
    // The previous root comes back unlinked and goes to Detach, so handles into the old tree stay
    // usable.
    xmlNodePtr old = xmlDocSetRootElement(FDoc, r);
    if (old != nullptr)
        Detach(old);
    return TXmlNode(shared_from_this(), r);
}

QByteArray TXmlDocument::SaveLatin1()
{
    xmlChar *mem = nullptr;
    int size = 0;
    // Indented output. A character outside Latin-1 is written as a numeric reference, so the euro
    // sign becomes &#8364; and is not lost.
    xmlDocDumpFormatMemoryEnc(FDoc, &mem, &size, "ISO-8859-1", 1);
    if (mem == nullptr)
        throw EXmlError(QStringLiteral("Cannot write the XML document"));
    QByteArray out(reinterpret_cast<const char *>(mem), size);
    xmlFree(mem);
    // The first line is always exactly our declaration, whatever version or
    // standalone flag the document was read with.
    const qsizetype eol = out.indexOf('\n');
    // Replaces the text up to the line break but not the break itself, so the root still starts on
    // the second line.
    if (out.startsWith("<?xml") && eol >= 0)
        out.replace(0, eol, XmlLatin1Declaration);
    else
        out.prepend(XmlLatin1Declaration + '\n');
    return out;
}

void TXmlDocument::SaveLatin1ToFile(const QString &FileName)
{
    // The bytes are produced before folder or file is touched, so a failure to serialise leaves an
    // existing file as it was.
    const QByteArray bytes = SaveLatin1();
    const QString dir = QFileInfo(FileName).path();
    if (!dir.isEmpty() && !QDir().mkpath(dir))
        throw EXmlError(QStringLiteral("Cannot create the folder \"%1\"").arg(dir));
    QString error;
    if (!WriteWholeFile(FileName, bytes, error))
        throw EXmlError(QStringLiteral("Cannot write \"%1\": %2").arg(FileName, error));
}

// ======================================================================= helpers

QString InsertXMLEncoding(const QString &XML)
{
    if (XML.isEmpty())
        return XML;
    qsizetype i = 0;
    // A byte order mark and leading blanks are skipped for the test alone; text that already has a
    // declaration is returned unchanged.
    if (XML.at(0) == QChar(0xFEFF))
        ++i;
    while (i < XML.size() && XML.at(i).unicode() <= ' ')
        ++i;
    if (XML.mid(i, 5) == QLatin1String("<?xml"))
        return XML;
    return QString::fromLatin1(XmlLatin1Declaration) + XML;
}

namespace {

QString HtmlEncode(const QString &s)
{
    QString r;
    r.reserve(s.size());
    // One pass over the input, so the '&' of an inserted entity is not encoded again: a<b&c
    // becomes a&lt;b&amp;c. Apostrophes stay as they are.
    for (QChar c : s) {
        switch (c.unicode()) {
        case '&': r += QLatin1String("&amp;"); break;
        case '<': r += QLatin1String("&lt;"); break;
        case '>': r += QLatin1String("&gt;"); break;
        case '"': r += QLatin1String("&quot;"); break;
        default: r += c;
        }
    }
    return r;
}

QString HtmlDecode(const QString &s)
{
    static const std::pair<QLatin1String, QChar> entities[] = {
        {QLatin1String("&amp;"), QChar('&')},
        {QLatin1String("&lt;"), QChar('<')},
        {QLatin1String("&gt;"), QChar('>')},
        {QLatin1String("&quot;"), QChar('"')},
    };
    QString r;
    r.reserve(s.size());
    // Decodes one level from left to right and does not look at its own output: "&amp;lt;" gives
    // "&lt;" and not "<", which makes it the inverse of HtmlEncode. Other entities, such as
    // "&apos;", are copied unchanged.
    for (qsizetype i = 0; i < s.size();) {
        bool matched = false;
        if (s.at(i) == QChar('&')) {
            for (const auto &[entity, c] : entities) {
                if (QStringView(s).mid(i).startsWith(entity)) {
                    r += c;
                    i += entity.size();
                    matched = true;
                    break;
                }
            }
        }
        if (!matched)
            r += s.at(i++);
    }
    return r;
}

} // namespace

// Works on the values in the tree, in addition to the escaping done on saving: "a&b" is stored as
// "a&amp;b" and written as "a&amp;amp;b". Encoding twice therefore needs decoding twice.
void XmlEncode(TXmlNode Node, bool Decode)
{
    if (Node.IsNull())
        return;
    auto convert = [Decode](const QString &s) { return Decode ? HtmlDecode(s) : HtmlEncode(s); };
    if (Node.IsElement()) {
        // SetText replaces the whole content, so it is applied only where a single text child is
        // all there is. Text mixed with child elements is left alone.
        if (Node.IsTextElement()) {
            const QString text = Node.Text();
            if (!text.isEmpty())
                Node.SetText(convert(text));
        }
        // Attributes returns copies, so setting values during the loop does not disturb it.
        for (const auto &[name, value] : Node.Attributes())
            if (!value.isEmpty())
                Node.SetAttribute(name, convert(value));
    }
    // The children are fetched after SetText, because that call frees the earlier ones.
    for (const TXmlNode &child : Node.ChildNodes())
        XmlEncode(child, Decode);
}

} // namespace qvn
