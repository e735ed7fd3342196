// The 5250 data stream against records of a scripted host: orders, commands,
// the negative responses of invalid operands, inbound records, save/restore.

#include "protocols/uQvn5250.h"
#include "protocols/uQvn5250Display.h"
#include "protocols/uQvn5250Fields_p.h"
#include "protocols/uQvn5250Stream.h"
#include "session/uQvnScreenHistory.h"
#include "support/Stream3270Harness.h"
#include "support/Stream5250Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>

using namespace qvn;
using namespace qvn::test;

namespace {

// Clear Unit, then Write To Display with CC1 00 and CC2 (unlock) and these orders.
QByteArray Wtd(const char *orders, const char *cc2 = "08") { return Hex("04 40 04 11 00") + Hex(cc2) + Hex(orders); }

QByteArray Negative(const char *code) { return Record5250(0, Hex(code), 0x80); }


} // namespace

// One row per invalid operand: the record is answered with its negative
// response, the rest of it is skipped, and the stream goes on working.
TEST(Stream5250, InvalidOperandsGetTheirNegativeResponse)
{
    struct Row {
        const char *Name;
        QByteArray Data;
        const char *Code;
    };
    QByteArray manyFields = Wtd("");
    for (int i = 0; i < 257; ++i)
        manyFields += Hex("11") + QByteArray(1, char(1 + i / 26)) + QByteArray(1, char(1 + (i % 26) * 3)) +
                      Hex("1D 40 00 20 00 01");
    const Row rows[] = {
        {"SOH length 8", Wtd("01 08 00 00 00 00 00 00 00 00"), "10 05 01 2B"},
        {"SOH length 0", Wtd("01 00"), "10 05 01 2B"},
        {"SBA row 0", Wtd("11 00 05"), "10 05 01 22"},
        {"SBA row past the screen", Wtd("11 19 01"), "10 05 01 22"},
        {"SBA column past the screen", Wtd("11 01 51"), "10 05 01 22"},
        {"IC outside", Wtd("13 1A 01"), "10 05 01 22"},
        {"RA before the current address", Wtd("11 05 01 02 02 01 C1"), "10 05 01 23"},
        {"EA before the current address", Wtd("11 05 01 03 02 01 02 FF"), "10 05 01 23"},
        {"EA operand length 1", Wtd("03 02 01 01"), "10 03 01 01"},
        {"field past the end of the display", Wtd("11 18 4F 1D 40 00 20 00 05"), "10 05 01 28"},
        {"field of length 0", Wtd("11 01 01 1D 40 00 20 00 00"), "10 05 01 28"},
        {"format table overflow", manyFields, "10 05 01 29"},
        {"unknown order", Wtd("05"), "10 03 01 01"},
        {"Roll top after bottom", Hex("04 23 01 05 04"), "10 05 01 22"},
        {"Roll bottom past the screen", Hex("04 23 01 01 19"), "10 05 01 22"},
        {"WSF length 1", Hex("04 F3 00 01 D9 70 80"), "10 03 01 01"},
        {"WSF past the record", Hex("04 F3 00 40 D9 70 80"), "10 03 01 01"},
        {"WSSF length past the record", Hex("04 F4 00 40 01"), "10 03 01 01"},
        {"Read Screen Extended", Hex("04 64"), "10 03 01 01"},
        {"Read Screen To Print", Hex("04 66"), "10 03 01 01"},
        {"Read Screen To Print Extended", Hex("04 68"), "10 03 01 01"},
        {"Read Screen To Print with gridlines", Hex("04 6A"), "10 03 01 01"},
        {"Read Screen To Print Extended with gridlines", Hex("04 6C"), "10 03 01 01"},
        {"WDSF past the record", Wtd("15 00 20 D9 51"), "10 03 01 01"},
        {"Restore of another size", Hex("04 12 FF 20 50 00 00 00 00 00 00 18"), "10 05 01 22"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.Name);
        Stream5250Harness h;
        h.FeedData(r.Data + Hex("04 11 00 08 11 01 01 C1"));
        // Every row is judged, so that one fault does not hide the others.
        if (h.Sent.size() != 1u) {
            ADD_FAILURE() << h.Sent.size() << " records sent, one negative response expected";
            continue;
        }
        EXPECT_EQ(h.Sent[0].toHex(' '), Negative(r.Code).toHex(' '));
        // The rest of the record was skipped; the next one is interpreted.
        EXPECT_NE(h.Row(1).left(1), "A");
        h.FeedData(Hex("04 11 00 08 11 01 01 C1"));
        EXPECT_EQ(h.Row(1).left(1), "A");
        EXPECT_EQ(h.Stream().GetErrorCount(), 1);
    }
}

// A record that ends inside an operand: what came before stands, the error is counted,
// nothing is answered (the operand's missing bytes are not read as zeros).
TEST(Stream5250, RecordEndingInsideAnOperandIsCutThere)
{
    const std::pair<const char *, QByteArray> rows[] = {
        {"SBA without its column", Wtd("11 01 01 C1 11 05")},
        {"SF without the last byte of its length", Wtd("11 01 01 C1 11 02 01 1D 40 00 20 00")},
        {"Write To Display without its second control character", Wtd("11 01 01 C1") + Hex("04 11 00")},
    };
    for (const auto &[name, data] : rows) {
        SCOPED_TRACE(name);
        Stream5250Harness h;
        h.FeedData(data);
        EXPECT_TRUE(h.Sent.empty());
        EXPECT_EQ(h.Row(1).left(1), "A");
        EXPECT_EQ(h.Stream().GetErrorCount(), 1);
    }
}

// Records that are not 5250 records are logged and ignored; the length is what arrived.
TEST(Stream5250, RecordLengthIsWhatArrived)
{
    Stream5250Harness h;
    h.Feed(Hex("00 05 12 A0 00"));             // shorter than a header
    h.Feed(Hex("00 0C 12 A1 00 00 04 00 00 03 04 40")); // another record type
    h.Feed(Hex("00 08 12 A0 00 00 04 00 00 03"));       // header length below 10
    EXPECT_EQ(h.Stream().GetErrorCount(), 3);
    EXPECT_TRUE(h.Sent.empty());
    // A header that claims more than arrived: the bytes that came are interpreted.
    QByteArray rec = Record5250(3, Wtd("11 01 01 C1 C2"));
    rec[0] = char(0x40);
    h.Feed(rec);
    EXPECT_EQ(h.Row(1).left(2), "AB");
    // A header that claims less: the rest is not interpreted.
    QByteArray shorter = Record5250(3, Wtd("11 01 01 C3 C4"));
    shorter[1] = char(std::uint8_t(shorter[1]) - 1);
    h.Feed(shorter);
    EXPECT_EQ(h.Row(1).left(2), "C ");
}

