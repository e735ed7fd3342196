// The reader pool: tasks wake on input and on their time, one task's steps never
// overlap, a blocked step does not hold the others up, and many waiting tasks
// share a few threads.

#include "runtime/ReaderPool.h"
#include "runtime/WaitEvent.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvn {
namespace {

using namespace std::chrono_literals;
using Clock = ReaderTask::Clock;

bool WaitUntil(const std::function<bool()> &done)
{
    for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(1ms))
        if (done())
            return true;
    return done();
}

// Waits until check holds for every task.
template <class Task, class Check>
bool WaitForAll(const std::vector<std::shared_ptr<Task>> &tasks, Check check)
{
    return WaitUntil([&] { return std::all_of(tasks.begin(), tasks.end(), [&](const auto &t) { return check(*t); }); });
}

// Reads what its end of a socket pair holds, a byte at a time until none is left
// (the pool tells of input that comes after a step), until it reads 'q'; a step
// of the same task running twice at once counts.
class ByteTask : public ReaderTask {
public:
    ByteTask()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        Mine = fds[0];
        Peer = fds[1];
    }
    ~ByteTask() override
    {
        ::close(Mine);
        ::close(Peer);
    }
    Next Step(bool) override
    {
        if (InStep.exchange(true))
            ++Overlaps;
        std::this_thread::yield();
        char b = 0;
        while (::read(Mine, &b, 1) == 1) {
            Seen.push_back(b);
            if (b == 'q') {
                InStep = false;
                Done = true;
                return Ended();
            }
        }
        InStep = false;
        ++Steps;
        return WaitFor(Mine, Clock::time_point::max());
    }
    void Send(char b) { ASSERT_EQ(::write(Peer, &b, 1), 1); }

    int Mine = -1;
    int Peer = -1;
    std::vector<char> Seen; // the task's own, one step at a time
    std::atomic<bool> InStep{false};
    std::atomic<int> Overlaps{0};
    std::atomic<int> Steps{0};
    std::atomic<bool> Done{false};
};

TEST(ReaderPool, ManyTasksWakeOnInputInOrderOnAFewThreads)
{
    constexpr int Tasks = 200;
    std::vector<std::shared_ptr<ByteTask>> tasks;
    for (int i = 0; i < Tasks; ++i) {
        tasks.push_back(std::make_shared<ByteTask>());
        ASSERT_TRUE(ReaderPool::Instance().Start(tasks.back()));
    }
    ASSERT_TRUE(WaitForAll(tasks, [](const auto &t) { return t.Steps >= 1; }));
    for (char b : {'a', 'b', 'c', 'q'})
        for (const auto &t : tasks)
            t->Send(b);
    ASSERT_TRUE(WaitForAll(tasks, [](const auto &t) { return t.Done.load(); }));
    for (const auto &t : tasks) {
        EXPECT_EQ(t->Overlaps, 0);
        EXPECT_EQ(std::string(t->Seen.begin(), t->Seen.end()), "abcq");
    }
    EXPECT_LT(ReaderPool::Instance().Threads(), Tasks / 4);
}

