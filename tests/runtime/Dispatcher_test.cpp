#include "runtime/Dispatcher.h"
#include "runtime/WaitEvent.h"

#include "runtime/Exception.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace qvn {

namespace {

using namespace std::chrono_literals;

// One application for the whole test process (the test main has none).
void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "test_runtime";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // lives until the process ends
}

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApplication(); }
};

} // namespace

TEST_F(DispatcherTest, SendRunsOnMainThreadWhileMainWaitsPumping)
{
    EXPECT_TRUE(Dispatcher::IsMainThread());
    const auto mainId = std::this_thread::get_id();
    WaitEvent done;
    std::atomic<bool> workerIsMain{true};
    std::thread::id ranOn;
    std::thread worker([&] {
        workerIsMain = Dispatcher::IsMainThread();
        Dispatcher::Send([&] { ranOn = std::this_thread::get_id(); });
        done.Set();
    });
    EXPECT_TRUE(done.WaitFor(5000)); // would dead-lock if the wait did not pump
    worker.join();
    EXPECT_FALSE(workerIsMain);
    EXPECT_EQ(ranOn, mainId);

    // On the main thread Send is a direct call.
    bool direct = false;
    Dispatcher::Send([&] { direct = true; });
    EXPECT_TRUE(direct);
}

TEST_F(DispatcherTest, SendRethrowsTheMainThreadsExceptionInTheCaller)
{
    std::atomic<int> outcome{0};
    QString message;
    std::thread worker([&] {
        try {
            Dispatcher::Send([] { throw EConvertError(QStringLiteral("boom")); });
            outcome = 1;
        } catch (const EConvertError &e) {
            message = e.Message();
            outcome = 2;
        } catch (...) {
            outcome = 3;
        }
    });
    ASSERT_TRUE(PumpingJoin(worker, 5000ms));
    EXPECT_EQ(outcome, 2);
    EXPECT_EQ(message, QStringLiteral("boom"));
    EXPECT_FALSE(worker.joinable());
}

TEST_F(DispatcherTest, PostKeepsOrderAndQueuesEvenOnTheMainThread)
{
    std::vector<int> seen;
    bool mainPost = false;
    Dispatcher::Post([&] { mainPost = true; });
    EXPECT_FALSE(mainPost); // queued, not run in place

    std::thread worker([&] {
        for (int i = 0; i < 200; ++i)
            Dispatcher::Post([&seen, i] { seen.push_back(i); });
        Dispatcher::Post([] { throw Exception(QStringLiteral("ignored")); });
        Dispatcher::Post([] { Abort(); });
        Dispatcher::Send([&seen] { seen.push_back(-1); }); // runs after every earlier post
    });
    std::exception_ptr reported;
    Dispatcher::SetPostExceptionHandler([&](std::exception_ptr e) { reported = e; });
    ASSERT_TRUE(PumpingJoin(worker, 5000ms));
    Dispatcher::SetPostExceptionHandler(nullptr);
    EXPECT_TRUE(mainPost);
    ASSERT_EQ(seen.size(), 201u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(seen[size_t(i)], i);
    EXPECT_EQ(seen.back(), -1);
    ASSERT_TRUE(reported); // only the plain exception, not the silent abort
    EXPECT_THROW(std::rethrow_exception(reported), Exception);
}

TEST_F(DispatcherTest, SendTimesOutWhenTheMainThreadDoesNotPump)
{
    std::atomic<bool> ran{false};
    std::atomic<int> outcome{0};
    std::thread worker([&] {
        try {
            Dispatcher::Send([&] { ran = true; }, 50);
            outcome = 1;
        } catch (const EAbort &) {
            outcome = 2;
        }
    });
    worker.join(); // deliberately not pumping
    EXPECT_EQ(outcome, 2);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran); // a timed-out call never runs later
}

TEST_F(DispatcherTest, ReentrantLockHeldAcrossAPumpingWait)
{
    // The main thread holds a critical section while it waits; the handed-off
    // work takes the same lock on the same thread and must not block.
    std::recursive_mutex cs;
    std::lock_guard<std::recursive_mutex> outer(cs);
    std::atomic<bool> inner{false};
    std::thread worker([&] {
        Dispatcher::Send([&] {
            std::lock_guard<std::recursive_mutex> again(cs);
            inner = true;
        });
    });
    ASSERT_TRUE(PumpingJoin(worker, 5000ms));
    EXPECT_TRUE(inner);
}

TEST_F(DispatcherTest, WaitEventAndJoinTimeOuts)
{
    WaitEvent autoReset(false);
    autoReset.Set();
    EXPECT_TRUE(autoReset.WaitFor(0));
    EXPECT_FALSE(autoReset.IsSet());
    EXPECT_FALSE(autoReset.WaitFor(20));

    WaitEvent manual;
    manual.Set();
    EXPECT_TRUE(manual.WaitFor(0));
    EXPECT_TRUE(manual.IsSet());
    manual.Reset();

    // Off the main thread: a plain wait, woken by Set.
    WaitEvent go;
    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke = go.WaitFor(5000); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PumpingJoin(waiter, 30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_TRUE(waiter.joinable());
    go.Set();
    EXPECT_TRUE(PumpingJoin(waiter, 5000ms));
    EXPECT_TRUE(woke);

    int calls = 0;
    EXPECT_FALSE(PumpingWait([&] { return ++calls > 1000000; }, 20ms));
    EXPECT_TRUE(PumpingWait([] { return true; }, 0ms));
}

// Runs in a child process: it needs its own application, and destroys it.
[[noreturn]] void ShutdownScenario()
{
    // No application yet: Send and Post run in place on the caller's thread.
    std::thread::id ranOn;
    std::thread noApp([&] {
        Dispatcher::Send([&] { ranOn = std::this_thread::get_id(); });
        Dispatcher::Post([&] {});
        if (ranOn != std::this_thread::get_id())
            std::_Exit(3);
    });
    noApp.join();

    int argc = 1;
    char name[] = "child";
    char *argv[] = {name, nullptr};
    auto *app = new QCoreApplication(argc, argv);
    std::atomic<int> outcome{0};
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        try {
            Dispatcher::Send([&] { ran = true; });
            outcome = 1;
        } catch (const EAbort &) {
            outcome = 2;
        }
    });
    std::this_thread::sleep_for(200ms); // the Send is queued; nobody pumps
    delete app;
    worker.join();
    std::_Exit(outcome == 2 && !ran ? 0 : 10 + outcome);
}

TEST(DispatcherShutdownDeathTest, PendingSendFailsWhenTheApplicationGoes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ShutdownScenario(), ::testing::ExitedWithCode(0), "");
}

} // namespace qvn
