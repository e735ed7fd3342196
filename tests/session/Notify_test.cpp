/*
 * Checks how events reach their handlers, both through a session and through a bare Notifier.
 * Handlers append to local vectors or set local variables, which are then compared with the
 * expected calls, so a lost, doubled or misplaced call shows up. The first tests cover priorities,
 * group filters with their queue, and removal by object and key or by token. The later ones add
 * threads: a worker raises events while the main thread pumps its queue, or a subscriber goes away
 * while its handler may be running. Tests that need the main thread to process queued calls create
 * an AppScope first.
 */
#include "session/uQvnComApi.h"
#include "session/uQvnNotifier.h"

#include "foundation/uQvnExceptions.h"
#include "runtime/Dispatcher.h"
#include "runtime/WaitEvent.h"
#include "support/AppScope.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace qvn {
namespace {

// Reports itself connected without any host, so tests can raise events on it directly.
class TNotifySession : public TQvnComApi {
public:
    using TQvnComApi::TQvnComApi;
    bool IsConnected() override { return true; }
};

using test::AppScope;

using Calls = std::vector<std::string>;

// The list is captured by reference and must outlive every dispatch that can reach the handler.
// The label is copied, so each handler keeps its own.
TNotifyEvent Record(Calls &calls, std::string what)
{
    return [&calls, what](QObject *) { calls.push_back(what); };
}

TEST(Notify, PriorityOrderThenPublishedThenAllEvents)
{
    TNotifySession s;
    TComponent a, b, c;
    Calls calls;
    QObject *sender = nullptr;
    // The last argument is the priority, and higher runs earlier: 50 comes before both fives, and
    // a5 comes before c5 because equal priorities keep their registration order.
    s.RegisterNotification(&a, ceScreenChanged, 1, Record(calls, "a5"), false, 5);
    s.RegisterNotification(&b, ceScreenChanged, 1, [&](QObject *from) { sender = from; calls.push_back("b50"); },
                           false, 50);
    s.RegisterNotification(&c, ceScreenChanged, 1, Record(calls, "c5"), false, 5);
    // Priority 99 would put this first if events were mixed, so its absence from the result shows
    // that entries are picked by event.
    s.RegisterNotification(&a, ceKbdLocked, 1, Record(calls, "locked"), false, 99);
    s.OnScreenChange = Record(calls, "OnScreenChange");
    s.OnAllEvents = Record(calls, "OnAllEvents");
    s.NotifyEvent(ceScreenChanged);
    EXPECT_EQ(calls, (Calls{"b50", "a5", "c5", "OnScreenChange", "OnAllEvents"}));
    EXPECT_EQ(sender, &s);
    EXPECT_EQ(s.GetCurrentEvent(), ceScreenChanged);

    // Group masks: 0 or one bit of the low byte; anything else is stored as 0.
    const int own = s.CallbackCount(ceSendAid, 0); // the session's own companions
    s.RegisterNotification(&a, ceSendAid, 2, Record(calls, "x"), false, 0, 3);
    s.RegisterNotification(&a, ceSendAid, 3, Record(calls, "y"), false, 0, 4);
    s.RegisterNotification(&a, ceSendAid, 4, Record(calls, "z"), false, 0, 0x100);
    // Counts go by the stored mask. Mask 3 has two bits and 0x100 lies outside the low byte, so
    // both are counted under 0, while 4 is a single low bit and is kept.
    EXPECT_EQ(s.CallbackCount(ceSendAid, 0), own + 2);
    EXPECT_EQ(s.CallbackCount(ceSendAid, 4), 1);
    EXPECT_EQ(s.CallbackCount(ceSendAid, 3), 0);
}

TEST(Notify, FilterHoldsBackGroupsAndReleasesEachCodeOnce)
{
    TNotifySession s;
    TComponent grouped, plain, badMask;
    std::vector<TCallBackEvent> groupedCalls, plainCalls;
    // Both subscribers take the same two events. The grouped one carries mask 4 and the plain one
    // has no mask, so a filter of 4 tells them apart.
    for (TCallBackEvent e : {ceScreenChanged, ceKbdUnLocked}) {
        s.RegisterNotification(&grouped, e, 1, [&groupedCalls, e](QObject *) { groupedCalls.push_back(e); },
                               false, 5, 4);
        s.RegisterNotification(&plain, e, 1, [&plainCalls, e](QObject *) { plainCalls.push_back(e); });
    }
    int badMaskCalls = 0;
    // 3 | 4 is 7, which has three bits set and is therefore not a valid group mask.
    s.RegisterNotification(&badMask, ceScreenChanged, 1, [&](QObject *) { ++badMaskCalls; }, false, 0, 3 | 4);

    s.SetFilterNotification(4);
    s.NotifyEvent(ceScreenChanged);
    s.NotifyEvent(ceKbdUnLocked);
    s.NotifyEvent(ceScreenChanged);
    EXPECT_TRUE(groupedCalls.empty());
    EXPECT_EQ(plainCalls, (std::vector<TCallBackEvent>{ceScreenChanged, ceKbdUnLocked, ceScreenChanged}));
    EXPECT_EQ(badMaskCalls, 2); // stored with mask 0: never held back
    // Three raises leave two entries: the repeated ceScreenChanged is not queued a second time,
    // and it stands after ceKbdUnLocked.
    EXPECT_EQ(s.QueuedEvents(), (QList<TCallBackEvent>{ceKbdUnLocked, ceScreenChanged}));

    plainCalls.clear();
    // Clearing the filter raises the queued codes again in queue order, so the grouped subscriber
    // gets two calls for the three it missed.
    s.SetFilterNotification(0);
    const std::vector<TCallBackEvent> released{ceKbdUnLocked, ceScreenChanged};
    EXPECT_EQ(groupedCalls, released);
    EXPECT_EQ(plainCalls, released); // raised again for everybody
    EXPECT_TRUE(s.QueuedEvents().isEmpty());
}

TEST(Notify, PublishedFiltersStopAndAllEventsGate)
{
    TNotifySession s;
    Calls calls;
    s.OnConnect = Record(calls, "OnConnect");
    s.OnScreenChange = Record(calls, "OnScreenChange");
    s.OnSystemUnLock = Record(calls, "OnSystemUnLock");
    std::vector<TCallBackEvent> all;
    // Reads the current event from the session, because a handler is passed the sender but not the
    // event code.
    s.OnAllEvents = [&](QObject *) { all.push_back(s.GetCurrentEvent()); };

    // This bit silences OnConnect but leaves OnScreenChange working. OnAllEvents still sees
    // ceIsAlive and ceSendAid, but neither ceSessionConnected nor ceScreenChanged.
    s.SetFilterNotification(0x100);
    s.NotifyEvent(ceSessionConnected);
    s.NotifyEvent(ceIsAlive);
    s.NotifyEvent(ceSendAid);
    s.NotifyEvent(ceScreenChanged);
    EXPECT_EQ(calls, (Calls{"OnScreenChange"}));
    EXPECT_EQ(all, (std::vector<TCallBackEvent>{ceIsAlive, ceSendAid}));

    calls.clear();
    all.clear();
    // 0x600 is 0x200 and 0x400 together. Under it neither the published handlers nor OnAllEvents
    // hear of these two events.
    s.SetFilterNotification(0x600);
    s.NotifyEvent(ceScreenChanged);
    s.NotifyEvent(ceKbdUnLocked);
    s.SetFilterNotification(0); // published events were dropped, not queued
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(all.empty());

    // The lock state follows the events themselves: ceKbdLocked sets it and ceKbdUnLocked clears
    // it. With the filter gone, OnSystemUnLock runs again.
    s.NotifyEvent(ceKbdLocked);
    EXPECT_TRUE(s.IsLocked());
    s.NotifyEvent(ceKbdUnLocked);
    EXPECT_FALSE(s.IsLocked());
    EXPECT_EQ(calls, (Calls{"OnSystemUnLock"}));

    calls.clear();
    TComponent sub;
    s.RegisterNotification(&sub, ceScreenChanged, 1, Record(calls, "sub"));
    // Stopping silences registered subscribers and published handlers alike, so neither "sub" nor
    // "OnScreenChange" is recorded.
    s.StopNotifications();
    s.NotifyEvent(ceScreenChanged);
    EXPECT_TRUE(calls.empty());
}

// ---------------------------------------------------------------- the notifier alone

TEST(Notifier, UnregisteringMatchesObjectAndKey)
{
    QObject sender, a, b;
    Notifier n(&sender);
    Calls calls;
    // A handler that removes itself does not stop the others of the same event.
    n.Register(&a, ceScreenChanged, 7, [&](QObject *from) {
        EXPECT_EQ(from, &sender);
        calls.push_back("self");
        EXPECT_TRUE(n.Unregister(&a, 7, ceScreenChanged));
    });
    n.Register(&b, ceScreenChanged, 7, Record(calls, "b"));
    // The first dispatch records "self" and "b", the second just "b". Both entries share key 7, so
    // removing the first must not take the second with it.
    EXPECT_TRUE(n.Dispatch(ceScreenChanged));
    EXPECT_TRUE(n.Dispatch(ceScreenChanged));
    EXPECT_EQ(calls, (Calls{"self", "b", "b"}));

    // Same key on two objects: only the named object's entry goes.
    calls.clear();
    n.Register(&a, ceScreenChanged, 7, Record(calls, "a"));
    EXPECT_TRUE(n.Unregister(&b, 7, ceScreenChanged));
    // The result tells whether an entry was found: b has none left, and a has nothing under key 8.
    EXPECT_FALSE(n.Unregister(&b, 7, ceScreenChanged));
    EXPECT_FALSE(n.Unregister(&a, 8, ceScreenChanged));
    n.Dispatch(ceScreenChanged);
    EXPECT_EQ(calls, (Calls{"a"}));

    // Same object and key twice: the newest registration goes first.
    calls.clear();
    n.Register(&a, ceScreenChanged, 7, Record(calls, "a-new"));
    EXPECT_TRUE(n.Unregister(&a, 7, ceScreenChanged));
    n.Dispatch(ceScreenChanged);
    EXPECT_EQ(calls, (Calls{"a"}));

    // Removing the object drops all it registered, and only once.
    n.Register(&a, ceKbdLocked, 1, Record(calls, "locked"));
    // One call clears the object's entries for both events, whatever their keys. The second call
    // finds nothing and returns false.
    EXPECT_TRUE(n.RemoveSubscriber(&a));
    EXPECT_FALSE(n.RemoveSubscriber(&a));
    EXPECT_EQ(n.CallbackCount(ceScreenChanged, 0) + n.CallbackCount(ceKbdLocked, 0), 0);
    calls.clear();
    n.Dispatch(ceScreenChanged);
    n.Dispatch(ceKbdLocked);
    EXPECT_EQ(calls, Calls{});

    // A token's entry has no subscriber object and key: only the token removes it.
    Subscription token = n.Subscribe(ceScreenChanged, Record(calls, "token"));
    EXPECT_FALSE(n.Unregister(nullptr, 0, ceScreenChanged));
    // Null must not count as a match for entries without a subscriber, or this call would wipe out
    // the token's entry.
    n.RemoveSubscriber(nullptr);
    EXPECT_EQ(n.CallbackCount(ceScreenChanged, 0), 1);
    n.Dispatch(ceScreenChanged);
    EXPECT_EQ(calls, Calls{"token"});
}

TEST(Notifier, EntriesAddedDuringADispatchRunFromTheNextOne)
{
    QObject sender, a;
    Notifier n(&sender);
    Calls calls;
    // Holds the tokens, because a token that is dropped takes its entry with it. Without this list
    // each new entry would vanish at once.
    std::vector<Subscription> added;
    // Each call adds an entry before and after itself, of this event and of another.
    n.Register(&a, ceScreenChanged, 1, [&](QObject *) {
        calls.push_back("adder");
        added.push_back(n.Subscribe(ceScreenChanged, Record(calls, "first"), false, 9));
        added.push_back(n.Subscribe(ceScreenChanged, Record(calls, "last")));
        added.push_back(n.Subscribe(ceKbdLocked, Record(calls, "locked")));
    }, false, 5);
    n.Register(&a, ceScreenChanged, 2, Record(calls, "next"), false, 5);
    // A number that names no event is kept and never called.
    n.Register(&a, TCallBackEvent(CallBackEventCount), 3, Record(calls, "none"));
    EXPECT_FALSE(n.HasEntries(TCallBackEvent(CallBackEventCount)));
    // Priority 9 puts "first" ahead of the running handler and the default puts "last" behind it,
    // yet neither joins the walk already under way.
    n.Dispatch(ceScreenChanged);
    EXPECT_EQ(calls, (Calls{"adder", "next"}));
    calls.clear();
    // Now the entries of the first round run, while the adder puts in a second set that waits in
    // turn. Two rounds have also left two ceKbdLocked entries, hence "locked" twice below.
    n.Dispatch(ceScreenChanged);
    EXPECT_EQ(calls, (Calls{"first", "adder", "next", "last"}));
    calls.clear();
    n.Dispatch(ceKbdLocked);
    EXPECT_EQ(calls, (Calls{"locked", "locked"}));
    // Dropping the tokens removes the entries of both rounds, leaving the two that were registered
    // by object and key.
    added.clear();
    calls.clear();
    EXPECT_FALSE(n.HasEntries(ceKbdLocked));
    n.Dispatch(ceKbdLocked);
    n.Dispatch(ceScreenChanged);
    EXPECT_EQ(calls, (Calls{"adder", "next"}));
    added.clear();
}

TEST(Notifier, GroupFilterQueuesEachCodeOnceAndHandsOffSyncEntries)
{
    QObject sender, sub;
    Notifier n(&sender);
    std::vector<TCallBackEvent> grouped;
    int handOffs = 0;
    for (TCallBackEvent e : {ceScreenChanged, ceKbdUnLocked})
        n.Register(&sub, e, 1, [&grouped, e](QObject *) { grouped.push_back(e); }, true, 0, 2);
    EXPECT_TRUE(n.GetSynchronizeEvents()); // a synchronized entry turns the hand-off on
    // Plays the owner's part without a second thread: it counts the hand-off and makes the call on
    // the spot.
    const auto handOff = [&](const TNotifyEvent &Call) {
        ++handOffs;
        Call(&sender);
    };

    n.SetFilter(2);
    for (TCallBackEvent e : {ceScreenChanged, ceKbdUnLocked, ceScreenChanged})
        n.Dispatch(e, handOff);
    EXPECT_TRUE(grouped.empty());
    // The filter is applied before the hand-off, so a call that is held back costs none.
    EXPECT_EQ(handOffs, 0);
    EXPECT_EQ(n.Queued(), (QList<TCallBackEvent>{ceKbdUnLocked, ceScreenChanged}));

    n.SetFilter(0);
    // A bare notifier does not raise its queue again when the filter is cleared. Its owner takes
    // the codes, which empties the queue, and dispatches them, whereas a session does this within
    // SetFilterNotification.
    for (TCallBackEvent e : n.TakeQueued())
        n.Dispatch(e, handOff);
    EXPECT_EQ(grouped, (std::vector<TCallBackEvent>{ceKbdUnLocked, ceScreenChanged}));
    EXPECT_EQ(handOffs, 2); // Sync entries went through the owner's hand-off
    EXPECT_TRUE(n.Queued().isEmpty());
}

TEST(Notifier, ClosingStopsDispatchAndHandOffs)
{
    AppScope app;
    QObject sender, sub;
    auto n = std::make_unique<Notifier>(&sender);
    n->SetSynchronizeEvents(true);
    Calls calls;
    // A handler that frees the owner (and with it the notifier) ends the walk.
    n->Register(&sub, ceScreenChanged, 1, [&](QObject *) {
        calls.push_back("first");
        // Priority 9 makes this run before "second", so the notifier is destroyed with an entry
        // still to come.
        n.reset();
    }, false, 9);
    n->Register(&sub, ceScreenChanged, 2, Record(calls, "second"));
    // Taken beforehand, because it has to be readable after the notifier itself is gone.
    const Notifier::AliveFlag alive = n->Alive();
    // False means the notifier went away during the walk, so a caller must not touch it
    // afterwards.
    EXPECT_FALSE(n->Dispatch(ceScreenChanged));
    EXPECT_EQ(calls, (Calls{"first"}));
    EXPECT_FALSE(alive->load());

    // Nothing registers or reaches the main thread once closed.
    Notifier closed(&sender);
    closed.SetSynchronizeEvents(true);
    // Called from another thread and joined before Close, so the call is already queued when the
    // notifier closes. processEvents below must then skip it.
    std::thread([&] { closed.AsyncSync(Record(calls, "queued")); }).join();
    closed.Close();
    closed.Register(&sub, ceScreenChanged, 1, Record(calls, "late"));
    // A closed notifier hands back an empty token, which tests as false.
    EXPECT_FALSE(closed.Subscribe(ceScreenChanged, Record(calls, "late")));
    QCoreApplication::processEvents();
    EXPECT_EQ(closed.CallbackCount(ceScreenChanged, 0), 0);
    EXPECT_EQ(calls, (Calls{"first"}));
}

// ---------------------------------------------------------------- subscription tokens

TEST(Subscription, DroppingTheTokenUnsubscribes)
{
    QObject sender;
    Notifier n(&sender);
    Calls calls;
    {
        Subscription kept = n.Subscribe(ceScreenChanged, Record(calls, "kept"), false, 5);
        Subscription moved = n.Subscribe(ceScreenChanged, Record(calls, "moved"));
        Subscription target = std::move(moved); // the move keeps it
        EXPECT_FALSE(moved);
        EXPECT_TRUE(target);
        n.Dispatch(ceScreenChanged);
        EXPECT_EQ(calls, (Calls{"kept", "moved"}));

        // Assigning drops what the token held before.
        target = n.Subscribe(ceKbdLocked, Record(calls, "locked"));
        // The token in target had been holding "moved". Its entry left with the assignment, so
        // "kept" is the one still counted.
        EXPECT_EQ(n.CallbackCount(ceScreenChanged, 0), 1);
        kept.Reset();
        kept.Reset(); // twice is harmless
        EXPECT_EQ(n.CallbackCount(ceScreenChanged, 0), 0);
        EXPECT_EQ(n.CallbackCount(ceKbdLocked, 0), 1);
    }
    // Leaving the scope dropped target, and with it the last entry.
    EXPECT_EQ(n.CallbackCount(ceKbdLocked, 0), 0);

    // A handler may drop its own token; the others of the event still run.
    calls.clear();
    // Declared before it is assigned, so that the handler can capture it by reference and reset it
    // from inside its own call.
    Subscription self;
    self = n.Subscribe(ceScreenChanged, [&](QObject *) {
        calls.push_back("self");
        self.Reset();
    }, false, 9);
    Subscription other = n.Subscribe(ceScreenChanged, Record(calls, "other"));
    n.Dispatch(ceScreenChanged);
    n.Dispatch(ceScreenChanged);
    EXPECT_EQ(calls, (Calls{"self", "other", "other"}));
}

TEST(Subscription, OutlivesItsSession)
{
    Calls calls;
    auto *s = new TNotifySession;
    Subscription token = s->Subscribe(ceScreenChanged, Record(calls, "token"));
    Subscription moved;
    s->NotifyEvent(ceScreenChanged);
    delete s;
    // Both the move and the Reset work on a token whose notifier no longer exists, so neither may
    // reach through to it.
    moved = std::move(token);
    moved.Reset(); // the session is gone: nothing to reach
    EXPECT_EQ(calls, (Calls{"token"}));
}

TEST(Subscription, DroppingWaitsForARunningCall)
{
    QObject sender;
    Notifier n(&sender);
    std::atomic<bool> entered{false}, running{false};
    // running is set before entered, so whoever sees entered also knows that the handler is in
    // progress.
    Subscription token = n.Subscribe(ceScreenChanged, [&](QObject *) {
        running = true;
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        running = false;
    });
    std::thread raiser([&] { n.Dispatch(ceScreenChanged); });
    while (!entered)
        std::this_thread::yield();
    // Called during the handler's sleep. If Reset did not wait, it would return with running still
    // true. A handler that drops its own token, as in an earlier test, cannot wait in this way,
    // since it would be waiting for itself.
    token.Reset();
    EXPECT_FALSE(running.load()); // the handler had returned when Reset did
    raiser.join();
}

TEST(Notify, HandOffToMainThreadBringsTheExceptionBack)
{
    AppScope app;
    TNotifySession s;
    TComponent sub;
    const auto mainId = std::this_thread::get_id();
    std::thread::id syncThread, publishedThread, directThread;
    // The flag at the end asks for the main thread. The second entry leaves it out and so runs on
    // whichever thread raises the event.
    s.RegisterNotification(&sub, ceScreenChanged, 1, [&](QObject *) { syncThread = std::this_thread::get_id(); },
                           true);
    s.RegisterNotification(&sub, ceScreenChanged, 2, [&](QObject *) { directThread = std::this_thread::get_id(); });
    // Thrown on the main thread while the worker waits, then raised again out of the worker's
    // NotifyEvent, where the catch below records the message.
    s.RegisterNotification(&sub, ceKbdLocked, 3, [](QObject *) { throw EQvnException("main says no"); }, true);
    EXPECT_TRUE(s.GetSynchronizeEvents()); // a synchronized subscriber turns it on
    // Published handlers have no flag of their own. They go to the main thread because the
    // session's synchronize setting is on.
    s.OnScreenChange = [&](QObject *) { publishedThread = std::this_thread::get_id(); };

    std::vector<int> order;
    std::atomic<bool> done{false};
    QString caught;
    std::thread::id workerId;
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        s.NotifyEvent(ceScreenChanged);
        try {
            s.NotifyEvent(ceKbdLocked);
        } catch (const EQvnException &e) {
            caught = e.Message();
        }
        // Each queued hand-off carries its own method; they run in order.
        for (int i = 1; i <= 3; ++i)
            s.AsyncSync([&order, i](QObject *) { order.push_back(i); });
        // The worker does not wait for AsyncSync calls, so done can be set while some are still
        // queued. The wait below therefore checks the length of order as well.
        done = true;
    });
    // The main thread has to keep processing its queue here. A plain join would block it while the
    // worker waits for a synchronized handler, and neither would move.
    EXPECT_TRUE(PumpingWait([&] { return done.load() && order.size() == 3; }, std::chrono::seconds(10)));
    // Joined before the checks, so the values written by the worker are complete when they are
    // read.
    worker.join();
    EXPECT_EQ(syncThread, mainId);
    EXPECT_EQ(publishedThread, mainId);
    EXPECT_EQ(directThread, workerId);
    EXPECT_EQ(caught, "main says no");
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // On the main thread Synchronize calls at once.
    bool ran = false;
    s.Synchronize([&](QObject *) { ran = true; });
    EXPECT_TRUE(ran);
}

