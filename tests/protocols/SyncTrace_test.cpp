// Synchronous waits and the session trace with a real TN3270E session against
// the embedded demo host on loopback.
#include "examples/DemoHost.h"
#include "protocols/uQvn3270e.h"
#include "protocols/uQvn5250.h"
#include "runtime/Stream.h"
#include "runtime/WaitEvent.h"
#include "session/uQvnBasFld.h"
#include "session/uQvnSync.h"
#include "session/uQvnTrace.h"
#include "support/ChildProcess.h"
#include "support/ScriptedHost.h"
#include "support/SessionCheck.h"
#include "support/Stream5250Harness.h"
#include "support/Tn3270eScript.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace qvn {
namespace {

using test::ScreenText;
using test::FindTraceRecord;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long long Since(Clock::time_point Start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

// A QCoreApplication for the rest of the test, unless one exists.
std::unique_ptr<QCoreApplication> MainApp()
{
    static int argc = 1;
    static char arg0[] = "synctrace";
    static char *argv[] = {arg0, nullptr};
    return QCoreApplication::instance() ? nullptr : std::make_unique<QCoreApplication>(argc, argv);
}

// A host that sends its first screen at once (as a real one does): a wait for the
// unlock started right after Connect ends with that screen, whether it starts
// before the screen came or after.
TEST(SyncAtConnect, WaitForUnlockRightAfterConnect)
{
    using test::Hex;
    using test::ScriptedHost;
    const auto app = MainApp();
    const struct {
        const char *Name;
        std::function<std::unique_ptr<TQvnTelnet>()> Make;
        std::function<void(ScriptedHost &)> Script;
    } rows[] = {
        {"3270", [] { return std::make_unique<TQvn3270E>(); },
         [](ScriptedHost &h) {
             test::Tn3270eWithResponsesAndSysReq(h, QByteArray())
                 .Send(Hex("00 00 00 00 01 F5 C2 11 40 40 1D 40 FF EF"))
                 .Drain(5000);
         }},
        {"5250", [] { return std::make_unique<TQvn5250>(); },
         [](ScriptedHost &h) {
             test::Tn5250Start(h, "IBM-3179-2")
                 .Send(test::Wire5250(3, Hex("04 40 04 11 00 08 11 01 01 1D 40 00 20 00 05 13 01 02 04 52 00 00")))
                 .Drain(5000);
         }},
    };
    for (const auto &r : rows) {
        for (const int pauseMs : {0, 500}) {
            SCOPED_TRACE(std::string(r.Name) + (pauseMs > 0 ? ", the wait after the screen" : ", at once"));
            ScriptedHost host;
            r.Script(host);
            ASSERT_TRUE(host.Start());
            const std::unique_ptr<TQvnTelnet> s = r.Make();
            s->SetHost("127.0.0.1");
            s->SetPort(host.Port());
            s->Connect();
            if (pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            const auto start = Clock::now();
            EXPECT_TRUE(s->WaitForUnlock(3000)) << host.Errors().join('\n').toStdString();
            EXPECT_LT(Since(start), 2500);
            EXPECT_FALSE(s->IsLocked());
            s->Disconnect();
            EXPECT_TRUE(s->WaitForDisconnect(5000));
        }
    }
}

// Every wait called right after Connect, as a login script's first line: it
// succeeds when what it waits for comes within its time-out (the host's first
// screen 0 to 300 ms after the connection), and without the screen it fails
// at its time-out, not before. One row per wait; each runs on 3270 and 5250.
struct ConnectWaitCase {
    const char *Name;
    // The wait with this time-out; true for success.
    std::function<bool(TQvnTelnet &, int Timeout)> Wait;
    bool NeedsScreen = true; // what it waits for is the host's screen
};

// The host's screen: "HELLO" and an input field with the cursor in it, at row
// 1 column 8 on 3270 and row 1 column 2 on 5250.
const ConnectWaitCase ConnectWaitCases[] = {
    {"WaitForConnect", [](TQvnTelnet &s, int t) { return s.WaitForConnect(t); }, false},
    {"WaitForScreen", [](TQvnTelnet &s, int t) { return s.WaitForScreen(t); }},
    {"WaitForNewScreen", [](TQvnTelnet &s, int t) { return s.WaitForNewScreen(t); }},
    {"WaitForData", [](TQvnTelnet &s, int t) { return s.Sync()->WaitForData(t); }},
    {"WaitForUnlock", [](TQvnTelnet &s, int t) { return s.WaitForUnlock(t); }},
    {"WaitForNewUnlock", [](TQvnTelnet &s, int t) { return s.WaitForNewUnlock(t); }},
    {"Wait", [](TQvnTelnet &s, int t) { return s.Wait(t); }},
    {"WaitForCursor",
     [](TQvnTelnet &s, int t) {
         return dynamic_cast<TQvn5250 *>(&s) ? s.WaitForCursor(1, 2, t) : s.WaitForCursor(1, 8, t);
     }},
    {"WaitForText", [](TQvnTelnet &s, int t) { return s.WaitFor("hello", t, false, 1); }},
    {"WaitForNewText", [](TQvnTelnet &s, int t) { return s.WaitFor("hello", t, true, 1); }},
    {"WaitForValues", [](TQvnTelnet &s, int t) { return s.Sync()->WaitFor({"absent", "HELLO"}, t, false) == 1; }},
    {"WaitForEx", [](TQvnTelnet &s, int t) { return s.Sync()->WaitForEx({"HELLO"}, t, false, false) == 0; }},
};

class SyncAtConnectEvery : public ::testing::TestWithParam<std::tuple<ConnectWaitCase, bool>> {};

TEST_P(SyncAtConnectEvery, WaitSucceedsWhenTheScreenComesInTime)
{
    using test::Hex;
    using test::ScriptedHost;
    const auto app = MainApp();
    const ConnectWaitCase &c = std::get<0>(GetParam());
    const bool is5250 = std::get<1>(GetParam());
    // -1: no screen at all.
    for (const int delayMs : {0, 100, 300, -1}) {
        SCOPED_TRACE(delayMs < 0 ? std::string("no screen") : "screen after " + std::to_string(delayMs) + " ms");
        if (delayMs < 0 && !c.NeedsScreen)
            continue;
        ScriptedHost host;
        if (is5250)
            test::Tn5250Start(host, "IBM-3179-2");
        else
            test::Tn3270eWithResponsesAndSysReq(host, QByteArray());
        if (delayMs >= 0) {
            host.Delay(delayMs);
            if (is5250)
                host.Send(test::Wire5250(3, Hex("04 40 04 11 00 08 11 01 01 1D 40 00 20 00 05 11 02 01 C8 C5 D3 D3 D6"
                                                " 13 01 02 04 52 00 00")));
            else
                host.Send(Hex("00 00 00 00 01 F5 C2 11 40 40 1D 60 C8 C5 D3 D3 D6 1D 40 13 FF EF"));
        }
        host.Drain(5000);
        ASSERT_TRUE(host.Start());
        std::unique_ptr<TQvnTelnet> s;
        if (is5250)
            s = std::make_unique<TQvn5250>();
        else
            s = std::make_unique<TQvn3270E>();
        s->SetHost("127.0.0.1");
        s->SetPort(host.Port());
        const int timeout = delayMs < 0 ? 800 : 3000;
        s->Connect();
        const auto start = Clock::now();
        const bool ok = c.Wait(*s, timeout);
        const long long took = Since(start);
        if (delayMs >= 0) {
            EXPECT_TRUE(ok) << host.Errors().join('\n').toStdString();
            EXPECT_LT(took, 2500);
            if (c.NeedsScreen) {
                EXPECT_TRUE(s->GetText(1, 1920).contains("HELLO"));
            }
        } else {
            EXPECT_FALSE(ok);
            EXPECT_GE(took, timeout - 50);
        }
        s->Disconnect();
        EXPECT_TRUE(s->WaitForDisconnect(5000));
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, SyncAtConnectEvery,
                         ::testing::Combine(::testing::ValuesIn(ConnectWaitCases), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).Name) +
                                    (std::get<1>(info.param) ? "_5250" : "_3270");
                         });

class SyncDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Host.Start());
        S.SetHost("127.0.0.1");
        S.SetPort(Host.Port());
        S.SetExtended(true);
        S.SetConnectTimeout(5000);
        Sync().SetWaitTimeout(5000); // bounds the waits of SendKeys markers
        S.RegisterNotification(&S, ceScreenChanged, 1, [this](QObject *) {
            const QByteArray what =
                S.GetScreenRow(7).contains("USERID") ? QByteArray("logon") : S.GetScreenRow(3).trimmed();
            std::lock_guard<std::mutex> g(FSeenLock);
            FSeen.push_back({what, std::this_thread::get_id()});
        });
    }
    void TearDown() override
    {
        S.Disconnect();
        S.WaitForDisconnect(5000);
    }
    TQvnSync &Sync() { return *S.Sync(); }
    // Connected, the logon screen shown and its screen event delivered. The
    // event comes after the field lists are rebuilt: the text alone may come
    // earlier (see TextWaitReturnsWithTheFieldsOfItsScreen).
    void Logon()
    {
        ASSERT_TRUE(Sync().Connect(5000)) << S.GetLastErrMsg().constData();
        ASSERT_TRUE(S.WaitFor("USERID", 5000, false, 0)) << ScreenText(S).toStdString();
        ASSERT_TRUE(WaitSeen("logon"));
    }
    // Waits until the last screen event reported What.
    bool WaitSeen(const QByteArray &What)
    {
        return PumpingWait(
            [this, What] {
                std::lock_guard<std::mutex> g(FSeenLock);
                return !FSeen.empty() && FSeen.back().What == What;
            },
            std::chrono::milliseconds(5000));
    }

    // The screens reported since the last call: "logon", or row 3 of any other.
    struct TSeen {
        QByteArray What;
        std::thread::id Thread;
    };
    std::vector<TSeen> TakeSeen()
    {
        std::lock_guard<std::mutex> g(FSeenLock);
        std::vector<TSeen> out;
        out.swap(FSeen);
        return out;
    }
    std::vector<QByteArray> TakeSeenScreens()
    {
        std::vector<QByteArray> out;
        for (const TSeen &s : TakeSeen())
            out.push_back(s.What);
        return out;
    }

    demo::DemoHost Host;
    std::mutex FSeenLock;
    std::vector<TSeen> FSeen;
    TQvn3270E S;
};

