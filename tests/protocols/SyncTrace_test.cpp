// Synchronous waits and the session trace with a real TN3270E session against
// the embedded demo host on loopback.
#include "examples/DemoHost.h"
#include "protocols/uQvn3270e.h"
#include "runtime/Stream.h"
#include "session/uQvnBasFld.h"
#include "session/uQvnSync.h"
#include "session/uQvnTrace.h"
#include "support/SessionCheck.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace qvn {
namespace {

using test::ScreenText;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long long Since(Clock::time_point Start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
}

class SyncDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Host.Start());
        S.SetHost("127.0.0.1");
        S.SetPort(Host.Port());
        S.SetExtended(true);
        S.SetConnectTimeout(5000);
    }
    void TearDown() override
    {
        S.Disconnect();
        S.WaitForDisconnect(5000);
    }
    TQvnSync &Sync() { return *S.Sync(); }
    // Connected and the logon screen shown.
    void Logon()
    {
        ASSERT_TRUE(Sync().Connect(5000)) << S.GetLastErrMsg().constData();
        ASSERT_TRUE(S.WaitFor("USERID", 5000, false, 0)) << ScreenText(S).toStdString();
    }

    demo::DemoHost Host;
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
    EXPECT_TRUE(S.WaitForCursor(7, 18, 5000));

    S.SendKeys("alice");
    EXPECT_TRUE(S.SendAid("ENTER"));
    ASSERT_TRUE(S.WaitForNewScreen(5000));
    EXPECT_TRUE(S.GetScreenRow(3).contains("Welcome, alice.")) << ScreenText(S).toStdString();
    EXPECT_TRUE(S.WaitForUnlock(5000));
    EXPECT_FALSE(S.IsLocked());
    EXPECT_FALSE(Sync().GetLocked());

    // The welcome screen leaves the cursor at the top left.
    start = Clock::now();
    EXPECT_FALSE(S.WaitForCursor(7, 18, 300));
    EXPECT_GE(Since(start), 250);
    EXPECT_TRUE(S.WaitForCursor(1, 1, 1000));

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
    EXPECT_FALSE(S.WaitForUnlock(1000)); // not connected: at once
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
    std::mutex lock;
    std::vector<QByteArray> shown; // row 3 of each screen, or "logon"
    S.RegisterNotification(&S, ceScreenChanged, 1, [&](QObject *) {
        const QByteArray row = S.GetScreenRow(7).contains("USERID") ? QByteArray("logon") : S.GetScreenRow(3).trimmed();
        std::lock_guard<std::mutex> g(lock);
        shown.push_back(row);
    });
    Logon();
    auto taken = [&] {
        std::lock_guard<std::mutex> g(lock);
        std::vector<QByteArray> out;
        out.swap(shown);
        return out;
    };
    taken();

    // Each marker waits for the answer before the rest is sent.
    Sync().SendKeys("bob{ENTER}{wait}{CLEAR}@W");
    EXPECT_TRUE(S.GetScreenRow(7).contains("USERID")) << ScreenText(S).toStdString();
    EXPECT_EQ(taken(), (std::vector<QByteArray>{"Welcome, bob.", "logon"}));

    // "@@W" is a literal "@" and "W"; "@w" is a marker.
    Sync().SendKeys("x@@Wy{ENTER}@w");
    EXPECT_TRUE(S.GetScreenRow(3).contains("Welcome, x@Wy.")) << ScreenText(S).toStdString();
    EXPECT_EQ(taken(), (std::vector<QByteArray>{"Welcome, x@Wy."}));
}

// The session hands its events to the main thread, and the waits run there:
// they must keep the main thread's queue moving or nothing would arrive.
TEST_F(SyncDemo, WaitsOnTheMainThreadWhileEventsAreHandedToIt)
{
    std::unique_ptr<QCoreApplication> app;
    int argc = 1;
    char arg0[] = "synctrace";
    char *argv[] = {arg0, nullptr};
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);

    S.SetSynchronizeEvents(true);
    const std::thread::id main = std::this_thread::get_id();
    std::atomic<int> screens{0}, elsewhere{0};
    S.RegisterNotification(&S, ceScreenChanged, 1, [&](QObject *) {
        ++screens;
        if (std::this_thread::get_id() != main)
            ++elsewhere;
    });

    const auto start = Clock::now();
    Logon();
    S.SendKeys("main");
    EXPECT_TRUE(S.SendAid("ENTER"));
    ASSERT_TRUE(S.WaitForNewScreen(5000));
    EXPECT_TRUE(S.GetScreenRow(3).contains("Welcome, main.")) << ScreenText(S).toStdString();
    EXPECT_TRUE(S.WaitForUnlock(5000));
    ASSERT_TRUE(Sync().Disconnect(5000));
    EXPECT_LT(Since(start), 10000);
    EXPECT_GE(screens, 2);
    EXPECT_EQ(elsewhere, 0);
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

