// The 3270 data stream: orders, commands, WCC bits, inbound records, TN3270E
// header rules and hostile records, checked on the presentation-space planes
// and on the bytes the stream writes back.

#include "protocols/uQvn3270e.h"
#include "support/Stream3270Harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <vector>

using namespace qvn;
using qvn::test::Hex;
using qvn::test::Stream3270Harness;

namespace {

std::uint8_t Attr(TQvn3270display &ps, int pos)
{
    return ps.attr[pos] & ~WA_CHANGED;
}

QByteArray HexOf(const QByteArray &b)
{
    return b.toHex(' ');
}

// The graphic-escape bit of the first Count positions: 'G' set, '.' clear.
std::string GraphicEscapes(Stream3270Harness &h, int Count)
{
    std::string r;
    for (int p = 0; p < Count; ++p)
        r += (h.Screen().eab[p] & EAB_GRAPHIC_ESCAPE) ? 'G' : '.';
    return r;
}

} // namespace

// ---------------------------------------------------------------- addressing

TEST(Stream3270Address, TwelveAndFourteenBitForms)
{
    struct Case { const char *addr; int pos; } cases[] = {
        {"4040", 0}, {"5D7F", 1919}, {"077F", 1919}, {"C150", 80}, {"0000", 0}, {"0050", 80},
    };
    for (const auto &c : cases) {
        Stream3270Harness h;
        h.Feed(Hex("F5C2 11") + Hex(c.addr) + Hex("C1"));
        EXPECT_EQ(h.Screen().data[c.pos], 'A') << c.addr;
    }
}

// ---------------------------------------------------------------- orders

struct OrderCase {
    const char *name;
    const char *setup;  // records before, separated by '|'
    const char *record;
    std::function<void(Stream3270Harness &)> check;
    bool graphics = false; // the terminal announces the graphic character set
};

class Stream3270Orders : public ::testing::TestWithParam<OrderCase> {};

TEST_P(Stream3270Orders, Effect)
{
    const OrderCase &c = GetParam();
    Stream3270Harness h;
    h.Stream().SetEnableGraphics(c.graphics);
    for (const QByteArray &r : QByteArray(c.setup).split('|'))
        if (!r.trimmed().isEmpty())
            h.Feed(Hex(r.constData()));
    h.FeedHex(c.record);
    EXPECT_EQ(h.Stream().GetErrorCount(), 0);
    c.check(h);
}

// A screen: FA0 protected, "AB" at 1-2, FA3 unprotected, "CD" at 4-5, FA6
// protected, "E" at 7, FA8 unprotected, "FG" at 9-10.
static const char *Fields = "F5C2 114040 1D60 C1C2 1D40 C3C4 1D60 C5 1D40 C6C7";

