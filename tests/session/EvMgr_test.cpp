/*
 * Checks how the event manager registers, orders, delivers and removes handlers. A subscription is
 * addressed by subscriber, event id and key, and NotifyEvent passes a std::any payload to the
 * handlers of one id. The later tests cover removal during a delivery, removal while another
 * thread is inside the handler, and handlers that must run on the main thread while the publisher
 * waits for their result.
 */
#include "session/uQvnEvMgr.h"

#include "runtime/Exception.h"
#include "runtime/WaitEvent.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qvn {
namespace {

// A QCoreApplication for the test's lifetime: this thread becomes the main thread.
struct AppScope {
    // Declared before app because members are initialised in order and QCoreApplication keeps
    // using argc and argv for as long as it lives.
    int argc = 1;
    char arg0[8] = "evmgr";
    char *argv[2] = {arg0, nullptr};
    QCoreApplication app{argc, argv};
};

constexpr std::uint32_t kId = 0x2020;

TEST(EvMgr, DeliversByDescendingPriorityTiesInRegistrationOrder)
{
    TQvnEvMgr mgr;
    QObject a, b, c;
    std::vector<std::string> calls;
    mgr.RegisterNotification(&a, kId, 1, [&](const std::any &) { calls.push_back("a5"); }, false, 5);
    mgr.RegisterNotification(&b, kId, 1, [&](const std::any &) { calls.push_back("b10"); }, false, 10);
    mgr.RegisterNotification(&c, kId, 1, [&](const std::any &) { calls.push_back("c5"); }, false, 5);
    // Its priority of 99 would put it first if ids were not kept apart.
    mgr.RegisterNotification(&c, kId + 1, 1, [&](const std::any &) { calls.push_back("other id"); }, false, 99);
    int payload = 7;
    int seen = 0;
    // The payload travels as a pointer, and any_cast must name exactly the stored type, here int
    // *, or it throws.
    mgr.RegisterNotification(&a, kId, 2, [&](const std::any &s) { seen = *std::any_cast<int *>(s); }, false, 0);

    mgr.NotifyEvent(std::any(&payload), kId);
    EXPECT_EQ(calls, (std::vector<std::string>{"b10", "a5", "c5"}));
    EXPECT_EQ(seen, 7);
}

TEST(EvMgr, UnregisteringMatchesSubscriberAndKey)
{
    TQvnEvMgr mgr;
    QObject first, second;
    int firstCalls = 0;
    int secondCalls = 0;
    // Same key (same handler) on two subscribers: only the named one goes.
    mgr.RegisterNotification(&first, kId, 1, [&](const std::any &) { ++firstCalls; });
    mgr.RegisterNotification(&second, kId, 1, [&](const std::any &) { ++secondCalls; });

    // A wrong key or a wrong id removes nothing; the true result two lines down shows that the
    // subscription was still there.
    EXPECT_FALSE(mgr.UnRegisterNotification(&second, kId, 2));
    EXPECT_FALSE(mgr.UnRegisterNotification(&second, kId + 1, 1));
    EXPECT_TRUE(mgr.UnRegisterNotification(&second, kId, 1));
    mgr.NotifyEvent(std::any(), kId);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);

    mgr.UnRegisterNotificator(&first);
    mgr.NotifyEvent(std::any(), kId);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(mgr.SubscriptionCount(kId), 0);
}

TEST(EvMgr, HandlersRemovedDuringDeliveryAreSkipped)
{
    TQvnEvMgr mgr;
    QObject self, victim, after;
    int selfCalls = 0, victimCalls = 0, afterCalls = 0;
    // Priority 30 makes this handler run before victim (20) and after (10). Removing itself must
    // not wait for the running call to end, because that call is its own.
    mgr.RegisterNotification(&self, kId, 1, [&](const std::any &) {
        ++selfCalls;
        mgr.UnRegisterNotification(&self, kId, 1);  // itself
        mgr.UnRegisterNotification(&victim, kId, 1); // one still to come
    }, false, 30);
    mgr.RegisterNotification(&victim, kId, 1, [&](const std::any &) { ++victimCalls; }, false, 20);
    mgr.RegisterNotification(&after, kId, 1, [&](const std::any &) { ++afterCalls; }, false, 10);

    // The second delivery shows that the removals last and that the remaining handler is still
    // served.
    mgr.NotifyEvent(std::any(), kId);
    mgr.NotifyEvent(std::any(), kId);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(victimCalls, 0);
    EXPECT_EQ(afterCalls, 2);

    mgr.StopNotifications();
    mgr.NotifyEvent(std::any(), kId);
    EXPECT_EQ(afterCalls, 2);
}

TEST(EvMgr, RemovalWaitsForACallRunningOnAnotherThread)
{
    TQvnEvMgr mgr;
    QObject sub;
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    mgr.RegisterNotification(&sub, kId, 1, [&](const std::any &) {
        entered = true;
        // Keeps the handler busy long enough for the removal to start meanwhile. If removal did
        // not wait, finished would still be false when checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        finished = true;
    });
    std::thread publisher([&] { mgr.NotifyEvent(std::any(), kId); });
    // Removing before the handler has started would leave nothing to wait for, so the test first
    // sees it entered.
    ASSERT_TRUE(PumpingWait([&] { return entered.load(); }, std::chrono::seconds(5)));
    // Once this returns the subscriber may go away: its handler has returned.
    mgr.UnRegisterNotificator(&sub);
    EXPECT_TRUE(finished);
    publisher.join();
}

TEST(EvMgr, SynchronizedHandlersRunOnTheMainThreadAndReportBack)
{
    // Must exist before the deliveries, since it makes this thread the main one.
    AppScope app;
    TQvnEvMgr mgr;
    QObject sub;
    const QThread *main = QThread::currentThread();
    std::atomic<bool> ranOnMain{false};
    mgr.RegisterNotification(&sub, kId, 1, [&](const std::any &s) {
        ranOnMain = QThread::currentThread() == main;
        if (std::any_cast<int>(s) == 2)
            throw EConvertError(QStringLiteral("bad record"));
    }, true);
    EXPECT_TRUE(mgr.GetSynchronizeEvents());

    std::atomic<int> state{0}; // 1 delivered, 2 error seen on the publisher
    QString error;
    std::thread publisher([&] {
        mgr.NotifyEvent(std::any(1), kId);
        state = 1;
        try {
            mgr.NotifyEvent(std::any(2), kId);
        } catch (const EConvertError &e) {
            error = e.Message();
            state = 2;
        }
    });
    // This thread has to process events while it waits: the handler runs here, and a plain join
    // would leave the publisher and this thread waiting for each other.
    EXPECT_TRUE(PumpingWait([&] { return state.load() == 2; }, std::chrono::seconds(5)));
    // Joining first also makes it safe to read error, which is a plain QString written by the
    // publisher.
    publisher.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_EQ(error, QStringLiteral("bad record"));
}

TEST(EvMgr, ProcessWideInstance)
{
    const auto one = QvnEvMgr();
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one, QvnEvMgr());
}

} // namespace
} // namespace qvn
