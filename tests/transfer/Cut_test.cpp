// The CUT character code: edge cases as a table, every byte value through and
// back, and the upload frames of a recorded transfer by another client, which
// ours decodes and encodes to the same characters.
#include "support/TestPaths.h"
#include "support/TracePlayer.h"

#include "transfer/CutCodec.h"

#include <gtest/gtest.h>

namespace qvn::test {
namespace {

struct Cp037 {
    TAEATable Asc2Ebc{}, Ebc2Asc{};
    Cp037() { LoadTable(QStringLiteral("CP037"), Asc2Ebc, Ebc2Asc); }
};

struct EncodeCase {
    const char *Name;
    QByteArray Bytes;
    int QuadrantBefore;
    QByteArray Chars;
    int QuadrantAfter;
};

class CutEncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(CutEncodeTable, Characters)
{
    const EncodeCase &c = GetParam();
    const Cp037 t;
    int quadrant = c.QuadrantBefore;
    qsizetype used = 0;
    EXPECT_EQ(CutEncode(c.Bytes.constData(), c.Bytes.size(), t.Ebc2Asc, quadrant, used), c.Chars);
    EXPECT_EQ(used, c.Bytes.size());
    EXPECT_EQ(quadrant, c.QuadrantAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CutEncodeTable,
    ::testing::Values(EncodeCase{"LetterSelectsQuadrant0", "A", -1, "=A", 0},
                      EncodeCase{"SameQuadrantNoSelector", "Ab", -1, "=Ab", 0},
                      EncodeCase{"ZerosInControlQuadrant", QByteArray(3, '\0'), -1, "*AAA", 2},
                      EncodeCase{"ZeroWhenControlIsCurrent", QByteArray(1, '\0'), 2, "A", 2},
                      // EBCDIC letters are quadrant 1: "A" stands for 0xC1 there.
                      EncodeCase{"HostLetters", "\xC1\xC2", -1, ";AB", 1},
                      EncodeCase{"QuadrantChange", "a\xC1", 0, "a;A", 1}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST(CutCode, EveryByteGoesThroughAndBack)
{
    const Cp037 t;
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    bytes += bytes;
    int encodeQuadrant = -1, decodeQuadrant = -1;
    qsizetype used = 0;
    const QByteArray chars = CutEncode(bytes.constData(), bytes.size(), t.Ebc2Asc, encodeQuadrant, used);
    ASSERT_EQ(used, bytes.size());
    QByteArray back;
    ASSERT_EQ(CutDecode(chars, t.Asc2Ebc, t.Ebc2Asc, decodeQuadrant, back), bytes.size());
    EXPECT_EQ(back, bytes);
}

// A frame never holds more characters than the receiving side accepts.
TEST(CutCode, FrameLimit)
{
    const Cp037 t;
    const QByteArray zeros(5000, '\0');
    int quadrant = -1;
    qsizetype used = 0;
    const QByteArray chars = CutEncode(zeros.constData(), zeros.size(), t.Ebc2Asc, quadrant, used);
    EXPECT_EQ(chars.size(), CutMaxFrameData);
    EXPECT_EQ(used, CutMaxFrameData - 1);
    // Alternating quadrants need two characters a byte: the limit still holds.
    QByteArray mixed;
    for (int i = 0; i < 3000; ++i)
        mixed.append(i % 2 ? 'a' : '\xC1');
    quadrant = -1;
    EXPECT_LE(CutEncode(mixed.constData(), mixed.size(), t.Ebc2Asc, quadrant, used).size(), CutMaxFrameData);
}

TEST(CutCode, BadCharactersAreErrors)
{
    const Cp037 t;
    QByteArray out;
    const struct {
        QByteArray Chars;
        int Quadrant;
        int Result;
    } rows[] = {
        {"A", -1, -1},                   // no selector first
        {"=A\x01", -1, -1},              // a control character inside a quadrant
        {QByteArray("=AB\0CD", 6), -1, 2}, // a 0 ends the frame
        {"", 0, 0},
    };
    for (const auto &r : rows) {
        int quadrant = r.Quadrant;
        EXPECT_EQ(CutDecode(r.Chars, t.Asc2Ebc, t.Ebc2Asc, quadrant, out), r.Result) << r.Chars.toHex().constData();
    }
    EXPECT_EQ(From6('a'), 0);
    EXPECT_EQ(From6('5'), 63);
    EXPECT_EQ(From6('!'), -1);
    EXPECT_EQ(From6('\0'), -1);
    EXPECT_EQ(To6(64 + 3), 'd');
}

// The recording client's answers to the host's data requests: each checksum
// and length is what ours computes, its characters decode to the file it sent,
// and ours for the same bytes decode to them again.
TEST(CutRecording, UploadFramesMatchOurCode)
{
    const Cp037 t;
    TracePlayer trace;
    ASSERT_TRUE(trace.Load(TestDataDir() + QStringLiteral("/x3270-traces/s3270/ft_cut.trc")));
    int frames = 0, decodeQuadrant = -1, encodeQuadrant = -1;
    QByteArray file;
    for (std::size_t index : trace.HostRecords()) {
        const QByteArray host = trace.Events()[index].Bytes;
        // Erase/Write, WCC, SBA to the last position and to 0, then "B": a data request.
        if (host.size() < 9 || std::uint8_t(host[0]) != 0xF5 || std::uint8_t(host[8]) != 0xC2)
            continue;
        const TraceEvent *reply = trace.ClientReplyAfter(index);
        ASSERT_NE(reply, nullptr);
        // AID, cursor, SBA to position 2, then the field's characters.
        const QByteArray r = reply->Bytes;
        ASSERT_GE(r.size(), 11);
        QByteArray screen = QByteArray(2, ' ');
        for (qsizetype i = 6; i < r.size(); ++i)
            screen.append(char(t.Ebc2Asc[std::uint8_t(r[i])]));
        const int length = From6(screen[5]) << 6 | From6(screen[6]);
        const QByteArray chars = screen.mid(7, length);
        ASSERT_EQ(chars.size(), length);
        int checksum = 0;
        for (char c : chars)
            checksum ^= t.Asc2Ebc[std::uint8_t(c)];
        EXPECT_EQ(To6(checksum), screen[4]);
        if (chars == "*z")
            break;
        QByteArray bytes;
        const int n = CutDecode(chars, t.Asc2Ebc, t.Ebc2Asc, decodeQuadrant, bytes);
        ASSERT_EQ(n, bytes.size());
        // Where a byte sits in two quadrants the other client may choose the other
        // one: our characters for the same bytes need only mean the same.
        qsizetype used = 0;
        const QByteArray ours = CutEncode(bytes.constData(), bytes.size(), t.Ebc2Asc, encodeQuadrant, used);
        QByteArray again;
        int againQuadrant = -1;
        CutDecode(ours, t.Asc2Ebc, t.Ebc2Asc, againQuadrant, again);
        EXPECT_EQ(again, bytes.left(used));
        encodeQuadrant = -1;
        file += bytes;
        ++frames;
    }
    EXPECT_GE(frames, 10);
    // The file sent was a trace log: text lines.
    EXPECT_TRUE(file.startsWith("2019")) << file.left(40).constData();
    EXPECT_TRUE(file.contains("Trace started"));
}

} // namespace
} // namespace qvn::test
