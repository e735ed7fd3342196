// The emulator control: typing under the 3270 and 5250 field rules, the local
// editing functions, type-ahead across a lock, key strings, and real sessions
// (the demo host, a scripted TN5250 host) driven through the keyboard's entry points.

#include "EmulatorHotspot.h"
#include "EmulatorTestSupport.h"

#include "examples/DemoHost.h"
#include "foundation/uQvnTables.h"
#include "protocols/uQvn3270e.h"
#include "protocols/uQvn5250.h"
#include "runtime/Exception.h"
#include "runtime/Keyboard.h"
#include "screen/uQvnAidHook.h"
#include "screen/uQvnStatusBar.h"
#include "support/Stream5250Harness.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qvn;
using namespace qvn::test;

namespace {

const TQVNFieldAttribute AutoSkip{attProtected, attNumeric, attNormal, attDisplay, attNonModified};

// 3270: label, input (cells 7..11), auto-skip, input on row 2 (81..86), label, input on row 3 (161..164), label.
void Show3270(StandInSession &S, int Cursor = 8)
{
    S.Show({{1, 2, 5, "Name:", Prot},
            {1, 8, 5, "", Input},
            {1, 14, 4, "Tail", AutoSkip},
            {2, 2, 6, "abcdef", Input},
            {2, 9, 10, "Rest", Prot},
            {3, 2, 4, "", Input},
            {3, 7, 5, "End", Prot}},
           Cursor);
}

// 5250: numeric-only (7..11), signed numeric (14..17), alphabetic-only (81..86),
// mandatory fill (89..92), mandatory entry (161..163), dup-enabled (166..169),
// numeric-only right-adjusted with zeros (241..246); the host's cursor at 241.
void Show5250(StandInSession &S)
{
    S.Show({{1, 2, 4, "Qty:", Prot},
            {1, 8, 5, "", In5250({attNumericOnly})},
            {1, 15, 4, "", In5250({attSignedNumeric})},
            {2, 2, 6, "", In5250({attAlphabeticOnly})},
            {2, 10, 4, "", In5250({attMandatoryFill})},
            {3, 2, 3, "", In5250({attMandatory})},
            {3, 7, 4, "", In5250({attDupEnable})},
            {4, 2, 6, "", In5250({attNumericOnly, attRightZero})}},
           242);
}

struct EditCase {
    const char *What;
    int Cursor;          // before the steps
    const char *Steps;   // text typed; "{Name}" runs a local function
    int Row;             // 1-based row to compare
    const char *Text;    // its first 20 cells ('.' null, '|' attribute)
    int ExpectCursor;    // -1: not checked
    int Code;            // operator error expected (-1 none)
};

// Runs Steps: characters through the keyboard's character entry, {Name} as local
// functions, {@n} puts the cursor on cell n.
void Play(BoundEmulator &B, const QByteArray &Steps)
{
    for (qsizetype i = 0; i < Steps.size(); ++i) {
        if (Steps[i] == '{') {
            const qsizetype end = Steps.indexOf('}', i);
            const QByteArray name = Steps.mid(i + 1, end - i - 1);
            if (name.startsWith('@'))
                B.Emu.SetCursorPos(name.mid(1).toInt());
            else
                B.Emu.LocalKeyPressed(name);
            i = end;
        } else {
            B.Emu.ProcessChar(Steps[i]);
        }
    }
}

void RunCases(const QByteArray &Type, const std::vector<EditCase> &Cases)
{
    for (const EditCase &c : Cases) {
        SCOPED_TRACE(c.What);
        BoundEmulator b(Type);
        if (Type == "TN3270")
            Show3270(b.Session);
        else
            Show5250(b.Session);
        b.Emu.SetCursorPos(c.Cursor);
        QString error;
        b.Emu.OnInputInhibitChange = [&](QObject *) { error = b.Emu.GetInputInhibitMsg(); };
        Play(b, c.Steps);
        EXPECT_EQ(b.Row(c.Row).left(20), QByteArray(c.Text));
        if (c.ExpectCursor >= 0) {
            EXPECT_EQ(b.Emu.GetCursorPos(), c.ExpectCursor);
        }
        EXPECT_EQ(b.Emu.GetInputInhibit(), c.Code >= 0) << b.Emu.GetLockStr().constData();
        if (c.Code >= 0 && Type == "TN5250") {
            EXPECT_EQ(b.Emu.GetLockStr(), "X ||");
            // The session's error line gets the code's text.
            EXPECT_EQ(b.Session.ErrorLine, TQvnCustomEmulator::ErrorText(c.Code).toLatin1());
        }
    }
}

// Sends Keys on a fresh 3270 screen, expects Row1 as the first row, then runs Check.
void OnFreshScreen(const char *Keys, const char *Row1, const std::function<void(BoundEmulator &)> &Check)
{
    SCOPED_TRACE(Keys);
    BoundEmulator b("TN3270");
    Show3270(b.Session);
    b.Emu.SendKeys(Keys);
    EXPECT_EQ(b.Row(1).left(13), QByteArray(Row1));
    Check(b);
}

// Shows Emu bound to Session, then connects the session.
void ConnectShown(TQvnEmulator &Emu, TQvnComApi &Session)
{
    Emu.resize(800, 400);
    Emu.show();
    Emu.SetQvnCom(&Session);
    Session.Connect();
}

} // namespace