TEST_F(SyncDemo, ScreensKeyboardAndCursorFollowTheHost)
{
    EXPECT_TRUE(S.WaitForDisconnect(1000)); // never connected
    auto start = Clock::now();
    S.Connect();
    ASSERT_TRUE(S.WaitForConnect(5000)) << S.GetLastErrMsg().constData();
    EXPECT_LT(Since(start), 4000); // the host's first screen ends the wait, not the time-out
    ASSERT_TRUE(S.WaitFor("userid", 5000, false, 0)) << ScreenText(S).toStdString(); // any case

    S.SendAid("ENTER"); // no user name: the logon screen again
    ASSERT_TRUE(S.WaitForNewScreen(5000));
    EXPECT_TRUE(S.WaitForCursor(7, 18, 5000));
    EXPECT_TRUE(S.WaitForUnlock(5000));
    ASSERT_TRUE(WaitSeen("logon")); // its field lists are ready
    S.SendKeys("alice");
    EXPECT_TRUE(S.SendAid("ENTER"));
    ASSERT_TRUE(S.WaitForNewScreen(5000));
    EXPECT_TRUE(S.GetScreenRow(3).contains("Welcome, alice.")) << ScreenText(S).toStdString();
    EXPECT_TRUE(S.WaitForUnlock(5000));
    EXPECT_FALSE(S.IsLocked());
    EXPECT_FALSE(Sync().GetLocked());

    // The welcome screen leaves the cursor at the top left.
    EXPECT_TRUE(S.WaitForCursor(1, 1, 1000));
    start = Clock::now();
    EXPECT_FALSE(S.WaitForCursor(7, 18, 300));
    EXPECT_GE(Since(start), 250);

    EXPECT_EQ(Sync().WaitFor(QList<QByteArray>{"not there", "LOGGED ON", "welcome"}, 1000, false), 1);
    // Reverse looks at the last non-blank row (row 24) and below only.
    EXPECT_EQ(Sync().WaitForEx(QList<QByteArray>{"clear=logon"}, 1000, false, true), 0);
    EXPECT_EQ(Sync().WaitForEx(QList<QByteArray>{"Welcome"}, 200, false, true), -1);

    // A screen that has been seen is not new: only the next one ends the wait.
    EXPECT_FALSE(S.WaitForScreen(200));
    EXPECT_TRUE(S.SendAid("CLEAR"));
    ASSERT_TRUE(S.WaitForNewScreen(5000));
    EXPECT_TRUE(S.GetScreenRow(7).contains("USERID")) << ScreenText(S).toStdString();

    ASSERT_TRUE(Sync().Disconnect(5000));
    EXPECT_FALSE(S.IsConnected());
    start = Clock::now();
    EXPECT_FALSE(S.WaitForUnlock(1000)); // not connected: at once
    EXPECT_LT(Since(start), 500);
}