// Index of the first record at or after From with that kind (and text, when
// given); -1 when there is none.
int Find(const std::vector<TTraceRecord> &Records, int From, TTracekind Kind, const char *Text = nullptr)
{
    for (int i = std::max(From, 0); i < int(Records.size()); ++i)
        if (Records[std::size_t(i)].Kind == Kind && (Text == nullptr || Records[std::size_t(i)].Text == Text))
            return i;
    return -1;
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
    ASSERT_TRUE(Sync().Disconnect(5000));
    EXPECT_TRUE(trace.GetCurrentFileName().isEmpty()); // the trace ended with the connection

    TTraceFrame last = TTraceFrame::Record;
    const std::vector<TTraceRecord> r = test::ReadTraceFile(file, &last);
    EXPECT_EQ(last, TTraceFrame::End);
    ASSERT_FALSE(r.empty());

    // The milestones, in order.
    const int connected = Find(r, 0, ttConnected, "127.0.0.1");
    const int onConnect = Find(r, connected, ttEvent, "OnConnect");
    const int logon = Find(r, onConnect, ttFieldsReceived);
    const int aid = Find(r, logon, ttSendAid, "ENTER");
    const int sending = Find(r, aid, ttSendingFields);
    const int welcome = Find(r, sending, ttFieldsReceived);
    const int disconnecting = Find(r, welcome, ttDisconnected);
    const int onDisconnect = Find(r, disconnecting, ttEvent, "OnDisconnect");
    const int disconnected = Find(r, onDisconnect, ttDisconnected);
    EXPECT_EQ(connected, 0);
    for (int i : {onConnect, logon, aid, sending, welcome, disconnecting, onDisconnect, disconnected})
        ASSERT_GE(i, 0) << testing::PrintToString(test::KindsAndTexts(r));
    EXPECT_EQ(disconnected, int(r.size()) - 1);
    EXPECT_EQ(r[std::size_t(logon - 1)].Text, QByteArray("OnScreenChange"));
    EXPECT_EQ(r[std::size_t(welcome - 1)].Text, QByteArray("OnScreenChange"));
    // The session's own waits are traced too.
    const int waitStart = Find(r, 0, ttStartMethod, "WaitFor \"USERID\"");
    EXPECT_GT(waitStart, onConnect);
    EXPECT_GT(Find(r, waitStart, ttEndMethod, "WaitFor \"USERID\",True"), waitStart);

    // The images hold the screens and the fields sent.
    EXPECT_TRUE(Image(r[std::size_t(logon)]).Holds("USERID"));
    EXPECT_TRUE(Image(r[std::size_t(sending)]).Holds("carol"));
    EXPECT_TRUE(Image(r[std::size_t(welcome)]).Holds("Welcome, carol."));
    EXPECT_FALSE(Image(r[std::size_t(welcome)]).Holds("USERID"));

    // One session id (the file's name), times that never go back, written by
    // the reader thread and by this one.
    const QByteArray id = QFileInfo(QFile::decodeName(file)).completeBaseName().toLatin1();
    std::set<std::int64_t> threads;
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].SessionId, id);
        EXPECT_EQ(r[i].Version, 5);
        threads.insert(r[i].ThreadId);
        if (i > 0)
            EXPECT_LE(std::make_pair(r[i - 1].Date, r[i - 1].Time), std::make_pair(r[i].Date, r[i].Time)) << i;
    }
    EXPECT_GE(threads.size(), 2u);

    // The next connection starts a trace of its own.
    Logon();
    const QByteArray second = trace.GetCurrentFileName();
    EXPECT_FALSE(second.isEmpty());
    EXPECT_NE(second, file);
    ASSERT_TRUE(Sync().Disconnect(5000));
    const auto again = test::ReadTraceFile(second);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.front().Kind, ttConnected);
    EXPECT_EQ(test::ReadTraceFile(file).size(), r.size()); // the first file is left as it was
}

} // namespace
} // namespace qvn