TEST(EmulatorTyping, FieldRules3270)
{
    RunCases("TN3270", {
        {"typed text goes into the field", 7, "ab", 1, "|Name:|ab...|Tail...", 9, -1},
        {"a protected cell refuses", 2, "Q", 1, "|Name:|.....|Tail...", 2, 5},
        {"an attribute cell refuses", 6, "Q", 1, "|Name:|.....|Tail...", 6, 5},
        {"a full field skips the protected numeric field", 7, "abcde", 1, "|Name:|abcde|Tail...", 81, -1},
        {"Reset ends the error", 2, "Q{Reset}", 1, "|Name:|.....|Tail...", 2, -1},
        {"insert moves the rest right", 7, "abc{Left}{Left}{Left}{Insert}X", 1, "|Name:|Xabc.|Tail...", 8, -1},
        {"insert without room", 7, "abcde{@7}{Insert}X", 1, "|Name:|abcde|Tail...", 7, 12},
    });
}

TEST(EmulatorTyping, FieldRules5250)
{
    RunCases("TN5250", {
        {"numeric-only takes digits and signs", 7, "1-,.", 1, "|Qty:.|1-,...|......", 11, -1},
        {"numeric-only refuses a letter", 7, "1a", 1, "|Qty:.|1.....|......", 8, 9},
        {"signed numeric refuses its sign position", 17, "5", 1, "|Qty:.|......|......", 17, 11},
        {"signed numeric refuses a sign elsewhere", 14, "-", 1, "|Qty:.|......|......", 14, 10},
        {"alphabetic-only takes an apostrophe", 81, "O'k", 2, "|O'k....|...........", 84, -1},
        {"alphabetic-only refuses a digit", 81, "7", 2, "|.......|...........", 81, 8},
        {"mandatory fill left half full", 89, "12{NextField}", 2, "|.......|12  .......", 91, 14},
        {"mandatory fill filled", 89, "1234", 2, "|.......|1234.......", 161, -1},
    });
}

TEST(EmulatorTyping, EnterChecksMandatoryFields)
{
    BoundEmulator b("TN5250");
    Show5250(b.Session);
    b.Emu.SetCursorPos(7);
    b.Type("12");
    EXPECT_FALSE(b.Emu.AidKeyPressed("ENTER"));
    EXPECT_TRUE(b.Session.Aids.isEmpty());
    EXPECT_EQ(b.Emu.GetCursorPos(), 161); // the mandatory-entry field's first cell
    EXPECT_EQ(b.Session.ErrorLine, TQvnCustomEmulator::ErrorText(21).toLatin1());
    // HOME and END are no attention keys.
    b.Emu.LocalKeyPressed("Reset");
    EXPECT_FALSE(b.Emu.AidKeyPressed("HOME"));
    EXPECT_FALSE(b.Emu.AidKeyPressed("END"));
    // Filled in, Enter goes out with the typed data written into the session's fields.
    b.Emu.SetCursorPos(161);
    b.Type("abc");
    b.Emu.SetCursorPos(89);
    b.Type("1234");
    EXPECT_TRUE(b.Emu.AidKeyPressed("ENTER"));
    EXPECT_EQ(b.Session.Aids, QList<QByteArray>{"ENTER"});
    TQvnField *numeric = b.Session.EditFields()->GetItems(0);
    EXPECT_EQ(numeric->GetData(), "12");
    EXPECT_TRUE(numeric->GetModified());
}