// A text wait that finds its text also finds the field lists of that screen,
// so keys typed right after it land in the screen's input field.
TEST_F(SyncDemo, TextWaitReturnsWithTheFieldsOfItsScreen)
{
    int failures = 0;
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(Sync().Connect(5000));
        ASSERT_TRUE(S.WaitFor("USERID", 5000, false, 0));
        try {
            S.SendKeys("x");
        } catch (const Exception &) {
            ++failures;
        }
        ASSERT_TRUE(Sync().Disconnect(5000));
    }
    EXPECT_EQ(failures, 0);
}

// The keyboard locks before an attention record leaves, so the host's restore,
// judged on the reader thread however soon it comes, always unlocks it.
TEST_F(SyncDemo, KeyboardUnlocksAfterEveryAnswer)
{
    Logon();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(S.SendAid("ENTER")); // no user name: the logon screen again
        ASSERT_TRUE(S.WaitForNewScreen(5000)) << i;
        ASSERT_TRUE(S.WaitForUnlock(2000)) << "answer " << i << ": the session stayed locked";
    }
}

TEST_F(SyncDemo, TextThatNeverComesTimesOutAndCancelWaitEndsAWait)
{
    Logon();
    auto start = Clock::now();
    EXPECT_FALSE(S.WaitFor("never shown", 1000, false, 0));
    EXPECT_GE(Since(start), 900);
    EXPECT_LT(Since(start), 3000);

    std::thread canceller([this] {
        std::this_thread::sleep_for(200ms);
        Sync().CancelWait();
    });
    start = Clock::now();
    EXPECT_FALSE(S.WaitFor("never shown", 20000, false, 0));
    canceller.join();
    EXPECT_GE(Since(start), 150);
    EXPECT_LT(Since(start), 5000);

    // The cancel ended that wait only.
    EXPECT_TRUE(S.WaitFor("USERID", 1000, false, 0));
}