// Orders and commands, one row each: the data in, the screen and state out.
TEST(Stream5250, OrdersAndCommands)
{
    Stream5250Harness h;
    // SBA row 1 column 0 followed by SF puts the attribute at the first position.
    h.FeedData(Wtd("11 01 00 1D 40 00 20 00 03"));
    EXPECT_EQ(h.Screen().data[0], FA_MARK);
    ASSERT_NE(h.Screen().Field(1), nullptr);
    EXPECT_EQ(h.Screen().Field(1)->start_col, 2);

    // RA fills through the address, RA X'FF' nulls to the end.
    h.FeedData(Wtd("11 03 01 02 03 05 C1 11 03 03 02 FF"));
    EXPECT_EQ(h.Row(3).left(5), "AA   ");
    EXPECT_EQ(h.Screen().data[2 * 80 + 2], 0);
    EXPECT_EQ(h.Screen().data[24 * 80 - 1], 0);

    // EA with type X'FF' erases through the address.
    h.FeedData(Wtd("11 04 01 C1 C2 C3 C4 11 04 02 03 04 03 02 FF"));
    EXPECT_EQ(h.Row(4).left(4), "A  D");

    // Roll up two lines within 5..7; the vacated line keeps its text.
    h.FeedData(Wtd("11 05 01 C5 11 06 01 C6 11 07 01 C7"));
    h.FeedData(Hex("04 23 02 05 07"));
    EXPECT_EQ(h.Row(5).left(1), "G");
    EXPECT_EQ(h.Row(7).left(1), "G");
    // Roll counts come from the low five bits.
    h.FeedData(Hex("04 23 E1 05 06"));
    EXPECT_EQ(h.Row(6).left(1), "G");

    // Write To Display with CC2 X'08' and no IC: cursor at the first non-bypass field.
    h.FeedData(Wtd("11 02 01 1D 60 00 20 00 03 11 03 01 1D 40 00 20 00 03"));
    EXPECT_EQ(h.Screen().GetCursorPosition(), 2 * 80 + 1);
    EXPECT_TRUE(h.Stream().GetStatus().isEmpty());
    // X'48' keeps it; an IC wins over the first field.
    h.FeedData(Hex("04 11 00 48 13 0A 0A"));
    EXPECT_EQ(h.Screen().GetCursorPosition(), 2 * 80 + 1);
    h.FeedData(Hex("04 11 00 08 13 0A 0A"));
    EXPECT_EQ(h.Screen().GetCursorPosition(), 9 * 80 + 9);

    // Only input fields enter the format table.
    h.FeedData(Wtd("11 01 01 1D 20 00 05 11 02 01 1D 40 00 20 00 03"));
    EXPECT_EQ(h.Screen().getcountFldList(), 1);

    // Clear Unit Alternate takes the alternate size.
    Stream5250Harness wide(27, 132);
    wide.FeedData(Hex("04 20 00"));
    EXPECT_EQ(wide.Screen().GetCols(), 132);
    wide.FeedData(Hex("04 40"));
    EXPECT_EQ(wide.Screen().GetCols(), 80);
}

// Where a command is expected, other bytes are skipped to the next ESC, and
// Write Error Code messages keep their SO/SI bytes.
TEST(Stream5250, ErrorCodesAndStrayBytes)
{
    Stream5250Harness h;
    h.FeedData(Hex("50 50 50 04 11 00 08 11 01 01 C1"));
    EXPECT_EQ(h.Row(1).left(1), "A");
    EXPECT_EQ(h.Screen().GetRows(), 24);

    // A DBCS message: SO ... SI are message bytes, never Clear Format Table commands.
    h.FeedData(Hex("04 21 0E 50 50 0F C5 D9 D9 04 11 00 08 11 02 01 C2"));
    EXPECT_EQ(h.Stream().GetMessageStr(), QByteArray("&& ERR"));
    EXPECT_EQ(h.Row(2).left(1), "B");

    // Write Error Code To Window: its columns and message are consumed and shown.
    h.FeedData(Hex("04 22 05 20 C8 C9 04 11 00 08 11 03 01 C3"));
    EXPECT_EQ(h.Stream().GetMessageStr(), QByteArray("HI"));
    EXPECT_EQ(h.Row(3).left(1), "C");

    // Without the message line the text goes on the error row from SOH.
    h.Stream().SetUseMessage(false);
    h.FeedData(Wtd("01 04 00 00 00 05") + Hex("04 21 C5 D9"));
    EXPECT_EQ(h.Row(5).left(2), "ER");
    // An SOH error row outside the screen means the default line.
    h.FeedData(Wtd("01 04 00 00 00 63") + Hex("04 21 C5 D9"));
    EXPECT_EQ(h.Row(24).left(2), "ER");
}

// Structured fields: the query reply is 3 + its declared length; WDSF inside
// Write To Display is skipped and the read command after it still runs.
TEST(Stream5250, StructuredFields)
{
    Stream5250Harness h;
    h.FeedData(Hex("04 F3 00 05 D9 70 00"));
    ASSERT_EQ(h.Sent.size(), 1u);
    const QByteArray reply = h.Sent[0].mid(10);
    EXPECT_EQ(reply.size(), 3 + (std::uint8_t(reply[3]) << 8 | std::uint8_t(reply[4])));
    EXPECT_EQ(h.Sent[0].left(10).toHex(' '), Record5250(3, reply).left(10).toHex(' '));
    EXPECT_EQ(reply.mid(5, 3).toHex(), "d97080");
    EXPECT_EQ(h.Sent[0][9], char(3));
    h.Stream().SetEnhanced(false);
    h.FeedData(Hex("04 F3 00 05 D9 70 00"));
    EXPECT_EQ(h.Sent[1].size(), 10 + 3 + 0x3A);
    h.FeedData(Hex("04 F3 00 05 D9 72 00"));
    EXPECT_EQ(h.Sent[2].mid(10).toHex(' '), "00 00 88 00 09 d9 72 80 00 03 01 00");

    // A window (WDSF) inside Write To Display, then Read MDT Fields.
    Stream5250Harness w;
    w.FeedData(Wtd("11 02 02 15 00 09 D9 51 00 00 00 00 00 11 01 01 C1") + Hex("04 52 00 00"));
    EXPECT_TRUE(w.Sent.empty());
    EXPECT_EQ(w.Row(1).left(1), "A");
    EXPECT_TRUE(w.Stream().GetInvited());
    // WSSF is skipped by its length.
    w.FeedData(Hex("04 F4 00 04 01 02 04 11 00 08 11 01 02 C2"));
    EXPECT_EQ(w.Row(1).left(2), "AB");
}