TEST(EmulatorLocal, Functions3270)
{
    RunCases("TN3270", {
        {"EraseEof from the cursor", 7, "abcde{@8}{EraseEof}", 1, "|Name:|a....|Tail...", 8, -1},
        {"EraseEof on a cell just typed", 7, "abc{Left}{EraseEof}", 1, "|Name:|ab...|Tail...", 9, -1},
        {"EraseInput clears the field", 7, "abc{Left}{EraseInput}", 1, "|Name:|.....|Tail...", 7, -1},
        {"Delete pulls the rest left", 7, "abc{Left}{Left}{Left}{Delete}", 1, "|Name:|bc...|Tail...", 7, -1},
        {"BackSpace", 7, "abc{Left}{Left}{BackSpace}", 1, "|Name:|ac...|Tail...", 7, -1},
        {"End stops on the first empty cell", 7, "ab{Left}{Left}{End}", 1, "|Name:|ab...|Tail...", 9, -1},
        {"NextField", 7, "{NextField}", 1, "|Name:|.....|Tail...", 81, -1},
        {"NextField wraps", 161, "{NextField}", 1, "|Name:|.....|Tail...", 7, -1},
        {"PriorField inside a field", 83, "{PriorField}", 1, "|Name:|.....|Tail...", 81, -1},
        {"PriorField at a field's start", 81, "{PriorField}", 1, "|Name:|.....|Tail...", 7, -1},
        {"NextLine", 8, "{NextLine}", 1, "|Name:|.....|Tail...", 81, -1},
        {"Up wraps to the last row", 81, "{Up}{Up}", 1, "|Name:|.....|Tail...", 1841, -1},
        {"Down", 7, "{Down}", 1, "|Name:|.....|Tail...", 87, -1},
        {"Left wraps within the row", 80, "{Left}", 1, "|Name:|.....|Tail...", 159, -1},
        {"Right wraps within the row", 79, "{Right}", 1, "|Name:|.....|Tail...", 0, -1},
        {"Home goes to the first input field", 165, "{Home}", 1, "|Name:|.....|Tail...", 7, -1},
        {"ScreenEnd", 7, "{ScreenEnd}", 1, "|Name:|.....|Tail...", 1919, -1},
        {"ScreenBegin", 7, "{ScreenBegin}", 1, "|Name:|.....|Tail...", 0, -1},
        {"the empty name goes to the field's end", 8, "{}", 1, "|Name:|.....|Tail...", 11, -1},
        {"an unknown name is typed", 7, "{xy}", 1, "|Name:|xy...|Tail...", 9, -1},
        {"hexadecimal entry types the host character", 7, "{HEXA}C1", 1, "|Name:|A....|Tail...", 8, -1},
        {"FieldMark", 7, "{FieldMark}", 1, "|Name:|\x1e....|Tail...", 8, -1},
        {"EraseEof in a protected field erases nothing", 2, "{EraseEof}", 1, "|Name:|.....|Tail...", 2, -1},
    });
}

TEST(EmulatorLocal, Functions5250)
{
    RunCases("TN5250", {
        {"FieldPlus right-adjusts with zeros", 241, "125{FieldPlus}", 4, "|000125.............", 7, -1},
        {"FieldMinus turns the last digit into a letter", 241, "125{FieldMinus}", 4, "|00012N.............",
         7, -1},
        {"FieldMinus in a signed field writes the sign", 14, "12{FieldMinus}", 1, "|Qty:.|......| 12-..", 81, -1},
        {"FieldMinus elsewhere is refused", 81, "ab{FieldMinus}", 2, "|ab.....|...........", 83, 16},
        {"FieldExit erases the rest", 81, "abc{Left}{Left}{FieldExit}", 2, "|a......|...........", 89, -1},
        {"FieldExit in a mandatory field is refused", 161, "a{FieldExit}", 3, "|a...|..............", 162, 18},
        {"Dup fills the field", 166, "{Dup}", 3, "|....|\x1c\x1c\x1c\x1c..........", 166, -1},
        {"Dup without dup-enable is refused", 81, "{Dup}", 2, "|.......|...........", 81, 19},
        {"Home goes to the host's cursor", 7, "{Home}", 1, "|Qty:.|......|......", 241, -1},
    });
}