TEST_F(SyncDemo, SendKeysWaitsAtEachMarker)
{
    Logon();
    TakeSeen();

    // "@@W" is a literal "@" and "W"; "@w" is a marker: it returns once the
    // answer has unlocked the keyboard.
    Sync().SendKeys("x@@Wy{ENTER}@w");
    EXPECT_TRUE(S.GetScreenRow(3).contains("Welcome, x@Wy.")) << ScreenText(S).toStdString();
    EXPECT_EQ(TakeSeenScreens(), (std::vector<QByteArray>{"Welcome, x@Wy."}));

    EXPECT_TRUE(S.SendAid("CLEAR"));
    ASSERT_TRUE(WaitSeen("logon"));
    TakeSeen();
    // Without the wait the second Enter would meet a locked keyboard and the
    // name would go into the screen being replaced.
    Sync().SendKeys("{ENTER}{wait}bob{ENTER}@W");
    EXPECT_TRUE(S.GetScreenRow(3).contains("Welcome, bob.")) << ScreenText(S).toStdString();
    EXPECT_EQ(TakeSeenScreens(), (std::vector<QByteArray>{"logon", "Welcome, bob."}));
}

// The session hands its events to the main thread, and the waits run there:
// they must keep the main thread's queue moving or nothing would arrive.
TEST_F(SyncDemo, WaitsOnTheMainThreadWhileEventsAreHandedToIt)
{
    const std::unique_ptr<QCoreApplication> app = MainApp();
    S.SetSynchronizeEvents(true);
    const auto start = Clock::now();
    Logon();
    S.SendKeys("main");
    EXPECT_TRUE(S.SendAid("ENTER"));
    ASSERT_TRUE(S.WaitForNewScreen(5000));
    EXPECT_TRUE(S.GetScreenRow(3).contains("Welcome, main.")) << ScreenText(S).toStdString();
    EXPECT_TRUE(S.WaitForUnlock(5000));
    ASSERT_TRUE(Sync().Disconnect(5000));
    EXPECT_LT(Since(start), 10000);
    const std::vector<TSeen> seen = TakeSeen();
    EXPECT_GE(seen.size(), 2u);
    for (const TSeen &s : seen)
        EXPECT_EQ(s.Thread, std::this_thread::get_id()) << s.What.constData();
}

