#include "foundation/uQvnXmlUtils.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace qvn {
namespace {

TEST(XmlUtils, SavesLatin1WithReferencesAndKeepsAttributeOrder)
{
    const TXmlDocumentPtr doc = TXmlDocument::New();
    TXmlNode root = doc->NewRoot(QStringLiteral("Root"));
    root.SetAttribute(QStringLiteral("z"), QStringLiteral("1"));
    root.SetAttribute(QStringLiteral("a"), QString::fromUtf8("café €Ж"));
    root.SetAttribute(QStringLiteral("z"), QStringLiteral("2")); // replaced in place
    root.AddChild(QStringLiteral("Child")).SetText(QStringLiteral("a<b & \"c\""));

    const QByteArray saved = doc->SaveLatin1();
    EXPECT_EQ(saved, QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                                "<Root z=\"2\" a=\"caf\xE9 &#8364;&#1046;\">\n"
                                "  <Child>a&lt;b &amp; \"c\"</Child>\n"
                                "</Root>\n"));

    // Reading the file back and saving again gives the same bytes.
    const TXmlDocumentPtr again = TXmlDocument::Parse(saved);
    EXPECT_EQ(again->Root().Attribute(QStringLiteral("a")), QString::fromUtf8("café €Ж"));
    EXPECT_EQ(again->Root().Child(QStringLiteral("Child")).Text(), QStringLiteral("a<b & \"c\""));
    EXPECT_EQ(again->SaveLatin1(), saved);
}

TEST(XmlUtils, TextParsingIgnoresTheDeclaredEncoding)
{
    const QString text = QString::fromUtf8("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><P Name=\"Ж é\"/>");
    EXPECT_EQ(TXmlDocument::ParseText(text)->Root().Attribute(QStringLiteral("Name")), QString::fromUtf8("Ж é"));
    // An element's own text round-trips through Xml().
    const TXmlNode root = TXmlDocument::ParseText(text)->Root();
    EXPECT_EQ(TXmlDocument::ParseText(root.Xml())->Root().Attribute(QStringLiteral("Name")),
              QString::fromUtf8("Ж é"));
}

TEST(XmlUtils, RefusesUnsafeOrBrokenDocuments)
{
    const QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
                              "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><l>&b;</l>";
    const QByteArray external = "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>";
    const QByteArray entityOnly = "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><r>&x;</r>";
    for (const QByteArray &bad : {laughs, external, entityOnly, QByteArray(), QByteArray("<a><b></a>"),
                                  QByteArray("<a/><b/>")})
        EXPECT_THROW(TXmlDocument::Parse(bad), EXmlError) << bad.constData();

    QByteArray huge = "<a>" + QByteArray(XmlMaxDocumentSize, 'x') + "</a>";
    EXPECT_THROW(TXmlDocument::Parse(huge), EXmlError);
}

// The parser's cost grows with the square of one element's attributes: an element
// past the bound is refused before parsing, at once.
TEST(XmlUtils, AttributeCountIsBounded)
{
    const auto element = [](int Attributes, const QByteArray &Value = "v") {
        QByteArray e = "<e";
        for (int i = 0; i < Attributes; ++i)
            e += " a" + QByteArray::number(i) + "=\"" + Value + "\"";
        return e + "/>";
    };
    const struct {
        const char *Name;
        QByteArray Doc;
        bool Accepted;
    } rows[] = {
        {"at the bound", "<r>" + element(XmlMaxAttributes) + "</r>", true},
        {"one past it", "<r>" + element(XmlMaxAttributes + 1) + "</r>", false},
        {"forty thousand", "<r>" + element(40000) + "</r>", false},
        {"'=' in values and comments", "<r><!--" + QByteArray(1000, '=') + "-->" + element(200, "x=y=z") + "</r>",
         true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Name);
        QElapsedTimer clock;
        clock.start();
        if (r.Accepted) {
            EXPECT_NO_THROW(TXmlDocument::Parse(r.Doc));
        } else {
            EXPECT_THROW(TXmlDocument::Parse(r.Doc), EXmlError);
        }
        EXPECT_LT(clock.elapsed(), 1000);
    }
    // The largest accepted document, element after element at the bound: its time
    // grows with its size only. Opt-in (seconds under sanitizers).
    if (qEnvironmentVariableIsEmpty("QVN_BIG_TESTS"))
        return;
    const QByteArray one = element(XmlMaxAttributes);
    QByteArray largest = "<r>";
    while (largest.size() + one.size() + 4 <= 8 * 1024 * 1024)
        largest += one;
    largest += "</r>";
    QElapsedTimer clock;
    clock.start();
    EXPECT_NO_THROW(TXmlDocument::Parse(largest));
    std::printf("document of %lld bytes, %d attributes an element: %lld ms\n", static_cast<long long>(largest.size()),
                XmlMaxAttributes, static_cast<long long>(clock.elapsed()));
}