TEST(EmulatorLocal, HomeTwiceSendsRecordBackspace)
{
    BoundEmulator b("TN5250");
    Show5250(b.Session);
    EXPECT_EQ(b.Emu.GetCursorPos(), 241);
    b.Emu.LocalKeyPressed("Home");
    EXPECT_EQ(b.Session.Aids, QList<QByteArray>{"RECBACKSPACE"});
}

TEST(EmulatorLocal, BadHexadecimalDigitsThrowAndDisarm)
{
    BoundEmulator b("TN3270");
    Show3270(b.Session);
    b.Emu.LocalKeyPressed("HEXA");
    char three = '3';
    EXPECT_THROW(b.Emu.DoKeyPressLocal(three), Exception);
    b.Emu.LocalKeyPressed("HEXA");
    b.Emu.ProcessChar('C');
    char bad = 'G';
    EXPECT_THROW(b.Emu.DoKeyPressLocal(bad), Exception);
    // Disarmed: the next character is typed as it is.
    b.Type("z");
    EXPECT_EQ(b.Row(1).left(9), "|Name:|z.");
}

TEST(EmulatorTypeAhead, KeysWaitForTheUnlock)
{
    BoundEmulator b("TN3270");
    Show3270(b.Session, 8);
    b.Session.Lock(true);
    // Twenty keystrokes are kept; the 21st is processed at once (and, locked, types nothing).
    for (char c : QByteArray("abcdefghijklmnopqrst"))
        EXPECT_FALSE(b.Emu.ProcessChar(c));
    EXPECT_TRUE(b.Emu.ProcessChar('u'));
    EXPECT_EQ(b.Emu.KeyBuffer().Count, 20);
    EXPECT_EQ(b.Row(1).left(13), "|Name:|.....|");
    b.Session.Lock(false);
    EXPECT_EQ(b.Row(1).left(13), "|Name:|abcde|");
    EXPECT_EQ(b.Row(2).left(8), "|fghijk|");
    EXPECT_EQ(b.Emu.KeyBuffer().Count, 0);
}

TEST(EmulatorTypeAhead, BufferedAidStopsTheReplay)
{
    BoundEmulator b("TN3270");
    Show3270(b.Session, 8);
    b.Session.Lock(true);
    b.Type("ab");
    EXPECT_FALSE(b.Emu.AidKeyPressed("ENTER"));
    b.Emu.LocalKeyPressed("NextField");
    b.Type("cd");
    EXPECT_TRUE(b.Session.Aids.isEmpty());
    b.Session.Lock(false);
    EXPECT_EQ(b.Session.Aids, QList<QByteArray>{"ENTER"});
    EXPECT_EQ(b.Row(1).left(13), "|Name:|ab...|");
    EXPECT_EQ(b.Emu.KeyBuffer().Next, 3);
    // The host's next screen takes the rest.
    Show3270(b.Session, 82);
    EXPECT_EQ(b.Row(3).left(6), "|cd..|");
    EXPECT_EQ(b.Emu.KeyBuffer().Count, 0);
}