TEST(ReaderPool, TasksWakeAtTheirTimeAndBlockedStepsHoldNoOtherUp)
{
    // Waits for nothing but its time, twice, and blocks in its third step until released.
    class TimedTask : public ReaderTask {
    public:
        Next Step(bool) override
        {
            const int step = ++Steps;
            if (step < 3)
                return WaitFor(-1, Clock::now() + 20ms);
            while (!Release)
                std::this_thread::sleep_for(1ms);
            return Ended();
        }
        std::atomic<int> Steps{0};
        std::atomic<bool> Release{false};
    };
    // One task already waits for input while the others block.
    auto waiting = std::make_shared<ByteTask>();
    ASSERT_TRUE(ReaderPool::Instance().Start(waiting));
    ASSERT_TRUE(WaitUntil([&] { return waiting->Steps == 1; }));
    // Blocked all at once, each on a thread of its own.
    std::vector<std::shared_ptr<TimedTask>> timed;
    const auto start = Clock::now();
    for (unsigned i = 0; i < std::max(8u, std::thread::hardware_concurrency() + 1); ++i) {
        timed.push_back(std::make_shared<TimedTask>());
        ASSERT_TRUE(ReaderPool::Instance().Start(timed.back()));
    }
    ASSERT_TRUE(WaitForAll(timed, [](const auto &t) { return t.Steps == 3; }));
    EXPECT_GE(Clock::now() - start, 40ms);
    // Threads for the cores, and one for each blocked step beyond them.
    const int eager = int(std::max(2u, std::thread::hardware_concurrency()));
    EXPECT_LE(ReaderPool::Instance().Threads(), eager + int(timed.size()) + 2);

    // Input still gets through, to the task that waited and to a new one.
    waiting->Send('w');
    EXPECT_TRUE(WaitUntil([&] { return waiting->Steps == 2; }));
    waiting->Send('q');
    EXPECT_TRUE(WaitUntil([&] { return waiting->Done.load(); }));
    auto bytes = std::make_shared<ByteTask>();
    ASSERT_TRUE(ReaderPool::Instance().Start(bytes));
    EXPECT_TRUE(WaitUntil([&] { return bytes->Steps == 1; }));
    bytes->Send('x');
    EXPECT_TRUE(WaitUntil([&] { return bytes->Steps == 2; }));
    bytes->Send('q');
    EXPECT_TRUE(WaitUntil([&] { return bytes->Done.load(); }));
    for (const auto &t : timed)
        t->Release = true;
}

TEST(ReaderPool, InputThatComesWhileAStepRunsGetsAStepAfterIt)
{
    // Reads its socket empty, then stays in its second step (the socket is watched by then) until released.
    class Holder : public ByteTask {
    public:
        Next Step(bool timeUp) override
        {
            const Next next = ByteTask::Step(timeUp);
            if (Steps == 2) {
                Holding = true;
                while (!Release)
                    std::this_thread::sleep_for(1ms);
            }
            return next;
        }
        std::atomic<bool> Holding{false};
        std::atomic<bool> Release{false};
    };
    auto task = std::make_shared<Holder>();
    ASSERT_TRUE(ReaderPool::Instance().Start(task));
    ASSERT_TRUE(WaitUntil([&] { return task->Steps == 1; }));
    task->Send('a');
    ASSERT_TRUE(WaitUntil([&] { return task->Holding.load(); }));
    task->Send('x'); // after the step's last read, before it waits
    std::this_thread::sleep_for(20ms);
    task->Release = true;
    EXPECT_TRUE(WaitUntil([&] { return task->Steps >= 3; }));
    task->Send('q');
    ASSERT_TRUE(WaitUntil([&] { return task->Done.load(); }));
    EXPECT_EQ(std::string(task->Seen.begin(), task->Seen.end()), "axq");
    EXPECT_EQ(task->Overlaps, 0);
}

TEST(ReaderPool, AStepThatBlocksLeavesTheTimesOfOtherTasksOnTime)
{
    // Waits for its time, 10 ms a step, and notes how late each wake came.
    class Ticker : public ReaderTask {
    public:
        Next Step(bool) override
        {
            const auto now = Clock::now();
            if (Due != Clock::time_point())
                Late = std::max(Late.load(), now - Due);
            if (Stop)
                return Ended();
            ++Steps;
            Due = now + 10ms;
            return WaitFor(-1, Due);
        }
        Clock::time_point Due;
        std::atomic<Clock::duration> Late{Clock::duration::zero()};
        std::atomic<int> Steps{0};
        std::atomic<bool> Stop{false};
    };
    // Blocks in its first step for 200 ms.
    class Blocker : public ReaderTask {
    public:
        Next Step(bool) override
        {
            Blocking = true;
            std::this_thread::sleep_for(200ms);
            Blocking = false;
            return Ended();
        }
        std::atomic<bool> Blocking{false};
    };
    auto ticker = std::make_shared<Ticker>();
    ASSERT_TRUE(ReaderPool::Instance().Start(ticker));
    ASSERT_TRUE(WaitUntil([&] { return ticker->Steps >= 3; }));
    // Started right after a tick, a blocker goes now and then to the thread that watches the
    // time, which then leaves the watch for the blocking step.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ticker->Late = Clock::duration::zero();
        auto blocker = std::make_shared<Blocker>();
        const int tick = ticker->Steps;
        ASSERT_TRUE(WaitUntil([&] { return ticker->Steps > tick; }));
        ASSERT_TRUE(ReaderPool::Instance().Start(blocker));
        ASSERT_TRUE(WaitUntil([&] { return blocker->Blocking.load(); }));
        const int before = ticker->Steps;
        ASSERT_TRUE(WaitUntil([&] { return !blocker->Blocking.load(); }));
        EXPECT_GE(ticker->Steps - before, 5); // about 20 in 200 ms
        EXPECT_LT(ticker->Late.load(), 100ms);
    }
    ticker->Stop = true;
}