// A refused connection ends the connect waits as soon as it fails, whether the
// events reach the waiting thread directly or handed to the main thread; the
// next connection is not ended by it.
TEST_F(SyncDemo, ARefusedConnectionEndsTheConnectWaits)
{
    const quint16 closed = test::FreeLoopbackPort(); // nobody listens there
    ASSERT_NE(closed, 0);
    const std::unique_ptr<QCoreApplication> app = MainApp();
    struct Case {
        const char *Name;
        std::function<bool()> Connect;
    };
    const Case cases[] = {
        {"Connect, then WaitForConnect", [this] {
             S.Connect();
             return S.WaitForConnect(30000);
         }},
        {"Connect with a time-out", [this] { return Sync().Connect(30000); }},
    };
    for (bool handOff : {false, true}) {
        S.SetSynchronizeEvents(handOff);
        for (const Case &c : cases) {
            S.SetPort(closed);
            const auto start = Clock::now();
            EXPECT_FALSE(c.Connect()) << c.Name << (handOff ? ", handed off" : "");
            EXPECT_LT(Since(start), 5000) << c.Name << (handOff ? ", handed off" : "");
        }
        S.SetPort(Host.Port());
        Logon();
        ASSERT_TRUE(Sync().Disconnect(5000));
    }
}

// With its events handed to the main thread, the reader waits while a handler
// runs there: a wait in the handler could not see the reader's next event, and
// returns false at once instead of stalling both.
TEST_F(SyncDemo, AWaitInAHandlerTheReaderWaitsForReturnsAtOnce)
{
    const std::unique_ptr<QCoreApplication> app = MainApp();
    S.SetSynchronizeEvents(true);
    std::atomic<bool> asked{false}, result{true};
    std::atomic<long long> took{0};
    S.OnScreenChange = [&](QObject *) {
        if (asked.exchange(true))
            return;
        const auto start = Clock::now();
        result = S.WaitForNewUnlock(3000);
        took = Since(start);
    };
    Logon();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(result);
    EXPECT_LT(took, 500);

    // The session goes on as before.
    S.SendKeys("main");
    EXPECT_TRUE(S.SendAid("ENTER"));
    ASSERT_TRUE(S.WaitForNewScreen(5000));
    EXPECT_TRUE(S.GetScreenRow(3).contains("Welcome, main.")) << ScreenText(S).toStdString();
    S.OnScreenChange = nullptr;
}