// The dump of a record sent shows the input of a field not shown (a password) as
// 00 bytes; the wire carries it. Enter after Read MDT Fields, then Read Immediate.
TEST(Stream5250, DumpsMaskInputOfFieldsNotShown)
{
    Stream5250Harness h;
    std::vector<QByteArray> dumps;
    h.Stream().OnLogDump = [&](int, const QString &Caption, const std::uint8_t *Bytes, int Count, THECharLang) {
        if (Caption.startsWith(QLatin1String("DATA STREAM SENT")))
            dumps.emplace_back(reinterpret_cast<const char *>(Bytes), Count);
    };
    h.FeedData(Wtd("11 02 01 1D 40 00 27 00 05 11 03 01 1D 40 00 20 00 05") + Hex("04 52 00 00"));
    h.Screen().putField(81, 5, "pw1");
    h.Screen().putField(161, 5, "joe");
    h.Stream().SetAidKey(0xF1);
    ASSERT_TRUE(h.Stream().readCommand());
    h.FeedData(Hex("04 72"));
    const QByteArray secret = h.Ebc("pw1");
    ASSERT_EQ(h.Sent.size(), 2u);
    ASSERT_EQ(dumps.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(h.Sent[i].contains(secret));
        EXPECT_FALSE(dumps[i].contains(secret));
        EXPECT_TRUE(dumps[i].contains(h.Ebc("joe")));
        EXPECT_EQ(dumps[i].size(), h.Sent[i].size());
    }
}

// Inbound records: Enter, a signed numeric field, command-key masking, ATTN,
// not invited, and Read Input Fields.
TEST(Stream5250, AttentionRecords)
{
    Stream5250Harness h;
    h.FeedData(Wtd("13 05 0A") + Hex("04 52 00 00"));
    h.Stream().SetAidKey(0xF1);
    EXPECT_TRUE(h.Stream().readCommand());
    ASSERT_EQ(h.Sent.size(), 1u);
    EXPECT_EQ(h.Sent[0].toHex(' '), "00 0d 12 a0 00 00 04 00 00 03 05 0a f1");

    // Not invited again until the host asks: nothing is sent.
    EXPECT_FALSE(h.Stream().readCommand());
    EXPECT_EQ(h.Sent.size(), 1u);
    // ATTN goes all the same, as a header flag.
    h.Stream().SetAidKey(0x60);
    EXPECT_TRUE(h.Stream().readCommand());
    EXPECT_EQ(h.Sent.back().toHex(' '), "00 0a 12 a0 00 00 04 40 00 00");

    // A modified signed numeric field holding 1234-.
    Stream5250Harness s;
    s.FeedData(Wtd("11 02 01 1D 47 00 20 00 05") + Hex("04 52 00 00"));
    s.Screen().putField(2 * 80 - 80 + 1, 5, "1234-");
    s.Stream().SetAidKey(0xF1);
    s.Stream().readCommand();
    EXPECT_EQ(s.Sent[0].mid(13).toHex(' '), "11 02 02 f1 f2 f3 d4");

    // F3 masked by the SOH switches: only row, column and AID.
    Stream5250Harness m;
    m.FeedData(Wtd("01 07 00 00 00 00 00 00 04 11 02 01 1D 40 00 20 00 05") + Hex("04 52 00 00"));
    m.Screen().putField(81, 5, "AB");
    m.Stream().SetAidKey(0x33);
    m.Stream().readCommand();
    EXPECT_EQ(m.Sent[0].mid(10).size(), 3);

    // After Read Input Fields every input field goes, in table order, without SBA.
    Stream5250Harness r;
    r.FeedData(Wtd("11 02 01 1D 40 00 20 00 03 11 03 01 1D 40 00 20 00 02") + Hex("04 42 00 00"));
    r.Screen().putField(2 * 80 + 1, 2, "XY");
    r.Stream().SetAidKey(0xF1);
    r.Stream().readCommand();
    EXPECT_EQ(r.Sent[0].mid(13).toHex(' '), "40 40 40 e7 e8");
}

// CC1 reset value 6 nulls exactly the non-bypass fields modified before the reset.
TEST(Stream5250, ControlCharacterResets)
{
    Stream5250Harness h;
    h.FeedData(Wtd("11 02 01 1D 40 00 20 00 02 C1 C1 11 03 01 1D 48 00 20 00 02 C2 C2 11 04 01 1D 68 00 20 00 02 "
                   "C3 C3"));
    h.FeedData(Hex("04 11 C0 08"));
    EXPECT_EQ(h.Row(2).mid(1, 2), "AA");
    EXPECT_EQ(h.Row(3).mid(1, 2), "  ");
    EXPECT_EQ(h.Row(4).mid(1, 2), "CC");
    EXPECT_EQ(h.Screen().Field(2)->MDT, 0);
    EXPECT_EQ(h.Screen().Field(3)->MDT, 1);
}

// Each snapshot's format table shows the modified flags set or reset since the one before.
TEST(Stream5250, SnapshotsShowTheModifiedFlagsWrittenSince)
{
    Stream5250Harness h;
    h.FeedData(Wtd("11 02 01 1D 40 00 20 00 02 11 03 01 1D 40 00 20 00 02"));
    const auto modified = [&h] {
        const T5250Snapshot s = h.Screen().Snapshot();
        return s.Fields && !s.Fields->empty() ? int((*s.Fields)[0].MDT) : -1;
    };
    EXPECT_EQ(modified(), 0);
    h.Screen().putField(81, 2, "AB");
    EXPECT_EQ(modified(), 1);
    h.FeedData(Hex("04 11 40 08")); // CC1 resets the modified flags
    EXPECT_EQ(modified(), 0);
    h.Screen().putField(81, 2, "CD");
    EXPECT_EQ(modified(), 1);
    h.Screen().clearMDTs();
    EXPECT_EQ(modified(), 0);
}

// A field's stored text follows an update written where the map no longer names it (a restored
// window empties the map under the fields that stay).
TEST(Stream5250, UpdatesReachFieldsTheMapNoLongerNames)
{
    Stream5250Harness h;
    h.FeedData(Wtd("11 02 01 1D 40 00 20 00 14"));
    ASSERT_NE(h.Screen().Field(1), nullptr);
    h.Screen().UnmapRange(80 + 5, 80 + 10);
    h.FeedData(Hex("04 11 00 08 11 02 08 C1 C2"));
    EXPECT_EQ(h.Screen().Field(1)->data.mid(6, 2), "AB");
    h.FeedData(Hex("04 11 00 08 11 02 08 C3 C4"));
    EXPECT_EQ(h.Screen().Field(1)->data.mid(6, 2), "CD");
}