TEST(ReaderPool, AWaitingTaskCanBeWithdrawnARunningOneNot)
{
    auto waiting = std::make_shared<ByteTask>();
    ASSERT_TRUE(ReaderPool::Instance().Start(waiting));
    ASSERT_TRUE(WaitUntil([&] { return waiting->Steps == 1; }));
    // Its thread may still be settling the step it just ended (Withdraw says no until it waits).
    EXPECT_TRUE(WaitUntil([&] { return ReaderPool::Instance().Withdraw(*waiting); }));
    EXPECT_FALSE(ReaderPool::Instance().Withdraw(*waiting)); // gone already
    waiting->Send('x');
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(waiting->Steps, 1);
    EXPECT_TRUE(waiting->Seen.empty());

    // Stays in its first step until released.
    class Busy : public ReaderTask {
    public:
        Next Step(bool) override
        {
            Running = true;
            while (!Release)
                std::this_thread::sleep_for(1ms);
            return Ended();
        }
        std::atomic<bool> Running{false};
        std::atomic<bool> Release{false};
    };
    auto busy = std::make_shared<Busy>();
    ASSERT_TRUE(ReaderPool::Instance().Start(busy));
    ASSERT_TRUE(WaitUntil([&] { return busy->Running.load(); }));
    EXPECT_FALSE(ReaderPool::Instance().Withdraw(*busy));
    busy->Release = true;
}

TEST(ReaderPool, StepsThatQueueBehindSlowButMovingOnesAddNoThreads)
{
    // Each first step takes 2 ms (not blocked: it ends); a hundred at once queue
    // behind the threads for far longer than a step may wait for one.
    // A loaded machine may still stop every thread for 2 ms at a time; a thread
    // added for such a pause is right, so each pause seen allows one.
    static std::mutex m;
    static std::vector<std::chrono::steady_clock::time_point> ends;
    class SlowStart : public ByteTask {
    public:
        Next Step(bool timeUp) override
        {
            if (Steps == 0) {
                std::this_thread::sleep_for(2ms);
                std::lock_guard<std::mutex> g(m);
                ends.push_back(std::chrono::steady_clock::now());
            }
            return ByteTask::Step(timeUp);
        }
    };
    const int before = ReaderPool::Instance().Threads();
    const int eager = int(std::max(2u, std::thread::hardware_concurrency()));
    std::vector<std::shared_ptr<SlowStart>> tasks;
    auto last = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        tasks.push_back(std::make_shared<SlowStart>());
        ASSERT_TRUE(ReaderPool::Instance().Start(tasks.back()));
    }
    ASSERT_TRUE(WaitForAll(tasks, [](const auto &t) { return t.Steps >= 1; }));
    int pauses = 0;
    {
        std::lock_guard<std::mutex> g(m);
        std::sort(ends.begin(), ends.end());
        for (const auto end : ends) {
            // Without a step ending for 2 ms the pool rightly takes the busy threads for blocked.
            pauses += end - last >= 2ms ? int((end - last) / 2ms) : 0;
            last = end;
        }
    }
    EXPECT_LE(ReaderPool::Instance().Threads(), std::max(before, eager) + 2 + pauses);
    for (const auto &t : tasks)
        t->Send('q');
    EXPECT_TRUE(WaitForAll(tasks, [](const auto &t) { return t.Done.load(); }));
}