// The main thread carries a hand-off mark for a session exactly while it runs
// handlers that the thread raising the event waits for.
TEST(Notify, HandOffMarkCoversTheHandlersTheRaisingThreadWaitsFor)
{
    AppScope app;
    TNotifySession s, other;
    s.SetSynchronizeEvents(true);
    std::vector<std::string> seen; // "<handler>: <session marked> <other marked>"
    // Notes which sessions the current thread is marked for at the moment the handler runs.
    auto marks = [&](const char *Handler) {
        seen.push_back(std::string(Handler) + ": " + (Notifier::InHandOffOf(&s) ? "s" : "-") +
                       (Notifier::InHandOffOf(&other) ? "o" : "-"));
    };
    Subscription syncEntry = s.Subscribe(ceScreenChanged, [&](QObject *) { marks("sync"); }, true);
    Subscription directEntry = s.Subscribe(ceScreenChanged, [&](QObject *) {
        marks("direct");
        other.NotifyEvent(ceKbdLocked); // the main thread raises another session's event meanwhile
    });
    Subscription otherEntry = other.Subscribe(ceKbdLocked, [&](QObject *) { marks("other"); });
    auto onWorker = [](const std::function<void()> &Raise) {
        std::thread worker(Raise);
        // Joins while still running queued calls, because the worker cannot finish until the main
        // thread has made the ones it waits for.
        EXPECT_TRUE(PumpingJoin(worker, std::chrono::seconds(10)));
    };

    struct Case {
        const char *Name;
        std::function<void()> Raise;
        std::vector<std::string> Expected;
    };
    // In the first case the worker runs "direct" and "other" unmarked. In the second everything
    // runs on the main thread, so even the other session's handler sees the mark of s, while that
    // session has none of its own. In the third no thread is waiting, so nothing is marked.
    const Case cases[] = {
        // Only the synchronized entry is handed over; the others run on the worker.
        {"raised on another thread", [&] { onWorker([&] { s.NotifyEvent(ceScreenChanged); }); },
         {"direct: --", "other: --", "sync: s-"}},
        // A session that hands its whole dispatch over (as a Telnet session does).
        {"whole dispatch handed over",
         [&] { onWorker([&] { Dispatcher::Send([&] { s.NotifyEvent(ceScreenChanged); }); }); },
         {"direct: s-", "other: s-", "sync: s-"}},
        {"raised on the main thread", [&] { s.NotifyEvent(ceScreenChanged); }, {"direct: --", "other: --", "sync: --"}},
    };
    for (const Case &c : cases) {
        seen.clear();
        c.Raise();
        // Sorting puts the entries in the order direct, other, sync, so the comparison is about
        // the marks and not about which handler ran first.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, c.Expected) << c.Name;
    }
    // The mark must not outlast the hand-offs, or later work on the main thread would look as if a
    // thread were waiting for it.
    EXPECT_FALSE(Notifier::InHandOffOf(&s));
}

