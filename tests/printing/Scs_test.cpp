// The SCS interpreter as a table: EBCDIC bytes in, text out (CP037 is the
// process-wide table, so C1 is "A" and 40 a blank).

#include "printing/uQvnScsDataStream.h"
#include "support/ScriptedHost.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qvn {
namespace {

using test::Hex;

// Runs hex-coded SCS bytes through the interpreter and compares the text it makes, the page values
// it keeps and where it stops reading. Two tables give each case a fresh interpreter; the single
// tests after them cover what lasts between calls. An unfinished line, the column and the page
// format stay in the interpreter until more bytes or a last call arrive, and InitScs starts over.
// ProcessBytes and ProcessScs return the text of one call, bounded in size, while Feed hands text
// to a callback in slices.
struct ScsCase {
    const char *Name;
    const char *Input; // hex
    // Marks the end of the data, which releases an unfinished line: "C1 C2 C3" gives "ABC" when
    // true and nothing when false.
    bool Last;
    QByteArray Text;
    int Bottom = 0; // SetBm before the call when > 0
    // When false, page ends are made of line ends instead of a form feed: PaddedPageOf5TopMargin2
    // has two further line ends where PageOf5TopMargin2 has a form feed and one line end.
    bool FormFeedChar = true;
};

class ScsTable : public ::testing::TestWithParam<ScsCase> {};

TEST_P(ScsTable, Text)
{
    const ScsCase &c = GetParam();
    TQvnScsDataStream scs;
    scs.SetUseFormFeedChar(c.FormFeedChar);
    // 0 leaves the bottom margin unset, which differs from setting any value.
    if (c.Bottom > 0)
        scs.SetBm(c.Bottom);
    EXPECT_EQ(scs.ProcessBytes(Hex(c.Input), c.Last), c.Text);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, ScsTable,
    ::testing::Values(
        ScsCase{"NewLine", "C1 C2 C3 15", false, "ABC\r\n"},
        ScsCase{"LastLineWithoutLineEnd", "C1 C2 C3", true, "ABC"},
        ScsCase{"PartialLineWaits", "C1 C2 C3", false, ""},
        ScsCase{"EmptyLine", "15", false, "\r\n"},
        ScsCase{"TrailingBlanksCut", "C1 40 40 15", false, "A\r\n"},
        ScsCase{"InterRecordSeparator", "C1 1E", false, "A\r\n"},
        ScsCase{"LineFeedKeepsColumn", "C1 25 C2", true, "A\r\n B"},
        ScsCase{"LineFeedLongPage", "C1 25 C2", true, "A\r\n B", 66},
        ScsCase{"CarriageReturnOverwrites", "C1 C2 0D C3", true, "CB"},
        ScsCase{"BackspaceStopsAtColumn1", "16 C1 16 16 C2", true, "B"},
        ScsCase{"FormFeed", "C1 0C C2", true, "A\r\n\x0C" "B"},
        ScsCase{"RequiredFormFeed", "C1 3A C2", true, "A\r\n\x0C" "B"},
        ScsCase{"Substitute", "3F", true, "-"},
        ScsCase{"OtherControlIsBlank", "01 C1", true, " A"},
        ScsCase{"NulIgnored", "00 04 14 24 C1", true, "A"},
        ScsCase{"GraphicEscapeIsBlank", "08 AD C1", true, " A"},
        ScsCase{"SetAttributeSkipped", "28 41 F1 C1", true, "A"},
        ScsCase{"TransparentUntranslated", "35 03 C1 C2 C3", true, "\xC1\xC2\xC3"},
        ScsCase{"AbsoluteHorizontal", "34 C0 04 C1", true, "   A"},
        ScsCase{"AbsoluteHorizontalZeroIsColumn1", "C1 34 C0 00 C2", true, "B"},
        ScsCase{"RelativeHorizontal", "34 C8 03 C1", true, "   A"},
        ScsCase{"AbsoluteVertical", "34 C4 03 C1", true, "\r\n\r\nA", 66},
        ScsCase{"UnknownPresentationSkipsItsByte", "34 99 C1 C2", true, "B"},
        ScsCase{"InvalidSetIsData", "2B C4 C1", true, "A"},
        ScsCase{"LineLongerThanMppWraps", "2B C1 02 03 C1 C2 C3 C4 15", false, "ABC\r\nD\r\n"},
        ScsCase{"LeftMarginAfterLineEnd", "2B C1 04 50 05 00 C1 15 C1", true, "A\r\n    A", 66},
        ScsCase{"HorizontalTab", "2B C1 05 50 01 00 0A C1 05 C2", true, "A        B"},
        ScsCase{"TabWithoutStopIsBlank", "C1 05 C2", true, "A B"},
        ScsCase{"VerticalTab", "2B C2 05 0A 01 0A 04 C1 0B C2", true, "A\r\n\r\n\r\n B"},
        ScsCase{"VerticalTabWithoutStop", "C1 0B C2", true, "AB"},
        // Bottom margin 3: the first character after the third line end starts a page.
        ScsCase{"BottomMarginFormFeed", "C1 15 C1 15 C1 15 C1", true, "A\r\nA\r\nA\r\n\x0C" "A", 3},
        ScsCase{"PageOf5TopMargin2", "2B C2 04 05 02 03 C1 15 C1 15 C1 15 C1", true,
                "A\r\nA\r\nA\r\n\x0C\r\nA"},
        ScsCase{"PaddedPageOf5TopMargin2", "2B C2 04 05 02 03 C1 15 C1 15 C1 15 C1", true,
                "A\r\nA\r\nA\r\n\r\n\r\nA", 0, false},
        // Without a bottom margin the page ends at its new length, not after one line.
        // No page length from the host or the owner: no page ends but asked-for ones.
        ScsCase{"NoPageLengthNoPageBreak", "C1 15 C2 15 C3 15 C4", true, "A\r\nB\r\nC\r\nD"},
        ScsCase{"OwnerPageOfOneIsNoPageLength", "C1 15 C2", true, "A\r\nB", 1},
        ScsCase{"HostPageOfOneLine", "2B C2 02 01 C1 15 C2", true, "A\r\n\x0C" "B"},
        ScsCase{"SvfWithoutBottomMargin", "2B C2 03 03 02 C1 15 C1 15 C1 15 C1", true,
                "A\r\nA\r\nA\r\n\x0C\r\nA"}),
    [](const ::testing::TestParamInfo<ScsCase> &info) { return std::string(info.param.Name); });

struct FormatCase {
    const char *Name;
    const char *Input;
    // Expected values in the order of the getters below. Lines is the bottom margin, MaxLines the
    // page length.
    int Cols, LeftMargin, MaxLines, TopMargin, Lines;
};

class ScsFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ScsFormats, SetTheirValues)
{
    const FormatCase &c = GetParam();
    TQvnScsDataStream scs;
    scs.ProcessBytes(Hex(c.Input), true);
    EXPECT_EQ(scs.GetCols(), c.Cols);
    EXPECT_EQ(scs.GetLeftMargin(), c.LeftMargin);
    EXPECT_EQ(scs.GetMaxLines(), c.MaxLines);
    EXPECT_EQ(scs.GetTopMargin(), c.TopMargin);
    EXPECT_EQ(scs.GetLines(), c.Lines);
}