// A saved screen restored on the same terminal gives back the same planes,
// fields, cursor and status; a damaged image changes nothing.
TEST(Stream5250, SaveRestoreRoundTrip)
{
    Stream5250Harness h;
    h.FeedData(Wtd("11 01 01 22 C8 C9 11 02 01 1D 48 00 24 00 05 C1 C2 13 02 02"));
    h.FeedData(Hex("04 02"));
    ASSERT_EQ(h.Sent.size(), 1u);
    const QByteArray image = h.Sent[0].mid(10);
    const QByteArray before(reinterpret_cast<const char *>(h.Screen().data), 24 * 80);
    const QByteArray attrBefore(reinterpret_cast<const char *>(h.Screen().attr), 24 * 80);
    const int cursor = h.Screen().GetCursorPosition();

    h.FeedData(Hex("04 40"));
    EXPECT_EQ(h.Screen().getcountFldList(), 0);
    // Damaged: a run past the screen. Nothing changes.
    QByteArray damaged = image;
    damaged[12] = char(0xFC);
    h.FeedData(damaged);
    EXPECT_EQ(h.Screen().getcountFldList(), 0);
    EXPECT_EQ(h.Sent.back().toHex(' '), Negative("10 05 01 22").toHex(' '));

    h.FeedData(image);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(h.Screen().data), 24 * 80), before);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(h.Screen().attr), 24 * 80), attrBefore);
    EXPECT_EQ(h.Screen().GetCursorPosition(), cursor);
    ASSERT_NE(h.Screen().Field(1), nullptr);
    EXPECT_EQ(h.Screen().Field(1)->MDT, 1);
    EXPECT_EQ(h.Screen().Field(1)->data.left(2), "AB");
    EXPECT_EQ(h.Screen().FieldAt(81), 1);
}

// A start-up response names its code, system and device and leaves the screen alone.
TEST(Stream5250, StartupResponse)
{
    Stream5250Harness h;
    QByteArray data = Hex("00 00 00 00 00 00") + h.Ebc("I902") + h.Ebc("SYS     ") + h.Ebc("DEV1      ");
    QByteArray rec = Record5250(0, data);
    rec[4] = char(0x90);
    h.Feed(rec);
    EXPECT_EQ(h.Stream().GetMessageStr(), QByteArray("I902 - Session successfully started. System: SYS Object: DEV1"));
}

// The format table holds fields 1..256 (the position map does not wrap at 256);
// with no slot free a field is refused and the screen is left as it was.
TEST(Display5250, FormatTableHoldsFieldsOneTo256)
{
    TQvn5250display d(24, 80);
    auto field = [](int Pos) {
        auto f = std::make_unique<TField5250>();
        f->start_row = f->end_row = std::uint8_t(Pos / 80 + 1);
        f->start_col = f->end_col = std::uint8_t(Pos % 80 + 1);
        f->length = 1;
        f->FFW[0] = 0x40;
        return f;
    };
    for (int n = 1; n <= MaxFields5250; ++n)
        ASSERT_EQ(d.insertFA(field(3 * (n - 1) + 1), 0), n);
    EXPECT_EQ(d.FieldAt(3 * 255 + 1), 256);
    EXPECT_EQ(d.Field(256)->start_col, (3 * 255 + 1) % 80 + 1);
    EXPECT_EQ(d.getcountFldList(), 256);
    const int spare = 3 * 256 + 1;
    EXPECT_EQ(d.insertFA(field(spare), 0), 0);
    EXPECT_EQ(d.data[spare - 1], 0);
    EXPECT_EQ(d.FieldAt(spare), 0);
    EXPECT_EQ(d.getcountFldList(), 256);
    // Numbers freed are taken again, the lowest first.
    d.eraseFldNum(100);
    d.eraseFldNum(7);
    EXPECT_EQ(d.insertFA(field(3 * 99 + 1), 0), 7);
    EXPECT_EQ(d.insertFA(field(3 * 6 + 1), 0), 100);
    EXPECT_EQ(d.insertFA(field(spare), 0), 0);
    // A cleared screen numbers its fields from 1 again, and holds 256 again.
    d.clear();
    for (int n = 1; n <= MaxFields5250; ++n)
        ASSERT_EQ(d.insertFA(field(3 * (n - 1) + 1), 0), n);
}

// Clearing the screen empties the format table and the whole position map, also where a
// larger screen before it had fields; emptying the format table alone (a Start of Header)
// takes every field too.
TEST(Display5250, ClearEmptiesTheFieldsAndTheirMap)
{
    const struct {
        int Rows, Cols, ClearRows, ClearCols;
    } cases[] = {{24, 80, 24, 80}, {27, 132, 24, 80}, {27, 132, 27, 132}};
    for (const auto &c : cases) {
        TQvn5250display d(c.Rows, c.Cols), table(c.Rows, c.Cols);
        for (int k = 0; k < 40; ++k) {
            auto f = std::make_unique<TField5250>();
            const int pos = 20 * k + 1;
            f->start_row = f->end_row = std::uint8_t(pos / c.Cols + 1);
            f->start_col = f->end_col = std::uint8_t(pos % c.Cols + 1);
            f->length = 5;
            f->FFW[0] = 0x40;
            ASSERT_NE(table.insertFA(std::move(f), 0), 0);
        }
        table.clearFldList(0, 0, 0, 0);
        EXPECT_EQ(table.getcountFldList(), 0);
        EXPECT_EQ(std::count(std::begin(table.mapp), std::end(table.mapp), 0), std::size(table.mapp));
        for (int k = 0; k < 40; ++k) {
            auto f = std::make_unique<TField5250>();
            const int pos = c.Rows * c.Cols - 1 - 20 * k - 10; // its first character
            f->start_row = f->end_row = std::uint8_t(pos / c.Cols + 1);
            f->start_col = f->end_col = std::uint8_t(pos % c.Cols + 1);
            f->length = 5;
            f->FFW[0] = 0x40;
            ASSERT_NE(d.insertFA(std::move(f), 0), 0);
        }
        d.SetSize(c.ClearRows, c.ClearCols);
        d.clear();
        EXPECT_EQ(d.getcountFldList(), 0);
        EXPECT_EQ(std::count(std::begin(d.mapp), std::end(d.mapp), 0), std::size(d.mapp))
            << c.Rows << "x" << c.Cols << " cleared as " << c.ClearRows << "x" << c.ClearCols;
    }
}