TEST(Notify, QueuedHandOffOfDestroyedSessionIsSkipped)
{
    AppScope app;
    bool ran = false;
    auto *s = new TNotifySession;
    s->SetSynchronizeEvents(true);
    // Stays queued even though this is the main thread, where Synchronize would call at once. The
    // session can therefore be deleted before the call's turn comes.
    s->AsyncSync([&](QObject *) { ran = true; });
    delete s;
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

// A subscriber that unregisters before its members go.
class TCountingSubscriber : public TComponent {
public:
    explicit TCountingSubscriber(TQvnComApi *Session) : FSession(Session)
    {
        // The handler works on this object's members, possibly on the raising thread, so it must
        // not run once they are being destroyed.
        Session->RegisterNotification(this, ceScreenChanged, 1, [this](QObject *) {
            FSeen.push_back(++FCalls);
            // Emptied when the 17th entry goes in, so the list stays short however fast events
            // arrive.
            if (FSeen.size() > 16)
                FSeen.clear();
        });
    }
    ~TCountingSubscriber() override
    {
        Destroying();
        // Done in the destructor body, where FCalls and FSeen still exist. By the time the base
        // class destructor runs they are gone, and a handler called in between would use dead
        // members.
        FSession->UnRegisterNotificator(this);
    }

private:
    // Not owned: the session must outlive the subscriber, whose destructor still calls it.
    TQvnComApi *FSession;
    int FCalls = 0;
    std::vector<int> FSeen;
};

TEST(Notify, SubscribersGoWhileAnotherThreadRaisesEvents)
{
    TNotifySession s;
    // The session may have entries of its own for this event, so the final count is compared with
    // this one and not with 0.
    const int own = s.CallbackCount(ceScreenChanged, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0}, lateCalls{0};
    std::thread raiser([&] {
        while (!stop)
            s.NotifyEvent(ceScreenChanged);
    });
    for (int i = 0; i < 150; ++i) {
        // A plain component, removed through its removal notification.
        auto gone = std::make_shared<std::atomic<bool>>(false);
        auto *plain = new TComponent;
        // The flag is shared, so it stays valid for as long as the handler exists. It is read on
        // both sides of the yield: first to catch a call that starts too late, then one that was
        // still running when the delete returned.
        s.RegisterNotification(plain, ceScreenChanged, 1, [gone, &calls, &lateCalls](QObject *) {
            ++calls;
            if (*gone)
                ++lateCalls;
            std::this_thread::yield();
            if (*gone) // still running after its subscriber was gone
                ++lateCalls;
        });
        auto *counting = new TCountingSubscriber(&s);
        // Gives the raising thread time to get into the handlers, so that the deletes below can
        // meet a call in progress.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        delete plain;
        // Set after the delete has returned. As the delete must wait for a running handler, no
        // call may see the flag as true.
        gone->store(true);
        delete counting;
    }
    stop = true;
    raiser.join();
    // Without a single call the check for late ones would pass while proving nothing.
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_EQ(s.CallbackCount(ceScreenChanged, 0), own);
}

} // namespace
} // namespace qvn