// ---------------------------------------------------------------- trace

// The image of a ttFieldsReceived or ttSendingFields record, loaded.
struct Image {
    explicit Image(const TTraceRecord &R)
    {
        TMemoryStream ms(R.Image);
        Fields.LoadFromStream(ms, FieldClassOf<TQvnField>());
    }
    bool Holds(const QByteArray &Text) { return Fields.FindFieldContaining(Text, true) != nullptr; }
    THostFields Fields;
};


// A screen wait ends once the screen's event has reached every subscriber, the
// trace among them, however long one ahead of it takes: the application's
// Disconnect record comes after the screen's image.
TEST_F(SyncDemo, ScreenWaitEndsAfterTheScreenIsRecorded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TQvnTrace trace;
    trace.SetDirectory(QFile::encodeName(dir.path()));
    trace.SetPort(1);
    trace.SetQvnCom(&S);
    trace.SetActive(true);
    Logon();
    const QByteArray file = trace.GetCurrentFileName();
    S.RegisterNotification(&S, ceScreenChanged, 7, [](QObject *) { std::this_thread::sleep_for(300ms); }, false, 1000);
    S.SendKeys("carol");
    ASSERT_TRUE(S.SendAid("ENTER"));
    ASSERT_TRUE(S.WaitForNewScreen(5000));
    S.Disconnect();
    ASSERT_TRUE(PumpingWait([this] { return !S.HasReader(); }, std::chrono::milliseconds(5000)));

    const std::vector<TTraceRecord> r = test::ReadTraceFile(file, nullptr);
    int welcome = -1;
    for (int i = 0; i < int(r.size()) && welcome < 0; ++i)
        if (r[std::size_t(i)].ValueType == TraceValueImage && Image(r[std::size_t(i)]).Holds("Welcome, carol."))
            welcome = i;
    ASSERT_GE(welcome, 0) << testing::PrintToString(test::KindsAndTexts(r));
    EXPECT_LT(welcome, FindTraceRecord(r, 0, ttDisconnected)) << testing::PrintToString(test::KindsAndTexts(r));
}

