#include "foundation/uQvnXmlUtils.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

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
}

// CPU time of this thread (a loaded machine makes wall time meaningless), best of three runs.
double CpuSeconds(const std::function<void()> &Run)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        Run();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        best = std::min(best, double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9);
    }
    return best;
}

QByteArray Repeated(const QByteArray &Head, const std::function<QByteArray(int)> &Piece, int Count,
                    const QByteArray &Tail)
{
    QByteArray doc = Head;
    for (int i = 0; i < Count; ++i)
        doc += Piece(i);
    return doc + Tail;
}

QByteArray Utf16(const QString &Text)
{
    QByteArray bytes("\xFF\xFE");
    for (QChar c : Text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

// Each row is a document whose parse cost grows faster than its size, or would
// if it were accepted: distinct names, namespaces in scope, nodes, errors the
// parser used to read on past, and encodings that hide attributes from the count.
TEST(XmlUtils, DocumentsPastTheLinearBoundsAreRefusedAtOnce)
{
    const auto names = [](int Count) {
        return Repeated("<r>", [](int i) { return "<n" + QByteArray::number(i) + "/>"; }, Count, "</r>");
    };
    const auto scopes = [](int Depth) {
        QByteArray doc;
        for (int i = 0; i < Depth; ++i)
            doc += "<l xmlns:p" + QByteArray::number(i % 16) + "=\"u\">";
        doc += QByteArray("<a/>").repeated(1000);
        for (int i = 0; i < Depth; ++i)
            doc += "</l>";
        return doc;
    };
    QString hidden = QStringLiteral("<r><e") + QChar(0x4E22); // its UTF-16 holds a quote byte
    for (int i = 0; i < 40000; ++i)
        hidden += QStringLiteral(" a%1=\"v\"").arg(i);
    hidden += QStringLiteral("/></r>");
    QByteArray utf7 = "<?xml version=\"1.0\" encoding=\"UTF-7\"?><r><e";
    for (int i = 0; i < 40000; ++i)
        utf7 += " a" + QByteArray::number(i) + "+AD0-\"v\"";
    utf7 += "/></r>";
    const struct {
        const char *Name;
        QByteArray Doc;
        bool Accepted;
    } rows[] = {
        {"names at the bound", names(XmlMaxNames - 100), true},
        {"distinct names", names(300000), false},
        // Texts of up to three characters are kept once, like names.
        {"distinct short texts",
         Repeated(
             "<r>",
             [](int i) {
                 const char text[] = {char('A' + i % 50), char('A' + i / 50 % 50), char('A' + i / 2500), 0};
                 return "<a>" + QByteArray(text) + "</a>";
             },
             2 * XmlMaxNames, "</r>"),
         false},
        {"namespaces at the bound", scopes(XmlMaxNamespaces), true},
        {"namespaces in scope", "<r>" + scopes(200) + "</r>", false},
        {"nodes", "<r>" + QByteArray("<a/>").repeated(int(XmlMaxNodes)) + "</r>", false},
        {"an error, then names", "<r>&undefined;" + names(1000000), false},
        {"UTF-16 hiding attributes", Utf16(hidden), false},
        {"UTF-7 hiding attributes", utf7, false},
        {"declared ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE9\"/>", true},
        {"declared windows-1252", "<?xml version='1.0' encoding='windows-1252'?><r/>", true},
        {"UTF-8 with its mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>", true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Name);
        const double seconds = CpuSeconds([&] {
            if (r.Accepted) {
                EXPECT_NO_THROW(TXmlDocument::Parse(r.Doc));
            } else {
                EXPECT_THROW(TXmlDocument::Parse(r.Doc), EXmlError);
            }
        });
        // Each at most as costly as a parse of the largest accepted documents.
        EXPECT_LT(seconds, 3.0);
    }
}

// Doubling a document at most doubles its parse (a ratio of three allows for
// the noise of a loaded machine), for documents of many elements, of long text,
// of the most names and of the most namespaces in scope.
TEST(XmlUtils, ParseTimeGrowsWithTheDocumentOnly)
{
    const auto shaped = [](const char *Shape, int Units) -> QByteArray {
        const QByteArray shape(Shape);
        if (shape == "elements")
            return "<r>" + QByteArray("<e a=\"1\" b=\"2\">t</e>").repeated(Units) + "</r>";
        if (shape == "text")
            return "<r>" + QByteArray("text &amp; more ").repeated(Units * 2) + "</r>";
        if (shape == "names")
            return Repeated("<r>", [](int i) { return "<n" + QByteArray::number(i % (XmlMaxNames - 100)) + "/>"; },
                            Units * 2, "</r>");
        QByteArray doc = "<r>";
        for (int i = 0; i < XmlMaxNamespaces; ++i)
            doc += "<l xmlns:p" + QByteArray::number(i) + "=\"u\">";
        doc += QByteArray("<a/>").repeated(Units * 3);
        for (int i = 0; i < XmlMaxNamespaces; ++i)
            doc += "</l>";
        return doc + "</r>";
    };
    // The C library hands the freed tree's pages back to the system after each parse
    // and the next parse faults them in again, at a cost that grows faster than the
    // tree (up to 8 times for twice the names): that is its heap policy, not the
    // parser's growth, so the heap keeps its pages while this is measured.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    for (const char *shape : {"elements", "text", "names", "namespaces"}) {
        SCOPED_TRACE(shape);
        // Four times the document: linear work takes about 4 times as long,
        // quadratic work 16 times; the bound sits far from both, so a sanitizer's
        // uneven allocator costs or a busy machine do not decide the result.
        const QByteArray once = shaped(shape, 10000), four = shaped(shape, 40000);
        // The best of a few alternating runs: a busy machine only ever adds time.
        double a = 1e9, b = 1e9;
        for (int run = 0; run < 5; ++run) {
            a = std::min(a, CpuSeconds([&] { TXmlDocument::Parse(once); }));
            b = std::min(b, CpuSeconds([&] { TXmlDocument::Parse(four); }));
        }
        EXPECT_LT(b, 8 * a + 0.01) << a << " s, then " << b << " s";
    }
    mallopt(M_TRIM_THRESHOLD, 128 * 1024); // the library's default
}

// The costliest documents the bounds let through: whole, within a bound that
// holds under sanitizers on a loaded two-core machine (in a release build
// each takes well under a second).
TEST(XmlUtils, LargestAcceptedDocumentsParseInBoundedTime)
{
    const QByteArray element = [] {
        QByteArray e = "<e";
        for (int i = 0; i < XmlMaxAttributes; ++i)
            e += " a" + QByteArray::number(i) + "=\"v\"";
        return e + "/>";
    }();
    const struct {
        const char *Name;
        QByteArray Doc;
    } rows[] = {
        {"long text", "<r>" + QByteArray(int(XmlMaxDocumentSize) - 16, 'x') + "</r>"},
        {"elements", "<r>" + QByteArray("<e a=\"1\">t</e>").repeated(int(XmlMaxNodes / 3) - 1) + "</r>"},
        {"attributes at their bound", "<r>" + element.repeated(int(XmlMaxNodes / (XmlMaxAttributes + 1)) - 1) + "</r>"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Name);
        // The parse's own CPU time, once: a busy machine does not add to it.
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        EXPECT_NO_THROW(TXmlDocument::Parse(r.Doc));
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        const double seconds = double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
        std::printf("%s: %lld bytes, %.0f ms\n", r.Name, static_cast<long long>(r.Doc.size()), seconds * 1e3);
        EXPECT_LT(seconds, 10.0);
    }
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