TEST(ReaderPool, StepsLearnWhetherOnlyTheirTimeWokeThem)
{
    // Waits on its socket for 30 ms per step and records what each step was told.
    class Recorder : public ByteTask {
    public:
        Next Step(bool timeUp) override
        {
            Told.push_back(timeUp);
            char b = 0;
            while (::read(Mine, &b, 1) == 1)
                if (b == 'q') {
                    Done = true;
                    return Ended();
                }
            ++Steps;
            return WaitFor(Unwatchable ? 1000000 : Mine, Clock::now() + 30ms);
        }
        std::vector<bool> Told;
        bool Unwatchable = false;
    };
    auto quiet = std::make_shared<Recorder>();
    auto unwatchable = std::make_shared<Recorder>();
    unwatchable->Unwatchable = true;
    ASSERT_TRUE(ReaderPool::Instance().Start(quiet));
    ASSERT_TRUE(ReaderPool::Instance().Start(unwatchable));
    ASSERT_TRUE(WaitUntil([&] { return quiet->Steps >= 2 && unwatchable->Steps >= 2; }));
    quiet->Send('x'); // input before the time
    ASSERT_TRUE(WaitUntil([&] { return quiet->Steps >= 4; }));
    quiet->Send('q');
    unwatchable->Send('q');
    ASSERT_TRUE(WaitUntil([&] { return quiet->Done && unwatchable->Done; }));
    // First step: no wait behind it; then the time alone; the input; the time again.
    ASSERT_GE(quiet->Told.size(), 5u);
    EXPECT_FALSE(quiet->Told[0]);
    EXPECT_TRUE(quiet->Told[1]);
    EXPECT_EQ(std::count(quiet->Told.begin(), quiet->Told.end(), false), 3); // first, 'x', 'q'
    // A socket that could not be watched may have input whatever woke the step.
    EXPECT_EQ(std::count(unwatchable->Told.begin(), unwatchable->Told.end(), true), 0);
}

// A task whose socket is made anew when asked, to take a number another task just freed.
class NumberTaker : public ByteTask {
public:
    void Replace()
    {
        ::close(Mine);
        ::close(Peer);
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        Mine = fds[0];
        Peer = fds[1];
    }
};

TEST(ReaderPool, ASocketNumberTakenOverByAnotherTaskStaysWatched)
{
    // On its first byte the task closes its socket, another task's new socket takes the
    // number and waits on it; then the first one waits on a socket of its own, or for a
    // time alone (whose wake must not unwatch the number), and ends on its next step.
    class Mover : public ByteTask {
    public:
        Next Step(bool timeUp) override
        {
            if (Moved && TimeAlone) {
                Done = true;
                return Ended();
            }
            if (Moved)
                return ByteTask::Step(timeUp);
            char b = 0;
            if (::read(Mine, &b, 1) != 1) {
                ++Steps;
                return WaitFor(Mine, Clock::time_point::max());
            }
            const int old = Mine;
            ::close(Mine);
            Mine = -1;
            Other->Replace();
            Reused = Other->Mine == old;
            EXPECT_TRUE(ReaderPool::Instance().Start(Other));
            // Until the other task waits on the number (a late one only weakens the check).
            EXPECT_TRUE(WaitUntil([&] { return Other->Steps >= 1; }));
            std::this_thread::sleep_for(20ms);
            ++Steps;
            if (TimeAlone) {
                Moved = true;
                return WaitFor(-1, Clock::now() + 20ms);
            }
            int fds[2];
            EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
            Mine = fds[0];
            ::close(Peer);
            Peer = fds[1];
            Moved = true; // after the new socket, which the test then writes to
            return WaitFor(Mine, Clock::time_point::max());
        }
        std::shared_ptr<NumberTaker> Other = std::make_shared<NumberTaker>();
        bool TimeAlone = false;
        std::atomic<bool> Moved{false};
        bool Reused = false;
    };
    for (const bool timeAlone : {false, true}) {
        SCOPED_TRACE(timeAlone ? "then a time alone" : "then a socket of its own");
        auto mover = std::make_shared<Mover>();
        mover->TimeAlone = timeAlone;
        const std::shared_ptr<NumberTaker> taker = mover->Other;
        ASSERT_TRUE(ReaderPool::Instance().Start(mover));
        ASSERT_TRUE(WaitUntil([&] { return mover->Steps >= 1; }));
        mover->Send('m');
        ASSERT_TRUE(WaitUntil([&] { return mover->Moved.load(); }));
        EXPECT_TRUE(mover->Reused) << "the new socket did not take the old number: nothing was checked";
        if (timeAlone) {
            ASSERT_TRUE(WaitUntil([&] { return mover->Done.load(); }));
        }
        taker->Send('t');
        if (!timeAlone)
            mover->Send('n');
        EXPECT_TRUE(WaitUntil([&] { return taker->Steps >= 2 && mover->Steps >= 2 + !timeAlone; }));
        taker->Send('q');
        if (!timeAlone)
            mover->Send('q');
        EXPECT_TRUE(WaitUntil([&] { return taker->Done && mover->Done; }));
    }
}