TEST_F(SyncDemo, TraceFileRecordsTheSessionInOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TQvnTrace trace;
    trace.SetDirectory(QFile::encodeName(dir.path()));
    trace.SetPort(1); // the file only
    trace.SetQvnCom(&S);
    trace.SetActive(true);

    Logon();
    const QByteArray file = trace.GetCurrentFileName();
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(QFileInfo(QFile::decodeName(file)).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    S.SendKeys("carol");
    EXPECT_TRUE(S.SendAid("ENTER"));
    ASSERT_TRUE(S.WaitForNewScreen(5000));
    S.Disconnect();
    ASSERT_TRUE(PumpingWait([this] { return !S.HasReader(); }, std::chrono::milliseconds(5000)));
    EXPECT_TRUE(trace.GetCurrentFileName().isEmpty()); // the trace ended with the connection

    TTraceFrame last = TTraceFrame::Record;
    const std::vector<TTraceRecord> r = test::ReadTraceFile(file, &last);
    EXPECT_EQ(last, TTraceFrame::End);
    ASSERT_FALSE(r.empty());

    // The milestones, in the order they happened. Records come from the
    // reader thread and from this one, so only causal order is checked.
    auto image = [&r](int from, const QByteArray &text) {
        for (int i = std::max(from, 0); i < int(r.size()); ++i)
            if (r[std::size_t(i)].ValueType == TraceValueImage && Image(r[std::size_t(i)]).Holds(text))
                return i;
        return -1;
    };
    const int connected = FindTraceRecord(r, 0, ttConnected, "127.0.0.1");
    const int onConnect = FindTraceRecord(r, connected, ttEvent, "OnConnect");
    const int logon = image(onConnect, "USERID");
    const int waited = FindTraceRecord(r, onConnect, ttEndMethod, "WaitFor \"USERID\",True");
    const int aid = FindTraceRecord(r, waited, ttSendAid, "ENTER");
    const int sending = FindTraceRecord(r, aid, ttSendingFields);
    const int welcome = image(aid, "Welcome, carol.");
    const int disconnecting = FindTraceRecord(r, welcome, ttDisconnected);
    const int onDisconnect = FindTraceRecord(r, disconnecting, ttEvent, "OnDisconnect");
    for (int i : {connected, onConnect, logon, waited, aid, sending, welcome, disconnecting, onDisconnect})
        ASSERT_GE(i, 0) << testing::PrintToString(test::KindsAndTexts(r));
    EXPECT_EQ(r[std::size_t(logon)].Kind, ttFieldsReceived);
    EXPECT_EQ(r[std::size_t(welcome)].Kind, ttFieldsReceived);
    EXPECT_TRUE(Image(r[std::size_t(sending)]).Holds("carol"));
    EXPECT_FALSE(Image(r[std::size_t(welcome)]).Holds("USERID"));
    EXPECT_EQ(r.back().Kind, ttDisconnected);
    EXPECT_GT(int(r.size()) - 1, onDisconnect);
    // Only method records of this thread's waits come before the connection.
    for (int i = 0; i < connected; ++i)
        EXPECT_EQ(r[std::size_t(i)].Kind, ttStartMethod) << i;
    // Each screen image follows its "OnScreenChange" on the same thread.
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (r[i].Kind != ttFieldsReceived)
            continue;
        std::size_t k = i;
        while (k > 0 && r[--k].ThreadId != r[i].ThreadId) {
        }
        EXPECT_EQ(r[k].Text, QByteArray("OnScreenChange")) << i;
    }

    // One session id (the file's name), times that never go back, written by
    // the reader thread and by this one.
    const QByteArray id = QFileInfo(QFile::decodeName(file)).completeBaseName().toLatin1();
    std::set<std::int64_t> threads;
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].SessionId, id);
        EXPECT_EQ(r[i].Version, 5);
        threads.insert(r[i].ThreadId);
        if (i > 0) {
            EXPECT_LE(std::make_pair(r[i - 1].Date, r[i - 1].Time), std::make_pair(r[i].Date, r[i].Time)) << i;
        }
    }
    EXPECT_GE(threads.size(), 2u);

    // The next connection starts a trace of its own.
    Logon();
    const QByteArray second = trace.GetCurrentFileName();
    EXPECT_FALSE(second.isEmpty());
    EXPECT_NE(second, file);
    S.Disconnect();
    ASSERT_TRUE(PumpingWait([this] { return !S.HasReader(); }, std::chrono::milliseconds(5000)));
    const auto again = test::ReadTraceFile(second);
    ASSERT_FALSE(again.empty());
    EXPECT_GE(FindTraceRecord(again, 0, ttConnected, "127.0.0.1"), 0);
    EXPECT_EQ(test::ReadTraceFile(file).size(), r.size()); // the first file is left as it was
}

// The trace ends when the host ends the connection; the program's Disconnect
// afterwards has nothing to record and starts no file of its own. While the
// connection lives, Disconnect is recorded in the session's file.
TEST(TracedSessions, DisconnectAfterTheHostClosedStartsNoTraceFile)
{
    for (const bool hostCloses : {true, false}) {
        SCOPED_TRACE(hostCloses ? "host closes" : "program disconnects");
        test::ScriptedHost host;
        test::Tn3270eWithResponsesAndSysReq(host, test::Hex("01") + "LU9")
            .Send(test::Hex("00 00 00 00 00 F5 C2 11 40 40 1D 60 C1 C2 FF EF"));
        if (hostCloses)
            host.Delay(100).Close();
        else
            host.Drain(10000);
        ASSERT_TRUE(host.Start());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        TQvn3270E s;
        TQvnTrace trace;
        trace.SetDirectory(QFile::encodeName(dir.path()));
        trace.SetPort(1);
        trace.SetQvnCom(&s);
        trace.SetActive(true);
        s.SetHost("127.0.0.1");
        s.SetPort(host.Port());
        s.Connect();
        ASSERT_TRUE(PumpingWait([&] { return s.IsConnected() || !s.HasReader(); }, std::chrono::milliseconds(5000)));
        if (hostCloses) {
            ASSERT_TRUE(PumpingWait([&] { return !s.HasReader(); }, std::chrono::milliseconds(5000)));
        }
        s.Disconnect();
        ASSERT_TRUE(PumpingWait([&] { return !s.HasReader(); }, std::chrono::milliseconds(5000)));
        const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.hst")}, QDir::Files);
        ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
        const std::vector<TTraceRecord> r = test::ReadTraceFile(QFile::encodeName(dir.filePath(files[0])), nullptr);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.front().Kind, ttConnected);
        EXPECT_EQ(r.back().Kind, ttDisconnected);
        host.Stop();
    }
}