// Values out of range fall back instead of failing. 6D is 109, above the limit of 108, and gives a
// page length of 1; a left margin of 10 in a line of 10 becomes 1; a bottom margin of 2 above a
// top margin of 5 becomes the page length, 66.
INSTANTIATE_TEST_SUITE_P(
    Formats, ScsFormats,
    ::testing::Values(FormatCase{"Shf80Left5", "2B C1 04 50 05 00", 80, 5, 1, 1, 1},
                      FormatCase{"ShfZeroIs512", "2B C1 02 00", 512, 1, 1, 1, 1},
                      FormatCase{"ShfLeftMarginBeyondLine", "2B C1 03 0A 0A", 10, 1, 1, 1, 1},
                      FormatCase{"SvfOneLine", "2B C2 02 00", 512, 1, 1, 1, 1},
                      FormatCase{"Svf66Top3Bottom60", "2B C2 04 42 03 3C", 512, 1, 66, 3, 60},
                      FormatCase{"SvfAbove108IsOne", "2B C2 02 6D", 512, 1, 1, 1, 1},
                      FormatCase{"SvfBottomBelowTop", "2B C2 04 42 05 02", 512, 1, 66, 5, 66},
                      FormatCase{"SvfWithoutBottom", "2B C2 03 42 03", 512, 1, 66, 3, 66}),
    [](const ::testing::TestParamInfo<FormatCase> &info) { return std::string(info.param.Name); });

TEST(Scs, TruncatedControlWaitsForTheRest)
{
    TQvnScsDataStream scs;
    TMemoryStream in(Hex("C1 C2 2B C1"));
    EXPECT_EQ(scs.ProcessScs(in, 0, false).Data(), QByteArray());
    // The position stays at the start of the cut-off control, which tells the caller from where to
    // send again. "AB" is already taken and waits inside the interpreter.
    EXPECT_EQ(in.GetPosition(), 2);
    // The caller feeds the cut-off control again with what follows it.
    TMemoryStream rest(Hex("2B C1 02 02 C3 C4 15"));
    // The new line length of 2 applies to the waiting "AB" at once, so "C" wraps to the next line.
    EXPECT_EQ(scs.ProcessScs(rest, 0, false).Data(), QByteArray("AB\r\nCD\r\n"));
    EXPECT_EQ(rest.GetPosition(), rest.GetSize());

    TMemoryStream trn(Hex("C1 35 05 C1"));
    scs.ProcessScs(trn, 0, false);
    // The transparent control announces 5 bytes and only one is there, so reading stops before the
    // control and not inside its data.
    EXPECT_EQ(trn.GetPosition(), 1);
}