TEST(XmlUtils, RemovedNodesStayValidUntilTheDocumentGoes)
{
    TXmlNode child;
    {
        const TXmlDocumentPtr doc = TXmlDocument::ParseText(QStringLiteral("<r><c a=\"1\"/><d/></r>"));
        child = doc->Root().Child(QStringLiteral("c"));
        child.Remove();
        EXPECT_EQ(doc->Root().Children().size(), 1u);
        TXmlNode d = doc->Root().Child(QStringLiteral("d"));
        const TXmlNode copy = d.ReplaceWithCopy(child);
        EXPECT_EQ(doc->Root().Xml(), QStringLiteral("<r><c a=\"1\"/></r>"));
        EXPECT_EQ(d.Tag(), QStringLiteral("d"));
        EXPECT_EQ(copy.Attribute(QStringLiteral("a")), QStringLiteral("1"));
    }
    // The handle keeps its document alive.
    EXPECT_EQ(child.Attribute(QStringLiteral("a")), QStringLiteral("1"));
    EXPECT_THROW(TXmlNode().SetAttribute(QStringLiteral("a"), QString()), EXmlError);
    EXPECT_THROW(TXmlDocument::New()->NewRoot(QStringLiteral("two words")), EXmlError);
}

TEST(XmlUtils, SaveToFileCreatesFolders)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/a/b/p.xml");
    const TXmlDocumentPtr doc = TXmlDocument::New();
    doc->NewRoot(QStringLiteral("R"));
    doc->SaveLatin1ToFile(file);
    EXPECT_EQ(TXmlDocument::Load(file)->Root().Tag(), QStringLiteral("R"));
    EXPECT_THROW(TXmlDocument::Load(dir.path() + QStringLiteral("/missing.xml")), EXmlError);
}

TEST(XmlUtils, InsertXMLEncoding)
{
    const QString decl = QString::fromLatin1(XmlLatin1Declaration);
    const struct {
        QString in, out;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("<a/>"), decl + QStringLiteral("<a/>")},
        {decl + QStringLiteral("<a/>"), decl + QStringLiteral("<a/>")},
        {QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>"),
         QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>")},
        {QStringLiteral("\uFEFF \n<?xml version=\"1.0\"?><a/>"), QStringLiteral("\uFEFF \n<?xml version=\"1.0\"?><a/>")},
        // A declaration further in is no declaration of this text.
        {QStringLiteral("<a>") + decl + QStringLiteral("</a>"), decl + QStringLiteral("<a>") + decl + QStringLiteral("</a>")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InsertXMLEncoding(c.in), c.out) << c.in.toStdString();
    // Whatever declaration a text has, the result parses.
    EXPECT_NO_THROW(TXmlDocument::ParseText(InsertXMLEncoding(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>"))));
}

TEST(XmlUtils, XmlEncodeAndDecode)
{
    const TXmlDocumentPtr doc =
        TXmlDocument::ParseText(QStringLiteral("<r a=\"x&amp;y\" e=\"\"><t>&lt;b&gt;</t><m>1<i/>2</m></r>"));
    XmlEncode(doc->Root(), false);
    EXPECT_EQ(doc->Root().Attribute(QStringLiteral("a")), QStringLiteral("x&amp;y"));
    EXPECT_EQ(doc->Root().Child(QStringLiteral("t")).Text(), QStringLiteral("&lt;b&gt;"));
    // Mixed content is no text element and stays as it is.
    EXPECT_EQ(doc->Root().Child(QStringLiteral("m")).Text(), QStringLiteral("12"));
    XmlEncode(doc->Root(), true);
    EXPECT_EQ(doc->Root().Attribute(QStringLiteral("a")), QStringLiteral("x&y"));
    EXPECT_EQ(doc->Root().Child(QStringLiteral("t")).Text(), QStringLiteral("<b>"));
    XmlEncode(TXmlNode(), true);
}

} // namespace
} // namespace qvn