TEST(ReaderPool, TasksThatEndWithTheirSocketsOpenGetNoMoreSteps)
{
    // Ends in its second step, woken by input or by its time, leaving its socket open.
    class Ender : public ByteTask {
    public:
        Next Step(bool) override
        {
            if (++Steps == 1)
                return WaitFor(Mine, ByTime ? Clock::now() + 5ms : Clock::time_point::max());
            Done = true;
            return Ended();
        }
        bool ByTime = false;
    };
    std::vector<std::shared_ptr<Ender>> tasks;
    for (const bool byTime : {false, true}) {
        tasks.push_back(std::make_shared<Ender>());
        tasks.back()->ByTime = byTime;
        ASSERT_TRUE(ReaderPool::Instance().Start(tasks.back()));
    }
    ASSERT_TRUE(WaitUntil([&] { return tasks[0]->Steps >= 1; }));
    tasks[0]->Send('e');
    ASSERT_TRUE(WaitForAll(tasks, [](const auto &t) { return t.Done.load(); }));
    // Input after the end reaches no task (freed with its registration still armed, it would).
    for (const auto &t : tasks)
        t->Send('x');
    std::this_thread::sleep_for(50ms);
    for (const auto &t : tasks)
        EXPECT_EQ(t->Steps, 2);
}

// Runs on a processor for a while holding a lock, as a step whose lock holder
// merely waits for a processor looks to its waiters.
class Spinner : public ReaderTask {
public:
    Next Step(bool) override
    {
        std::lock_guard<std::mutex> g(Lock);
        Spinning = true;
        Started = true;
        for (const auto end = Clock::now() + For; Clock::now() < end && !Stop;) {
        }
        Spinning = false;
        return Ended();
    }
    std::mutex Lock;
    Clock::duration For = 400ms;
    std::atomic<bool> Spinning{false};
    std::atomic<bool> Started{false}; // stays set: a short spin can end between two looks on a busy machine
    std::atomic<bool> Stop{false};
};

int Eager() { return int(std::max(2u, std::thread::hardware_concurrency())); }