// putField copies within its field only; the modified-flag walks stop after one
// cycle of the screen, also on a screen without any attribute.
TEST(Display5250, BoundedWrites)
{
    Stream5250Harness h;
    h.FeedData(Hex("04 40 04 11 00 08 11 02 01 1D 40 00 20 00 05 11 02 08 1D 40 00 20 00 03"));
    TQvn5250display &d = h.Screen();
    d.putField(83, 100, QByteArray(50, 'X'));
    EXPECT_EQ(h.Row(2).left(10), "   XXX    ");
    EXPECT_EQ(d.data[86], FA_MARK);
    EXPECT_EQ(d.Field(1)->data, QByteArray(2, '\0') + "XXX");
    EXPECT_EQ(d.Field(2)->data, QByteArray(3, '\0'));
    // Text ends at its first NUL; the field's attribute and out-of-screen positions take nothing.
    d.putField(81, 5, QByteArray("AB\0CD", 5));
    EXPECT_EQ(d.Field(1)->data, QByteArray("AB\0\0\0", 5));
    for (int pos : {80, -1, 24 * 80, 1 << 20})
        d.putField(pos, 5, "ZZZZZ");
    EXPECT_EQ(h.Row(2).left(10), " AB       ");

    d.setFieldModified(83);
    EXPECT_TRUE(d.isFieldModified(80));
    for (int pos : {-1, 24 * 80}) {
        d.setFieldModified(pos);
        d.setBitModifiedInFA(pos, true);
    }

    TQvn5250display bare(24, 80);
    bare.formatted = true;
    bare.setFieldModified(100);
    bare.setBitModifiedInFA(100, true);
    EXPECT_TRUE(bare.isFieldModified(99));
    bare.setBitModifiedInFA(100, false);
    EXPECT_TRUE(bare.isFieldModified(100));
    EXPECT_FALSE(bare.isFieldModified(101));
}

// Characters and attributes written as runs give what they give one by one (each behind an
// SBA to its own position): planes and changed region, over runs (mostly characters, so
// many taken eight at once) that wrap at the end of the screen and cross input fields'
// edges, with a table that makes one character the field attribute's mark in every other.
TEST(Stream5250, RunsWriteWhatCharactersOneByOneWrite)
{
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 g{seed};
        const int rows = seed % 2 ? 24 : 27, cols = seed % 2 ? 80 : 132, size = rows * cols;
        const int field = int(g() % unsigned(size - 60)); // four input fields of 1 to 12 positions from here
        // Every third: characters only, from 1 to 16 positions before the end of the screen; the
        // others from shortly before the fields.
        const bool onlyChars = seed % 3 == 0;
        const int start = onlyChars ? size - 1 - int(seed % 16) : std::max(0, field - int(g() % 40));
        auto sba = [&](int pos) { return Hex("11") + char(pos / cols + 1) + char(pos % cols + 1); };
        // Clear Unit (24 x 80) or Clear Unit Alternate (the model's 27 x 132), then Write To Display:
        // the screen full of attributes first, so that what a character leaves in each plane shows.
        QByteArray whole = Hex(rows == 24 ? "04 40" : "04 20 00") + Hex("04 11 00 00") + sba(0) +
                           QByteArray(size, '\x22');
        for (int f = 0, at = field; f < 4; ++f) {
            const int length = 1 + int(g() % 12);
            whole += sba(at) + Hex("1D 40 00 24 00") + char(length);
            at += length + 2;
        }
        whole += sba(start);
        QByteArray split = whole;
        const int n = 1 + int(g() % 200);
        for (int k = 0; k < n; ++k) {
            static const std::uint8_t chars[] = {0xC1, 0xC2, 0x81, 0x40, 0xF1, 0xFE};
            static const std::uint8_t others[] = {0x00, 0x1C, 0x0E, 0x22, 0x20, 0x3F, 0x1F, 0xFF};
            const char b = char(onlyChars || g() % 6 ? chars[g() % sizeof chars] : others[g() % sizeof others]);
            whole += b;
            split += sba((start + k) % size) + b;
        }
        Stream5250Harness a(rows, cols), b(rows, cols);
        if (seed % 2 == 0)
            a.Stream().Ebc2Asc[0xC2] = b.Stream().Ebc2Asc[0xC2] = FA_MARK;
        a.FeedData(whole);
        b.FeedData(split);
        TQvn5250display &pa = a.Screen(), &pb = b.Screen();
        ASSERT_EQ(pa.GetSize(), size);
        for (const auto &[name, x, y] : {std::tuple{"data", pa.data, pb.data}, std::tuple{"attr", pa.attr, pb.attr},
                                         std::tuple{"eab", pa.eab, pb.eab}})
            ASSERT_EQ(QByteArray(reinterpret_cast<const char *>(x), size),
                      QByteArray(reinterpret_cast<const char *>(y), size))
                << name << ", seed " << seed;
        EXPECT_EQ(std::tuple(pa.fWinTop, pa.fWinLeft, pa.fWinBottom, pa.fWinRight),
                  std::tuple(pb.fWinTop, pb.fWinLeft, pb.fWinBottom, pb.fWinRight))
            << "seed " << seed;
    }
}

// The host fields of random screens lie where a look at every position puts them: a piece
// from each field attribute (not one inside an input field's text) to the next, cut at row
// ends, with that attribute's Eab and the input field's number.
TEST(Stream5250, HostFieldsLieWherePositionByPositionPutsThem)
{
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 g{seed};
        const int rows = seed % 2 ? 24 : 27, cols = seed % 2 ? 80 : 132, size = rows * cols;
        auto sba = [&](int pos) { return Hex("11") + char(pos / cols + 1) + char(pos % cols + 1); };
        QByteArray wtd = Hex(rows == 24 ? "04 40" : "04 20 00") + Hex("04 11 00 08");
        for (int k = 0, n = 1 + int(g() % 12); k < n; ++k) {
            const int at = int(g() % unsigned(size - 1)), len = 1 + int(g() % 150);
            wtd += sba(at) + Hex("1D 40 00 24") + char(len >> 8) + char(len & 0xFF);
        }
        for (int k = 0, n = int(g() % 40); k < n; ++k) {
            wtd += sba(int(g() % unsigned(size)));
            static const std::uint8_t bytes[] = {0xC1, 0xC2, 0x40, 0x00, 0x22, 0x20, 0x27, 0x3F, 0xF1};
            for (int b = 0, m = 1 + int(g() % 200); b < m; ++b)
                wtd += char(bytes[g() % sizeof bytes]);
        }
        Stream5250Harness h(rows, cols);
        h.FeedData(wtd);
        const T5250Snapshot snap = h.Screen().Snapshot();
        ASSERT_EQ(snap.Rows * snap.Cols, size);
        // The pieces position by position: start, length, attribute, input field number (-1: none).
        std::vector<std::tuple<int, int, int, int>> expected;
        const auto at = [&](const QByteArray &plane, int p) { return int(std::uint8_t(plane[p])); };
        int start = 0, attr = 0x20, number = -1, inputEnd = 0;
        for (int p = size - 1; p >= 0; --p)
            if (at(snap.Data, p) == FA_MARK) {
                attr = at(snap.Eab, p);
                break;
            }
        const auto close = [&](int end) {
            if (end > start && start < size)
                expected.emplace_back(start, end - start, attr, number);
        };
        for (int p = 0; p < size; ++p) {
            if (at(snap.Data, p) == FA_MARK && p >= inputEnd) {
                if (p > 0)
                    close(p);
                start = p + 1;
                attr = at(snap.Eab, p);
                number = -1;
                const std::vector<TField5250> &table = *snap.Fields;
                const int n = p + 1 < size ? (*snap.Map)[std::size_t(p + 1)] : 0;
                if (n >= 1 && n <= int(table.size()) && table[std::size_t(n - 1)].length > 0 &&
                    h.Screen().StartOf(table[std::size_t(n - 1)]) == p + 1) {
                    number = n;
                    inputEnd = p + 1 + table[std::size_t(n - 1)].length;
                }
            } else if (p > 0 && p % cols == 0) {
                close(p);
                start = p;
            }
        }
        close(size);
        THostFields list;
        Build5250Fields(snap, list);
        std::vector<std::tuple<int, int, int, int>> built;
        for (int i = 0; i < list.GetCount(); ++i) {
            auto *f = dynamic_cast<TQvn5250Field *>(list.GetItems(i));
            ASSERT_NE(f, nullptr);
            built.emplace_back((f->GetRow() - 1) * cols + f->GetCol() - 1, f->GetLen(), f->GetEab(), f->FFldNum);
        }
        for (auto &[s, l, a, n] : expected)
            a = Eab5250(std::uint8_t(a));
        EXPECT_EQ(built, expected) << "seed " << seed;
        list.FreeFields();
    }
}