TEST(Scs, StartPositionAndStateAcrossCalls)
{
    TQvnScsDataStream scs;
    EXPECT_EQ(scs.ProcessBytes(Hex("C1 C2"), false), QByteArray());
    TMemoryStream in(Hex("FF FF C3 15"));
    // Reading starts at offset 2, past the two FF bytes, and "C" joins the "AB" kept from the call
    // before.
    EXPECT_EQ(scs.ProcessScs(in, 2, false).Data(), QByteArray("ABC\r\n"));
    scs.InitScs();
    EXPECT_EQ(scs.ProcessBytes(Hex("C4"), true), QByteArray("D"));
}

TEST(Scs, OwnTableTranslates)
{
    TAEATable table{};
    // Every code but C1 gives "?", so a "B" for C2 would show that the default table was still
    // used.
    table.fill('?');
    table[0xC1] = 'Z';
    TQvnScsDataStream scs;
    // Set by address: the table is declared before the interpreter and so outlives it.
    scs.SetEbc2Asc(&table);
    EXPECT_EQ(scs.ProcessBytes(Hex("C1 C2"), true), QByteArray("Z?"));
}

TEST(Scs, OutputIsBounded)
{
    // Each absolute vertical move asks for up to 255 line ends: a small stream
    // would otherwise make gigabytes of text.
    QByteArray in;
    // One round gives 511 bytes of text from 4 bytes of input, so 200,000 rounds would come to
    // about 102 million bytes in a single call.
    for (int i = 0; i < 200000; ++i)
        in += Hex("34 C4 FF 0C");
    TQvnScsDataStream scs;
    EXPECT_THROW(scs.ProcessBytes(in, true), EScsOutputLimit);
    // The interpreter stays usable.
    scs.InitScs();
    EXPECT_EQ(scs.ProcessBytes(Hex("C1 15"), false), QByteArray("A\r\n"));
}

TEST(Scs, FedInPiecesAsWhole)
{
    // A control cut off by each piece's end waits for the next piece.
    const QByteArray job = Hex("2B C2 04 03 01 03 C1 15 C2 34 C0 05 C3 15 C4 35 02 C1 C2 15 C5");
    TQvnScsDataStream whole;
    // The expected text comes from ProcessBytes, so the loop also checks that both ways of feeding
    // agree.
    const QByteArray expected = whole.ProcessBytes(job, true);
    // The 21 bytes are cut at each of the 20 inner positions, among them those inside the page
    // format, the column move and the transparent data. Unlike with ProcessScs, the caller does
    // not send the cut-off control again: Feed keeps it.
    for (qsizetype cut = 1; cut < job.size(); ++cut) {
        TQvnScsDataStream scs;
        QByteArray text;
        // Appends, since one Feed may call back more than once.
        const auto take = [&](const QByteArray &t) { text += t; };
        scs.Feed(job.constData(), cut, false, take);
        scs.Feed(job.constData() + cut, job.size() - cut, true, take);
        EXPECT_EQ(text, expected) << cut;
    }
}

TEST(Scs, FedJobIsNotBoundByOneCallsText)
{
    // Each 4 bytes ask for 254 line ends and a form feed: 80 MiB of text from
    // 640 KiB, more than one call may make, in slices far below it.
    QByteArray job;
    for (int i = 0; i < 160 * 1024; ++i)
        job += Hex("34 C4 FF 0C");
    TQvnScsDataStream scs;
    qsizetype total = 0, largest = 0;
    scs.Feed(job.constData(), job.size(), true, [&](const QByteArray &t) {
        total += t.size();
        largest = std::max(largest, t.size());
    });
    EXPECT_EQ(total, qsizetype(160 * 1024) * (254 * 2 + 2 + 1));
    EXPECT_LT(largest, TQvnScsDataStream::MaxOutput / 4);
}

TEST(Scs, SetterBounds)
{
    TQvnScsDataStream scs;
    scs.SetMpp(0);
    // Zero means the longest line, 512, as it does in the host's own format control.
    EXPECT_EQ(scs.GetCols(), 512);
    scs.SetMpp(132);
    EXPECT_EQ(scs.GetCols(), 132);
    scs.SetMpl(200);
    // The setter limits a page length that is too large to 108, whereas the same excess in a
    // host's control gives 1.
    EXPECT_EQ(scs.GetMaxLines(), 108);
    scs.SetMpl(10);
    scs.SetBm(66);
    EXPECT_EQ(scs.GetLines(), 66);
    // A bottom margin below the end of the page lengthens the page, here from 10 to 66 lines, and
    // 500 is then limited to 108.
    EXPECT_EQ(scs.GetMaxLines(), 66);
    scs.SetBm(500);
    EXPECT_EQ(scs.GetMaxLines(), 108);
}

} // namespace
} // namespace qvn