INSTANTIATE_TEST_SUITE_P(
    All, Stream3270Orders,
    ::testing::Values(
        OrderCase{"SF_at_last_position_wraps", "", "F5C2 115D7F 1D60 C1",
                  [](Stream3270Harness &h) {
                      auto &ps = h.Screen();
                      EXPECT_TRUE(ps.IsFA(1919));
                      EXPECT_EQ(ps.ori_attr[1919], 0x60);
                      EXPECT_EQ(ps.data[0], 'A');
                      EXPECT_EQ(Attr(ps, 0), 0x10); // protected field covers position 0
                      EXPECT_TRUE(ps.formatted);
                  }},
        OrderCase{"SFE_without_3270_pair_is_unprotected_with_colours", "", "F5C2 114040 2902 41F2 42F4 C1",
                  [](Stream3270Harness &h) {
                      auto &ps = h.Screen();
                      EXPECT_TRUE(ps.IsFA(0));
                      EXPECT_EQ(ps.ori_attr[0], 0x00);
                      EXPECT_EQ(ps.hl[0], 0xF2);
                      EXPECT_EQ(ps.fc[0], 0xF4);
                      EXPECT_EQ(ps.GetEab(1), 0x80 | 0x20); // reverse + colour 4 from the field
                  }},
        OrderCase{"SFE_does_not_inherit_the_previous_field_colour", "", "F5C2 114040 2902 C060 42F2 2901 C060 C1",
                  [](Stream3270Harness &h) {
                      EXPECT_EQ(h.Screen().fc[0], 0xF2);
                      EXPECT_EQ(h.Screen().fc[1], 0x00);
                  }},
        OrderCase{"SA_sets_character_attributes", "", "F5C2 114040 2842F2 C1 280000 C2",
                  [](Stream3270Harness &h) {
                      EXPECT_EQ(h.Screen().fc[0], 0xF2);
                      EXPECT_EQ(h.Screen().fc[1], 0x00);
                      EXPECT_EQ(h.TextAt(0, 2), "AB");
                  }},
        OrderCase{"MF_changes_only_the_given_attribute", "F5C2 114040 2902 C060 41F1", "F1C2 114040 2C01 42F2",
                  [](Stream3270Harness &h) {
                      auto &ps = h.Screen();
                      EXPECT_EQ(ps.fc[0], 0xF2);
                      EXPECT_EQ(ps.hl[0], 0xF1);
                      EXPECT_EQ(ps.ori_attr[0], 0x60);
                  }},
        OrderCase{"MF_without_field_attribute_is_skipped", "F5C2", "F1C2 114045 2C01 42F2 C1",
                  [](Stream3270Harness &h) {
                      EXPECT_EQ(h.Screen().fc[5], 0);
                      EXPECT_EQ(h.Screen().data[5], 'A');
                  }},
        OrderCase{"EUA_erases_unprotected_up_to_the_address", Fields, "F1C2 114040 1240C8",
                  [](Stream3270Harness &h) {
                      EXPECT_EQ(h.TextAt(0, 11), " AB    E FG");
                      EXPECT_EQ(h.Screen().data[4], 0);
                  }},
        OrderCase{"IC_sets_the_cursor", "", "F5C2 11C150 13",
                  [](Stream3270Harness &h) {
                      EXPECT_EQ(h.Screen().GetCursorPosition(), 80);
                      EXPECT_TRUE(h.Stream().GetInsertCursor());
                  }},
        OrderCase{"PT_after_an_order_does_not_erase", Fields, "F1C2 114041 05 C9",
                  [](Stream3270Harness &h) { EXPECT_EQ(h.TextAt(0, 11), " AB ID E FG"); }},
        OrderCase{"PT_after_text_erases_the_rest_of_the_field", Fields, "F1C2 114044 C8 05 C9",
                  [](Stream3270Harness &h) { EXPECT_EQ(h.TextAt(0, 11), " AB H  E IG"); }},
        // FA0 protected, "AB", FA3 unprotected with no position of its own (FA4
        // protected follows), "CD", FA7 unprotected: the tab passes FA3 by.
        OrderCase{"PT_passes_over_an_unprotected_field_without_positions",
                  "F5C3 114040 1D60 C1C2 1D40 1D60 C3C4 1D40", "F1C3 1140C1 05 E9",
                  [](Stream3270Harness &h) {
                      EXPECT_TRUE(h.Screen().IsFA(4));
                      EXPECT_EQ(h.TextAt(0, 9), " AB  CD Z");
                  }},
        OrderCase{"PT_after_text_erases_then_passes_over_the_field_without_positions",
                  "F5C3 114040 1D60 C1C2 1D40 1D60 C3C4 1D40", "F1C3 114040 C1 05 E9",
                  [](Stream3270Harness &h) {
                      EXPECT_EQ(h.Screen().data[1], 0);
                      EXPECT_EQ(h.Screen().data[2], 0);
                      EXPECT_TRUE(h.Screen().IsFA(3));
                      EXPECT_TRUE(h.Screen().IsFA(4));
                      EXPECT_EQ(h.Screen().data[8], 'Z');
                  }},
        OrderCase{"PT_lands_in_the_second_of_two_adjacent_unprotected_fields",
                  "F5C3 114040 1D60 C1C2 1D40 1D40 C3C4 1D60", "F1C3 114040 05 E9",
                  [](Stream3270Harness &h) {
                      EXPECT_TRUE(h.Screen().IsFA(4));
                      EXPECT_EQ(h.TextAt(5, 2), "ZD");
                  }},
        OrderCase{"RA_wraps_past_the_end", "F5C2", "F1C2 115DF6 3C404A C1",
                  [](Stream3270Harness &h) {
                      EXPECT_EQ(h.TextAt(1910, 10), "AAAAAAAAAA");
                      EXPECT_EQ(h.TextAt(0, 11), "AAAAAAAAAA ");
                  }},
        OrderCase{"RA_to_the_current_address_fills_everything", "F5C2", "F1C2 114040 3C4040 C2",
                  [](Stream3270Harness &h) {
                      EXPECT_EQ(h.Row(1), QByteArray(80, 'B'));
                      EXPECT_EQ(h.Row(24), QByteArray(80, 'B'));
                  }},
        OrderCase{"RA_with_GE_stores_the_graphic_byte", "F5C2", "F1C2 114040 3C40C5 08AD",
                  [](Stream3270Harness &h) {
                      for (int p = 0; p < 5; ++p) {
                          EXPECT_EQ(h.Screen().data[p], 0xAD);
                          EXPECT_EQ(h.Screen().eab[p] & 1, 1);
                      }
                      EXPECT_EQ(h.Screen().data[5], 0);
                  }},
        OrderCase{"GE_stores_untranslated_with_the_GE_bit", "", "F5C2 114040 08AD C1",
                  [](Stream3270Harness &h) {
                      EXPECT_EQ(h.Screen().data[0], 0xAD);
                      EXPECT_EQ(h.Screen().GetEab(0) & 0x01, 0x01);
                      EXPECT_EQ(h.Screen().eab[1] & 1, 0);
                  }},
        OrderCase{"character_over_a_field_attribute_removes_the_field", "F5C2 114040 1D60 C1 1D40 C2",
                  "F1C2 114042 C3",
                  [](Stream3270Harness &h) {
                      auto &ps = h.Screen();
                      EXPECT_FALSE(ps.IsFA(2));
                      EXPECT_EQ(ps.data[2], 'C');
                      EXPECT_EQ(Attr(ps, 3) & WA_PROTECTED, WA_PROTECTED);
                  }},
        OrderCase{"a_byte_that_would_forge_a_field_marker_is_substituted", "", "F5C2 114040 01",
                  [](Stream3270Harness &h) {
                      EXPECT_FALSE(h.Screen().IsFA(0));
                      EXPECT_EQ(h.Screen().data[0], FA_MARK_SUBSTITUTE);
                  }},
        // Character set 0xF1 (graphic) on a field: what is written into it with the default character set.
        OrderCase{"SFE_graphic_set_marks_its_characters_until_the_next_field", "",
                  "F5C2 114040 2902 C060 43F1 C1C2 1D60 C3",
                  [](Stream3270Harness &h) {
                      EXPECT_EQ(GraphicEscapes(h, 5), ".GG..");
                      EXPECT_EQ(h.Screen().data[1], 0xC1); // the host's code, untranslated
                      EXPECT_EQ(h.Screen().GetEab(0) & EAB_GRAPHIC_ESCAPE, 0);
                  },
                  true},
        OrderCase{"SA_default_character_set_falls_back_to_the_field_set", "",
                  "F5C2 114040 2902 C060 43F1 2843F1 C1 284300 C2 280000 C3",
                  [](Stream3270Harness &h) { EXPECT_EQ(GraphicEscapes(h, 5), ".GGG."); }, true},
        OrderCase{"later_write_into_a_graphic_field_and_over_its_end", "F5C2 114040 2902 C060 43F1 114043 1D60",
                  "F1C2 114041 C1 114044 C2 114042 3C4045 C3",
                  [](Stream3270Harness &h) {
                      EXPECT_EQ(GraphicEscapes(h, 6), ".GGGG."); // 2-4 by the repeat, over the old attribute
                      EXPECT_FALSE(h.Screen().IsFA(3));
                  },
                  true},
        OrderCase{"MF_sets_and_resets_the_field_character_set", "F5C2 114040 1D60 114045 2902 C060 43F1",
                  "F1C2 114040 2C01 43F1 C1 114045 2C01 4300 C2 114042 C3 114047 C4",
                  [](Stream3270Harness &h) { EXPECT_EQ(GraphicEscapes(h, 8), ".GG....."); }, true},
        OrderCase{"SA_reset_all_ends_the_graphic_set", "", "F5C2 114040 2843F1 C1 280000 C2",
                  [](Stream3270Harness &h) { EXPECT_EQ(GraphicEscapes(h, 2), "G."); }, true},
        OrderCase{"graphic_set_is_ignored_unless_announced", "", "F5C2 114040 2902 C060 43F1 C1 2843F1 C2",
                  [](Stream3270Harness &h) {
                      EXPECT_EQ(GraphicEscapes(h, 3), "...");
                      EXPECT_EQ(h.Screen().data[1], 'A');
                  }}),
    [](const ::testing::TestParamInfo<OrderCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- commands and WCC

TEST(Stream3270Commands, EraseWriteTakesPrimaryAndAlternateTheModelSize)
{
    struct Case { const char *record; int rows; } cases[] = {
        {"F5C2", 24}, {"05C2", 24}, {"7EC2", 32}, {"0DC2", 32},
        {"F3 0006 40 00 7E C2", 32}, {"F3 0006 40 00 F5 C2", 24}, {"F3 0000 7E C2", 32},
    };
    for (const auto &c : cases) {
        Stream3270Harness h(32, 80);
        h.FeedHex("7EC2");
        h.FeedHex("F5C2");
        h.FeedHex(c.record);
        EXPECT_EQ(h.Screen().GetRows(), c.rows) << c.record;
        EXPECT_EQ(h.Stream().GetErrorCount(), 0) << c.record;
    }
}

TEST(Stream3270Commands, WriteKeepsTheScreenEraseWriteClears)
{
    Stream3270Harness h;
    h.FeedHex("F5C2 114040 C1C2");
    h.FeedHex("F1C2 114042 C3");
    EXPECT_EQ(h.TextAt(0, 3), "ABC");
    h.FeedHex("F5C2");
    EXPECT_EQ(h.TextAt(0, 3), "   ");
}

TEST(Stream3270Commands, EraseAllUnprotected)
{
    Stream3270Harness h;
    h.FeedHex(Fields);
    h.Screen().putfield(4, 2, "XY");
    h.Stream().SetAidKey(AID_ENTER);
    h.FeedHex("6F");
    EXPECT_EQ(h.TextAt(0, 11), " AB    E   ");
    EXPECT_FALSE(h.Screen().isFieldModified(3));
    EXPECT_EQ(h.Stream().GetAidKey(), AID_NO_AID);
    EXPECT_EQ(h.Screen().GetCursorPosition(), 4);
}

TEST(Stream3270Commands, WccBits)
{
    {   // reset MDT + restore
        Stream3270Harness h;
        h.FeedHex(Fields);
        h.Screen().putfield(4, 1, "X");
        h.Stream().SetAidKey(AID_ENTER);
        ASSERT_TRUE(h.Screen().isFieldModified(3));
        h.FeedHex("F1C3");
        EXPECT_FALSE(h.Screen().isFieldModified(3));
        EXPECT_FALSE(h.Screen().isFieldModified(4));
        EXPECT_EQ(h.Stream().GetAidKey(), AID_NO_AID);
        EXPECT_TRUE(h.Stream().GetStatus().isEmpty());
    }
    {   // without restore the AID stays
        Stream3270Harness h;
        h.Stream().SetAidKey(AID_ENTER);
        h.FeedHex("F1C0");
        EXPECT_EQ(h.Stream().GetAidKey(), AID_ENTER);
    }
    {   // alarm, start printer (a display keeps its geometry)
        Stream3270Harness h;
        h.FeedHex("F1C4");
        EXPECT_EQ(h.Stream().GetAlarmCount(), 1);
        EXPECT_FALSE(h.Stream().GetCopyToPrinter());
        h.FeedHex("F1C8 C1");
        EXPECT_TRUE(h.Stream().GetCopyToPrinter());
        EXPECT_EQ(h.Screen().GetCols(), 80);
        EXPECT_EQ(h.Stream().GetAlarmCount(), 0);
    }
}

// ---------------------------------------------------------------- what a record reports

struct ResultCase {
    const char *name;
    bool tn3270e;
    const char *setup; // a record before, or ""
    const char *record;
    bool data;         // ceReadFields and the read hook go before it
    bool screen, status, alarm, copy, restore;
    bool stateEvent;   // ceSessionState is to be raised after it
};

class Stream3270Result : public ::testing::TestWithParam<ResultCase> {};

TEST_P(Stream3270Result, ReportsWhatTheRecordDid)
{
    const ResultCase &c = GetParam();
    Stream3270Harness h(24, 80, c.tn3270e);
    h.Stream().SetOnFtData([](const QByteArray &, QByteArray &, int &ReplyLen) { ReplyLen = 0; });
    if (*c.setup)
        h.FeedHex(c.setup);
    int hooks = 0;
    h.Stream().OnReadData = [&](TQvnStreamBase *) { ++hooks; };
    const QByteArray rec = Hex(c.record);
    h.Stream().AddBuffer(reinterpret_cast<const std::uint8_t *>(rec.constData()), int(rec.size()));
    EXPECT_EQ(h.Stream().PendingDataRecord(), c.data);
    const TQvnRecordResult r = h.Stream().ProcessData();
    EXPECT_EQ(hooks, c.data ? 1 : 0);
    EXPECT_EQ(r.ScreenChanged, c.screen);
    EXPECT_EQ(r.StatusChanged, c.status);
    EXPECT_EQ(r.Alarm, c.alarm);
    EXPECT_EQ(r.CopyToPrinter, c.copy);
    EXPECT_EQ(r.KeyboardRestore, c.restore);
    EXPECT_EQ(r.Events, c.stateEvent ? std::vector<TCallBackEvent>{ceSessionState} : std::vector<TCallBackEvent>{});
    EXPECT_EQ(h.Stream().GetDsLen(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Stream3270Result,
    ::testing::Values(
        //                                                          data  screen status alarm copy  restore state
        ResultCase{"FirstRecordEntersLuLu", false, "", "F1C0 C1", true, true, false, false, false, false, true},
        ResultCase{"PlainWrite", false, "F1C0", "F1C0 C1", true, true, false, false, false, false, false},
        ResultCase{"EraseWriteRestoreClearsStatus", false, "F1C0", "F5C2", true, true, true, false, false, true, false},
        ResultCase{"Alarm", false, "F1C0", "F1C4", true, true, false, true, false, false, false},
        ResultCase{"PrintCopy", false, "F1C0", "F1C8 C1", true, true, false, false, true, false, false},
        ResultCase{"TransferLeavesTheScreen", false, "F1C0", "F3 0005 D00000", true, false, false, false, false,
                   false, false},
        ResultCase{"TransferThenEraseReset", false, "F1C0", "F3 0005 D00000 0003 03", true, true, true, false,
                   false, false, false},
        ResultCase{"Unbind", true, "", "04 00 00 00 00", false, true, true, false, false, false, true},
        ResultCase{"Response", true, "", "02 00 00 00 00 00", false, true, false, false, false, false, false},
        ResultCase{"SscpLuData", true, "", "07 00 00 00 00 C1", true, true, true, false, false, false, true}),
    [](const ::testing::TestParamInfo<ResultCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- inbound records

TEST(Stream3270Inbound, ReadModifiedSendsModifiedFields)
{
    Stream3270Harness h;
    h.FeedHex(Fields);
    h.Screen().putfield(4, 2, "XY");
    h.Screen().SetCursorPosition(6);
    h.Stream().SetAidKey(AID_ENTER);
    h.Stream().readModifiedCommand();
    ASSERT_EQ(h.Sent.size(), 1u);
    EXPECT_EQ(HexOf(h.Sent[0]), HexOf(Hex("7D 40C6 11 40C4 E7E8")));

    h.Sent.clear();
    h.Stream().SetAidKey(AID_PA2);
    h.Stream().readModifiedCommand();
    EXPECT_EQ(HexOf(h.Sent.at(0)), "6e");
}

// The dump of a record sent shows the input of a field not shown (a password) as
// 00 bytes, with and without the TN3270E header; the wire carries it.
TEST(Stream3270Inbound, DumpsMaskInputOfFieldsNotShown)
{
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended);
        Stream3270Harness h(24, 80, extended);
        std::vector<QByteArray> dumps;
        h.Stream().OnLogDump = [&](int, const QString &Caption, const std::uint8_t *Bytes, int Count, THECharLang) {
            if (Caption.startsWith(QLatin1String("DATA STREAM SENT")))
                dumps.emplace_back(reinterpret_cast<const char *>(Bytes), Count);
        };
        const QByteArray header = extended ? Hex("00 00 00 00 00") : QByteArray();
        h.Feed(header + Hex("F5C2 114040 1D60 C1C2 1D4C C3C4 1D60 C5 1D40 C6C7")); // the field at 3 is not shown
        h.Screen().putfield(4, 2, "XY");
        h.Screen().putfield(9, 2, "ZW");
        h.Stream().SetAidKey(AID_ENTER);
        h.Stream().readModifiedCommand();
        ASSERT_EQ(h.Sent.size(), 1u);
        ASSERT_EQ(dumps.size(), 1u);
        EXPECT_TRUE(h.Sent[0].contains(Hex("E7E8")));
        EXPECT_FALSE(dumps[0].contains(Hex("E7E8")));
        EXPECT_TRUE(dumps[0].contains(Hex("E9E6")));
        EXPECT_EQ(dumps[0].size(), h.RawSent[0].size());
    }
}

TEST(Stream3270Inbound, ReadModifiedWithoutModifiedFieldSendsAidAndCursor)
{
    Stream3270Harness h;
    h.FeedHex(Fields);
    h.Stream().SetAidKey(AID_PF1);
    h.Stream().readModifiedCommand();
    EXPECT_EQ(HexOf(h.Sent.at(0)), HexOf(Hex("F1 4040")));
}

TEST(Stream3270Inbound, FieldWrappingPastTheEndIsSentInOnePiece)
{
    Stream3270Harness h;
    // Modified unprotected field at 1915 whose text runs to position 3.
    h.FeedHex("F5C2 115D7B 1DC1 C1C2C3C4C5C6C7C8 1D60");
    h.Stream().SetAidKey(AID_ENTER);
    h.Stream().readModifiedCommand();
    EXPECT_EQ(HexOf(h.Sent.at(0)), HexOf(Hex("7D 4040 11 5D7C C1C2C3C4C5C6C7C8")));
}

TEST(Stream3270Inbound, ReadModifiedAllIgnoresShortRead)
{
    Stream3270Harness h;
    h.FeedHex(Fields);
    h.Screen().putfield(9, 1, "Z");
    h.Stream().SetAidKey(AID_PA2);
    h.FeedHex("6E");
    EXPECT_EQ(HexOf(h.Sent.at(0)), HexOf(Hex("6E 4040 11 40C9 E9C7")));
}

TEST(Stream3270Inbound, ReadBufferInFieldAndExtendedFieldMode)
{
    Stream3270Harness h;
    h.FeedHex("F5C2 114040 1D60 C1 08AD");
    h.FeedHex("F2");
    ASSERT_EQ(h.Sent.size(), 1u);
    QByteArray expect = Hex("60 4040 1D60 C1 08AD");
    expect.append(QByteArray(1920 - 3, char(h.Stream().Asc2Ebc[0])));
    EXPECT_EQ(HexOf(h.Sent[0]), HexOf(expect));

    h.FeedHex("F3 0005 09 00 01");
    EXPECT_EQ(h.Stream().GetReplyMode(), rmXField);
    h.FeedHex("F2");
    EXPECT_EQ(HexOf(h.Sent.at(1).left(10)), HexOf(Hex("60 4040 2901C060 C1 08AD")));
}

// Field attributes go out in their graphic form (the six bits through the
// address code), whatever form the host wrote them in; typing sets the MDT.
TEST(Stream3270Inbound, ReadBufferSendsAttributesInGraphicForm)
{
    struct Case {
        const char *Mode; // Set Reply Mode, or empty
        const char *Attributes;
    } cases[] = {
        {"", "1DF0 D5C1D4C5 1DC1 818283 1DF8 E7 1D60 1D4C 1DE8"},
        {"01", "2901C0F0 D5C1D4C5 2901C0C1 818283 2901C0F8 E7 2901C060 2901C04C 2901C0E8"},
        {"02", "2901C0F0 D5C1D4C5 2901C0C1 818283 2901C0F8 E7 2901C060 2901C04C 2901C0E8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Mode);
        Stream3270Harness h;
        // Protected "NAME", unprotected input at 6, then 0xF8, 0x20 (as 60), 0x0C and 0x28 fields.
        h.FeedHex("F5C3 114040 1DF0 D5C1D4C5 1D40 114050 1DF8 E7 1D20 1D0C 1D28");
        if (*c.Mode)
            h.Feed(Hex("F3 0005 09 00") + Hex(c.Mode));
        h.Screen().putfield(6, 3, "abc");
        h.Screen().setFieldModified(6);
        h.FeedHex("F2");
        ASSERT_EQ(h.Sent.size(), 1u);
        QByteArray body = h.Sent[0].mid(3);
        while (body.endsWith('\0'))
            body.chop(1);
        body.replace(QByteArray(7, '\0'), QByteArray()); // the unused positions of the input field
        EXPECT_EQ(HexOf(body), HexOf(Hex(c.Attributes)));
    }
}

TEST(Stream3270Inbound, QueryReplyInTn3270EMode)
{
    Stream3270Harness h(32, 80, true);
    h.FeedHex("00 00 00 00 07 F3 0005 01FF02");
    ASSERT_EQ(h.Sent.size(), 1u);
    const QByteArray r = h.Sent[0];
    EXPECT_EQ(HexOf(r.left(5 + 1 + 23)),
              HexOf(Hex("00 00 00 00 00 88 0017 8181 0100 0050 0020 00 00020089 00020085 09 10 0A00")));
    EXPECT_TRUE(r.contains(Hex("0014 8185 02 00 0910 000000 00 07 000000 02B9 0025")));
    EXPECT_TRUE(r.contains(Hex("0011 81A6 0000 0B 01 00 0050 0018 0050 0020")));
    EXPECT_FALSE(r.contains(Hex("000C 8195"))); // no DDM without a transfer hook
    // Query List is answered as well; a code page missing from the list keeps its number.
    h.Stream().SetHostCodePage(9999);
    h.FeedHex("00 00 00 00 08 F3 0007 01FF03 8000");
    ASSERT_EQ(h.Sent.size(), 2u);
    EXPECT_TRUE(h.Sent[1].contains(Hex("000000 02B9 270F")));
}

TEST(Stream3270Inbound, QueryReplyWithGraphicsAndTransferHook)
{
    Stream3270Harness h;
    h.Stream().SetEnableGraphics(true);
    h.Stream().SetOnFtData([](const QByteArray &, QByteArray &, int &ReplyLen) { ReplyLen = 0; });
    h.FeedHex("F3 0005 01FF02");
    const QByteArray r = h.Sent.at(0);
    EXPECT_TRUE(r.contains(Hex("0022 8185 F240 0910 600000 00 07 000000 02B90025 0180F1 017E0116 028000 00000000")));
    EXPECT_TRUE(r.contains(Hex("000C 8195 0000 2000 2000 0101")));
    EXPECT_TRUE(r.endsWith(Hex("0015 8180 80818586878896 99A6 95 A8B0B1B2B3B4B6")));
}

// ---------------------------------------------------------------- TN3270E

TEST(Stream3270Tn3270E, AlwaysResponseIsAnsweredFirstAndAidRecordsKeepType0)
{
    Stream3270Harness h(24, 80, true);
    h.Stream().SetResponsesAgreed(true);
    h.FeedHex("00 00 02 00 05 F1 C3 C1");
    ASSERT_EQ(h.Sent.size(), 1u);
    EXPECT_EQ(HexOf(h.Sent[0]), HexOf(Hex("02 00 00 00 05 00")));
    EXPECT_EQ(h.TextAt(0, 1), "A");
    h.Stream().SetAidKey(AID_ENTER);
    h.Stream().readModifiedCommand();
    ASSERT_EQ(h.Sent.size(), 2u);
    EXPECT_EQ(HexOf(h.Sent[1].left(5)), HexOf(Hex("00 00 00 00 01")));
    // A read is answered before its reply.
    h.FeedHex("00 00 02 00 06 F2");
    ASSERT_EQ(h.Sent.size(), 4u);
    EXPECT_EQ(HexOf(h.Sent[2]), HexOf(Hex("02 00 00 00 06 00")));
    EXPECT_EQ(HexOf(h.Sent[3].left(5)), HexOf(Hex("00 00 00 00 02")));
}

// A display numbers its records only when the RESPONSES function was agreed;
// otherwise every record carries sequence number 0.
TEST(Stream3270Tn3270E, SequenceNumbersOnlyWithResponses)
{
    for (const bool responses : {false, true}) {
        SCOPED_TRACE(responses);
        Stream3270Harness h(24, 80, true);
        h.Stream().SetResponsesAgreed(responses);
        h.FeedHex("00 00 00 00 01 F5 C3 11 40 40 1D 40");
        for (int i = 0; i < 2; ++i) {
            h.Stream().SetAidKey(AID_ENTER);
            h.Stream().readModifiedCommand();
        }
        h.FeedHex("00 00 00 00 02 F2");
        h.FeedHex("07 00 00 00 03 C1"); // SSCP-LU text
        h.Stream().SetAidKey(AID_ENTER);
        h.Stream().readModifiedCommand();
        ASSERT_EQ(h.Sent.size(), 4u);
        const char *const expected[2][4] = {
            {"00 00 00 00 00", "00 00 00 00 00", "00 00 00 00 00", "07 00 00 00 00"},
            {"00 00 00 00 01", "00 00 00 00 02", "00 00 00 00 03", "07 00 00 00 04"},
        };
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(HexOf(h.Sent[std::size_t(i)].left(5)), HexOf(Hex(expected[responses][i]))) << i;
    }
}

TEST(Stream3270Tn3270E, ErrorResponseRecordGetsNegativeResponse)
{
    Stream3270Harness h(24, 80, true);
    h.FeedHex("00 00 01 00 02 7E C3 C1 1D");
    ASSERT_EQ(h.Sent.size(), 1u);
    EXPECT_EQ(HexOf(h.Sent[0]), HexOf(Hex("02 00 01 00 02 02")));
    EXPECT_EQ(h.TextAt(0, 1), "A"); // what was written before the error stays
    EXPECT_TRUE(h.Stream().GetAllowTN3270E());
    // No response was asked for: none is sent.
    h.FeedHex("00 00 00 00 03 7E C3 1D");
    EXPECT_EQ(h.Sent.size(), 1u);
}

TEST(Stream3270Tn3270E, UnknownTypeShortAndEmptyRecordsAreIgnored)
{
    Stream3270Harness h(24, 80, true);
    h.FeedHex("00 00 00 00 01 F5C2 C1");
    for (const char *rec : {"09 00 00 00 00 F5C2 C2", "FF 00 00 00 00 F5C2", "00 00", ""})
        h.FeedHex(rec);
    EXPECT_TRUE(h.Stream().GetAllowTN3270E());
    EXPECT_EQ(h.TextAt(0, 1), "A");
    EXPECT_TRUE(h.Sent.empty());
}

TEST(Stream3270Tn3270E, SscpLuDataIsTextAndTheReplyCarriesType7)
{
    Stream3270Harness h(24, 80, true);
    h.FeedHex("07 00 00 00 00 C1C2 15 C3 F5 11");
    EXPECT_EQ(h.Stream().GetSessionState(), ssSscpLu);
    EXPECT_EQ(h.Row(1).trimmed(), "AB");
    ASSERT_EQ(h.Row(2).left(3), QByteArray("C5") + char(h.Stream().Ebc2Asc[0x11]));
    const int cursor = h.Screen().GetCursorPosition();
    EXPECT_EQ(cursor, 83);
    h.Screen().putfield(cursor, 3, "foo");
    h.Stream().SetAidKey(AID_ENTER);
    h.Stream().readModifiedCommand();
    ASSERT_EQ(h.Sent.size(), 1u);
    EXPECT_EQ(HexOf(h.Sent[0]), HexOf(Hex("07 00 00 00 00 869696")));
}

TEST(Stream3270Tn3270E, BindImageScreenSizes)
{
    struct Case { const char *name; const char *sizes; int pr, pc, ar, ac; } cases[] = {
        {"code 00", "18502B5000", 24, 80, 24, 80},
        {"code 02", "18502B5002", 24, 80, 24, 80},
        {"code 03", "0000000003", 24, 80, 43, 80},
        {"code 7E", "2050 0000 7E", 32, 80, 32, 80},
        {"code 7F", "18502B507F", 24, 80, 43, 80},
        {"7F alternate larger than the model", "1850FF507F", 24, 80, 43, 80},
        {"7E smaller than 24x80", "1450 0000 7E", 24, 80, 43, 80},
        {"size code missing", "1850", 24, 80, 43, 80},
    };
    for (const auto &c : cases) {
        Stream3270Harness h(43, 80, true);
        // BIND bytes 20-24 (rows, columns, alternate rows and columns, size code).
        h.Feed(Hex("03 00 00 00 00 31") + QByteArray(19, '\0') + Hex(c.sizes));
        EXPECT_EQ(h.Stream().GetDefaultRows(), c.pr) << c.name;
        EXPECT_EQ(h.Stream().GetDefaultCols(), c.pc) << c.name;
        EXPECT_EQ(h.Stream().GetAlternateRows(), c.ar) << c.name;
        EXPECT_EQ(h.Stream().GetAlternateCols(), c.ac) << c.name;
        EXPECT_EQ(h.Stream().GetSessionState(), ssLuLu) << c.name;
        EXPECT_EQ(h.Screen().GetRows(), c.pr) << c.name;
        h.FeedHex("00 00 00 00 01 7E C2");
        EXPECT_EQ(h.Screen().GetRows(), c.ar) << c.name;
        // The Query Reply reports the model.
        h.FeedHex("00 00 00 00 02 F3 0005 01FF02");
        ASSERT_FALSE(h.Sent.empty());
        EXPECT_TRUE(h.Sent.back().contains(Hex("0050 002B 00 00020089"))) << c.name;
        // CLEAR returns to the primary size.
        h.Stream().SetAidKey(AID_CLEAR);
        h.Stream().readModifiedCommand();
        EXPECT_EQ(h.Screen().GetRows(), c.pr) << c.name;
    }
}

TEST(Stream3270Tn3270E, IacIsDoubledOnceOverHeaderAndData)
{
    Stream3270Harness h(24, 80, true);
    h.FeedHex("00 00 00 00 01 F5C2 08FF");
    h.FeedHex("00 00 00 00 02 F2");
    ASSERT_EQ(h.RawSent.size(), 1u);
    EXPECT_EQ(HexOf(h.RawSent[0].left(11)), HexOf(Hex("00 00 00 00 00 60 4040 08 FFFF")));
}

TEST(Stream3270Tn3270E, UnbindReturnsToSscpLu)
{
    Stream3270Harness h(24, 80, true);
    h.FeedHex("00 00 00 00 01 F5C2 C1");
    EXPECT_EQ(h.Stream().GetSessionState(), ssLuLu);
    h.FeedHex("04 00 00 00 00 01");
    EXPECT_EQ(h.Stream().GetSessionState(), ssSscpLu);
    EXPECT_EQ(h.TextAt(0, 1), " ");
}

// ---------------------------------------------------------------- hostile records

TEST(Stream3270Hostile, TruncatedOrdersStopTheWriteAndKeepWhatWasWritten)
{
    for (const char *tail : {"1D", "29", "2901", "2902C0", "2C", "2C01", "28", "2841", "11", "1140", "12",
                             "1240", "3C", "3C4040", "3C404008", "08"}) {
        Stream3270Harness h;
        h.Feed(Hex("F5C2 114040 C1") + Hex(tail));
        EXPECT_EQ(h.Stream().GetErrorCount(), 1) << tail;
        EXPECT_EQ(h.TextAt(0, 1), "A") << tail;
    }
}

TEST(Stream3270Hostile, AddressesOutsideTheScreenStopTheWrite)
{
    for (const char *rec : {"F5C2 114040 C1 117F7F C2", "F5C2 114040 C1 113FFF C2", "F5C2 114040 C1 123FFF C2",
                            "F5C2 114040 C1 3C3FFF C2 C2", "F5C2 114040 C1 11 1E00 C2"}) {
        Stream3270Harness h;
        h.FeedHex(rec);
        EXPECT_EQ(h.Stream().GetErrorCount(), 1) << rec;
        EXPECT_EQ(h.TextAt(0, 2), "A ") << rec;
    }
}

TEST(Stream3270Hostile, StructuredFieldLengths)
{
    struct Case { const char *record; int errors; } cases[] = {
        {"F3 0001", 1}, {"F3 0002 01", 1}, {"F3 0009 01FF02", 1}, {"F3 00", 1},
        {"F3 0005 01FE02", 1}, {"F3 0005 01FF05", 1}, {"F3 0004 01FF", 1},
        {"F3 0005 090003", 1}, {"F3 0005 090101", 1}, {"F3 0005 4000F2", 1}, {"F3 0004 4000", 1},
        {"F3 0000 F5 C2 C1", 0}, {"F3 0000 09 00 01", 0}, {"F3 0004 03 80", 0}, {"F3 0003 03", 0},
        {"F3 0003 77 0005 090002", 0},
    };
    for (const auto &c : cases) {
        Stream3270Harness h;
        h.FeedHex(c.record);
        EXPECT_EQ(h.Stream().GetErrorCount(), c.errors) << c.record;
    }
    Stream3270Harness h;
    h.FeedHex("F3 0000 F5 C2 C1");
    EXPECT_EQ(h.TextAt(0, 1), "A");
}

// ---------------------------------------------------------------- presentation space

TEST(Display3270, InsertFAOutsideTheScreenIsIgnored)
{
    TQvn3270display ps(24, 80);
    ps.insertFA(-1, 0x20);
    ps.insertFA(1920, 0x20);
    ps.insertFA(8712, 0x20);
    EXPECT_FALSE(ps.formatted);
    ps.insertFA(1919, 0x20);
    EXPECT_TRUE(ps.IsFA(1919));
    EXPECT_EQ(ps.attr[0], 0x18); // the single field covers the whole buffer
}

TEST(Display3270, PutfieldStaysInsideTheField)
{
    TQvn3270display ps(24, 80);
    ps.insertFA(0, 0x40);
    ps.insertFA(4, 0x60);
    ps.putfield(1, 10, "ABCDEFG");
    EXPECT_TRUE(ps.IsFA(4));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(ps.data + 1), 3), "ABC");
    EXPECT_TRUE(ps.isFieldModified(0));
    EXPECT_FALSE(ps.isFieldModified(4));
    ps.putfield(1915, 10, "VWXYZ12");
    EXPECT_EQ(ps.data[1919], 'Z');
    EXPECT_EQ(ps.data[0], FA_MARK);
    ps.putfield(1, 1, QByteArray(1, char(FA_MARK)));
    EXPECT_EQ(ps.data[1], FA_MARK_SUBSTITUTE);
}

TEST(Display3270, EraseFAGivesThePositionsThePreviousField)
{
    TQvn3270display ps(24, 80);
    ps.insertFA(10, 0x20);
    ps.insertFA(20, 0x00);
    EXPECT_EQ(ps.attr[25] & WA_PROTECTED, 0);
    ps.eraseFA(20);
    EXPECT_EQ(ps.attr[25] & WA_PROTECTED, WA_PROTECTED);
    ps.eraseFA(10);
    EXPECT_FALSE(ps.formatted);
    EXPECT_EQ(ps.attr[25], WA_CHANGED);
}

TEST(Display3270, EabPlaneMatchesGetEab)
{
    Stream3270Harness h;
    h.FeedHex("F5C2 114040 2902 C060 42F3 C1 2842F5 C2 115D7E 2901 41F2 C3");
    const QByteArray plane = h.Screen().EabPlane();
    for (int p = 0; p < 1920; ++p)
        ASSERT_EQ(std::uint8_t(plane[p]), h.Screen().GetEab(p)) << p;
    EXPECT_EQ(h.Screen().GetEab(1), 0x18);
    EXPECT_EQ(h.Screen().GetEab(2), 0x28);
    EXPECT_EQ(h.Screen().GetEab(1919), 0x80);
    // A new field attribute changes what the positions after it inherit.
    h.FeedHex("F1C2 114045 2902 C060 42F6");
    EXPECT_EQ(h.Screen().GetEab(6), 0x30);
    EXPECT_EQ(h.Screen().GetEab(4), 0x18);
}

// What a record leaves behind is judged from what it wrote: the extended-attribute plane
// must still match the per-position look-up, and no change mark may outlive the record.
TEST(Display3270, EveryRecordLeavesTheEabPlaneRightAndNoChangeMarks)
{
    Stream3270Harness h(27, 132);
    h.Stream().SetEnableGraphics(true);
    const char *records[] = {
        "F5C2 114040 1DF0 C1C2C3 114050 1D40 C4",     // fields, no extended attributes
        "F1C2 114045 2842F1 C5C6 2800 C7",            // highlighted characters
        "F1C2 115D7A 1DF0 C8C9 4040 C1C2",            // a field whose cover wraps past the end
        "F1C2 114040 C1",                             // text over a field attribute
        "F1C2 115D7E 3C4045 C4",                      // repeat to address, wrapping
        "F1C2 114040 124050",                         // erase unprotected to address
        "7EC2 114040 2902 C060 42F3 C1",              // alternate size, a coloured field
        "F5C2 C1C2",                                  // back to the default size, plain
        "F1C2 114040 08AD C1",                        // a graphic escape
        "6F",                                         // erase all unprotected
        "F5C2 C1",                                    // plain again
    };
    for (const char *r : records) {
        h.FeedHex(r);
        TQvn3270display &ps = h.Screen();
        const QByteArray plane = ps.EabPlane();
        ASSERT_EQ(plane.size(), ps.Size()) << r;
        for (int p = 0; p < ps.Size(); ++p) {
            ASSERT_EQ(std::uint8_t(plane[p]), ps.GetEab(p)) << r << " at " << p;
            ASSERT_EQ(ps.attr[p] & WA_CHANGED, 0) << r << " at " << p;
        }
    }
}

TEST(Stream3270Inbound, GraphicEscapeCharactersAreSentEscaped)
{
    Stream3270Harness h;
    h.FeedHex("F5C2 114040 1DC1 C1 08AD C2 1D60");
    h.Stream().SetAidKey(AID_ENTER);
    h.Stream().readModifiedCommand();
    EXPECT_EQ(HexOf(h.Sent.at(0)), HexOf(Hex("7D 4040 11 40C1 C1 08AD C2")));
}

// A record is interpreted under the screen lock as a whole: a reader on another
// thread never sees half of it.
TEST(Stream3270Threads, ReadersSeeWholeRecords)
{
    Stream3270Harness h;
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0}, snapshots{0};
    std::thread reader([&] {
        while (!done) {
            const T3270Snapshot s = h.Screen().Snapshot();
            const char first = s.Data[0];
            if (s.Data.count(first) != s.Data.size())
                ++mixed;
            ++snapshots;
        }
    });
    while (snapshots == 0) // a loaded machine may start the reader late
        std::this_thread::yield();
    for (int i = 0; i < 300; ++i)
        h.FeedHex(i % 2 ? "F5C2 114040 3C4040 C1" : "F5C2 114040 3C4040 C2");
    done = true;
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(snapshots.load(), 0);
}

TEST(Stream3270Graphics, GraphicEscapeInRepeatDoesNotSwitchLaterCharactersToGraphics)
{
    Stream3270Harness h;
    h.Stream().SetEnableGraphics(true);
    h.FeedHex("F5C2 114040 3C40C2 08AD C1 2843F1 C2 284300 C3");
    auto &ps = h.Screen();
    EXPECT_EQ(ps.data[0], 0xAD);
    EXPECT_EQ(ps.eab[0] & 1, 1);
    EXPECT_EQ(ps.data[2], 'A'); // after the repeat: translated, no GE bit
    EXPECT_EQ(ps.eab[2] & 1, 0);
    EXPECT_EQ(ps.data[3], 0xC2); // SA character set APL: untranslated, GE bit
    EXPECT_EQ(ps.eab[3] & 1, 1);
    EXPECT_EQ(ps.data[4], 'C');
}

// ---------------------------------------------------------------- runs of characters

namespace {

// A Write of random orders and text, twice: as the host sent it, and with an ignored SA
// (type 0x46) between every two characters of a text, which makes each character a run of
// its own without changing what the Write means.
struct SplitWrite {
    QByteArray Whole, Split;
};

SplitWrite RandomWrite(std::mt19937 &g, int size)
{
    SplitWrite w;
    auto both = [&](const QByteArray &b) {
        w.Whole += b;
        w.Split += b;
    };
    auto address = [&] {
        // Near the ends of the buffer more often: runs wrap and stop there.
        const unsigned k = g() % 4;
        const int a = k == 0 ? size - 1 - int(g() % 12) : k == 1 ? int(g() % 12) : int(g() % unsigned(size));
        QByteArray b;
        b += char((a >> 8) & 0x3F); // 14-bit form
        b += char(a & 0xFF);
        return b;
    };
    static const std::uint8_t commands[] = {0xF1, 0xF1, 0xF5, 0x7E};
    static const std::uint8_t wccs[] = {0xC3, 0x42, 0x40, 0x01};
    both(QByteArray(1, char(commands[g() % 4])) + char(wccs[g() % 4]));
    const int items = int(g() % 30);
    for (int k = 0; k < items; ++k) {
        switch (g() % 8) {
        case 0: case 1: case 2: {
            // Letters mostly, some nulls, 0x01 (FA_MARK once translated by some pages) and
            // control characters.
            static const std::uint8_t text[] = {0xC1, 0xC2, 0xD9, 0xE9, 0xF1, 0x40, 0x81, 0x00, 0x01, 0x0D, 0xFF, 0x5C};
            const int n = 1 + int(g() % (g() % 3 == 0 ? 200 : 20));
            for (int j = 0; j < n; ++j) {
                const char c = char(text[g() % sizeof text]);
                w.Whole += c;
                if (j > 0)
                    w.Split += Hex("28 46 00");
                w.Split += c;
            }
            break;
        }
        case 3: both(Hex("1D") + char("\x40\x60\xC1\xE8\x4C"[g() % 5])); break;
        case 4: both(Hex("29 02 C0 60 42") + char(0xF1 + g() % 7)); break;
        case 5: both(Hex("11") + address()); break;
        case 6: both(Hex("3C") + address() + char(0xC1 + g() % 9)); break;
        case 7: both(Hex("28 42") + char(g() % 2 ? 0x00 : 0xF2)); break;
        }
    }
    return w;
}

} // namespace

// Characters stored as runs give exactly what they give one by one: planes, cursor and the
// modified fields read back, over random Writes (over fields, across the end of the buffer,
// over the field attributes of earlier Writes).
TEST(Stream3270Runs, RunsStoreWhatCharactersOneByOneStore)
{
    static const int models[][2] = {{24, 80}, {27, 132}};
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 g{seed};
        const int rows = models[seed % 2][0], cols = models[seed % 2][1];
        Stream3270Harness whole(rows, cols), split(rows, cols);
        for (int record = 0; record < 6; ++record) {
            const SplitWrite w = RandomWrite(g, rows * cols);
            whole.Feed(w.Whole);
            split.Feed(w.Split);
            TQvn3270display &a = whole.Screen(), &b = split.Screen();
            const int size = a.Size();
            ASSERT_EQ(size, b.Size());
            EXPECT_EQ(a.GetCursorPosition(), b.GetCursorPosition()) << "seed " << seed << " record " << record;
            const std::pair<const char *, std::pair<std::uint8_t *, std::uint8_t *>> planes[] = {
                {"data", {a.data, b.data}}, {"ori_attr", {a.ori_attr, b.ori_attr}}, {"attr", {a.attr, b.attr}},
                {"fc", {a.fc, b.fc}},       {"hl", {a.hl, b.hl}},                   {"md", {a.md, b.md}},
                {"eab", {a.eab, b.eab}}};
            for (const auto &[name, p] : planes)
                ASSERT_EQ(QByteArray(reinterpret_cast<const char *>(p.first), size),
                          QByteArray(reinterpret_cast<const char *>(p.second), size))
                    << name << ", seed " << seed << " record " << record;
            whole.Stream().SetAidKey(AID_ENTER);
            split.Stream().SetAidKey(AID_ENTER);
            whole.Stream().readModifiedCommand();
            split.Stream().readModifiedCommand();
            ASSERT_EQ(whole.Sent, split.Sent) << "seed " << seed << " record " << record;
        }
    }
}

// ---------------------------------------------------------------- screen text

namespace {

// A 3270 session fed Telnet bytes directly, without a connection.
class FedSession : public TQvn3270E {
public:
    using TQvn3270E::SetBinMode;
    void Feed(const QByteArray &record)
    {
        const QByteArray bytes = record + Hex("FF EF");
        NewData(reinterpret_cast<const std::uint8_t *>(bytes.constData()), int(bytes.size()));
    }
};

struct TextCase {
    const char *name;
    bool binary;        // a 3270 record; otherwise host text (NVT)
    bool graphics;
    QByteArray record;
    QByteArray row1;    // the start of screen row 1
};

} // namespace

TEST(Stream3270ScreenText, WhatRowsShow)
{
    const TextCase cases[] = {
        // Protected "PW", unprotected non-display "s3cret", protected non-display "xy", normal "A".
        {"non-display fields read as blanks", true, false,
         Hex("F5C2 114040 1D60 D7E6 1D4C A2F3839985A3 1D6C A7A8 1D60 C1"), QByteArray(" PW           A")},
        {"graphic-escape box line", true, false, Hex("F5C2 114040 08C5 08A2 08A2 08D5"), "+--+"},
        {"graphic-escape repeat", true, false, Hex("F5C2 114040 3C40C4 08A2 08 85"), "----|"},
        {"graphic-escape brackets", true, false, Hex("F5C2 114040 08AD C1 08BD"), "[A]"},
        {"graphic-escape code without a near character", true, false, Hex("F5C2 114040 C1 08B3 C2"), "A B"},
        {"APL character set", true, true, Hex("F5C2 114040 2843F1 85C2 284300 C3"), "| C"},
        {"host text with a 0x01 byte", false, false, QByteArray("AB\x01" "CD"), "AB\x1A" "CD"},
        // Runs of eight positions and more of one kind, which rows copy in words when plain.
        {"a long non-display field", true, false,
         Hex("F5C2 114040 1D60 C1C2C3C4C5C6C7 1D4C") + QByteArray(16, char(0xA2)) + Hex("1D60 C8"),
         " ABCDEFG" + QByteArray(18, ' ') + "H"},
        {"nulls between texts", true, false, Hex("F5C2 114040 C1 114054 C2"), "A" + QByteArray(19, ' ') + "B"},
        {"field attributes and nulls among text", true, false, Hex("F5C2 114040 1D60 C1 114045 1D60 C2 114050 C3"),
         " A    B" + QByteArray(9, ' ') + "C"},
        {"a long graphic-escape line", true, false, Hex("F5C2 114040") + Hex("08A2").repeated(17), QByteArray(17, '-')},
    };
    for (const auto &c : cases) {
        FedSession s;
        s.SetEnableGraphics(c.graphics);
        s.SetBinMode(c.binary);
        s.Feed(c.record);
        EXPECT_EQ(s.GetScreenRow(1).left(c.row1.size()), c.row1) << c.name;
        EXPECT_EQ(s.GetText(1, int(c.row1.size())), c.row1) << c.name;
    }
}

// A plain row read is handed back as kept until a record changes what it shows: after any
// sequence of records, each row reads as the two-byte form does (always made anew). Rows are
// read after the records marked so, as a reader that skips screens does.
TEST(Stream3270ScreenText, KeptRowsFollowEveryRecord)
{
    struct Step {
        QByteArray Record;
        bool Read = true;
    };
    struct Case {
        const char *Name;
        std::vector<Step> Steps;
    };
    // Input "ABC" at 1, protected "PW" at 11, input "DEFGH" from 77 into row 2, a protected field from 85.
    const QByteArray form = Hex("F5C3 114040 1D40 C1C2C3 11404A 1D60 D7E6 11C14C 1DC0 C4C5C6C7C8 11C1D5 1D60");
    const Case cases[] = {
        {"one character written", {{form}, {Hex("F1C2 114041 D1")}}},
        {"written across a row's end", {{form}, {Hex("F1C2 11C14E E9E9E9")}}},
        {"repeat to an address on the next row", {{form}, {Hex("F1C2 11C14D 3CC1D2 E3")}}},
        {"erase unprotected to an address", {{form}, {Hex("F1C2 114041 12C150")}}},
        {"erase all unprotected", {{form}, {Hex("6F")}}},
        {"program tab clears the rest of a field", {{form}, {Hex("F1C2 114041 C9 05")}}},
        {"a field attribute hides its field", {{form}, {Hex("F1C2 114040 1D4C")}}},
        {"a graphic escape written", {{form}, {Hex("F1C2 114042 08A2")}}},
        {"character attributes written", {{form}, {Hex("F1C2 114042 2842F2 E7")}}},
        {"several records between reads", {{form}, {Hex("F1C2 114041 D1"), false}, {Hex("F1C2 114050 D2"), false},
                                            {Hex("F1C2 114040 1D4C"), false}, {Hex("F1C2 114042 D3")}}},
        {"an erase between reads", {{form}, {Hex("F1C2 114041 D1"), false}, {Hex("F5C3 11C150 D4")}}},
        // A non-display field over positions 15-34, graphic escapes at 36 and 47, nulls after 47.
        {"hidden and escaped positions across sixteen-byte blocks",
         {{Hex("F5C3 114040") + QByteArray(14, char(0xC1)) + Hex("1D4C") + QByteArray(20, char(0xA7)) +
           Hex("1D60 08A2") + QByteArray(10, char(0xC2)) + Hex("08A2")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        FedSession s;
        s.SetBinMode(true);
        for (std::size_t k = 0; k < c.Steps.size(); ++k) {
            s.Feed(c.Steps[k].Record);
            if (!c.Steps[k].Read)
                continue;
            for (int r = 1; r <= s.GetRows(); ++r) {
                const QByteArray wide = s.GetScreenRowEx(r, false, true);
                QByteArray text;
                for (qsizetype i = 0; i < wide.size(); i += 2)
                    text += wide[i];
                ASSERT_EQ(s.GetScreenRow(r), text) << "record " << k + 1 << ", row " << r;
            }
        }
    }
}

// A row's text handed out earlier keeps its bytes while the rows made after it reuse what
// the session no longer needs.
TEST(Stream3270ScreenText, RowsHandedOutStayAsTheyWere)
{
    FedSession s;
    s.SetBinMode(true);
    s.Feed(Hex("F5C3 114040 C1C2C3"));
    const QByteArray held = s.GetScreenRow(1);
    const QByteArray before(held.constData(), held.size());
    for (int i = 0; i < 3; ++i) {
        s.Feed(Hex("F1C2 114040") + QByteArray(1, char(0xD1 + i)));
        QByteArray row = s.GetScreenRow(1);
        EXPECT_EQ(row.left(3), QByteArray(1, char('J' + i)) + "BC");
    }
    EXPECT_EQ(held, before);
}

// Readers on other threads take kept rows while records replace them: every row they get is
// the whole text of one screen.
TEST(Stream3270ScreenText, RowsReadWhileRecordsArriveAreWhole)
{
    FedSession s;
    s.SetBinMode(true);
    // Rows 1 and 2 filled with one letter.
    const auto fill = [](const char *start, char ebcdic) { return Hex(start) + QByteArray(160, ebcdic); };
    s.Feed(fill("F5C3 114040", char(0xC1)));
    const QByteArray as(80, 'A'), bs(80, 'B');
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    const auto reader = [&] {
        while (!done) {
            for (int r = 1; r <= 2; ++r) {
                const QByteArray row = s.GetScreenRow(r);
                torn += row != as && row != bs ? 1 : 0;
            }
            ++reads;
        }
    };
    std::thread a(reader), b(reader);
    while (reads == 0) // a loaded machine may start the readers late
        std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) {
        s.Feed(fill("F1C2 114040", i % 2 ? char(0xC1) : char(0xC2)));
        EXPECT_EQ(s.GetScreenRow(2), i % 2 ? as : bs);
    }
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(torn.load(), 0);
}

// The reason of a negative response: a command, a structured field's command
// or a type the terminal does not have is rejected, a fault inside a known
// command is an operation check.
TEST(Stream3270Tn3270E, NegativeResponseReason)
{
    struct Case { const char *record; const char *response; } cases[] = {
        {"00 00 01 00 08 F3 0006 40 00 F2 00", "02 00 01 00 08 00"},        // Outbound 3270DS with a read command
        {"00 00 01 00 09 F3 0005 01 FF 77", "02 00 01 00 09 00"},           // Read Partition of an unknown type
        {"00 00 01 00 0A F5 C3 11 7F 7F", "02 00 01 00 0A 02"},             // address outside the screen
        {"00 00 01 00 0B 7F C1 C2 C3", "02 00 01 00 0B 00"},                // a command the terminal lacks
        {"00 00 01 00 0C 04 C3 C1", "02 00 01 00 0C 00"},                   // ... in its local form too
        // ALWAYS-RESPONSE: a record that failed gets the negative response only.
        {"00 00 02 00 0D 7F C1", "02 00 01 00 0D 00"},
        {"00 00 02 00 0E F5 C3 11 7F 7F", "02 00 01 00 0E 02"},
    };
    for (const Case &c : cases) {
        Stream3270Harness h(24, 80, true);
        h.FeedHex(c.record);
        ASSERT_EQ(h.Sent.size(), 1u) << c.record;
        EXPECT_EQ(HexOf(h.Sent[0]), HexOf(Hex(c.response))) << c.record;
    }
}

// A record whose command the terminal lacks (a text byte too) is dropped whole:
// its bytes are never shown as text, and the screen keeps what the last write left.
TEST(Stream3270Commands, UnknownCommandLeavesTheScreen)
{
    for (bool tn3270e : {false, true}) {
        Stream3270Harness h(24, 80, tn3270e);
        const QByteArray header = Hex(tn3270e ? "00 00 00 00 01" : "");
        h.Feed(header + Hex("F5C3 C8C5D3D3D6"));
        const int cursor = h.Screen().GetCursorPosition();
        h.Feed(header + Hex("7F C1C2C3"));
        h.Feed(header + Hex("C1C2C3"));
        EXPECT_EQ(h.Row(1).left(6), "HELLO ") << tn3270e;
        EXPECT_EQ(h.Screen().GetCursorPosition(), cursor) << tn3270e;
        EXPECT_EQ(h.Stream().GetErrorCount(), 2) << tn3270e;
        EXPECT_TRUE(h.Sent.empty()) << tn3270e; // no response was asked for
    }
}

// Set Reply Mode lasts until a WCC with the reset bit.
TEST(Stream3270Wcc, ResetBitReturnsToFieldReplyMode)
{
    struct Case { const char *wcc; TReplyModes mode; } cases[] = {{"C2", rmField}, {"42", rmField}, {"02", rmXField}};
    for (const Case &c : cases) {
        Stream3270Harness h;
        h.FeedHex("F3 0005 09 00 01");
        ASSERT_EQ(h.Stream().GetReplyMode(), rmXField);
        h.Feed(Hex("F1") + Hex(c.wcc));
        EXPECT_EQ(h.Stream().GetReplyMode(), c.mode) << c.wcc;
    }
}

// Query List answers with the replies asked for; All and a plain Query with every one.
TEST(Stream3270Query, ListAnswersByRequestType)
{
    struct Case { const char *name; const char *sf; const char *codes; } cases[] = {
        {"List", "0007 01 FF 03 00 81", "81"},
        {"EquivalentAndList", "0008 01 FF 03 40 86 87", "86 87"},
        {"ListInReplyOrder", "0008 01 FF 03 00 A6 81", "81 A6"},
        {"ListNothingKnown", "0007 01 FF 03 00 99", "FF"},
        {"All", "0006 01 FF 03 80", "81 84 85 86 87 88 A6"},
        {"Query", "0005 01 FF 02", "81 84 85 86 87 88 A6"},
    };
    for (const Case &c : cases) {
        Stream3270Harness h;
        h.Feed(Hex("F3") + Hex(c.sf));
        ASSERT_EQ(h.Sent.size(), 1u) << c.name;
        const QByteArray r = h.Sent[0];
        ASSERT_EQ(std::uint8_t(r[0]), AID_QUERY_REPLY) << c.name;
        QByteArray codes;
        for (int i = 1; i + 4 <= r.size();) {
            const int len = (std::uint8_t(r[i]) << 8) | std::uint8_t(r[i + 1]);
            ASSERT_GE(len, 4) << c.name;
            codes.append(r[i + 3]);
            i += len;
        }
        EXPECT_EQ(HexOf(codes), HexOf(Hex(c.codes))) << c.name;
    }
}

// A Read Partition of a read type is answered as the read command of that type.
TEST(Stream3270Query, ReadPartitionReadsLikeTheCommand)
{
    const char *screen = "F5C3 114040 1D40 C1C2 1D60 C3";
    struct Case { const char *rp; const char *command; } cases[] = {
        {"F3 0005 01 00 F2", "F2"}, {"F3 0005 01 00 F6", "F6"}, {"F3 0005 01 00 6E", "6E"}};
    for (const Case &c : cases) {
        Stream3270Harness byPartition, byCommand;
        for (Stream3270Harness *h : {&byPartition, &byCommand}) {
            h->FeedHex(screen);
            h->Screen().setFieldModified(0);
        }
        byPartition.FeedHex(c.rp);
        byCommand.FeedHex(c.command);
        EXPECT_EQ(byPartition.Stream().GetErrorCount(), 0) << c.rp;
        ASSERT_EQ(byPartition.Sent.size(), 1u) << c.rp;
        ASSERT_EQ(byCommand.Sent.size(), 1u) << c.command;
        EXPECT_EQ(HexOf(byPartition.Sent[0]), HexOf(byCommand.Sent[0])) << c.rp;
    }
}

// What one connection set up is gone after ResetConnection: BIND sizes, reply
// mode, transfer state, sequence numbers and the functions agreed.
TEST(Stream3270Connection, ResetForgetsTheLastConnection)
{
    Stream3270Harness h(43, 80, true);
    h.Stream().SetResponsesAgreed(true);
    // BIND-IMAGE with size code 0x02: alternate 24 x 80.
    QByteArray bind = Hex("03 00 00 00 00") + QByteArray(20, '\0') + Hex("18 50 18 50 02");
    h.Feed(bind);
    h.FeedHex("00 00 00 00 01 F3 0005 09 00 01");
    h.Stream().SetInFTData(true);
    h.Stream().SetAidKey(AID_ENTER);
    h.Stream().readBufferCommand();
    EXPECT_EQ(h.Stream().GetSendCount(), 1);
    EXPECT_EQ(h.Stream().GetAlternateRows(), 24);

    h.Stream().ResetConnection();
    EXPECT_FALSE(h.Stream().GetAllowTN3270E());
    EXPECT_EQ(h.Stream().GetSessionState(), ssNoSession);
    EXPECT_EQ(h.Stream().GetReplyMode(), rmField);
    EXPECT_FALSE(h.Stream().GetInFTData());
    EXPECT_EQ(h.Stream().GetSendCount(), 0);
    EXPECT_FALSE(h.Stream().GetResponsesAgreed());
    h.FeedHex("7E C3");
    EXPECT_EQ(h.Screen().GetRows(), 43);
}

// A display's response to an SCS record names the record it answers.
TEST(Stream3270Tn3270E, PrinterResponseEchoesTheSequence)
{
    struct Printer : TQvn3270stream {
        Printer() : TQvn3270stream(24, 80, false) { FIsPrinter = true; }
    } p;
    std::vector<QByteArray> sent;
    p.SetAllowTN3270E(true);
    p.OnLogMessage = [](int, const QString &) {};
    p.OnLogDump = [](int, const QString &, const std::uint8_t *, int, THECharLang) {};
    p.OnWriteData = [&](const std::uint8_t *b, int n) {
        sent.emplace_back(reinterpret_cast<const char *>(b), n);
        return true;
    };
    const QByteArray scs = Hex("01 00 02 01 2A C1");
    p.AddBuffer(reinterpret_cast<const std::uint8_t *>(scs.constData()), int(scs.size()));
    p.ProcessData();
    const std::uint8_t ok[1] = {0x00};
    p.HostWrite(ok, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(HexOf(sent[0]), HexOf(Hex("02 00 00 01 2A 00")));
}

// An AID record that could not be written is reported.
TEST(Stream3270Inbound, AidRecordReportsAFailedWrite)
{
    for (bool ok : {true, false}) {
        Stream3270Harness h;
        h.WriteResult = ok;
        EXPECT_EQ(h.Stream().SendAidRecord(AID_ENTER), ok);
        EXPECT_EQ(h.Sent.size(), 1u);
    }
}
