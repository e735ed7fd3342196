// The application-driven host: connection reports, screens served from field
// tables, keyboard toggles, attention keys and the worker thread.
#include "access/uQvnMyHost.h"

#include "AccessTestSupport.h"
#include "runtime/Dispatcher.h"
#include "runtime/Exception.h"
#include "runtime/WaitEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qvn {
namespace {

using test::EventLog;
using test::FieldRow;
using Events = std::vector<TCallBackEvent>;

// The events these tests record. The order here is that of subscription; the expected lists below
// give the order of arrival.
constexpr std::initializer_list<TCallBackEvent> kAll = {
    ceSessionConnected, ceSessionConnectFail, ceSessionDisconnected, ceSessionState,
    ceScreenChanged,    ceKbdLocked,          ceKbdUnLocked,         ceSendAid};

// Each case runs on a fresh host with its own log, so neither state nor events carry over. A
// repeated report must leave a single event: two SetConnected(true) calls yield one
// ceSessionConnected.
TEST(MyHost, ConnectionReportsRaiseEachChangeOnce)
{
    struct Case {
        const char *Name;
        std::function<void(TQvnMyHost &)> Act;
        Events Expected;
        bool ConnectedAfter;
    };
    const Case cases[] = {
        {"connect without handler", [](TQvnMyHost &h) { h.Connect(); }, {ceSessionConnected}, true},
        {"true twice", [](TQvnMyHost &h) { h.SetConnected(true); h.SetConnected(true); }, {ceSessionConnected}, true},
        {"false while disconnected", [](TQvnMyHost &h) { h.SetConnected(false); }, {}, false},
        {"disconnect: screen before disconnection",
         [](TQvnMyHost &h) { h.Connect(); h.Disconnect(); },
         {ceSessionConnected, ceScreenChanged, ceSessionDisconnected},
         false},
        {"session state only on a change",
         [](TQvnMyHost &h) { h.SetSessionState(ssLuLu); h.SetSessionState(ssLuLu); h.SetSessionState(ssSscpLu); },
         {ceSessionState, ceSessionState},
         false},
    };
    for (const Case &c : cases) {
        TQvnMyHost host;
        EventLog log;
        // Subscribed before the action, since these notifications are raised during the calls
        // themselves and the log is read straight afterwards.
        log.Watch(host, kAll);
        c.Act(host);
        EXPECT_EQ(log.Take(), c.Expected) << c.Name;
        EXPECT_EQ(host.IsConnected(), c.ConnectedAfter) << c.Name;
    }
}

// With remote handlers set, Connect and Disconnect merely ask the application. The state changes
// when the application reports it through SetConnected.
TEST(MyHost, RemoteHandlersDecideTheOutcome)
{
    TQvnMyHost host;
    EventLog log;
    log.Watch(host, kAll);
    int connects = 0;
    int disconnects = 0;
    host.OnConnectRemote = [&](QObject *sender) {
        EXPECT_EQ(sender, &host);
        ++connects;
    };
    host.OnDisconnectRemote = [&](QObject *) { ++disconnects; };
    host.Connect();
    // The handler ran but reported nothing, so the host is not connected yet.
    EXPECT_FALSE(host.IsConnected());
    host.SetConnected(true);
    host.Disconnect();
    // Likewise, the request to disconnect leaves the connection up until a false is reported, and
    // it raises neither a screen change nor a disconnection.
    EXPECT_TRUE(host.IsConnected());
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(log.Take(), (Events{ceSessionConnected}));
}

TEST(MyHost, ServedScreenFillsPlaneListsAndRows)
{
    TQvnMyHost host;
    host.Connect();
    // Created after Connect, so the connection event is not part of the expected list.
    EventLog log;
    log.Watch(host, kAll);
    // Positions count from 1 across rows of 80 columns, so cursor 81 is row 2, column 1. "LOGON"
    // fills columns 2 to 6 of row 1 and "abc" starts at column 10. The third field holds a byte 1
    // to show how control bytes are read back.
    test::ServeScreen(host,
                      {{1, 2, 5, "LOGON", true}, {1, 10, 8, "abc", false}, {2, 1, 3, QByteArray("x\x01y", 3), true}},
                      81);
    EXPECT_EQ(log.Take(), (Events{ceScreenChanged, ceKbdUnLocked}));
    // The short input text leaves byte 0 behind it; bytes 0 and 1 read as blanks.
    EXPECT_EQ(host.GetScreenRow(1).left(20), QByteArray(" LOGON   abc        "));
    EXPECT_EQ(host.GetScreenRow(2).left(4), QByteArray("x y "));
    // The buffer index counts from 0: "abc" lies at 9 to 11, so 12 is the first place its field of
    // length 8 leaves unfilled. The row text shows a blank there, while the buffer keeps the 0.
    EXPECT_EQ(host.ScreenBufferFields.At(12), 0);
    // In this form each column takes two bytes, the character and a second byte that is 0 here.
    // The first four bytes therefore cover columns 1 and 2, a blank and the "L".
    EXPECT_EQ(host.GetScreenRowEx(1, false, true).left(4), QByteArray(" \0L\0", 4));
    // The rows just outside 1 to 24. Both must throw rather than return an empty row.
    for (int row : {0, 25}) {
        try {
            host.GetScreenRowEx(row, false, false);
            ADD_FAILURE() << "row " << row;
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Invalid row"));
        }
    }
    const IQvnFieldsInfoPtr info = host.FieldsInfo();
    // All three fields are host fields, but the edit list holds just the unprotected one. It is
    // the same object in both lists, so a change made through one shows in the other.
    EXPECT_EQ(info->GetHostFields()->GetCount(), 3);
    ASSERT_EQ(info->GetEditFields()->GetCount(), 1);
    EXPECT_EQ(info->GetEditFields()->GetItems(0), info->GetHostFields()->GetItems(1));
    EXPECT_EQ(info->GetEditFields()->GetCursorPos(), 81);
    EXPECT_EQ(info->GetEditFields()->GetCols(), 80);
}

// Lists held from before (a widget's) stay as they were.
TEST(MyHost, NoScreenHandlerEmptiesTheLists)
{
    TQvnMyHost host;
    test::ServeScreen(host, {{1, 1, 4, "ABCD", false}});
    // Keeps the present lists. Serving the next screen has to put new lists in place; clearing
    // these would empty what the holder still shows.
    const IQvnFieldsInfoPtr held = host.FieldsInfo();
    // Without a handler the request still runs and yields an empty screen, not the previous one.
    host.OnGetScreenFields = nullptr;
    host.GetScreenFields();
    EXPECT_EQ(host.HostFields()->GetCount(), 0);
    EXPECT_EQ(host.EditFields()->GetCount(), 0);
    ASSERT_EQ(held->GetHostFields()->GetCount(), 1);
    EXPECT_EQ(held->GetHostFields()->GetItems(0)->GetData(), "ABCD");
    EXPECT_EQ(held->GetEditFields()->GetCount(), 1);
}

// The second argument flips the keyboard lock rather than setting it: locked becomes unlocked on
// the first call, and locked again on the second. The first argument, when true, adds a
// ceSessionState after the screen change.
TEST(MyHost, KeyboardFlagOfScreenChangedToggles)
{
    TQvnMyHost host;
    EventLog log;
    log.Watch(host, kAll);
    host.KbdLock();
    host.ScreenChanged(false, true);
    EXPECT_FALSE(host.IsLocked());
    host.ScreenChanged(true, true);
    EXPECT_TRUE(host.IsLocked());
    // KbdLock gives the first event, the call with (false, true) the next two, and the call with
    // (true, true) the last three.
    EXPECT_EQ(log.Take(), (Events{ceKbdLocked, ceScreenChanged, ceKbdUnLocked, ceScreenChanged, ceSessionState,
                                  ceKbdLocked}));
}

TEST(MyHost, SendAidStoresModifiedInputAndLocks)
{
    TQvnMyHost host;
    host.Connect();
    test::ServeScreen(host, {{1, 1, 6, "NAME:", true}, {1, 8, 6, "", false}, {2, 8, 6, "", false}});
    // The text is set on the field and flagged as modified by hand, standing in for typing.
    // SendAid then has to carry it into the screen buffer.
    host.EditFields()->GetItems(0)->SetData("joe");
    host.EditFields()->GetItems(0)->SetModified(true);
    EventLog log;
    log.Watch(host, kAll);
    int published = 0;
    host.OnSendAid = [&](QObject *) { ++published; };
    // An unknown key is refused before anything happens: no event is raised.
    EXPECT_FALSE(host.SendAid("BOGUS"));
    EXPECT_EQ(log.Take(), Events{});
    // Key names are accepted in lower case and kept in upper case.
    EXPECT_TRUE(host.SendAid("pf3"));
    EXPECT_EQ(host.GetAidString(), QByteArray("PF3"));
    // ceSendAid arrives both before and after the keyboard lock, yet the OnSendAid handler is
    // called once.
    EXPECT_EQ(log.Take(), (Events{ceSendAid, ceKbdLocked, ceSendAid}));
    EXPECT_EQ(published, 1);
    EXPECT_TRUE(host.IsLocked());
    // The label field spans columns 1 to 6 and column 7 is a blank, so the input begins at column
    // 8 and "joe" fills columns 8 to 10.
    EXPECT_EQ(host.GetScreenRow(1).left(14), QByteArray("NAME:  joe    "));
    // Without the worker OnSendInputFields is never raised.
    bool raised = false;
    host.OnSendInputFields = [&](const QByteArray &, THostFields *) { raised = true; };
    host.SendAid("ENTER");
    EXPECT_FALSE(raised);
}

// Typed text is marked modified, so the application's handler gets it with the key;
// keys before the host is connected fail with that reason.
TEST(MyHostThreaded, TypedTextReachesTheApplicationAsModified)
{
    test::AppScope app;
    TQvnMyHost host;
    try {
        // Tried before the worker is started, so the exception reaches the caller directly.
        host.SendKeys("bob");
        ADD_FAILURE() << "keys taken before the connection";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The session is not connected."));
    }
    host.SetThreaded(true);
    QByteArray typed;
    host.OnSendInputFields = [&](const QByteArray &, THostFields *input) {
        // Collects modified fields alone: had typing not set the flag, the result would stay empty
        // and the final check would fail.
        for (TQvnField *f : input->Items())
            if (f->GetModified())
                typed += f->GetData();
    };
    host.Connect();
    // The cursor at 8 is the first column of the input field, so the typed text lands there and
    // not in the protected label.
    test::ServeScreen(host, {{1, 1, 6, "NAME:", true}, {1, 8, 6, "", false}}, 8);
    // The connection and the screen are queued steps. Both must be done before keys are sent, or
    // SendKeys could find the host unconnected.
    ASSERT_EQ(host.WaitFor(10000), TQvnMyCustomHost::WaitSignaled);
    host.SendKeys("bob{Enter}");
    // Waits for the step that calls the handler, so typed is complete when it is compared.
    ASSERT_EQ(host.WaitFor(10000), TQvnMyCustomHost::WaitSignaled);
    EXPECT_EQ(typed, QByteArray("bob"));
}

// A wait covers every step queued before it, also after a step nobody waited for
// (the connection attempt, whose outcome the application reports later itself).
TEST(MyHostThreaded, WaitCoversEveryStepQueuedBeforeIt)
{
    test::AppScope app;
    TQvnMyHost host;
    host.SetThreaded(true);
    // Atomic because the connect handler runs on the worker while this thread polls the flag.
    std::atomic<bool> asked{false};
    host.OnConnectRemote = [&](QObject *) { asked = true; };
    host.Connect();
    // Lets the connection step finish without calling WaitFor. Its completion is what the later
    // wait must not mistake for its own.
    ASSERT_TRUE(PumpingWait([&] { return asked.load(); }, std::chrono::seconds(30)));
    host.SetConnected(true);
    test::ServeScreen(host, {{1, 1, 6, "NAME:", true}, {1, 8, 6, "", false}}, 8);
    // A wait satisfied by the earlier connection step could return before the screen was served,
    // and the edit list would still be empty.
    ASSERT_EQ(host.WaitFor(10000), TQvnMyCustomHost::WaitSignaled);
    EXPECT_TRUE(host.IsConnected());
    EXPECT_EQ(host.EditFields()->GetCount(), 1);
}

TEST(MyHost, WaitForWithoutWorkOrTimeReturnsAtOnce)
{
    TQvnMyHost host;
    // No worker is running, so nothing can be queued and the result is signaled whatever time is
    // allowed.
    EXPECT_EQ(host.WaitFor(5000), TQvnMyCustomHost::WaitSignaled);
    host.SetThreaded(true);
    // With the worker idle, even a zero time-out reports signaled and not a time-out, because the
    // queue is empty.
    EXPECT_EQ(host.WaitFor(0), TQvnMyCustomHost::WaitSignaled);
}

// The worker: application calls from another thread, notifications on the main thread.
TEST(MyHostThreaded, CallsFromAnyThreadNotifyOnTheMainThread)
{
    test::AppScope app;
    const std::thread::id mainThread = std::this_thread::get_id();
    TQvnMyHost host;
    host.SetThreaded(true);
    EXPECT_TRUE(host.GetThreaded());
    std::atomic<bool> offMain{false};
    EventLog log;
    // Registers its own callbacks rather than using Watch, because each one also has to check
    // which thread it runs on. The event number serves as the key, giving every event a separate
    // registration.
    for (TCallBackEvent e : kAll)
        host.RegisterNotification(&host, e, THandlerKey(e), [&, e](QObject *) {
            if (std::this_thread::get_id() != mainThread)
                offMain = true;
            log.Add(e);
        });
    std::atomic<bool> remoteOnWorker{false};
    // Runs on the worker and reports success from there; the resulting notification must still
    // arrive on the main thread.
    host.OnConnectRemote = [&](QObject *) {
        remoteOnWorker = std::this_thread::get_id() != mainThread;
        host.SetConnected(true);
    };
    QByteArray aid;
    int inputCount = -1;
    // Called on the main thread, the same one that reads aid and inputCount, so these two need no
    // atomics.
    host.OnSendInputFields = [&](const QByteArray &a, THostFields *input) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        aid = a;
        inputCount = input->GetCount();
    };
    host.OnGetScreenFields = [&](THostFields *list) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        list->Add(test::MakeField({1, 1, 4, "INPT", false}));
    };

    // Joined without pumping events. This works because Connect from another thread queues its
    // work and returns; if it waited for the main thread, the join would block for good.
    std::thread connector([&] { host.Connect(); });
    connector.join();
    ASSERT_TRUE(PumpingWait([&] { return log.Count() >= 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(log.Take(), (Events{ceSessionConnected}));
    std::thread app1([&] {
        host.GetScreenFields();
        host.KbdLock();
        host.ScreenChanged(true, true);
    });
    app1.join();
    // Six events are due: two from the served screen, one from the lock and three from
    // ScreenChanged(true, true), which unlocks because the keyboard was locked just before.
    ASSERT_TRUE(PumpingWait([&] { return log.Count() >= 6; }, std::chrono::seconds(30)));
    EXPECT_EQ(log.Take(), (Events{ceScreenChanged, ceKbdUnLocked, ceKbdLocked, ceScreenChanged, ceSessionState,
                                  ceKbdUnLocked}));
    EXPECT_TRUE(remoteOnWorker);
    EXPECT_TRUE(host.IsConnected());
    EXPECT_FALSE(offMain);

    std::thread app2([&] { host.SendAid("PF5"); });
    app2.join();
    // The count starts at -1, so even an empty input list would end the wait, and the check below
    // would then report it.
    ASSERT_TRUE(PumpingWait([&] { return inputCount >= 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(aid, QByteArray("PF5"));
    EXPECT_EQ(inputCount, 1);
    // SendAid raises its own events on the caller's thread.
    EXPECT_EQ(log.Take(), (Events{ceSendAid, ceKbdLocked, ceSendAid}));

    // A false while connecting fails the attempt and leaves the state connecting.
    host.Disconnect();
    // The state and the events are awaited separately, since seeing the new state does not mean
    // both notifications have been delivered.
    ASSERT_TRUE(PumpingWait([&] { return host.GetConnectState() == csDisconnected; }, std::chrono::seconds(30)));
    ASSERT_TRUE(PumpingWait([&] { return log.Count() >= 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(log.Take(), (Events{ceScreenChanged, ceSessionDisconnected}));
    // Replaced once the disconnection is through, so the next attempt gets the handler that
    // reports failure.
    host.OnConnectRemote = [&](QObject *) { host.SetConnected(false); };
    host.Connect();
    ASSERT_TRUE(PumpingWait([&] { return log.Count() >= 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(log.Take(), (Events{ceSessionConnectFail}));
    EXPECT_EQ(host.GetConnectState(), csConnecting);
}

// Five calls are queued in a row and their events must come out in the same order.
// ScreenChanged(true, true) supplies three of the seven: the screen change, the session state and
// the unlock of the keyboard that KbdLock had locked.
TEST(MyHostThreaded, EventOrderFollowsTheQueue)
{
    test::AppScope app;
    TQvnMyHost host;
    host.SetThreaded(true);
    EventLog log;
    log.Watch(host, kAll);
    host.SetConnected(true);
    host.KbdLock();
    host.ScreenChanged(true, true);
    host.SessionStateChanged();
    host.KbdUnlock();
    ASSERT_TRUE(PumpingWait([&] { return log.Count() >= 7; }, std::chrono::seconds(30)));
    EXPECT_EQ(log.Take(), (Events{ceSessionConnected, ceKbdLocked, ceScreenChanged, ceSessionState, ceKbdUnLocked,
                                  ceSessionState, ceKbdUnLocked}));
}

// Stopping and destroying the worker while other threads queue work and the
// worker hands notifications to the main thread: no deadlock, no lost thread.
TEST(MyHostThreaded, StartStopUnderLoad)
{
    test::AppScope app;
    // Even rounds stop the worker explicitly before the host is destroyed; odd rounds leave the
    // stopping to the destructor, so both ways are exercised.
    for (int round = 0; round < 5; ++round) {
        auto host = std::make_unique<TQvnMyHost>();
        host->SetThreaded(true);
        std::atomic<int> screens{0};
        host->RegisterNotification(host.get(), ceScreenChanged, 1, [&](QObject *) { ++screens; }, true);
        host->SetConnected(true);
        std::thread feeder([&] {
            for (int i = 0; i < 200; ++i)
                host->ScreenChanged(false, false);
        });
        // Gets some screens through first, so that stopping meets a worker already busy. The
        // result is not checked here; the count is tested further down.
        PumpingWait([&] { return screens > 3; }, std::chrono::seconds(30));
        // Joined while the worker may still be handing screens to this thread.
        PumpingJoin(feeder, std::chrono::seconds(30));
        if (round % 2 == 0)
            host->SetThreaded(false);
        EXPECT_GT(screens.load(), 0);
        // Destroyed here and not at the end of the round: the callback refers to screens, which is
        // declared after host and would otherwise be gone first.
        host.reset();
    }
}

} // namespace
} // namespace qvn
