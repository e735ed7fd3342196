#include "session/uQvnComApi.h"

#include "foundation/uQvnExceptions.h"
#include "session/uQvnHotspot.h"
#include "session/uQvnScreenHistory_p.h"
#include "session/uQvnTrace.h"

#include <gtest/gtest.h>

#include <future>

namespace qvn {
namespace {

// A session whose presentation space is its host-field list, built by hand.
class TFakeSession : public TQvnComApi {
public:
    using TQvnComApi::TQvnComApi;
    using TQvnComApi::SendAid;

    bool Connected = true;
    QList<QByteArray> SentAids;

    bool IsConnected() override { return Connected; }
    QByteArray GetScreenRowEx(int Index, bool Attr, bool Eab) override
    {
        return HostFields()->GetScreenRowEx(Index, Attr, Eab);
    }
    bool SendAid(const QByteArray &value) override
    {
        SentAids.append(value);
        return value != "SYSREQ";
    }
};

TQvnField *AddField(THostFields *list, int row, int col, int len, bool input, const QByteArray &text)
{
    auto *f = new TQvnField(list->GetCols(), list->GetRows());
    f->SetRow(row);
    f->SetCol(col);
    f->SetLen(len);
    if (!input)
        f->SetAttr(TQVNFieldAttribute{attProtected, attAlphanumeric, attDisplay, attNonModified});
    f->SetData(text);
    list->Add(f);
    return f;
}

// 4 rows of 20 columns:
//   row 1: "Name:" (protected, col 1), input col 7 len 8 (empty)
//   row 2: "City:" (protected, col 1), input col 7 len 8 "Paris"
//   row 3: "Status ok" (protected, col 1, len 20)
// The cursor starts in the first input field.
void BuildScreen(TFakeSession &s)
{
    s.SetScreenSize(4, 20);
    s.NewScreenId();
    THostFields *hf = s.HostFields();
    hf->SetRows(4);
    hf->SetCols(20);
    AddField(hf, 1, 1, 5, false, "Name:");
    AddField(hf, 1, 7, 8, true, "");
    AddField(hf, 2, 1, 5, false, "City:");
    AddField(hf, 2, 7, 8, true, "Paris");
    AddField(hf, 3, 1, 20, false, "Status ok");
    hf->SetCursorPos(TQvnComApi::RowColToPos(1, 7, 20));
    s.GenHostFields(nullptr);
}

QByteArray Pad(const QByteArray &s, int n) { return s.leftJustified(n, ' '); }

TEST(ComApiConnString, FindAndReplaceTable)
{
    struct Case {
        const char *conn, *key, *found, *replaced; // found == nullptr: key absent
    };
    const Case cases[] = {
        {"myhost;port=23;PORT=992;", "Port", "992", "myhost;port=23;Port=24;"},
        {"PORT=23;xPORT=1;", "PORT", "23", "PORT=24;xPORT=1;"},
        {"h;XPORT=5;", "PORT", nullptr, "h;XPORT=5;PORT=24;"},
        {"h;XPORT=5;port=7;", "PORT", "7", "h;XPORT=5;PORT=24;"},
        {"h;PORT=23", "PORT", "23", "h;PORT=24"},
        {"h;PORT=23;", "port", "23", "h;port=24;"},
        {"h;LU=ab;PORT=;", "PORT", "", "h;LU=ab;PORT=24;"},
        {"h", "PORT", nullptr, "h;PORT=24;"},
        {"h;LU=ab", "PORT", nullptr, "h;LU=ab;PORT=24;"},
        {"h;", "", nullptr, "h;"}, // no key: nothing to find or write
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.conn);
        QByteArray value = "unchanged";
        const bool found = FindConnStringValue(c.conn, c.key, value);
        EXPECT_EQ(found, c.found != nullptr);
        EXPECT_EQ(value, c.found ? QByteArray(c.found) : QByteArray("unchanged"));
        QByteArray result;
        ReplaceConnStringValue(c.conn, c.key, "24", result);
        EXPECT_EQ(result, QByteArray(c.replaced));
    }
}

TEST(ComApiAid, NamesBothWays)
{
    const struct {
        TQvnAidKey key;
        const char *name;
    } table[] = {{akEnter, "ENTER"}, {akClear, "CLEAR"},   {akATTN, "ATTN"},   {akSysReq, "SYSREQ"},
                 {akPF1, "PF1"},     {akPF7, "PF7"},       {akPF24, "PF24"},   {akPA1, "PA1"},
                 {akPA3, "PA3"},     {akPgUp, "PGUP"},     {akPgDown, "PGDOWN"}, {akPrint, "PRINT"},
                 {akHelp, "HELP"}};
    for (const auto &t : table) {
        EXPECT_EQ(TQvnComApi::AidKeyName(t.key), QByteArray(t.name));
        EXPECT_EQ(TQvnComApi::AidKeyFromName(QByteArray(t.name).toLower()), t.key) << t.name;
    }
    for (TQvnAidKey k : {akNoOp, akReset, akPgLeft, akPgRight, akRecordBackSpace, akSelectorPenAttn})
        EXPECT_TRUE(TQvnComApi::AidKeyName(k).isEmpty()) << int(k);
    EXPECT_EQ(TQvnComApi::AidKeyFromName("PF01"), akPF1);
    EXPECT_EQ(TQvnComApi::AidKeyFromName("pa03"), akPA3);
    for (const char *n : {"PF00", "PF010", "PAGE-UP", "PF25", "", " ENTER"})
        EXPECT_EQ(TQvnComApi::AidKeyFromName(n), akNoOp) << n;

    TFakeSession s;
    BuildScreen(s);
    s.SetAidKey(akPF7);
    EXPECT_EQ(s.GetAidKey(), akPF7);
    EXPECT_EQ(s.GetAidString(), "PF7");
    EXPECT_EQ(s.AidStringToAidKey(), akPF7);
    s.SetAidKey(akReset);
    EXPECT_EQ(s.GetAidString(), "");
    EXPECT_EQ(s.AidStringToAidKey(), akNoOp);
}

TEST(ComApiText, ReadsProtectedAndInputFields)
{
    TFakeSession s;
    BuildScreen(s);
    EXPECT_EQ(s.GetScreenRow(1), Pad("Name:", 20));
    EXPECT_EQ(s.GetScreenRow(2), Pad("City: Paris", 20));
    EXPECT_EQ(s.GetText(1, 80), Pad("Name:", 20) + Pad("City: Paris", 20) + Pad("Status ok", 20) + Pad("", 20));
    EXPECT_EQ(s.GetText(0, 999), s.GetText(1, 80)); // clamped to the screen
    EXPECT_EQ(s.GetText(27, 31), "Paris");           // across the row start
    EXPECT_EQ(s.GetText(19, 22), "  Ci");            // across a row end
    EXPECT_EQ(s.GetText(2, 7, 5, false, false), "Paris");
    EXPECT_EQ(s.GetText(3, 0, 0, false, false), Pad("Status ok", 20)); // whole row
    EXPECT_EQ(s.GetText(3, 8, 0, false, false), Pad("ok", 13));        // to the row end
    EXPECT_EQ(s.GetText(0, 5, 5, false, false).size(), 80);            // whole screen
    // With extended attributes every position takes two characters.
    EXPECT_EQ(s.GetText(27, 28, false, true), "P a ");
    EXPECT_TRUE(s.GetText(50, 10).isEmpty());
    TFakeSession empty;
    EXPECT_TRUE(empty.GetText(1, 10).isEmpty());
    // Rows outside the screen are refused by the presentation, never read.
    EXPECT_THROW(s.GetScreenRow(5), Exception);
}

TEST(ComApiText, SetTextWritesOnlyInputFields)
{
    TFakeSession s;
    BuildScreen(s);
    s.SetText(2, 9, "XY"); // two columns into the "Paris" field
    EXPECT_EQ(s.GetText(2, 7, 8, false, false), "  XY    ");
    s.SetText(1, 2, "Hello"); // protected label: unchanged
    EXPECT_EQ(s.GetText(1, 1, 5, false, false), "Name:");
    s.SetText(TQvnComApi::RowColToPos(1, 7, 20), "Ann"); // position form
    EXPECT_EQ(s.GetText(1, 7, 8, false, false), Pad("Ann", 8));
    s.SetText(1, 7, "0123456789"); // cut to the field
    EXPECT_EQ(s.GetText(1, 7, 8, false, false), "01234567");
    s.SetText(9, 1, "nowhere"); // no field there: nothing happens
    EXPECT_EQ(s.GetText(3, 1, 9, false, false), "Status ok");
}

TEST(ComApiKeys, TypesIntoFieldsAndStopsAtAid)
{
    TFakeSession s;
    BuildScreen(s);
    s.SendKeys("abc{TAB}def{ENTER}ghi");
    EXPECT_EQ(s.EditFields()->GetItems(0)->GetData(), "abc");
    EXPECT_EQ(s.EditFields()->GetItems(1)->GetData(), "defis"); // the rest of "Paris" stays
    EXPECT_EQ(s.GetAidKey(), akEnter);
    EXPECT_EQ(s.GetAidString(), "ENTER");
    // The cursor follows the typing: just after "def".
    EXPECT_EQ(s.HostFields()->GetCursorPos(), TQvnComApi::RowColToPos(2, 10, 20));
}

TEST(ComApiKeys, OverflowWrapsAndMnemonicsAreLeftToProtocols)
{
    TFakeSession s;
    BuildScreen(s);
    s.SendKeys("@E"); // mnemonic string: not the base's business
    EXPECT_EQ(s.EditFields()->GetItems(0)->GetData(), "");
    s.SendKeys("a@@b");
    EXPECT_EQ(s.EditFields()->GetItems(0)->GetData(), "a@b");

    s.SendKeys("{TAB}");
    s.SendKeys("{tab-}"); // back to the first field, any case
    s.SendKeys("0123456789ABCDEFGHIJ"); // 8 + 8 characters, then back in the first field
    EXPECT_EQ(s.EditFields()->GetItems(0)->GetData(), "GHIJ4567");
    EXPECT_EQ(s.EditFields()->GetItems(1)->GetData(), "89ABCDEF");
    EXPECT_EQ(s.GetAidKey(), akNoOp);

    s.SendKeys("{ERASEFIELD}");
    EXPECT_EQ(s.EditFields()->GetItems(0)->GetData(), "");
    s.SendKeys("{UNKNOWN}{BACKSPACE}");
    EXPECT_EQ(s.GetAidKey(), akNoOp);
}

TEST(ComApiKeys, NoCurrentFieldIsAnError)
{
    TFakeSession s;
    BuildScreen(s);
    s.HostFields()->SetCursorPos(TQvnComApi::RowColToPos(3, 2, 20)); // on protected text
    EXPECT_THROW(s.SendKeys("x"), EParameterError);
    EXPECT_THROW(s.SendKeys("{TAB}"), EParameterError);
    s.SendKeys("{PF3}x"); // the key comes first, the text is dropped
    EXPECT_EQ(s.GetAidKey(), akPF3);
}

TEST(ComApiHistory, KeepsNewestScreensAndReplacesEmptyOnes)
{
    TFakeSession s;
    s.SetMaxHistoryCount(3);
    for (int i = 0; i < 4; ++i)
        s.NewScreenId();
    ASSERT_EQ(s.HistoryCount(), 3);
    EXPECT_EQ(s.History(0)->GetScreenId(), 4);
    EXPECT_EQ(s.History(2)->GetScreenId(), 2);
    EXPECT_EQ(s.History(3), nullptr);

    s.SetEmptyScreen(true);
    s.NewScreenId(); // the empty newest screen (id 4) is replaced
    EXPECT_EQ(s.HistoryCount(), 3);
    EXPECT_EQ(s.History(1)->GetScreenId(), 3);

    // A screen the user typed into is kept even when empty.
    AddField(s.HostFields(), 1, 1, 4, true, "")->SetTemplate(0x80);
    s.GenHostFields(nullptr);
    EXPECT_TRUE(s.IsScreenModified());
    s.NewScreenId();
    EXPECT_EQ(s.History(1)->GetScreenId(), 5);
}

// Replacing an empty newest screen asks whether the user typed into it; lists nobody
// read cannot hold typing, so their pending build must not run for the question.
TEST(ComApiHistory, ReplacingAnEmptyScreenBuildsNoListNobodyRead)
{
    struct Case {
        const char *Name;
        bool Read;     // somebody read the newest entry's lists before the next screen
        bool Typed;    // ... and typed into its input field
        bool Again;    // ... and its views were to be made again afterwards
        int Builds;    // times its pending build ran
        int Kept;      // entries after the next screen
    };
    const Case cases[] = {
        {"unread", false, false, false, 0, 1},
        {"read", true, false, false, 1, 1},
        {"typed", true, true, false, 1, 2},
        {"typed, views pending", true, true, true, 1, 2},
    };
    for (const Case &c : cases) {
        ScreenHistory h;
        h.NewScreen(false, 5);
        int builds = 0;
        h.Shown()->AddPendingStep([&builds](TQVNFields *Host, TQVNFields *Edit) {
            ++builds;
            auto *f = new TQvnField(80, 24);
            f->SetRow(1);
            f->SetCol(1);
            f->SetLen(4);
            Host->Add(f);
            Edit->Add(f);
        });
        if (c.Read && c.Typed)
            h.Shown()->GetEditFields()->GetItems(0)->SetTemplate(0x80); // typed into
        else if (c.Read)
            h.Shown()->GetHostFields();
        if (c.Again)
            h.Shown()->AddPendingStep([](TQVNFields *, TQVNFields *) {});
        h.NewScreen(true, 5);
        EXPECT_EQ(builds, c.Builds) << c.Name;
        EXPECT_EQ(h.Count(), c.Kept) << c.Name;
    }
}

TEST(ComApiHistory, IndexEventIsRaisedOutsideTheLock)
{
    TFakeSession s;
    for (int i = 0; i < 3; ++i)
        s.NewScreenId();
    int raised = 0;
    bool otherThreadGotLock = false;
    int seenIndex = -1;
    TComponent subscriber;
    s.RegisterNotification(&subscriber, ceScreenChanged, 1, [&](QObject *) {
        ++raised;
        // Another thread needs the history lock; it would wait if the event were
        // raised under it.
        auto other = std::async(std::launch::async, [&s] { return s.HistoryCount(); });
        otherThreadGotLock = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        seenIndex = s.GetHistoryIndex();
    });
    s.SetHistoryIndex(2);
    EXPECT_EQ(raised, 1);
    EXPECT_TRUE(otherThreadGotLock);
    EXPECT_EQ(seenIndex, 2);
    EXPECT_EQ(s.HostFields(), s.History(2));
    s.SetHistoryIndex(3); // ignored
    s.SetHistoryIndex(-1);
    EXPECT_EQ(raised, 1);
    EXPECT_THROW(s.SetAidKey(akEnter), EQvnException); // no input while an older screen shows
    s.SetHistoryIndex(0);
    EXPECT_NO_THROW(s.SetAidKey(akEnter));
}

TEST(ComApiHosts, ListOperationsKeepTheIndexInside)
{
    TFakeSession s;
    EXPECT_EQ(s.HostCount(), 1);
    EXPECT_EQ(s.GetPort(), 23);
    s.DeleteHost(0); // the only entry stays
    EXPECT_EQ(s.HostCount(), 1);
    s.SetHost("A");
    s.AddHost("B", "LUB", 992);
    s.AddHost("C", "LUC", 24);
    s.PrevHost();
    EXPECT_EQ(s.GetHost(), "C");
    s.NextHost();
    EXPECT_EQ(s.GetHost(), "A");
    s.SetHostIndex(2);
    s.DeleteHost(0);
    ASSERT_EQ(s.HostCount(), 2);
    EXPECT_EQ(s.GetHosts(0).Address, "B");
    EXPECT_EQ(s.GetHosts(1).Address, "C");
    EXPECT_EQ(s.GetHost(), "B"); // the index went back inside the list
    s.DeleteHost(7);             // past the end: the last entry goes
    EXPECT_EQ(s.HostCount(), 1);
    EXPECT_EQ(s.GetHosts(5).Address, "");
}

TEST(ComApiProperties, ValuesAndRanges)
{
    TFakeSession s;
    s.SetConnType("3270");
    EXPECT_EQ(s.GetConnType(), "TN3270");
    s.SetConnType("VT");
    EXPECT_EQ(s.GetConnType(), "VT");
    s.SetCodePage("37");
    EXPECT_EQ(s.GetCodePage(), "CP037");
    EXPECT_EQ(s.GetKbdCodePage(), "CP037");
    EXPECT_EQ(s.GetDisplayCodePage(), "CP037");
    s.SetCodePage("United States [CP037/2]");
    EXPECT_EQ(s.GetCodePage(), "United States [CP037/2]");
    s.SetCodePage("1140");
    EXPECT_EQ(s.GetCodePage(), "CP1140");

    EXPECT_THROW(s.SetFtBufSize(1023), EParameterError);
    EXPECT_THROW(s.SetFtBufSize(16385), EParameterError);
    s.SetFtBufSize(16384);
    EXPECT_EQ(s.GetFtBufSize(), 16384);

    int r = 0, c = 0;
    TQvnComApi::PosToRowCol(81, 0, r, c);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(c, 1);
    TQvnComApi::PosToRowCol(160, 80, r, c);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(c, 80);
    EXPECT_EQ(TQvnComApi::RowColToPos(2, 1, 0), 81);

    // The planes hold 66 x 132 positions; bigger sizes are refused.
    EXPECT_NO_THROW(s.SetScreenSize(66, 132));
    EXPECT_THROW(s.SetScreenSize(67, 132), EParameterError);
    EXPECT_THROW(s.SetScreenSize(-1, 80), EParameterError);
    EXPECT_EQ(s.GetRows(), 66);
    EXPECT_FALSE(s.ScreenBuffer.Put(TScreenBuffer::MaxSize, 'x'));
    EXPECT_EQ(s.ScreenBuffer.At(-1), 0);

    EXPECT_EQ(s.SubKey(), "FakeSession");
    EXPECT_EQ(s.GetSessionId().size(), 38);
    s.NewID();
    EXPECT_EQ(s.GetID().size(), 36);
    EXPECT_FALSE(s.SendSysReq("")); // the send's own result
    EXPECT_EQ(s.SentAids.last(), "SYSREQ");
    EXPECT_THROW(s.WriteProfile("x"), EQvnException); // no store attached
}

TEST(ComApiFields, InputFieldsChainAcrossRowsAndScreenEnd)
{
    // 2 x 10 screen: an input field at 1..3, one running from row 1 col 8 into
    // row 2 (two pieces), and one at the last three positions that wraps to position 1.
    THostFields host;
    host.SetRows(2);
    host.SetCols(10);
    TQVNFields edit(&host, &host, true);
    AddField(&host, 1, 1, 3, true, "abc");
    AddField(&host, 1, 5, 2, false, "L:");
    AddField(&host, 1, 8, 3, true, "xyz");
    AddField(&host, 2, 1, 4, true, "tail");
    AddField(&host, 2, 6, 1, false, ":");
    AddField(&host, 2, 8, 3, true, "end");
    TQvnComApi::GenEditFieldsFromHostFields(&host, &edit, false, 0);
    ASSERT_EQ(edit.GetCount(), 4);
    EXPECT_EQ(edit.GetItems(1)->GetSameFieldNext(), 2);
    EXPECT_EQ(edit.GetItems(2)->GetSameFieldPrior(), 1);
    // The last field continues in the first: they share a group, groups renumbered from 0.
    EXPECT_EQ(edit.GetItems(3)->GetSameFieldNext(), 0);
    EXPECT_EQ(edit.GetItems(0)->GetSameFieldPrior(), 3);
    EXPECT_EQ(edit.GetItems(0)->GetSameFieldGroup(), edit.GetItems(3)->GetSameFieldGroup());
    EXPECT_EQ(edit.GetItems(1)->GetSameFieldGroup(), 0);
    EXPECT_EQ(edit.GetItems(2)->GetSameFieldGroup(), 0);
    EXPECT_EQ(edit.GetItems(3)->GetSameFieldGroup(), 1);

    // Building again lists each input field once.
    TQvnComApi::GenEditFieldsFromHostFields(&host, &edit, false, 1);
    EXPECT_EQ(edit.GetCount(), 4);

    // Logical fields join the pieces that follow one another.
    TQVNFields logical(&host, nullptr, false);
    TQVNFields logicalEdit(&host, &logical, true);
    TQvnComApi::GenFieldsFromHostFields(&host, &logical, &logicalEdit);
    ASSERT_EQ(logical.GetCount(), 5); // abc, L:, xyz + tail, :, end
    EXPECT_EQ(logical.GetItems(2)->GetLen(), 7);
    EXPECT_EQ(logical.GetItems(2)->GetData(), "xyztail");
    EXPECT_EQ(logicalEdit.GetCount(), 3);
    logical.FreeFields();
    host.FreeFields();
}

TEST(ComApiFields, HostFieldsFromLogicalFieldsSplitAtRowEnd)
{
    THostFields logical;
    logical.SetRows(2);
    logical.SetCols(10);
    AddField(&logical, 2, 6, 8, true, "ABCDEFGH"); // runs 3 past the last column
    THostFields host;
    TQVNFields edit(&host, &host, true);
    TQvnComApi::GenHostFieldsFromFields(&logical, &host, &edit);
    ASSERT_EQ(host.GetCount(), 2);
    EXPECT_EQ(host.GetItems(0)->GetLen(), 5);
    EXPECT_EQ(host.GetItems(0)->GetData(), "ABCDE");
    EXPECT_EQ(host.GetItems(1)->GetRow(), 1); // after the last row comes row 1
    EXPECT_EQ(host.GetItems(1)->GetCol(), 1);
    EXPECT_EQ(host.GetItems(1)->GetData(), "FGH");
    EXPECT_EQ(edit.GetCount(), 2);
    logical.FreeFields();
}

TEST(ComApiFields, LabelLookUp)
{
    TFakeSession s;
    BuildScreen(s);
    EXPECT_EQ(s.FindEditField("City"), s.EditFields()->GetItems(1));
    EXPECT_EQ(s.FindEditField("ci ty"), s.EditFields()->GetItems(1));
    EXPECT_EQ(s.FindEditField("Name"), s.EditFields()->GetItems(0)); // same row, right after
    EXPECT_EQ(s.FindEditField("Nothing"), nullptr);
    EXPECT_EQ(s.FindEditField(""), nullptr);
}

TEST(ComApiComponents, RemovedCompanionsAreForgotten)
{
    TFakeSession s;
    BuildScreen(s);
    auto *hotspots = new TQvnHotspots;
    auto *trace = new TQvnTrace;
    s.SetQvnHotSpots(hotspots);
    s.SetQvnTrace(trace);
    auto *subscriber = new TComponent;
    const int own = s.CallbackCount(ceScreenChanged, 0); // the session's own companions
    s.RegisterNotification(subscriber, ceScreenChanged, 1, [](QObject *) {});
    s.RegisterNotification(trace, ceScreenChanged, 1, [](QObject *) {});
    EXPECT_EQ(s.CallbackCount(ceScreenChanged, 0), own + 2);
    s.UnRegisterNotificator(trace); // the trace stays attached and linked
    delete subscriber;
    EXPECT_EQ(s.CallbackCount(ceScreenChanged, 0), own);
    delete hotspots;
    delete trace;
    EXPECT_EQ(s.GetQvnHotSpots(), nullptr);
    EXPECT_EQ(s.GetQvnTrace(), nullptr);
    s.GenHostFields(nullptr); // would run a freed hotspot set otherwise
    s.Refresh(false);
}

} // namespace
} // namespace qvn