TEST(EmulatorKeyStrings, EveryMnemonic)
{
    const QByteArray plain = "123456789abcdefghijklmnoxyzECHPuv";
    std::vector<TQvnAidKey> keys;
    for (int i = 0; i < 24; ++i)
        keys.push_back(TQvnAidKey(akPF1 + i));
    for (TQvnAidKey k : {akPA1, akPA2, akPA3, akEnter, akClear, akHelp, akPrint, akPgUp, akPgDown})
        keys.push_back(k);
    for (int i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(plain[i]);
        BoundEmulator b("TN3270");
        Show3270(b.Session);
        b.Emu.SendKeys(QByteArray("x@") + plain[i] + "yz");
        EXPECT_EQ(b.Session.Keys, std::vector<TQvnAidKey>{keys[std::size_t(i)]});
        // Text before the key is written into the session's field; what follows is dropped.
        EXPECT_EQ(b.Session.EditFields()->GetItems(0)->GetData(), "x");
        EXPECT_EQ(b.Row(1).left(13), "|Name:|x....|");
    }
    struct Row {
        const char *Keys;
        const char *Row1;
        int Cursor;
        std::vector<TQvnAidKey> Aids;
    } rows[] = {
        {"ab@<", "|Name:|ab...|", 8, {}},
        {"ab@Tc", "|Name:|ab...|", 82, {}},
        {"@T@Bq", "|Name:|q....|", 8, {}},
        {"abc@<@<@F", "|Name:|.....|", 7, {}},
        {"@A@Hz", "|Name:|.....|", 7, {akSysReq}},
        {"@A@Q", "|Name:|.....|", 7, {akATTN}},
        {"abc@<@<@A@F", "|Name:|a....|", 8, {}},
        {"ab@A@E", "|Name:|ab...|", 81, {}},
        {"@@q", "|Name:|q....|", 8, {}},
        {"@A+@E", "|Name:|+....|", 81, {}}, // the alternate table stays armed
        {"Q@R", "|Name:|Q....|", 8, {}},
    };
    for (const Row &r : rows)
        OnFreshScreen(r.Keys, r.Row1, [&r](BoundEmulator &b) {
            EXPECT_EQ(b.Emu.GetCursorPos(), r.Cursor);
            EXPECT_EQ(b.Session.Keys, r.Aids);
        });
    // Field Plus and Field Minus of the alternate table, and Reset ending an error.
    BoundEmulator b("TN5250");
    Show5250(b.Session);
    b.Emu.SetCursorPos(241);
    b.Emu.SendKeys("12@A@+");
    EXPECT_EQ(b.Row(4).left(7), "|000012");
    b.Emu.SetCursorPos(241);
    b.Emu.SendKeys("7@A@-");
    EXPECT_EQ(b.Row(4).left(7), "|00000P");
    b.Emu.SetCursorPos(81);
    b.Emu.SendKeys("9");
    EXPECT_TRUE(b.Emu.GetInputInhibit());
    b.Emu.SendKeys("@R");
    EXPECT_FALSE(b.Emu.GetInputInhibit());
}

TEST(EmulatorKeyStrings, BraceFormPlaysOneScreenAtATime)
{
    BoundEmulator b("TN3270");
    Show3270(b.Session);
    b.Emu.SendKeys("abc{ENTER}def{pf01}{TAB}gh");
    EXPECT_EQ(b.Session.Keys, std::vector<TQvnAidKey>{akEnter});
    EXPECT_EQ(b.Session.EditFields()->GetItems(0)->GetData(), "abc");
    EXPECT_EQ(b.Emu.PendingKeys().size(), 4);
    Show3270(b.Session, 82);
    EXPECT_EQ(b.Row(2).left(8), "|defdef|");
    EXPECT_EQ(b.Session.Keys, (std::vector<TQvnAidKey>{akEnter, akPF1}));
    Show3270(b.Session, 8);
    // {TAB} from the first input field to the second.
    EXPECT_EQ(b.Row(2).left(8), "|ghcdef|");
    EXPECT_TRUE(b.Emu.PendingKeys().isEmpty());

    struct Row {
        const char *Keys;
        const char *Row1;
        bool Insert;
    } rows[] = {
        {"{ENTER", "|Name:|{ENTE|", false},
        {"{Insert}", "|Name:|.....|", true},
        {"a{LEFTTAB}b", "|Name:|a....|", false},
    };
    for (const Row &r : rows)
        OnFreshScreen(r.Keys, r.Row1, [&r](BoundEmulator &e) { EXPECT_EQ(e.Emu.GetInsertMode(), r.Insert); });
}

// Text given as characters is typed in the session's code page, and a field a key
// string touches is marked modified, so the next attention key sends it.
TEST(EmulatorKeyStrings, TextInTheSessionsCodePageMarksTheField)
{
    const struct {
        const char *CodePage;
        int AnsiCp;
        QString Keys, Typed;
    } rows[] = {
        {"1025", 1251, QStringLiteral("Да{ENTER}"), QStringLiteral("Да")},
        {"CP037", 1252, QStringLiteral("5 €{ENTER}"), QStringLiteral("5 €")},
        {"CP037", 1252, QStringLiteral("{BACKSPACE}"), QString()},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Keys.toStdString());
        BoundEmulator b("TN3270");
        b.Session.SetCodePage(r.CodePage);
        Show3270(b.Session);
        b.Emu.SendKeys(r.Keys);
        TQvnField *f = b.Session.EditFields()->GetItems(0);
        EXPECT_EQ(f->GetData(), UnicodeToAnsi(r.Typed, r.AnsiCp));
        EXPECT_TRUE(f->GetModified());
    }
}