namespace {

// Everything a reader learns of a 5250 field and a build does not share with the 3270 kind.
std::string Field5250State(TQvnField *f)
{
    auto *g = dynamic_cast<TQvn5250Field *>(f);
    std::string s;
    for (const int n : {f->GetRow(), f->GetCol(), f->GetLen(), int(f->GetAttr().Bits()), int(f->GetEab()),
                        f->GetTabOrder(), f->GetHllApiAttr(), g != nullptr ? int(g->FFFW) : -1,
                        g != nullptr ? int(g->FFCW) : -1, g != nullptr ? g->FFldNum : -2})
        s += std::to_string(n) + ' ';
    for (const QByteArray &t : {f->GetRawData(), f->GetEabs()})
        s += '[' + t.toHex().toStdString() + ']';
    return s;
}

std::vector<std::string> ListState(THostFields &List)
{
    std::vector<std::string> states{std::to_string(List.GetCursorPos())};
    for (int i = 0; i < List.GetCount(); ++i)
        states.push_back(Field5250State(List.GetItems(i)));
    return states;
}

} // namespace

// A build that takes what the last build made of unchanged pieces makes what a fresh build
// makes, over random updates: texts written over fields and their attributes, typing into
// input fields, modified flags, attributes moved, whole new screens, and every other writer of
// the screen (roll, clear unit, clear format table, save and restore, the control character's
// resets, repeat and erase to address, the error line, erasing input, a read that blanks
// nulls); one cache built after every update, one after every third. Lists built with a
// cache and held stay as they were while later builds go on, also when a holder changes its
// own fields.
TEST(Stream5250, HostFieldsBuiltFromTheLastBuildAreThoseOfAFreshBuild)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 g{seed};
        const int rows = seed % 2 ? 24 : 27, cols = seed % 2 ? 80 : 132, size = rows * cols;
        auto sba = [&](int pos) { return Hex("11") + char(pos / cols + 1) + char(pos % cols + 1); };
        static const std::uint8_t bytes[] = {0xC1, 0xC2, 0x40, 0x00, 0x22, 0x20, 0x27, 0x3F, 0xF1};
        const auto text = [&](int at, int n) {
            QByteArray t = sba(at);
            for (int b = 0; b < n; ++b)
                t += char(bytes[g() % (sizeof bytes - (g() % 4 == 0 ? 0 : 5))]); // attributes now and then
            return t;
        };
        const auto screen = [&] {
            QByteArray wtd = Hex(rows == 24 ? "04 40" : "04 20 00") + Hex("04 11 00 08");
            for (int k = 0, n = 1 + int(g() % 12); k < n; ++k) {
                const int at = int(g() % unsigned(size - 1)), len = 1 + int(g() % 150);
                wtd += sba(at) + Hex("1D 40 00 24") + char(len >> 8) + char(len & 0xFF);
            }
            return wtd;
        };
        Stream5250Harness h(rows, cols);
        h.FeedData(screen());
        T5250FieldCache every, third;
        struct Held {
            std::unique_ptr<THostFields> List;
            std::vector<std::string> State;
        };
        std::vector<Held> held;
        std::vector<QByteArray> saved;
        int lastTyped = -1;
        const auto at = [&](int pos) { return QByteArray() + char(pos / cols + 1) + char(pos % cols + 1); };
        for (int step = 0; step < 80; ++step) {
            TQvn5250display &d = h.Screen();
            // Half of the positions inside an input field, when there is one.
            int pos = int(g() % unsigned(size));
            const bool inField = g() % 2 != 0;
            for (int k = 0; k < size && inField && d.FieldAt(pos) == 0; ++k)
                pos = pos + 1 == size ? 0 : pos + 1;
            const int to = std::min(size - 1, pos + int(g() % 120));
            switch (g() % 24) {
            case 0:
            case 1: h.FeedData(screen()); break;
            case 2:
            case 3:
            case 4:
            case 5: h.FeedData(Hex("04 11 00 00") + text(pos, 1 + int(g() % 8))); break;
            case 6:
            case 7:
            case 8: // half of the time typing on into the field typed into before
                lastTyped = g() % 2 && lastTyped >= 0 ? lastTyped : pos;
                d.putField(lastTyped, 1 + int(g() % 10), QByteArray(1 + int(g() % 10), char(0xC1 + g() % 9)));
                break;
            case 9: d.setFieldModified(pos); break;
            case 10: { // up or down by 1..4 rows
                const int top = 1 + int(g() % unsigned(rows)), bottom = top + int(g() % unsigned(rows - top + 1));
                h.FeedData(Hex("04 23") + char((g() % 2 ? 0x80 : 0) | (1 + g() % 4)) + char(top) + char(bottom));
            } break;
            case 11: h.FeedData(Hex(rows == 24 ? "04 40" : "04 20 00")); break;
            case 12: h.FeedData(Hex("04 50")); break;
            case 13:
                h.FeedData(Hex("04 02"));
                if (!h.Sent.empty())
                    saved.push_back(h.Sent.back().mid(10));
                break;
            case 14:
            case 15:
                if (!saved.empty())
                    h.FeedData(saved[g() % saved.size()]);
                break;
            case 16: h.FeedData(Hex("04 11") + char((g() % 8) << 5) + Hex("00")); break;        // resets, nulls
            case 17: h.FeedData(Hex("04 11 00 00") + sba(pos) + "\x02" + at(to) + char(0xC3)); break; // repeat
            case 18: h.FeedData(Hex("04 11 00 00") + sba(pos) + "\x03" + at(to) + Hex("02 FF")); break; // erase
            case 19: h.FeedData(Hex("04 21 22 C5 D9 D9 20")); break;
            case 20:
            case 21: h.Stream().eraseUnprotectedCharacter(pos, to); break;
            default: h.FeedData(Hex("04 72")); break; // read immediate, which blanks the fields' nulls
            }
            const T5250Snapshot snap = d.Snapshot();
            const std::string where = "seed " + std::to_string(seed) + ", step " + std::to_string(step);
            // What a snapshot shares with the one before is what the display holds.
            const int size = int(snap.Data.size());
            ASSERT_EQ(snap.Attr, QByteArray(reinterpret_cast<const char *>(d.attr), size)) << where;
            ASSERT_EQ(snap.Eab, QByteArray(reinterpret_cast<const char *>(d.eab), size)) << where;
            ASSERT_EQ(*snap.Map, std::vector<std::uint16_t>(d.mapp, d.mapp + size)) << where;
            THostFields fresh;
            const bool empty = Build5250Fields(snap, fresh);
            for (T5250FieldCache *cache : {&every, step % 3 == 2 ? &third : nullptr}) {
                if (cache == nullptr)
                    continue;
                auto list = std::make_unique<THostFields>();
                EXPECT_EQ(Build5250Fields(snap, *list, cache), empty) << where;
                EXPECT_EQ(qvn::test::FieldListDifference(*list, fresh), "") << where;
                EXPECT_EQ(ListState(*list), ListState(fresh)) << where;
                if (cache == &third) {
                    // A holder that changes its own fields changes no other list.
                    for (int i = 0; i < list->GetCount(); ++i) {
                        list->GetItems(i)->SetData("typed");
                        list->GetItems(i)->SetEabs("ee");
                    }
                    list->FreeFields();
                } else {
                    held.push_back({std::move(list), {}});
                    held.back().State = ListState(*held.back().List);
                }
            }
            fresh.FreeFields();
        }
        for (std::size_t i = 0; i < held.size(); ++i) {
            EXPECT_EQ(ListState(*held[i].List), held[i].State) << "seed " << seed << ", held list " << i;
            held[i].List->FreeFields();
        }
    }
}