TEST(ReaderPool, StepsWaitingOnALockWhoseHolderRunsAddNoThreads)
{
    // Each first step takes the spinner's lock, then waits for input.
    class Taker : public ByteTask {
    public:
        Next Step(bool timeUp) override
        {
            if (Steps == 0)
                std::lock_guard<std::mutex> g(Holder->Lock);
            return ByteTask::Step(timeUp);
        }
        Spinner *Holder = nullptr;
    };
    const int before = ReaderPool::Instance().Threads();
    auto spinner = std::make_shared<Spinner>();
    ASSERT_TRUE(ReaderPool::Instance().Start(spinner));
    ASSERT_TRUE(WaitUntil([&] { return spinner->Spinning.load(); }));
    std::vector<std::shared_ptr<Taker>> takers;
    for (int i = 0; i < 3 * Eager(); ++i) {
        takers.push_back(std::make_shared<Taker>());
        takers.back()->Holder = spinner.get();
        ASSERT_TRUE(ReaderPool::Instance().Start(takers.back()));
    }
    ASSERT_TRUE(WaitForAll(takers, [](const auto &t) { return t.Steps >= 1; }));
    EXPECT_LE(ReaderPool::Instance().Threads(), std::max(before, Eager()) + 1);
    for (const auto &t : takers)
        t->Send('q');
    EXPECT_TRUE(WaitForAll(takers, [](const auto &t) { return t.Done.load(); }));
}

TEST(ReaderPool, AStepInAMarkedWaitGetsAThreadForTheOthersWhileOthersRun)
{
    // Waits in its first step for an event another thread sets, as a hand-off waits for the main thread.
    class Waiter : public ReaderTask {
    public:
        Next Step(bool) override
        {
            Waiting = true;
            Released.WaitFor(10000);
            return Ended();
        }
        WaitEvent Released;
        std::atomic<bool> Waiting{false};
    };
    // Every thread but one waits; the last one runs on a processor.
    std::vector<std::shared_ptr<Waiter>> waiters;
    auto spinner = std::make_shared<Spinner>();
    spinner->For = 5s;
    for (int i = 0; i < std::max(ReaderPool::Instance().Threads(), Eager()) - 1; ++i) {
        waiters.push_back(std::make_shared<Waiter>());
        ASSERT_TRUE(ReaderPool::Instance().Start(waiters.back()));
    }
    ASSERT_TRUE(WaitForAll(waiters, [](const auto &t) { return t.Waiting.load(); }));
    ASSERT_TRUE(ReaderPool::Instance().Start(spinner));
    ASSERT_TRUE(WaitUntil([&] { return spinner->Spinning.load(); }));
    auto bytes = std::make_shared<ByteTask>();
    ASSERT_TRUE(ReaderPool::Instance().Start(bytes));
    EXPECT_TRUE(WaitUntil([&] { return bytes->Steps == 1 || !spinner->Spinning; }));
    EXPECT_TRUE(spinner->Spinning) << "the task waited for the running step to end";
    spinner->Stop = true;
    for (const auto &w : waiters)
        w->Released.Set();
    bytes->Send('q');
    EXPECT_TRUE(WaitUntil([&] { return bytes->Done.load(); }));
    // The threads added for them end soon once idle.
    const auto idleBy = Clock::now() + 2s;
    while (ReaderPool::Instance().Threads() > Eager() && Clock::now() < idleBy)
        std::this_thread::sleep_for(10ms);
    EXPECT_LE(ReaderPool::Instance().Threads(), Eager());
}

TEST(ReaderPool, ThreadsLeftFreeByALightLoadEnd)
{
    // A burst that keeps a thread per core busy at once.
    std::vector<std::shared_ptr<Spinner>> burst;
    for (int i = 0; i < Eager(); ++i) {
        burst.push_back(std::make_shared<Spinner>());
        burst.back()->For = 50ms;
        ASSERT_TRUE(ReaderPool::Instance().Start(burst.back()));
    }
    ASSERT_TRUE(WaitUntil([&] { return burst.back()->Started.load(); }));
    // Then one task with input now and then: two waiting threads take it in turn,
    // and the threads of the burst are not kept waiting beside them.
    auto light = std::make_shared<ByteTask>();
    ASSERT_TRUE(ReaderPool::Instance().Start(light));
    for (int i = 0; i < 80; ++i) {
        light->Send('a');
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_LE(ReaderPool::Instance().Threads(), 3);
    light->Send('q');
    EXPECT_TRUE(WaitUntil([&] { return light->Done.load(); }));
    EXPECT_EQ(light->Overlaps, 0);
}

} // namespace
} // namespace qvn