TEST(EmulatorKeyStrings, BadPendingStringIsDroppedAndReported)
{
    BoundEmulator b("TN3270");
    Show3270(b.Session);
    b.Emu.SendKeys("{ENTER}{TAB}x");
    EXPECT_EQ(b.Emu.PendingKeys().size(), 2);
    // The next screen has no input field to tab to.
    b.Session.Show({{1, 2, 5, "Done.", Prot}});
    EXPECT_TRUE(b.Emu.PendingKeys().isEmpty());
    EXPECT_FALSE(b.Emu.GetLastError().isEmpty());
    // Called directly, the error reaches the caller.
    EXPECT_THROW(b.Emu.SendKeys("{TAB}"), Exception);
}

TEST(EmulatorSession, DemoHostLogonThroughTheKeyboard)
{
    WithApp app;
    demo::DemoHost host;
    ASSERT_TRUE(host.Start());
    TQvn3270E session;
    session.SetTerminalType(tt3278m2);
    session.SetHost("127.0.0.1");
    session.SetPort(host.Port());
    TQvnEmulator emu;
    ConnectShown(emu, session);
    auto shows = [&](const char *Text) {
        for (int r = 1; r <= 24; ++r)
            if (emu.GetScreenRow(r).contains(Text))
                return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil([&] { return shows("USERID") && !session.IsLocked(); }));
    EXPECT_EQ(emu.GetConnType(), "TN3270");
    // The host put the cursor into the user field.
    TQvnField *user = emu.GetCursorField();
    ASSERT_NE(user, nullptr);
    EXPECT_TRUE(user->GetEditable());
    // A protected cell refuses typing, Reset ends the error.
    const int userPos = emu.GetCursorPos();
    emu.SetCursorPos(0);
    emu.ProcessChar('x');
    EXPECT_TRUE(emu.GetInputInhibit());
    EXPECT_EQ(emu.GetLockStr(), "X <-o->");
    emu.AidKeyPressed("RESET");
    EXPECT_FALSE(emu.GetInputInhibit());
    emu.SetCursorPos(userPos);
    for (char c : QByteArray("demo"))
        emu.ProcessChar(c);
    EXPECT_TRUE(emu.AidKeyPressed("ENTER"));
    ASSERT_TRUE(WaitUntil([&] { return shows("Welcome, demo."); }))
        << emu.GetScreenRow(1).constData();
    // The host's unlock ends the wait for it.
    EXPECT_TRUE(WaitUntil([&] { return !emu.GetAidSent() && !emu.GetInputInhibit(); }));
    session.Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !session.IsConnected(); }));
    emu.SetQvnCom(nullptr);
}

// The host ends the session (PF3 on the demo host): the last screen stays, the
// status bar tells the disconnection, and Enter, or the context menu's Reconnect,
// connects again to the same host.
TEST(EmulatorSession, ClosedHostLeavesTheLastScreenAndReconnects)
{
    WithApp app;
    demo::DemoHost host;
    ASSERT_TRUE(host.Start());
    TQvn3270E session;
    session.SetTerminalType(tt3278m2);
    session.SetHost("127.0.0.1");
    session.SetPort(host.Port());
    TQvnEmulator emu;
    TQvnStatusBar bar;
    bar.SetQvnCom(&session);
    bar.SetQvnEmulator(&emu);
    ConnectShown(emu, session);
    auto shows = [&](const char *Text) {
        for (int r = 1; r <= 24; ++r)
            if (emu.GetScreenRow(r).contains(Text))
                return true;
        return false;
    };
    auto logOnAndLeave = [&] {
        ASSERT_TRUE(WaitUntil([&] { return shows("USERID") && !session.IsLocked(); }));
        for (char c : QByteArray("demo"))
            emu.ProcessChar(c);
        ASSERT_TRUE(emu.AidKeyPressed("ENTER"));
        ASSERT_TRUE(WaitUntil([&] { return shows("Welcome, demo.") && !session.IsLocked(); }));
        ASSERT_TRUE(emu.AidKeyPressed("PF3"));
        ASSERT_TRUE(WaitUntil([&] { return !session.IsConnected() && bar.PanelText(0) == "OFF LINE"; }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(shows("Welcome, demo.")) << "the last screen stays: " << emu.GetScreenRow(1).constData();
        EXPECT_EQ(bar.PanelText(2), "X Not Connected");
        EXPECT_FALSE(emu.ProcessChar('x')) << "nothing is typed without a host";
    };

    logOnAndLeave();
    QTest::keyClick(&emu, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return session.IsConnected() && shows("USERID"); })) << "Enter reconnects";
    EXPECT_EQ(bar.PanelText(0), "IN SESSION");

    logOnAndLeave();
    QTimer answer;
    QString offered;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        answer.stop();
        for (QAction *action : menu->actions())
            if (action->objectName() == "Reconnect") {
                offered = action->text();
                menu->setActiveAction(action);
            }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    answer.start(10);
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 20), emu.mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(&emu, &click);
    answer.stop();
    EXPECT_EQ(offered, "Reconnect");
    ASSERT_TRUE(WaitUntil([&] { return session.IsConnected() && shows("USERID"); })) << "the menu reconnects";

    // While connected, Enter is the host's and the menu offers no reconnection.
    EXPECT_FALSE(emu.Reconnect());
    session.Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !session.IsConnected(); }));
    bar.SetQvnCom(nullptr);
    emu.SetQvnCom(nullptr);
}

