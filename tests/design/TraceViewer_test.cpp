// The trace viewer: brackets of the record tree, the times of event rows,
// keeping and saving the records, reading ".hst" files (damaged ones too), and
// a live session's screens replayed one by one.

#include "design/DesignForms.h"
#include "design/uQvnTraceDlg.h"
#include "design/uQvnTraceFrame.h"
#include "foundation/uQvnProfiles.h"
#include "protocols/uQvn3270e.h"
#include "runtime/ModulePath.h"
#include "runtime/Stream.h"
#include "runtime/ValueStream.h"
#include "runtime/WaitEvent.h"
#include "screen/uQvnEmulator.h"
#include "session/uQvnTrace.h"
#include "support/ScriptedHost.h"
#include "support/TempFiles.h"
#include "support/TestPaths.h"
#include "support/TracePlayer.h"

#include <QAction>
#include <QApplication>
#include <QTabWidget>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "support/WidgetApp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>


namespace qvn {
namespace {

QApplication &App() { return test::WidgetApp(); }

// The window placement goes to a settings folder of the test's own.
class TraceViewer : public ::testing::Test {
protected:
    // Runs before each test body, so the settings path is in place before a form or frame is
    // built.
    void SetUp() override
    {
        App();
        // An invalid directory has no usable path, and the test stops here before it could touch
        // other settings.
        ASSERT_TRUE(FSettings.isValid());
        // The path holds for the whole process but only for QSettings objects created afterwards,
        // so it has to be set this early.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, FSettings.path());
    }
    // Each test gets a fixture object of its own, so the folder is new every time and is removed
    // with it. A placement saved by one test cannot reach the next.
    QTemporaryDir FSettings;
};

// Shared by both record builders, so records in a sample differ only in their time of day.
constexpr std::int32_t kDate = 739590; // a day in December 2025

// Time counts milliseconds from midnight, so 1010 is shown as 00:00:01,010. The result is a bare
// record as Process takes it; a file needs FrameTraceBytes around it.
QByteArray TextRecord(TTracekind Kind, const QByteArray &Text, std::int32_t Time = 0)
{
    TTraceRecord r;
    r.Date = kDate;
    r.Time = Time;
    r.SessionId = "20251213_101500_01";
    r.ThreadId = 42;
    r.Kind = Kind;
    r.Text = Text;
    return EncodeTraceRecord(r);
}

// Row and Col count from 1. Modified has an effect only together with Input, because a protected
// field is built as not modified in any case.
struct FieldSpec {
    int Row, Col;
    QByteArray Text;
    bool Input = false;
    bool Modified = false;
};

// Builds a 24x80 screen image. Cursor is a linear position that counts from 1: row 2, column 10 is
// 80 + 10 = 90.
QByteArray Image(std::initializer_list<FieldSpec> Fields, int Cursor = 1)
{
    TQVNFields list;
    list.SetRows(24);
    list.SetCols(80);
    for (const FieldSpec &s : Fields) {
        auto *f = new TQvnField(80, 24);
        f->SetRow(s.Row);
        f->SetCol(s.Col);
        // The length comes from the text, so an input field needs its blanks: "ALICE   " makes a
        // field of eight positions.
        f->SetLen(int(s.Text.size()));
        f->SetAttr(s.Input ? TQVNFieldAttribute{attUnProtected, attAlphanumeric, attDisplay,
                                                s.Modified ? attModified : attNonModified}
                           : TQVNFieldAttribute{attProtected, attAlphanumeric, attDisplay, attNonModified});
        f->SetData(s.Text);
        list.Add(f);
    }
    list.SetCursorPos(Cursor);
    TMemoryStream ms;
    list.SaveToStream(ms, false);
    return ms.Data();
}

QByteArray ImageRecord(TTracekind Kind, const QByteArray &Image, std::int32_t Time = 0)
{
    TTraceRecord r;
    r.Date = kDate;
    r.Time = Time;
    r.SessionId = "20251213_101500_01";
    r.Kind = Kind;
    // Marks the record as carrying Image; TextRecord leaves this at its default and fills Text.
    r.ValueType = TraceValueImage;
    r.Image = Image;
    return EncodeTraceRecord(r);
}

// The tree as "text" lines, two blanks deeper per level.
QStringList TreeTexts(QTreeWidget *Tree)
{
    QStringList out;
    // A std::function, because the lambda has to call itself by name. It writes a parent before
    // its children, in the order in which the tree shows them.
    std::function<void(QTreeWidgetItem *, int)> walk = [&](QTreeWidgetItem *Item, int Depth) {
        out << QString(Depth * 2, u' ') + Item->text(0);
        for (int i = 0; i < Item->childCount(); ++i)
            walk(Item->child(i), Depth + 1);
    };
    for (int i = 0; i < Tree->topLevelItemCount(); ++i)
        walk(Tree->topLevelItem(i), 0);
    return out;
}

// Gives one row, counted from 1, in comparable form. Null bytes become blanks first, because
// trimmed() would not remove them. Blanks inside the row stay, so column distances remain visible.
QString Row(TQvnScreen &Screen, int RowNo)
{
    QByteArray row = Screen.GetScreenRow(RowNo);
    row.replace('\0', ' ');
    return QString::fromLatin1(row).trimmed();
}

// A session's screens recorded by a trace: a login-like exchange.
std::vector<QByteArray> SampleSession()
{
    // The order matters to the tests: the first six records end with the fields sent by ENTER, and
    // of the three images only the two received ones count as screens. An event and the image
    // after it share a time.
    return {
        TextRecord(ttConnected, "127.0.0.1", 1000),
        TextRecord(ttEvent, "OnConnect", 1010),
        TextRecord(ttEvent, "OnScreenChange", 1100),
        ImageRecord(ttFieldsReceived, Image({{1, 2, "LOGON"}, {2, 2, "USER"}, {2, 10, "        ", true}}, 90), 1100),
        TextRecord(ttSendAid, "ENTER", 1500),
        ImageRecord(ttSendingFields, Image({{2, 10, "ALICE   ", true, true}}, 95), 1500),
        TextRecord(ttEvent, "OnScreenChange", 1620),
        ImageRecord(ttFieldsReceived, Image({{1, 2, "WELCOME ALICE"}}), 1620),
        TextRecord(ttDisconnected, "Default", 1700),
    };
}

// ---------------------------------------------------------------- brackets

struct PopCase {
    const char *Name;
    // Bottom of the stack first, the same order in which Stack() is read back.
    std::vector<TTracekind> Open;
    TTracekind Kind;
    std::vector<TTracekind> Left;
};

// A method end closes the topmost method together with keys above it, but stops at a page. A new
// key replaces an open key or connection, and never closes a page or method. A disconnect likewise
// closes a connection or a key only.
TEST_F(TraceViewer, PopClosesOnlyTheMatchingBracket)
{
    const PopCase cases[] = {
        {"method", {ttStartPage, ttStartMethod}, ttEndMethod, {ttStartPage}},
        {"method end on a page", {ttStartPage}, ttEndMethod, {ttStartPage}},
        {"page", {ttStartPage}, ttEndPage, {}},
        {"page end on a method", {ttStartPage, ttStartMethod}, ttEndPage, {ttStartPage, ttStartMethod}},
        {"disconnect", {ttConnected}, ttDisconnected, {}},
        {"first key ends the connection", {ttConnected}, ttSendAid, {}},
        {"next key", {ttStartPage, ttSendAid}, ttSendAid, {ttStartPage}},
        {"key disconnect", {ttSendAid}, ttDisconnected, {}},
        {"key closed with its method", {ttStartMethod, ttSendAid, ttSendAid}, ttEndMethod, {}},
        {"key closed, page stays", {ttStartPage, ttSendAid}, ttEndMethod, {ttStartPage}},
        {"key on a method", {ttStartMethod}, ttSendAid, {ttStartMethod}},
        {"disconnect on a page", {ttStartPage}, ttDisconnected, {ttStartPage}},
        {"empty", {}, ttEndMethod, {}},
    };
    for (const PopCase &c : cases) {
        // A new frame for each case, so the stack holds nothing but the case's own brackets.
        TBuilderTraceFrame frame;
        for (TTracekind k : c.Open)
            frame.Push(k, QStringLiteral("x"), nullptr);
        // Called directly, because Process treats a page end differently: it empties the stack,
        // while Pop leaves a page alone that has an open method above it.
        frame.Pop(c.Kind, QString(), false);
        std::vector<TTracekind> left;
        for (const TTraceNode &n : frame.Stack())
            left.push_back(n.FKind);
        EXPECT_EQ(left, c.Left) << c.Name;
    }
}

TEST_F(TraceViewer, EndPageEmptiesTheStackAndEndTextsMergeIntoTheirBracket)
{
    struct EndText {
        const char *Bracket, *End, *Result;
    };
    // If the names before the comma agree, ignoring case, the end's result is appended to the
    // bracket's text. Otherwise the end's text replaces it. A shared beginning is not enough, as
    // Wait and WaitFor show.
    const EndText texts[] = {
        {"WaitForUnlock,5000", "waitforunlock,True", "WaitForUnlock,5000,True"},
        {"Connect", "CONNECT", "Connect"},
        {"SendKeys,abc", "Other,1", "Other,1"},
        {"Wait", "WaitFor,True", "WaitFor,True"}, // the end's name is longer than the bracket
        {"", "X,1", "X,1"},
    };
    for (const EndText &t : texts)
        EXPECT_EQ(TraceEndText(QString::fromLatin1(t.Bracket), QString::fromLatin1(t.End)), QLatin1String(t.Result))
            << t.Bracket << " / " << t.End;

    TBuilderTraceFrame frame;
    for (const QByteArray &r : {TextRecord(ttStartPage, "Logon"), TextRecord(ttStartMethod, "WaitForUnlock,5000"),
                                TextRecord(ttSetVariable, "Tries,1"), TextRecord(ttEndMethod, "WaitForUnlock,True"),
                                TextRecord(ttStartMethod, "SendKeys,PF3"), TextRecord(ttSendAid, "PF3")})
        ASSERT_TRUE(frame.Process(r));
    // The page, SendKeys and the PF3 key are open; WaitForUnlock has already been closed by its
    // own end.
    EXPECT_EQ(frame.Stack().size(), 3u);
    // One page end closes all three levels, so a method whose end was never recorded does not
    // swallow the records that follow.
    ASSERT_TRUE(frame.Process(TextRecord(ttEndPage, "Logon")));
    EXPECT_TRUE(frame.Stack().empty());
    ASSERT_TRUE(frame.Process(TextRecord(ttInfo, "after the page")));
    // Eight records give six rows, because the two end records add none: the method's result joins
    // its bracket, and the page's end has no result to add.
    EXPECT_EQ(TreeTexts(frame.Tree()), (QStringList{"Logon", "  WaitForUnlock,5000,True", "    Tries,1",
                                                    "  SendKeys,PF3", "    PF3", "after the page"}));
}

// ---------------------------------------------------------------- event rows

TEST_F(TraceViewer, EventRowsShowTheRecordTimeAndTheTimeSinceThePreviousRecord)
{
    struct TimeCase {
        // A stamp is written time first, then date.
        TTimeStamp Time, Previous;
        const char *Clock, *Elapsed;
    };
    // 17:47:36 is 64056 seconds, so t is 64056123 milliseconds after midnight.
    const std::int32_t t = ((17 * 60 + 47) * 60 + 36) * 1000 + 123; // 17:47:36.123
    // The third case crosses midnight: 86399990 is 10 ms before the day ends, and 5 ms into the
    // next makes 15. A zero stamp means no previous record and gives 0. Elapsed times are padded
    // to three places, and 4000 simply runs wider. A negative time shows as midnight, yet its
    // difference is kept.
    const TimeCase cases[] = {
        {{t, kDate}, {t - 23, kDate}, "17:47:36,123 ms.", " 23 ms."},
        {{t, kDate}, {0, 0}, "17:47:36,123 ms.", "  0 ms."}, // the first record
        {{5, kDate + 1}, {86399990, kDate}, "00:00:00,005 ms.", " 15 ms."},
        {{t + 4000, kDate}, {t, kDate}, "17:47:40,123 ms.", "4000 ms."},
        {{-7, kDate}, {0, kDate}, "00:00:00,000 ms.", " -7 ms."}, // a damaged stamp
    };
    for (const TimeCase &c : cases) {
        const auto [clock, elapsed] = TraceTimeTexts(c.Time, c.Previous);
        EXPECT_EQ(clock, QLatin1String(c.Clock)) << c.Clock;
        EXPECT_EQ(elapsed, QLatin1String(c.Elapsed)) << c.Clock;
    }

    TBuilderTraceFrame frame;
    QTreeWidget events;
    frame.SetListViewEvents(&events);
    for (const QByteArray &r : SampleSession())
        ASSERT_TRUE(frame.Process(r));
    QStringList rows;
    for (int i = 0; i < events.topLevelItemCount(); ++i)
        rows << events.topLevelItem(i)->text(0) + u'|' + events.topLevelItem(i)->text(1) + u'|' +
                    events.topLevelItem(i)->text(2);
    // The screen change at 1100 reads 0 ms and not the 90 since OnConnect, as its image carries
    // the same time. OnSendAid has no event record in the sample; its row comes from the key and
    // the fields sent with it.
    EXPECT_EQ(rows, (QStringList{"00:00:01,010 ms.| 10 ms.|OnConnect", "00:00:01,100 ms.|  0 ms.|OnScreenChange",
                                 "00:00:01,500 ms.|  0 ms.|OnSendAid", "00:00:01,620 ms.|  0 ms.|OnScreenChange"}));
}

// ---------------------------------------------------------------- keeping and saving

TEST_F(TraceViewer, SaveIsDisabledAfterClear)
{
    test::TempFiles dir;
    TBuilderTraceFrame frame;
    int asked = 0;
    // Takes the place of the file dialog and counts how often the frame asks.
    frame.AskSaveFile = [&] {
        ++asked;
        return dir.File(QStringLiteral("saved.hst"));
    };
    EXPECT_FALSE(frame.actSave->isEnabled());
    ASSERT_TRUE(frame.Process(TextRecord(ttInfo, "one")));
    EXPECT_TRUE(frame.actSave->isEnabled());
    frame.actClear->trigger();
    EXPECT_FALSE(frame.actSave->isEnabled());
    EXPECT_FALSE(frame.actClear->isEnabled());
    EXPECT_EQ(frame.Tree()->topLevelItemCount(), 0);
    // QAction ignores trigger() while it is disabled, so the question for a file name must not
    // come up.
    frame.actSave->trigger();
    EXPECT_EQ(asked, 0);
    QString error;
    // A direct call does not pass through the disabled action, so SaveTraceFile has to refuse an
    // empty trace itself, give a reason and leave no file behind.
    EXPECT_FALSE(frame.SaveTraceFile(dir.File(QStringLiteral("saved.hst")), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.File(QStringLiteral("saved.hst"))));
}

TEST_F(TraceViewer, HstFileRoundTrip)
{
    test::TempFiles dir;
    const std::vector<QByteArray> records = SampleSession();
    // The expected file content is put together without the frame: each record in its framing, in
    // order, and nothing else. Both saved files are compared with it byte for byte.
    QByteArray framed;
    for (const QByteArray &r : records)
        framed += FrameTraceBytes(r);

    TBuilderTraceFrame live;
    for (const QByteArray &r : records)
        ASSERT_TRUE(live.Process(r));
    // Saving right after the last record: everything the frame was given is in the file.
    live.AskSaveFile = [&] { return dir.File(QStringLiteral("live.hst")); };
    live.actSave->trigger();
    EXPECT_EQ(dir.Get(QStringLiteral("live.hst")), framed);
    // A trace holds session data: the saved file is its owner's alone.
    EXPECT_EQ(QFile::permissions(dir.File(QStringLiteral("live.hst"))),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

    TBuilderTraceFrame opened;
    QTreeWidget screens;
    opened.SetListViewScreens(&screens);
    QString shownDir;
    opened.AskOpenFile = [&](const QString &Dir) {
        shownDir = Dir;
        return dir.File(QStringLiteral("live.hst"));
    };
    // Any message while opening means that the file was not read cleanly, so it fails the test.
    opened.ShowMessage = [](const QString &Text) { ADD_FAILURE() << Text.toStdString(); };
    opened.actOpenTraceFile->trigger();
    EXPECT_EQ(TreeTexts(opened.Tree()), TreeTexts(live.Tree()));
    // ENTER stands at the top level because the first key ends the connection's bracket. Images
    // and the disconnect add no rows of their own to the tree.
    EXPECT_EQ(TreeTexts(opened.Tree()), (QStringList{"127.0.0.1", "  OnConnect", "  OnScreenChange", "ENTER",
                                                     "  OnSendAid", "  OnScreenChange"}));
    // Only received screens are kept for replay; the fields sent with ENTER are not a third one.
    EXPECT_EQ(opened.Screens().size(), 2u);
    EXPECT_EQ(screens.topLevelItemCount(), 2);
    // Saving what was loaded must give the same bytes, so reading loses nothing that writing
    // needs.
    ASSERT_TRUE(opened.SaveTraceFile(dir.File(QStringLiteral("again.hst"))));
    EXPECT_EQ(dir.Get(QStringLiteral("again.hst")), framed);
}

TEST_F(TraceViewer, DamagedHstFileStopsAtTheBadLength)
{
    test::TempFiles dir;
    // Two intact records precede every kind of damage, so each case can also show that they
    // survive it.
    const QByteArray good = FrameTraceBytes(TextRecord(ttInfo, "first")) + FrameTraceBytes(TextRecord(ttInfo, "second"));
    const QByteArray next = FrameTraceBytes(TextRecord(ttInfo, "third"));
    struct DamageCase {
        const char *Name;
        QByteArray Tail;
        const char *Says;
    };
    // A record is preceded by four length bytes, lowest first: 10 00 00 00 announces 16 bytes
    // where 15 follow. FF FF FF FF must fail on the cap, before the file's size is considered. The
    // last case has a correct length of 3, but its content does not decode.
    const DamageCase cases[] = {
        {"cut in the length", next.left(2), "too few for a record length"},
        {"cut in the record", next.left(next.size() - 3), "only"},
        {"length beyond the cap", test::Hex("FF FF FF FF") + next.mid(4), "at most"},
        {"length just beyond the file", test::Hex("10 00 00 00") + QByteArray(15, 'x'), "only 15 follow"},
        {"not a record", test::Hex("03 00 00 00 01 02 03"), "not a trace record"},
    };
    for (const DamageCase &c : cases) {
        const QString name = dir.File(QStringLiteral("damaged.hst"));
        ASSERT_TRUE(dir.Put(QStringLiteral("damaged.hst"), good + c.Tail));
        TBuilderTraceFrame frame;
        QString error;
        // False does not mean that nothing was loaded: the records before the damage stay in the
        // frame, and the message tells how many there are.
        EXPECT_FALSE(frame.LoadTraceFile(name, &error)) << c.Name;
        EXPECT_TRUE(error.contains(QLatin1String(c.Says))) << c.Name << ": " << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String("2 records were read"))) << c.Name << ": " << error.toStdString();
        // Only the first two rows are compared, so the test leaves open whether anything follows
        // them.
        EXPECT_EQ(TreeTexts(frame.Tree()).mid(0, 2), (QStringList{"first", "second"})) << c.Name;
    }
}

TEST_F(TraceViewer, SentFieldsAreShownOnTheScreenTheyWereSentFrom)
{
    // The whole form is needed here, because its frame draws on the form's emulator.
    TfrmTrace form;
    TBuilderTraceFrame &frame = *form.Frame;
    const std::vector<QByteArray> records = SampleSession();
    for (std::size_t i = 0; i < 6; ++i) // up to the fields sent with ENTER
        ASSERT_TRUE(frame.Process(records[i]));
    // The received logon screen with the typed user id on it, outlined as sent.
    EXPECT_EQ(Row(*form.QvnEmulator1, 1), "LOGON");
    // USER ends in column 5 and the typed text starts in column 10, which leaves four blanks
    // between them. The sent image holds only the input field; LOGON and USER come from the screen
    // received before.
    EXPECT_EQ(Row(*form.QvnEmulator1, 2), "USER    ALICE");
    ASSERT_EQ(frame.SentFields().GetCount(), 1);
    EXPECT_EQ(frame.SentFields()[0]->GetData(), "ALICE   ");
    // The image was built with cursor 95, counted from 1, and the emulator counts from 0.
    EXPECT_EQ(form.QvnEmulator1->GetCursorPos(), 94);

    // Fields that do not line up with the received screen are shown alone.
    ASSERT_TRUE(frame.Process(ImageRecord(ttSendingFields, Image({{3, 10, "BOB", true, true}}))));
    EXPECT_EQ(Row(*form.QvnEmulator1, 1), "");
    EXPECT_EQ(Row(*form.QvnEmulator1, 3), "BOB");
}

// ---------------------------------------------------------------- window and stored connections

TEST_F(TraceViewer, WindowPlacementIsKeptAndADamagedOneIgnored)
{
    {
        // The first form is gone before the second is built, so the rectangle can reach it only
        // through the settings.
        TfrmTrace form;
        form.setGeometry(100, 120, 640, 480);
        form.Frame->SaveDefaults();
    }
    TfrmTrace again;
    EXPECT_EQ(again.Frame->GetFormRect(), QRect(100, 120, 640, 480));
    EXPECT_EQ(again.geometry(), QRect(100, 120, 640, 480));

    // Must name the same organisation and application as the frame uses, or the stored value below
    // would be empty. The fixture's path applies to this object too.
    QSettings settings(QStringLiteral("Orvandel Software"), QStringLiteral("Quolvane"));
    const QByteArray stored = settings.value(QStringLiteral("Trace Viewer/FormData")).toByteArray();
    // One byte short, far too short, and empty: each must give an empty rectangle and not a partly
    // read one.
    for (const QByteArray &damaged : {stored.left(stored.size() - 1), QByteArray("\x02\x01", 2), QByteArray()}) {
        settings.setValue(QStringLiteral("Trace Viewer/FormData"), damaged);
        // Writes the value out before the next frame is built and looks for it.
        settings.sync();
        TBuilderTraceFrame frame;
        EXPECT_TRUE(frame.GetFormRect().isEmpty()) << damaged.toHex().toStdString();
    }
}

TEST_F(TraceViewer, StoredConnectionsAreListedAndRead)
{
    test::TempFiles dir;
    // Lets the plain file name below lead to the test's folder, for the store as well as for the
    // frame.
    SetModulePathOverride(dir.Path());
    {
        TQvnProfiles store;
        store.SetStreamingType(stOLEDOC);
        store.SetKey(QStringLiteral("Default"));
        store.SetFileName(QStringLiteral("Traces.tbp"));
        TMemoryStream ms;
        // The order is the stored format: first the address as a string, then the port as an
        // integer. ReadProfile has to read them back the same way.
        ValueWriter w(ms);
        w.WriteString(QStringLiteral("10.0.0.5"));
        w.WriteInteger(3270);
        store.Write(QStringLiteral("Connections"), QStringLiteral("Host A"), ms);
    }
    // Has to be built while the override is still set. LoadConnections runs after it is cleared
    // and must still find the store, so the location is settled at construction.
    TBuilderTraceFrame frame;
    ClearModulePathOverride();
    frame.LoadConnections();
    ASSERT_EQ(frame.pmConnections->actions().size(), 1);
    EXPECT_EQ(frame.pmConnections->actions()[0]->text(), QStringLiteral("Host A"));
    // Choosing the menu entry reads the profile and marks a session as selected, which
    // ConnectionEnded takes back below.
    frame.pmConnections->actions()[0]->trigger();
    EXPECT_TRUE(frame.GetSessionSelected());
    EXPECT_EQ(frame.GetAddress(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(frame.GetPort(), 3270);
    // An unknown name is reported by the return value.
    EXPECT_FALSE(frame.ReadProfile(QStringLiteral("Nobody")));
    frame.ConnectionEnded();
    EXPECT_FALSE(frame.GetSessionSelected());
}

// ---------------------------------------------------------------- a live session replayed

// At its first size the replay holds a whole 24x80 screen; a wider window widens
// the replay, not the tree.
TEST_F(TraceViewer, ReplayIsWholeAndGrowsWithTheWindow)
{
    TfrmTrace form;
    form.show();
    // The layout is applied by events, so the sizes mean nothing until these have run; the same
    // holds after the resize.
    QApplication::processEvents();
    const QSize hint = form.QvnEmulator1->sizeHint();
    EXPECT_GE(form.QvnEmulator1->width(), hint.width());
    EXPECT_GE(form.QvnEmulator1->height(), hint.height());
    // Taken before the resize, as the base for both comparisons: all 300 added pixels must go to
    // the replay and none to the tree.
    const int tree = form.PageControl->width(), screen = form.QvnEmulator1->width();
    form.resize(form.width() + 300, form.height());
    QApplication::processEvents();
    EXPECT_EQ(form.PageControl->width(), tree);
    EXPECT_EQ(form.QvnEmulator1->width(), screen + 300);
}

TEST_F(TraceViewer, ReplaysTheScreensOfARecordedSessionOneByOne)
{
    // Declared before the host, whose script keeps a reference to it.
    test::TracePlayer recorded;
    ASSERT_TRUE(recorded.Load(test::TestDataDir() + QStringLiteral("/x3270-traces/s3270/ibmlink_help.trc")));
    test::ScriptedHost host;
    // Plays only the recorded host side. After each write it reads the client's answers until none
    // come, which keeps the exchange in step without comparing what the client sends.
    host.Do([&recorded](TcpServerConnection &c) {
        char buf[4096];
        for (const test::TraceRead &read : recorded.Reads()) {
            if (!read.FromHost)
                continue;
            if (!c.Write(read.Bytes, 5000))
                return;
            while (c.Read(buf, sizeof buf, 100) > 0) {
            }
        }
        // Keeps the connection open for late answers after the last write, so the client can
        // finish with that screen first.
        while (c.Read(buf, sizeof buf, 3000) > 0) {
        }
    });
    ASSERT_TRUE(host.Start());

    // Comes before ShowTrace, whose window is expected to be a TfrmTrace.
    RegisterDesignForms();
    TQvn3270E session;
    session.SetTermType("IBM-3278-4-E");
    session.SetHost("127.0.0.1");
    session.SetPort(host.Port());
    TQvnTrace trace;
    test::TempFiles dir;
    trace.SetDirectory(QFile::encodeName(dir.Path()));
    trace.SetQvnCom(&session);
    trace.SetHidePasswordFields(false); // the session's rows show the empty password field blank, as recorded
    trace.ShowTrace();
    ASSERT_TRUE(trace.GetVisible());
    TfrmTrace *form = nullptr;
    // The trace does not hand out its window, so it is looked up among the top-level widgets.
    // Matching the trace keeps a viewer of another one from being taken.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<TfrmTrace *>(w); f && f->GetQvnTrace() == &trace)
            form = f;
    ASSERT_NE(form, nullptr);
    QTreeWidget screens;
    // Attached before Connect, so the list can gain an entry for each screen from the first one
    // on.
    form->Frame->SetListViewScreens(&screens);

    // The screens as the session showed them, taken when the trace recorded them.
    std::mutex lock;
    std::vector<QStringList> shown;
    session.RegisterNotification(&session, ceScreenChanged, 1, [&](QObject *) {
        QStringList rows;
        for (int r = 1; r <= session.GetRows(); ++r) {
            // A copy with the same clean-up as Row() does, so the two texts can be compared
            // directly.
            QByteArray row = session.GetScreenRow(r);
            rows << QString::fromLatin1(row.replace('\0', ' ')).trimmed();
        }
        // The row texts are gathered first, and the lock is held just for adding them to the list
        // that the test reads later.
        std::lock_guard<std::mutex> g(lock);
        shown.push_back(rows);
    });
    session.Connect();
    // Events keep running during the wait; a blocking one would hold up the viewer, which lives in
    // this thread.
    ASSERT_TRUE(PumpingWait([&] { return host.WaitFinished(0); }, std::chrono::milliseconds(30000)));
    session.Disconnect();
    // With the reader gone no further screen can arrive, so the counts below no longer change.
    ASSERT_TRUE(PumpingWait([&] { return !session.HasReader(); }, std::chrono::milliseconds(10000)));

    std::lock_guard<std::mutex> g(lock);
    // Guards against an empty pass: without any screens the loop below would compare nothing and
    // succeed.
    ASSERT_GE(shown.size(), 4u);
    ASSERT_EQ(form->Frame->Screens().size(), shown.size());
    ASSERT_EQ(screens.topLevelItemCount(), int(shown.size()));
    // Each screen, picked in the list, is replayed as the session had it.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Stands for a click on the entry. Screens are matched by position, so entry i has to be
        // the i-th screen that the session showed.
        form->Frame->ListViewClick(screens.topLevelItem(int(i)));
        EXPECT_EQ(screens.currentItem(), screens.topLevelItem(int(i)));
        for (int r = 1; r <= shown[i].size(); ++r)
            EXPECT_EQ(Row(*form->QvnEmulator1, r).toStdString(), shown[i][r - 1].toStdString()) << "screen " << i << " row " << r;
    }

    // Closing the window hides the trace's viewer; the window goes afterwards.
    QPointer<TfrmTrace> window = form;
    window->close();
    EXPECT_FALSE(trace.GetVisible());
    ASSERT_FALSE(window.isNull());
    // Deferred deletion waits for an event loop, and none is running here, so the pending delete
    // is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

} // namespace
} // namespace qvn
