/*
 * Checks the helpers that turn configuration text into typed values and back. GetParam and
 * GetNodeVal read XML attributes, child elements or JSON members, and the type of the default
 * passed in decides the conversion; the default is also the result when nothing usable is found.
 * The remaining tests cover colours, font styles, splitting into a fixed array and whole-file
 * text, including the places where a round trip does not return its input.
 */
#include "foundation/uQvnCfgUtils.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTemporaryDir>

#include <array>

namespace qvn {
namespace {

TEST(CfgUtils, GetParamConvertsToTheDefaultsType)
{
    const TXmlNode n = TXmlDocument::ParseText(QStringLiteral(
        "<n twelve=\"12\" hex=\"$1F\" abc=\"abc\" yes=\"True\" one=\"1\" big=\"70000\" d=\"1.5\" t=\"caf\u00e9\"/>"))->Root();
    // A default that cannot hold the number does not limit it: 70000 comes back as an int although
    // the default is a short. "$1F" is read as hexadecimal, 31. Text that does not convert yields
    // the default, as "abc" does with 7 and with true.
    const struct {
        const char *name;
        QVariant def, expected;
    } cases[] = {
        {"twelve", QVariant::fromValue<uchar>(0), QVariant(12)}, // byte widened to int
        {"big", QVariant::fromValue<short>(0), QVariant(70000)}, // shortint too
        {"hex", QVariant(0), QVariant(31)},
        {"abc", QVariant(7), QVariant(7)},
        {"yes", QVariant(false), QVariant(true)},
        {"one", QVariant(false), QVariant(true)},
        {"abc", QVariant(true), QVariant(true)},
        {"d", QVariant(0.0), QVariant(1.5)},
        {"t", QVariant(QString()), QVariant(QString::fromUtf8("café"))},
        {"t", QVariant(QByteArray()), QVariant(QByteArray("caf\xE9"))},
        {"missing", QVariant::fromValue<uchar>(5), QVariant::fromValue<uchar>(5)},
    };
    for (const auto &c : cases) {
        const QVariant v = GetParam(n, c.name, c.def);
        EXPECT_EQ(v, c.expected) << c.name;
        // QVariant compares numbers by value across types, so an int 12 equals a uchar 12; the
        // widening shows only in the type id.
        EXPECT_EQ(v.typeId(), c.expected.typeId()) << c.name;
    }
    EXPECT_EQ(GetParam(TXmlNode(), "x", QVariant(3)), QVariant(3));
}

TEST(CfgUtils, GetNodeValReadsChildTextWithoutChangingTheDocument)
{
    const TXmlDocumentPtr doc =
        TXmlDocument::ParseText(QStringLiteral("<n><Port>23</Port><Big>70000</Big><Empty/></n>"));
    const TXmlNode n = doc->Root();
    EXPECT_EQ(GetNodeVal(n, "Port", QVariant::fromValue<uchar>(0)), QVariant(23));
    // Unlike GetParam, which returns 70000 for a short default, GetNodeVal falls back to the
    // default when the value does not fit its type.
    EXPECT_EQ(GetNodeVal(n, "Big", QVariant::fromValue<short>(1)), QVariant::fromValue<short>(1)); // out of range
    EXPECT_EQ(GetNodeVal(n, "Empty", QVariant(9)), QVariant(9));
    EXPECT_EQ(GetNodeVal(n, "Missing", QVariant(QStringLiteral("d"))), QVariant(QStringLiteral("d")));
    // Looking up a missing child must not have created it.
    EXPECT_TRUE(n.Child(QStringLiteral("Missing")).IsNull());
}

TEST(CfgUtils, GetParamOfJson)
{
    const QJsonObject o = QJsonDocument::fromJson(R"({"n": 12, "s": "34", "b": true, "x": null, "f": 2.5})").object();
    EXPECT_EQ(GetParam(&o, "n", QVariant::fromValue<uchar>(0)), QVariant(12));
    EXPECT_EQ(GetParam(&o, "s", QVariant(0)), QVariant(34));
    EXPECT_EQ(GetParam(&o, "b", QVariant(false)), QVariant(true));
    EXPECT_EQ(GetParam(&o, "f", QVariant(0.0)), QVariant(2.5));
    // A JSON null counts as absent, and so does a null object pointer below.
    EXPECT_EQ(GetParam(&o, "x", QVariant(5)), QVariant(5));
    EXPECT_EQ(GetParam(&o, "none", QVariant(5)), QVariant(5));
    EXPECT_EQ(GetParam(static_cast<const QJsonObject *>(nullptr), "n", QVariant(5)), QVariant(5));
}

TEST(CfgUtils, Colors)
{
    // Digits after "#" are taken as one hexadecimal number, so "#0000FF" equals "red" (0x0000FF).
    // Without "#" they are decimal. Unknown names, empty text and a lone "#" give clNone.
    const struct {
        const char *text;
        TColor color;
    } cases[] = {
        {"#0000FF", 0x000000FF}, {"#FF0000", 0x00FF0000}, {"123", 123},         {"Navy", 0x800000},
        {"red", 0x0000FF},       {"nothing", clNone},     {"", clNone},         {"#", clNone},
        {"BtnFace", TColor(0xFF00000F)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetColor(c.text), c.color) << c.text;
    EXPECT_EQ(ColorToString(0x0000FF), QStringLiteral("Red"));
    EXPECT_EQ(ColorToString(clNone), QStringLiteral("None"));
    EXPECT_EQ(ColorToString(0x123456), QStringLiteral("$00123456"));
    // A colour without a name is written as "$" and eight hex digits, which GetColor reads back.
    EXPECT_EQ(GetColor(ColorToString(0x123456).toLatin1()), 0x123456);
}

TEST(CfgUtils, StylesAndSplit)
{
    const std::array<QByteArray, 3> words{"BOLD", "x", "Underline"};
    // Case is ignored and the unknown word "x" is skipped.
    EXPECT_EQ(GetStyle(words), TFontStyles(fsBold | fsUnderline));

    // Filled beforehand to show that every slot is overwritten, also those that end up empty.
    std::array<QByteArray, 3> out{"old", "old", "old"};
    StyleToArr(fsItalic, out);
    EXPECT_EQ(out, (std::array<QByteArray, 3>{"", "italic", ""}));
    StyleToArr(fsBold | fsStrikeOut, out);
    EXPECT_EQ(out, (std::array<QByteArray, 3>{"", "", ""}));

    Split("a  b", out);
    // Two spaces in a row enclose an empty item. Below, a fourth item is dropped and slots without
    // an item are cleared.
    EXPECT_EQ(out, (std::array<QByteArray, 3>{"a", "", "b"}));
    Split("a b c d", out);
    EXPECT_EQ(out, (std::array<QByteArray, 3>{"a", "b", "c"}));
    Split("one", out);
    EXPECT_EQ(out, (std::array<QByteArray, 3>{"one", "", ""}));
    EXPECT_EQ(BooleanToYN(true), 'y');
    EXPECT_EQ(BooleanToYN(false), 'n');
}

TEST(CfgUtils, SaveAndLoadFile)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/t.xml");
    SaveFile(file, QString::fromUtf8("<a>é</a>"));
    // The text comes back with a line end it was not saved with.
    EXPECT_EQ(LoadFile(file), QString::fromUtf8("<a>é</a>\r\n"));
    EXPECT_THROW(LoadFile(dir.path() + QStringLiteral("/none")), EFOpenError);
    EXPECT_THROW(SaveFile(dir.path() + QStringLiteral("/no/such/dir/f"), QStringLiteral("x")), EFCreateError);
}

} // namespace
} // namespace qvn