TEST(EmulatorSession, ScriptedTn5250HostGetsTheTypedField)
{
    WithApp app;
    ScriptedHost host;
    // A numeric-only field at row 1, column 2, five long; Clear Unit, Write To Display, Read MDT Fields.
    Tn5250Start(host, "IBM-3179-2")
        .Send(Wire5250(3, Hex("04 40 04 11 00 08 11 01 01 1D 43 00 20 00 05 13 01 02 04 52 00 00")))
        .Drain(10000);
    ASSERT_TRUE(host.Start());
    TQvn5250 session;
    session.SetHost("127.0.0.1");
    session.SetPort(host.Port());
    TQvnEmulator emu;
    ConnectShown(emu, session);
    ASSERT_TRUE(WaitUntil([&] { return emu.GetEditFields() && emu.GetEditFields()->GetCount() == 1 && !session.IsLocked(); }));
    EXPECT_EQ(emu.GetConnType(), "TN5250");
    EXPECT_EQ(emu.GetCursorPos(), 1);
    emu.ProcessChar('4');
    emu.ProcessChar('x');
    EXPECT_TRUE(emu.GetInErrorState()); // letters are refused: the field is numeric-only
    emu.AidKeyPressed("RESET");
    emu.ProcessChar('2');
    EXPECT_TRUE(emu.AidKeyPressed("ENTER"));
    // The reply carries the typed digits (EBCDIC F4 F2) after the field's address.
    ASSERT_TRUE(WaitUntil([&] { return host.Received().contains(QByteArray::fromHex("1101 02f4f2")); }))
        << host.Received().toHex(' ').constData();
    session.Disconnect();
    emu.SetQvnCom(nullptr);
}

TEST(EmulatorClipboard, PasteDropsOrSkipsProtectedCellsAndUndoes)
{
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip);
        BoundEmulator b("TN3270");
        Show3270(b.Session);
        b.Emu.SetSkipPasteOnProtectedFields(skip);
        // From the cursor, rows continue at the cursor's column.
        b.Emu.SetCursorPos(81);
        QGuiApplication::clipboard()->setText(QStringLiteral("uvwxyzghij"));
        b.Emu.Paste();
        EXPECT_EQ(b.Row(2).left(8), "|uvwxyz|");
        EXPECT_EQ(b.Row(3).left(6), skip ? "|ghij|" : "|....|");
        ASSERT_TRUE(b.Emu.GetCanUndoPaste());
        b.Emu.UndoPaste();
        EXPECT_EQ(b.Row(2).left(8), "|abcdef|");
        EXPECT_EQ(b.Row(3).left(6), "|....|");
        EXPECT_FALSE(b.Emu.GetCanUndoPaste());
    }
}

