#include "session/uQvnSync.h"

#include "FakeSession.h"
#include "foundation/uQvnIntfLogg.h"
#include "runtime/Dispatcher.h"
#include "session/uQvnTraceSink.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <thread>

namespace qvn {
namespace {

using test::FakeSession;
using test::Pause;
using Clock = std::chrono::steady_clock;

struct AppScope {
    int argc = 1;
    char arg0[8] = "sync";
    char *argv[2] = {arg0, nullptr};
    QCoreApplication app{argc, argv};
};

// Milliseconds since Start.
long long Since(Clock::time_point Start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

// CPU time of the calling thread in milliseconds.
long long ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Times the calling thread went to sleep of its own accord.
long VoluntarySwitches()
{
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    return use.ru_nvcsw;
}

class SyncTest : public ::testing::Test {
protected:
    FakeSession S;
    TQvnSync &Sync() { return *S.Sync(); }
    // Connected, with a screen, keyboard unlocked, and that screen seen.
    void Ready(const QList<QByteArray> &Rows = {"LOGON"})
    {
        S.RunHost([&, Rows] {
            S.HostConnect();
            S.HostScreen(Rows);
            S.HostUnlock();
        });
        S.JoinHost();
        Settle();
    }
    // Records the current screen as seen: only later screens count as new.
    void Settle() { Sync().WaitForScreen(0, false); }
    // Runs Script on the host thread after Ms.
    void Later(int Ms, std::function<void()> Script)
    {
        S.RunHost([Ms, Script = std::move(Script)] {
            Pause(Ms);
            Script();
        });
    }
};

// ---------------------------------------------------------------- without a connection

TEST_F(SyncTest, WithoutAConnection)
{
    auto start = Clock::now();
    EXPECT_TRUE(Sync().WaitForDisconnect(5000)); // never connected: at once
    EXPECT_FALSE(Sync().WaitForUnlock(5000));
    EXPECT_FALSE(Sync().WaitForScreen(5000, false));
    EXPECT_FALSE(Sync().WaitForStartDoc(5000));
    EXPECT_EQ(Sync().WaitFor(QList<QByteArray>{"x"}, 5000, true), -1);
    EXPECT_LT(Since(start), 1000);

    TQvnSync unbound;
    EXPECT_FALSE(unbound.IsConnected());
    EXPECT_FALSE(unbound.Connect(100));
    EXPECT_FALSE(unbound.Disconnect(100));
    EXPECT_FALSE(unbound.WaitForDisconnect(100));
    EXPECT_FALSE(unbound.Wait(100));
}

TEST_F(SyncTest, ConnectAndDisconnect)
{
    S.OnConnectCalled = [&] {
        Later(50, [&] {
            S.HostConnect();
            Pause(50);
            S.HostUnlock();
        });
    };
    auto start = Clock::now();
    EXPECT_TRUE(Sync().Connect(3000));
    EXPECT_GE(Since(start), 90);   // phase 2 waited for the unlock...
    EXPECT_LT(Since(start), 2000); // ...not for the time-out
    S.JoinHost();

    S.OnDisconnectCalled = [&] { Later(50, [&] { S.HostDisconnect(); }); };
    EXPECT_TRUE(Sync().Disconnect(3000));
    S.JoinHost();
    EXPECT_FALSE(Sync().Disconnect(100)); // not connected any more
}

TEST_F(SyncTest, ConnectedWithoutUnlockStillSucceedsAfterTheTimeOut)
{
    Later(20, [&] { S.HostConnect(); });
    auto start = Clock::now();
    EXPECT_TRUE(Sync().WaitForConnect(300));
    EXPECT_GE(Since(start), 250);
}

// A failed attempt ends the connect wait, whether it failed during the wait or
// before it began; it does not end the wait of a later attempt.
TEST_F(SyncTest, AFailedConnectionAttemptEndsTheConnectWait)
{
    struct Case {
        const char *Name;
        std::function<void()> OnConnect; // what the host does when the session connects
        bool Expected;
    };
    const Case cases[] = {
        {"fails during the wait", [&] { Later(50, [&] { S.HostConnectFail(); }); }, false},
        {"failed before the wait", [&] { S.HostConnectFail(); }, false},
        {"the next attempt connects", [&] { Later(50, [&] { S.HostConnect(); S.HostUnlock(); }); }, true},
    };
    for (const Case &c : cases) {
        S.OnConnectCalled = c.OnConnect;
        auto start = Clock::now();
        EXPECT_EQ(Sync().Connect(30000), c.Expected) << c.Name;
        EXPECT_LT(Since(start), 5000) << c.Name;
        S.JoinHost();
        if (c.Expected)
            continue;
        // The session's own connect, then its wait, as an application writes it.
        S.Connect();
        start = Clock::now();
        EXPECT_FALSE(S.WaitForConnect(30000)) << c.Name;
        EXPECT_LT(Since(start), 5000) << c.Name;
        S.JoinHost();
    }
}

// ---------------------------------------------------------------- screens and keyboard

TEST_F(SyncTest, ScreenWaits)
{
    Ready();
    struct Case {
        const char *Name;
        int DelayMs;      // -1: no screen
        bool Quiet;       // the id moves on without an event
        int TimeoutMs;
        bool Expected;
    };
    const Case cases[] = {
        {"screen after a delay", 50, false, 3000, true},
        {"screen id changed without event", 50, true, 3000, true},
        {"no screen: time-out", -1, false, 200, false},
    };
    for (const Case &c : cases) {
        Settle();
        if (c.DelayMs >= 0)
            Later(c.DelayMs, [&] { S.HostScreen({"NEXT"}, 1, 1, c.Quiet); });
        const auto start = Clock::now();
        EXPECT_EQ(Sync().WaitForNewScreen(c.TimeoutMs), c.Expected) << c.Name;
        const long long took = Since(start);
        if (c.Expected)
            EXPECT_LT(took, 1500) << c.Name;
        else
            EXPECT_GE(took, c.TimeoutMs - 10) << c.Name;
        S.JoinHost();
    }

    // Time-out 0 does not wait but records the current screen id: a screen
    // that went by without an event no longer counts as new.
    S.HostScreen({"QUIET"}, 1, 1, true);
    EXPECT_FALSE(Sync().WaitForScreen(0, false));
    EXPECT_FALSE(Sync().WaitForNewScreen(150));
}

TEST_F(SyncTest, KeyboardWaits)
{
    Ready();
    int unlockedCalls = 0;
    Sync().OnUnlocked = [&](QObject *sender) {
        EXPECT_EQ(sender, &Sync());
        ++unlockedCalls;
    };
    S.HostLock();
    EXPECT_TRUE(Sync().GetLocked());
    Later(50, [&] { S.HostUnlock(); });
    EXPECT_TRUE(Sync().WaitForUnlock(3000));
    EXPECT_EQ(unlockedCalls, 1);
    S.JoinHost();

    EXPECT_TRUE(Sync().WaitForUnlock(100)); // still unlocked
    const auto start = Clock::now();
    EXPECT_FALSE(Sync().WaitForNewUnlock(150)); // waits for another unlock
    EXPECT_GE(Since(start), 140);
}

TEST_F(SyncTest, WaitForTheSessionToBeReady)
{
    Ready();
    int unlockedCalls = 0;
    Sync().OnUnlocked = [&](QObject *) { ++unlockedCalls; };
    // Connected, unlocked, a screen: nothing to wait for, and that is false.
    EXPECT_FALSE(Sync().Wait(1000));
    EXPECT_EQ(unlockedCalls, 1);

    S.HostLock();
    Later(50, [&] { S.HostUnlock(); });
    EXPECT_TRUE(Sync().Wait(3000));
    S.JoinHost();

    // With EmptyScreenDelay an empty screen is waited out.
    Sync().SetEmptyScreenDelay(2000);
    S.HostScreen({});
    Settle();
    Later(50, [&] { S.HostScreen({"FILLED"}); });
    const auto start = Clock::now();
    Sync().Wait(3000);
    EXPECT_FALSE(S.ScreenIsEmpty());
    EXPECT_LT(Since(start), 1500);
}

TEST_F(SyncTest, WaitForCursorWithoutBusySpinning)
{
    Ready();
    Later(50, [&] {
        S.HostScreen({"A"}, 2, 2);
        Pause(50);
        S.HostScreen({"B"}, 5, 10);
    });
    EXPECT_TRUE(Sync().WaitForCursor(5, 10, 3000));
    S.JoinHost();

    const auto start = Clock::now();
    const long long cpu = ThreadCpuMs();
    EXPECT_FALSE(Sync().WaitForCursor(9, 9, 400));
    EXPECT_GE(Since(start), 390);
    EXPECT_LT(ThreadCpuMs() - cpu, 200); // it sleeps between checks
}

// Every step of a composite wait ends by the caller's time-out, however long
// its own default (EmptyScreenDelay, the first unlock, WaitTimeout) would be.
TEST_F(SyncTest, CompositeWaitsEndByTheirTimeOut)
{
    Ready();
    Sync().SetEmptyScreenDelay(5000);
    struct Case {
        const char *Name;
        std::function<void()> Host; // brings the session into the state waited on
        std::function<void()> Run;  // a wait of 200 ms
    };
    const Case cases[] = {
        {"Wait: locked, empty screen", [&] { S.HostScreen({}); S.HostLock(); }, [&] { Sync().Wait(200); }},
        {"Wait: connected, no screen yet",
         [&] {
             S.HostDisconnect();
             S.HostConnect();
             S.HostUnlock();
         },
         [&] { Sync().Wait(200); }},
        {"SendKeys: a marker on a locked, empty screen", [&] { S.HostScreen({}); S.HostLock(); },
         [&] {
             Sync().SetWaitTimeout(200);
             Sync().SendKeys("A@WB");
             Sync().SetWaitTimeout(60000);
         }},
    };
    for (const Case &c : cases) {
        c.Host();
        Settle();
        const auto start = Clock::now();
        c.Run();
        EXPECT_GE(Since(start), 190) << c.Name;
        EXPECT_LT(Since(start), 2000) << c.Name;
    }
    EXPECT_EQ(S.Sent(), (QList<QByteArray>{"A"})); // the wait failed: B is dropped
}

// A composite wait is one trace record pair and one pair of log lines, with its
// result; the steps it polls (WaitForScreen every 10 ms) write nothing.
TEST_F(SyncTest, ACompositeWaitIsTracedAndLoggedOnce)
{
    struct RecordingSink : TTraceSink {
        std::vector<QByteArray> Records;
        void Trace(TTracekind Kind, const QByteArray &Text) override { Records.push_back(Name(Kind) + Text); }
        void Trace(TTracekind Kind, const QByteArray &Text, const QVariant &Value) override
        {
            Records.push_back(Name(Kind) + Text + ',' + Value.toByteArray());
        }
        static QByteArray Name(TTracekind Kind)
        {
            return Kind == ttStartMethod ? "start " : Kind == ttEndMethod ? "end " : "? ";
        }
    };
    Ready();
    S.HostLock();
    QTemporaryDir logDir;
    ASSERT_TRUE(logDir.isValid());
    SetLoggingDir(logDir.path());
    SetLogging(5);
    const QString logFile = GlobalMsgLogger()->GetFileDebug();
    RecordingSink sink;
    Sync().SetQvnTrace(&sink);

    struct Case {
        const char *Name;
        std::function<void()> Run; // a wait of 300 ms that fails
        std::vector<QByteArray> Records;
    };
    const Case cases[] = {
        {"WaitForCursor", [&] { EXPECT_FALSE(Sync().WaitForCursor(9, 9, 300)); },
         {"start WaitForCursor \"R:9, C:9\"", "end WaitForCursor \"R:9, C:9\",false"}},
        {"WaitFor", [&] { EXPECT_EQ(Sync().WaitFor(QList<QByteArray>{"never"}, 300, true), -1); },
         {"start WaitFor \"never\"", "end WaitFor \"never\",-1"}},
        {"Wait", [&] { EXPECT_FALSE(Sync().Wait(300)); }, {"start Wait", "end Wait,false"}},
    };
    for (const Case &c : cases) {
        sink.Records.clear();
        c.Run();
        EXPECT_EQ(sink.Records, c.Records) << c.Name;
    }
    Sync().SetQvnTrace(nullptr);
    SetLogging(0);
    SetLoggingDir(QStringLiteral("./"));

    QFile file(logFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
    for (const char *inner : {"WaitForScreen", "WaitForUnlock", "WaitForNewScreen"})
        EXPECT_TRUE(lines.filter(QLatin1String(inner)).isEmpty()) << inner;
    for (const char *outer : {"Entering WaitForCursor(", "Leaving WaitForCursor(", "Entering WaitFor(",
                              "Leaving WaitFor(", "Entering Wait(", "Leaving Wait("})
        EXPECT_EQ(lines.filter(QLatin1String(outer)).size(), 1) << outer;
}

// ---------------------------------------------------------------- text waits

TEST_F(SyncTest, TextWaits)
{
    Ready({"  xxloGONyy  ", ".........a", "b.........", "last line", "", ""});
    EXPECT_EQ(Sync().WaitFor(QList<QByteArray>{"nope", "LOGON"}, 100, false), 1); // any case, inside a word
    EXPECT_EQ(Sync().WaitFor(QList<QByteArray>{"ab"}, 100, false), -1);          // not across rows
    EXPECT_TRUE(Sync().WaitFor(QByteArray("LINE"), 100, false, 7));
    EXPECT_FALSE(Sync().WaitFor(QByteArray(""), 100, false, 1));

    // Reverse: only the trailing blank rows and the last non-blank row.
    EXPECT_EQ(Sync().WaitForEx(QList<QByteArray>{"logon"}, 100, false, true), -1);
    EXPECT_EQ(Sync().WaitForEx(QList<QByteArray>{"logon", "line"}, 100, false, true), 1);
    EXPECT_EQ(Sync().WaitForEx(QList<QByteArray>{"logon"}, 100, false, false), 0);

    // A value that shows on a later screen.
    Later(50, [&] { S.HostScreen({"nothing"}); Pause(50); S.HostScreen({"SYSTEM READY"}); });
    auto start = Clock::now();
    EXPECT_EQ(Sync().WaitFor(QList<QByteArray>{"ready"}, 3000, true), 0);
    EXPECT_LT(Since(start), 1500);
    S.JoinHost();
    Later(50, [&] { S.HostScreen({"REVERSE END"}); });
    EXPECT_EQ(Sync().WaitForEx(QList<QByteArray>{"end"}, 3000, true, true), 0);
    S.JoinHost();

    // An empty list waits out its time-out.
    start = Clock::now();
    EXPECT_EQ(Sync().WaitFor(QList<QByteArray>{}, 200, false), -1);
    EXPECT_GE(Since(start), 190);
}

// ---------------------------------------------------------------- print documents

TEST_F(SyncTest, DocumentWaits)
{
    Ready();
    Later(50, [&] { S.NotifyEvent(ceStartDocument); });
    EXPECT_TRUE(Sync().WaitForStartDoc(3000));
    S.JoinHost();
    Later(50, [&] { S.HostDisconnect(); });
    EXPECT_FALSE(Sync().WaitForEndDoc(3000)); // the disconnect ends it
    S.JoinHost();
}

// ---------------------------------------------------------------- threads

TEST_F(SyncTest, CancelWaitFromAnotherThread)
{
    Ready();
    S.HostLock();
    struct Case {
        const char *Name;
        std::function<bool()> Run;
    };
    const Case cases[] = {
        {"WaitForNewScreen", [&] { return Sync().WaitForNewScreen(5000); }},
        {"Wait", [&] { return Sync().Wait(5000); }},
        // The cancel ends the whole wait, its unlock wait included.
        {"WaitFor", [&] { return Sync().WaitFor(QList<QByteArray>{"never"}, 5000, false) >= 0; }},
    };
    for (const Case &c : cases) {
        Settle();
        std::thread canceller([&] {
            Pause(100);
            Sync().CancelWait();
        });
        const auto start = Clock::now();
        EXPECT_FALSE(c.Run()) << c.Name;
        EXPECT_LT(Since(start), 1500) << c.Name;
        canceller.join();
    }
    // A cancel does not outlive its wait.
    Later(30, [&] { S.HostUnlock(); });
    EXPECT_TRUE(Sync().WaitForUnlock(3000));
}

TEST_F(SyncTest, AWaitOnTheReaderThreadReturnsAtOnce)
{
    Ready();
    std::atomic<bool> result{true};
    std::atomic<long long> took{0};
    S.RunHost([&] {
        TQvnSync::TReaderThreadMark mark(&S);
        const auto start = Clock::now();
        result = Sync().WaitForNewScreen(3000);
        took = Since(start);
    });
    S.JoinHost();
    EXPECT_FALSE(result);
    EXPECT_LT(took, 500);
}

// A handler run on the main thread while the thread that raised its event
// waits for it: that thread can raise nothing meanwhile, so a wait on the
// session there returns false at once. A wait on another session still works.
TEST_F(SyncTest, AWaitInAHandlerTheRaisingThreadWaitsForReturnsAtOnce)
{
    AppScope app;
    Ready();
    FakeSession other;
    other.HandToMain = true;
    other.RunHost([&] {
        other.HostConnect();
        other.HostScreen({"OTHER"});
        other.HostUnlock();
    });
    other.JoinHost();
    other.Sync()->WaitForScreen(0, false);

    struct Case {
        const char *Name;
        bool HandToMain;  // the whole dispatch is handed over, as a Telnet session does
        bool Synchronized; // else the published OnScreenChange
    };
    const Case cases[] = {
        {"whole dispatch handed over", true, false},
        {"synchronized subscriber", false, true},
    };
    for (const Case &c : cases) {
        S.HandToMain = c.HandToMain;
        std::atomic<bool> ran{false}, own{true}, others{false};
        std::atomic<long long> ownTook{0};
        TNotifyEvent handler = [&](QObject *) {
            if (ran.exchange(true))
                return;
            const auto start = Clock::now();
            own = Sync().WaitForNewUnlock(3000); // only the host unlocks
            ownTook = Since(start);
            other.RunHost([&] {
                Pause(50);
                other.HostScreen({"NEXT"});
            });
            others = other.Sync()->WaitForNewScreen(3000);
        };
        Subscription sub;
        if (c.Synchronized)
            sub = S.Subscribe(ceScreenChanged, handler, true);
        else
            S.OnScreenChange = handler;
        S.RunHost([&] { S.HostScreen({"NEW"}); });
        S.JoinHost();
        other.JoinHost();
        EXPECT_TRUE(ran) << c.Name;
        EXPECT_FALSE(own) << c.Name;
        EXPECT_LT(ownTook, 500) << c.Name;
        EXPECT_TRUE(others) << c.Name;
        S.OnScreenChange = nullptr;
    }
    // Outside the handler the same wait sees the next screen.
    Settle();
    Later(50, [&] { S.HostScreen({"LATER"}); });
    EXPECT_TRUE(Sync().WaitForNewScreen(3000));
}

TEST_F(SyncTest, ConcurrentWaitsTakeTurns)
{
    Ready();
    S.HostLock();
    std::atomic<int> ok{0};
    auto waiter = [&] {
        if (Sync().WaitForUnlock(3000))
            ++ok;
    };
    std::thread a(waiter), b(waiter);
    Later(100, [&] { S.HostUnlock(); });
    a.join();
    b.join();
    EXPECT_EQ(ok, 2);
}

TEST_F(SyncTest, WaitOnTheMainThreadWhileEventsAreHandedToIt)
{
    AppScope app;
    const QThread *main = QThread::currentThread();
    S.HandToMain = true; // every event reaches its handlers on the main thread
    std::atomic<int> screensOnMain{0};
    S.OnScreenChange = [&](QObject *) {
        if (QThread::currentThread() == main)
            ++screensOnMain;
    };
    S.RunHost([&] {
        Pause(30);
        S.HostConnect();
        S.HostScreen({"ONE"});
        S.HostUnlock();
        Pause(30);
        S.HostScreen({"TWO"});
    });
    EXPECT_TRUE(Sync().WaitForConnect(3000));
    EXPECT_EQ(Sync().WaitFor(QList<QByteArray>{"two"}, 3000, false), 0);
    S.JoinHost();
    EXPECT_EQ(screensOnMain, 2);

    // A queued call that cancels runs inside the wait and ends it.
    S.RunHost([&] {
        Pause(50);
        Dispatcher::Post([&] { Sync().CancelWait(); });
    });
    const auto start = Clock::now();
    EXPECT_FALSE(Sync().WaitForNewScreen(5000));
    EXPECT_LT(Since(start), 1500);
    S.JoinHost();
}

// A wait sleeps through the changes it does not watch: the application's thread
// waiting for the disconnection (or a document) is woken by none of the screens
// and keyboard changes before it, only by what it waits for.
TEST_F(SyncTest, AWaitSleepsThroughChangesItDoesNotWatch)
{
    constexpr int kScreens = 60;
    struct Case {
        const char *Name;
        std::function<void()> End; // what the host does after the screens
        std::function<bool()> Run;
    };
    const Case cases[] = {
        {"WaitForDisconnect", [&] { S.HostDisconnect(); }, [&] { return Sync().WaitForDisconnect(5000); }},
        {"WaitForStartDoc", [&] { S.NotifyEvent(ceStartDocument); }, [&] { return Sync().WaitForStartDoc(5000); }},
    };
    for (const Case &c : cases) {
        Ready();
        Later(30, [&] {
            for (int i = 0; i < kScreens; ++i) {
                S.HostLock();
                S.HostScreen({QByteArray::number(i)});
                S.HostUnlock();
                Pause(1); // the waiter, if woken, sleeps again before the next
            }
            c.End();
        });
        const long before = VoluntarySwitches();
        EXPECT_TRUE(c.Run()) << c.Name;
        EXPECT_LT(VoluntarySwitches() - before, kScreens / 6) << c.Name;
        S.JoinHost();
    }
}

// ---------------------------------------------------------------- keys

TEST_F(SyncTest, KeysWithWaitMarkers)
{
    Ready();
    // Wait returns false on a ready session: what follows a marker is dropped.
    Sync().SendKeys("A@WB");
    EXPECT_EQ(S.Sent(), (QList<QByteArray>{"A"}));
    // "@@W" is no marker.
    Sync().SendKeys("A@@WB");
    EXPECT_EQ(S.Sent().last(), "A@@WB");

    // The host locks on the first part and unlocks later: the rest follows.
    for (const QByteArray &keys : {QByteArray("A@wB"), QByteArray("A{wait}B")}) {
        S.OnKeys = [&](const QByteArray &k) {
            if (k == "A") {
                S.HostLock();
                Later(50, [&] { S.HostUnlock(); });
            }
        };
        const qsizetype before = S.Sent().size();
        Sync().SendKeys(keys);
        S.JoinHost();
        EXPECT_EQ(S.Sent().mid(before), (QList<QByteArray>{"A", "B"})) << keys.constData();
    }
    S.OnKeys = nullptr;

    S.RunHost([&] { S.HostDisconnect(); });
    S.JoinHost();
    const qsizetype before = S.Sent().size();
    Sync().SendKeys("nothing is sent");
    EXPECT_EQ(S.Sent().size(), before);
}

// ---------------------------------------------------------------- binding

TEST(SyncBinding, RebindingMovesTheSubscriptionsAndSurvivesTheSession)
{
    FakeSession a;
    auto *b = new FakeSession;
    const int ownA = a.CallbackCount(ceKbdLocked, 0); // each session's own waiter
    const int ownB = b->CallbackCount(ceKbdLocked, 0);
    TQvnSync sync;
    sync.SetQvnCom(&a);
    EXPECT_EQ(a.CallbackCount(ceKbdLocked, 0), ownA + 1);
    sync.SetQvnCom(b);
    EXPECT_EQ(a.CallbackCount(ceKbdLocked, 0), ownA);
    EXPECT_EQ(b->CallbackCount(ceKbdLocked, 0), ownB + 1);
    b->HostLock();
    EXPECT_TRUE(sync.GetLocked());
    a.HostUnlock(); // no longer heard
    EXPECT_TRUE(sync.GetLocked());

    delete b; // its subscriptions go with it; the waiter forgets it
    EXPECT_EQ(sync.GetQvnCom(), nullptr);
    sync.SetQvnCom(&a);
    a.HostUnlock();
    EXPECT_FALSE(sync.GetLocked());
}

} // namespace
} // namespace qvn