namespace {

// A 5250 session fed records directly, each taking the road of a record from the connection.
class FedSession5250 : public TQvn5250 {
public:
    FedSession5250(int Model)
    {
        SetTerminalType(Model);
        CreateTnStream();
        FConnected = true;
    }
    bool IsConnected() override { return FConnected; }
    void Take(const QByteArray &Record)
    {
        DataAvailable(reinterpret_cast<const std::uint8_t *>(Record.constData()), int(Record.size()));
        ApplyToScreen([this] { return FTnStream->ProcessData(); });
    }

private:
    bool FConnected = false; // set after the model, which a connected session keeps
};

} // namespace

// What a session keeps of the screen before (rows read, the last build's fields) leaves its
// rows and host fields those of a fresh read and build, over random records: text into and over
// fields and over field attributes, attributes (hidden ones too) anywhere, the same or another
// attribute over one, new screens with another format table, rolls, repeat and erase to
// address, the control character's resets; a random part of the rows read after most records,
// the fields after every third (the display's snapshot taken for the fresh build is not the
// session's, so the session's next screen is compared whole).
TEST(Stream5250, SessionRowsAndFieldsAfterUpdatesAreThoseReadAfresh)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 g{seed};
        const bool wide = seed % 2 == 0;
        const int rows = wide ? 27 : 24, cols = wide ? 132 : 80, size = rows * cols;
        FedSession5250 s(wide ? tt3477mFC : tt3179m2);
        TQvn5250display &d = *s.GetQvn5250Stream()->Display5250();
        auto sba = [&](int pos) { return Hex("11") + char(pos / cols + 1) + char(pos % cols + 1); };
        const auto screen = [&] {
            QByteArray wtd = Hex(wide ? "04 20 00" : "04 40") + Hex("04 11 00 08");
            for (int k = 0, n = 1 + int(g() % 12); k < n; ++k) {
                const int at = int(g() % unsigned(size - 1)), len = 1 + int(g() % 150);
                wtd += sba(at) + Hex("1D 40 00 24") + char(len >> 8) + char(len & 0xFF);
                wtd += sba(int(g() % unsigned(size))) + char(0x20 + g() % 0x20);
            }
            return wtd;
        };
        // A field attribute of the screen, or a random position when there is none.
        const auto attributePos = [&] {
            std::vector<int> marks;
            for (int p = 0; p < size; ++p)
                if (d.data[p] == FA_MARK)
                    marks.push_back(p);
            return marks.empty() ? int(g() % unsigned(size)) : marks[g() % marks.size()];
        };
        s.Take(Record5250(3, screen()));
        for (int step = 0; step < 60; ++step) {
            static const std::uint8_t letters[] = {0xC1, 0xC2, 0x81, 0x40, 0x00, 0xF1};
            QByteArray wtd = Hex("04 11 00 08");
            const int from = int(g() % unsigned(size)), to = from + int(g() % unsigned(size - from));
            const auto at = [&](int pos) { return QByteArray() + char(pos / cols + 1) + char(pos % cols + 1); };
            switch (g() % 12) {
            case 0: wtd = screen(); break;
            case 8: {
                const int top = 1 + int(g() % unsigned(rows)), bottom = top + int(g() % unsigned(rows - top + 1));
                wtd = Hex("04 23") + char((g() % 2 ? 0x80 : 0) | (1 + g() % 4)) + char(top) + char(bottom);
            } break;
            case 9: wtd += sba(from) + "\x02" + at(to) + char(0xC3); break;
            case 10: wtd += sba(from) + "\x03" + at(to) + Hex("02 FF"); break;
            case 11: wtd = Hex("04 11") + char((g() % 8) << 5) + Hex("00"); break;
            case 1: wtd += sba(attributePos()) + char(letters[g() % 3]); break;               // over an attribute
            case 2: { // the same attribute again, or another (hidden or shown) in its place
                const int p = attributePos();
                const std::uint8_t now = d.eab[p], other = (now & 0x07) == 0x07 ? 0x20 : 0x27;
                wtd += sba(p) + char(g() % 2 ? now : other);
            } break;
            case 3: wtd += sba(int(g() % unsigned(size))) + char(g() % 2 ? 0x27 : 0x20 + g() % 0x20); break;
            default:
                wtd += sba(int(g() % unsigned(size)));
                for (int k = 0, n = 1 + int(g() % 8); k < n; ++k)
                    wtd += char(letters[g() % sizeof letters]);
            }
            s.Take(Record5250(3, wtd));
            const std::string where = "seed " + std::to_string(seed) + ", step " + std::to_string(step);
            // The row as the display's planes show it, walked from the screen's start: field
            // attributes and what a hidden one governs are blanks.
            const auto fromPlanes = [&](int row) {
                std::uint8_t governing = 0x20;
                QByteArray out;
                for (int p = 0; p < row * cols; ++p) {
                    const std::uint8_t c = d.data[p];
                    if (c == FA_MARK)
                        governing = d.eab[p];
                    if (p >= (row - 1) * cols)
                        out += c == FA_MARK || (governing & 0x07) == 0x07 || c <= 1 ? ' ' : char(c);
                }
                return out;
            };
            // No row after some records, so that the next read follows several.
            const bool readRows = g() % 4 != 0;
            for (int row = 1; readRows && row <= rows; ++row) {
                if (g() % 3 == 0)
                    continue;
                // The cell-by-cell read with Eabs keeps nothing.
                const QByteArray withEabs = s.GetScreenRowEx(row, false, true);
                QByteArray characters;
                for (qsizetype c = 0; c < withEabs.size(); c += 2)
                    characters += withEabs[c];
                ASSERT_EQ(s.GetScreenRowEx(row, false, false), characters) << where << ", row " << row;
                ASSERT_EQ(characters, fromPlanes(row)) << where << ", row " << row;
            }
            // After a Write To Display every field's stored text (what a read reply sends) is the
            // screen's (the new screens may be refused: their fields can overlap).
            if (wtd[1] == 0x11)
                for (int n = 1; n <= d.FieldsEnd(); ++n)
                    if (const TField5250 *f = d.Field(n)) {
                        const int start = d.StartOf(*f);
                        const int len = std::min({int(f->length), size - start, int(f->data.size())});
                        ASSERT_EQ(f->data.left(len), QByteArray(reinterpret_cast<const char *>(d.data) + start, len))
                            << where << ", field " << n;
                    }
            const IQvnFieldsInfoPtr info = s.FieldsInfo();
            const std::vector<std::string> built = ListState(*info->GetHostFields());
            if (step % 3 != 2)
                continue;
            T5250Snapshot snap;
            {
                std::lock_guard<std::recursive_mutex> lock(d.ScreenLock());
                snap = d.Snapshot();
            }
            THostFields fresh;
            Build5250Fields(snap, fresh);
            ASSERT_EQ(built, ListState(fresh)) << where;
            fresh.FreeFields();
        }
    }
}