// The reader's read hook looks at the keyed marks and modified flags under the
// screen lock while the user types, pastes and undoes and the screen is laid
// again: those change the session's fields under the same lock (the race shows
// under ThreadSanitizer).
TEST(EmulatorSession, KeyedMarksChangeUnderTheScreenLock)
{
    BoundEmulator b("TN3270");
    Show3270(b.Session);
    std::atomic<bool> stop{false};
    std::atomic<int> marks{0};
    std::thread reader([&] {
        while (!stop) {
            const IQvnFieldsInfoPtr info = b.Session.FieldsInfo();
            b.Session.LockScreen();
            for (TQvnField *f : info->GetEditFields()->Items())
                marks += (f->GetTemplate() & 0x80) != 0 || f->GetModified() ? 1 : 0;
            b.Session.UnLockScreen();
        }
    });
    for (int i = 0; i < 50; ++i) {
        b.Emu.SetCursorPos(81);
        b.Type("uv");
        QGuiApplication::clipboard()->setText(QStringLiteral("wxyz"));
        b.Emu.Paste();
        b.Emu.UndoPaste();
        b.Emu.ShowScreen();
    }
    stop = true;
    reader.join();
    const IQvnFieldsInfoPtr info = b.Session.FieldsInfo();
    TQvnField *typed = info->GetEditFields()->FindFieldInXY(2, 2, true);
    ASSERT_NE(typed, nullptr);
    EXPECT_NE(typed->GetTemplate() & 0x80, 0);
}

TEST(EmulatorText, Queries)
{
    BoundEmulator b("TN3270");
    b.Session.Show({{1, 2, 5, "Name:", Prot}, {1, 8, 5, "", Input}, {2, 2, 20, "Order 4711 shipped", Prot},
                    {3, 2, 1, "", Input}, {3, 4, 6, "Urgent", Prot}});
    // The caption three columns before a field, or after a one-cell field.
    EXPECT_EQ(b.Emu.GetFieldCaption(b.Session.EditFields()->GetItems(0)), "Name:");
    EXPECT_EQ(b.Emu.GetFieldCaption(b.Session.EditFields()->GetItems(1)), "Urgent");
    // The match of the pattern that spans the column.
    EXPECT_EQ(b.Emu.TextFromPosOrSelection(2, 9, QStringLiteral("[0-9]+")), "4711");
    EXPECT_EQ(b.Emu.TextFromPosOrSelection(2, 2, QStringLiteral("[0-9]+")), "");
    b.Emu.GlobalChangeChar('N', '#');
    EXPECT_EQ(b.Emu.GetCharAt(1, 0), '#');
}

TEST(EmulatorWiring, HotspotClickReachesTheSession)
{
    BoundEmulator b("TN3270");
    b.Session.Show({{1, 2, 13, "Menu PF3 Exit", Prot}, {1, 16, 5, "", Input}});
    const std::unique_ptr<QObject> set = ClickablePfHotspots(b.Session.FieldsInfo()->GetHostFields());
    b.Emu.ShowScreen();
    int col = 0;
    while (col < 80 && !dynamic_cast<TQvnHotSpotField *>(b.Emu.GetHostField(col, 0)))
        ++col;
    ASSERT_LT(col, 80);
    QTest::mouseClick(&b.Emu, Qt::LeftButton, Qt::NoModifier, b.Emu.CellRect(col, 0).center());
    EXPECT_EQ(b.Session.Keys, std::vector<TQvnAidKey>{akPF3});
}

// Native key events go through the hook and its built-in 3270 keyboard to the emulator and on to the host.
TEST(EmulatorWiring, KeysThroughTheHookReachTheHost)
{
    BoundEmulator b("TN3270");
    Show3270(b.Session);
    TQvnAidHook hook;
    b.Emu.SetQvnAidHook(&hook);
    b.Emu.SetKbdActive(true);
    QApplication::setActiveWindow(&b.Emu);
    b.Emu.setFocus();
    QApplication::processEvents();
    auto press = [&](int Scan, const char *Text) {
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent ev(type, Qt::Key_unknown, Qt::NoModifier, NativeFromScanCode(Scan), 0, 0, QString::fromLatin1(Text));
            QCoreApplication::sendEvent(b.Emu.windowHandle(), &ev);
        }
    };
    b.Emu.SetCursorPos(7);
    press(30, "a");  // a character
    press(15, "\t"); // Tab: NextField, a local function
    press(31, "s");
    press(59, "");   // F1: PF1, an attention key
    EXPECT_EQ(b.Row(1).left(13), "|Name:|a....|");
    EXPECT_EQ(b.Row(2).left(8), "|sbcdef|");
    EXPECT_EQ(b.Session.Aids, QList<QByteArray>{"PF1"});
    b.Emu.SetQvnAidHook(nullptr);
}