// A traced session whose screens nobody reads writes each screen's image without
// building its lists: every image is that of the lists a reader gets afterwards.
TEST(TracedScreens, ImagesAreThoseOfTheFieldsReadAfterwards)
{
    const char *records[] = {
        "F5C2 110005 1D60 E3C9E3D3C5 110050 1D4C E2C5C3D9C5E3 1100A0 1D40 D1D6C8D5 110776 1D40 C1C2C3 110010 13",
        "F1C2 1100A1 C1D5C5",   // an input field's text
        "F1C2 110052 D7E6",     // a password's, masked
        "F1C2 110000 E7E8",     // the end of the field that runs over the screen's end
        "F1C2 1100A2 08C5",     // a graphic escape
        "F1C2 110100 13",       // the cursor only
        "F1C2 110190 1D60 D5C5E6", // a new field
        "F1C2 110194 C1",
    };
    constexpr int n = int(std::size(records));
    test::ScriptedHost host;
    test::Tn3270eWithResponsesAndSysReq(host, test::Hex("01") + "LU9");
    // Each record is a screen of its own: the host waits for the answer to a timing mark
    // behind it, then longer than the session waits for more of a burst.
    for (const char *r : records)
        host.Send(test::Hex("00 00 00 00 01") + test::Hex(r) + test::Hex("FF EF FF FD 06")).Receive(3).Delay(100);
    host.Drain(10000);
    ASSERT_TRUE(host.Start());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TQvn3270E s;
    s.SetMaxHistoryCount(n);
    TQvnTrace trace;
    trace.SetDirectory(QFile::encodeName(dir.path()));
    trace.SetPort(1);
    trace.SetQvnCom(&s);
    trace.SetActive(true);
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    std::vector<TTraceRecord> images;
    const auto traced = [&] {
        images.clear();
        const QByteArray file = trace.GetCurrentFileName();
        if (file.isEmpty())
            return false;
        for (TTraceRecord &r : test::ReadTraceFile(file, nullptr))
            if (r.Kind == ttFieldsReceived)
                images.push_back(std::move(r));
        return int(images.size()) >= n && Image(images.back()).Holds("A");
    };
    ASSERT_TRUE(PumpingWait(traced, std::chrono::milliseconds(10000)))
        << images.size() << " images; " << host.Errors().join(QLatin1Char(10)).toStdString();
    // Nobody has read the last screen's fields: the trace did not build them.
    EXPECT_TRUE(s.FieldsInfo()->ListsPending());
    const IQvnFieldsInfoPtr shown = s.FieldsInfo();
    for (int k = 0; k < n; ++k) {
        TQVNFields *fields = s.History(k);
        ASSERT_NE(fields, nullptr) << k;
        const ScreenGuard screen(&s);
        EXPECT_EQ(images[images.size() - 1 - std::size_t(k)].Image, fields->Image(true, s.GetAnsiCodePage()))
            << "screen " << n - k << " of " << n;
    }
    s.Disconnect();
    s.WaitForDisconnect(5000);
}

} // namespace
} // namespace qvn