// A row kept from a read before is read again where the program's hook wrote the planes of a
// later screen and where the screen after that is the display's again, outside what the records
// wrote, and after records nobody read between.
TEST(Stream5250, RowsShowWhatTheHookWroteOnThePlanes)
{
    FedSession5250 s(tt3179m2);
    s.Take(Record5250(3, Hex("04 40 04 11 00 08 11 01 01 C1 C2 C3")));
    ASSERT_EQ(s.GetScreenRow(1).left(3), "ABC");
    s.OnGenHostFields = [](TQvnComApi *, int, int, TScreenBuffer &Fields, TScreenBuffer &, TScreenBuffer &) {
        Fields.Put(1, 'X');
    };
    s.Take(Record5250(3, Hex("04 11 00 08 11 02 01 C4")));
    EXPECT_EQ(s.GetScreenRow(1).left(3), "AXC");
    EXPECT_EQ(s.GetScreenRow(2).left(1), "D");
    // Without the hook the next screen is the display's again, where the record did not write too.
    s.OnGenHostFields = nullptr;
    s.Take(Record5250(3, Hex("04 11 00 08 11 03 01 C5")));
    EXPECT_EQ(s.GetScreenRow(1).left(3), "ABC");
    s.Take(Record5250(3, Hex("04 11 00 08 11 01 03 C6")));
    s.Take(Record5250(3, Hex("04 11 00 08 11 03 01 C7")));
    EXPECT_EQ(s.GetScreenRow(1).left(3), "ABF");
}

// A screen whose field-attribute marks moved where its Eabs did not (a restored image holds
// whatever planes it carried) is not taken for the last build's layout.
TEST(Stream5250, MarksMovedUnderUnchangedEabsAreFoundByTheNextBuild)
{
    Stream5250Harness h(24, 80);
    // A protected field at row 2, an input field at row 3 column 11, text after both.
    h.FeedData(Wtd("11 02 01 20 C1 C2 C3 C4 11 03 0A 1D 40 00 24 00 08 C5 C6 11 05 01 C7 C8 C9"));
    const T5250Snapshot before = h.Screen().Snapshot();
    const int attribute = 80; // row 2, column 1
    ASSERT_EQ(std::uint8_t(before.Data[attribute]), FA_MARK);
    const struct {
        const char *Name;
        int Pos;
        char Byte;
    } cases[] = {
        {"a mark where a character was", 4 * 80 + 1, char(FA_MARK)},
        {"a character where a mark was", attribute, 'X'},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        T5250Snapshot after = before;
        ASSERT_EQ(std::uint8_t(after.Eab[c.Pos]) != 0, c.Pos == attribute);
        after.Data[c.Pos] = c.Byte;
        T5250FieldCache cache;
        THostFields last, cached, fresh;
        Build5250Fields(before, last, &cache);
        Build5250Fields(after, cached, &cache);
        Build5250Fields(after, fresh);
        EXPECT_EQ(ListState(cached), ListState(fresh));
        for (THostFields *l : {&last, &cached, &fresh})
            l->FreeFields();
    }
}

// Rows read on other threads while records arrive (a few rows rewritten by each, the rest
// kept from reads before): every read is a whole row of one record, of a screen of 24 rows.
TEST(Stream5250, RowsReadOnOtherThreadsWhileRecordsArriveAreWholeRows)
{
    FedSession5250 s(tt3179m2);
    std::mt19937 g{7};
    const auto rows = [&](int Count, int Letter) {
        QByteArray wtd = Hex("04 11 00 08");
        for (int k = 0; k < Count; ++k) {
            const int row = int(g() % 24);
            wtd += Hex("11") + char(row + 1) + char(1) + QByteArray(80, char(0xC1 + Letter));
        }
        return Record5250(3, wtd);
    };
    s.Take(rows(60, 0));
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, reads{0};
    const auto reader = [&] {
        while (!done.load()) {
            for (int row = 1; row <= s.GetRows(); ++row) {
                const QByteArray text = s.GetScreenRow(row);
                const bool whole = text.size() == 80 && (text == QByteArray(80, ' ') ||
                                                         (text[0] >= 'A' && text[0] <= 'I' &&
                                                          text == QByteArray(80, text[0])));
                bad += whole && s.GetRows() == 24 ? 0 : 1;
                ++reads;
            }
        }
    };
    std::thread a(reader), b(reader);
    for (int record = 1; record <= 400; ++record)
        s.Take(rows(1 + int(g() % 4), record % 9));
    while (reads.load() < 2 * 24) // both readers had a turn
        std::this_thread::yield();
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
}
