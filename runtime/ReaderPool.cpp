#include "runtime/ReaderPool.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qvn {

namespace {

using Clock = ReaderTask::Clock;

// A thread with nothing to do for this long ends (one always stays).
constexpr auto IdleEnd = std::chrono::seconds(10);
// Steps that wait this long for a thread, while every thread is busy and none of
// them finished a step, get another one: the busy ones may be blocked (a connect,
// a hand-off to the main thread).
constexpr auto Starving = std::chrono::milliseconds(2);
// When a socket cannot be watched, its task looks again this soon.
constexpr auto UnwatchedRetry = std::chrono::milliseconds(10);
constexpr int EventsPerWait = 64;

int WaitMs(Clock::duration left)
{
    // Rounded up, so that the wait does not end just before the time.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::milliseconds(1) -
                                                                          Clock::duration(1))
                        .count();
    return ms <= 0 ? 0 : ms > INT_MAX ? INT_MAX : int(ms);
}

} // namespace

// The threads take turns: one of them (the leader) waits on the epoll set and
// the timers, and runs the first step it wakes for itself, handing the wait on
// to an idle thread when other tasks wait; so a lone connection's steps run
// without any hand-over between threads.
struct ReaderPool::State {
    struct Entry {
        std::shared_ptr<ReaderTask> Task;
        bool Waiting = false;
        // Registered with the epoll set: armed while Waiting, else disarmed (a
        // one-shot wake); -1 when not registered.
        int Fd = -1;
        bool Unwatched = false;         // its socket could not be watched
        bool Woken = false;             // its input came before it was waiting
        bool TimeUp = false;            // woken by its time alone
        Clock::time_point Until;        // while in the timer heap
        std::size_t TimerIndex = NoTimer;
        Clock::time_point Queued;       // when it last became ready
    };
    static constexpr std::size_t NoTimer = SIZE_MAX;

    std::mutex Lock; // everything below
    std::condition_variable Idle;
    int Ep = -1;
    int WakeFd = -1;
    std::unordered_set<Entry *> Entries; // owned: every task not yet ended
    std::deque<Entry *> Ready;
    std::vector<Entry *> Timers; // a min-heap on Until
    int WaitingTasks = 0;
    bool HasLeader = false;
    bool LeaderWoken = false;
    Clock::time_point LeaderUntil = Clock::time_point::max();
    std::uint64_t StepsDone = 0;
    std::uint64_t StepsSeen = 0;     // StepsDone when the leader last looked
    Clock::time_point ProgressSeen;  // when the leader last saw it move
    int Workers = 0;
    int Starting = 0;
    int IdleWorkers = 0;
    // Wakes asked for while the lock is held, made once it is let go (Unlock), so
    // that a woken thread does not at once wait for the lock.
    int WorkerWakes = 0;
    bool LeaderWakeDue = false;
    int EagerWorkers = int(std::max(2u, std::thread::hardware_concurrency()));

    // ---- the timer heap
    void TimerSet(std::size_t i, Entry *e)
    {
        Timers[i] = e;
        e->TimerIndex = i;
    }
    void TimerUp(std::size_t i)
    {
        Entry *e = Timers[i];
        while (i > 0 && e->Until < Timers[(i - 1) / 2]->Until) {
            TimerSet(i, Timers[(i - 1) / 2]);
            i = (i - 1) / 2;
        }
        TimerSet(i, e);
    }
    void TimerDown(std::size_t i)
    {
        Entry *e = Timers[i];
        for (;;) {
            std::size_t c = 2 * i + 1;
            if (c >= Timers.size())
                break;
            if (c + 1 < Timers.size() && Timers[c + 1]->Until < Timers[c]->Until)
                ++c;
            if (!(Timers[c]->Until < e->Until))
                break;
            TimerSet(i, Timers[c]);
            i = c;
        }
        TimerSet(i, e);
    }
    void TimerAdd(Entry *e)
    {
        Timers.push_back(e);
        TimerUp(Timers.size() - 1);
    }
    void TimerRemove(Entry *e)
    {
        const std::size_t i = e->TimerIndex;
        e->TimerIndex = NoTimer;
        Entry *last = Timers.back();
        Timers.pop_back();
        if (last == e)
            return;
        TimerSet(i, last);
        TimerDown(i);
        TimerUp(last->TimerIndex);
    }

    void WakeLeader()
    {
        if (LeaderWoken)
            return;
        LeaderWoken = true;
        LeaderWakeDue = true;
    }

    bool WakesDue() const { return WorkerWakes > 0 || LeaderWakeDue; }

    // Lets the lock go, then makes the wakes asked for under it.
    void Unlock(std::unique_lock<std::mutex> &l)
    {
        if (!WakesDue()) {
            l.unlock();
            return;
        }
        const int workers = std::exchange(WorkerWakes, 0);
        const bool leader = std::exchange(LeaderWakeDue, false);
        l.unlock();
        for (int i = 0; i < workers; ++i)
            Idle.notify_one();
        if (leader) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t r = ::write(WakeFd, &one, sizeof one);
        }
    }

    void Queue(Entry *e)
    {
        e->Queued = Clock::now();
        Ready.push_back(e);
    }

    // Arms the entry's one-shot registration for fd. A socket the task still
    // waits on is re-armed as it is. A registration of another number is left
    // alone: disarmed, it reports nothing, and the step may have closed that
    // socket, whose number may be another task's by now.
    bool Watch(Entry *e, int fd)
    {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.ptr = e;
        bool ok;
        if (e->Fd == fd) {
            // Not registered any more: the step closed the socket and opened another under the same number.
            ok = ::epoll_ctl(Ep, EPOLL_CTL_MOD, fd, &ev) == 0 ||
                 (errno == ENOENT && ::epoll_ctl(Ep, EPOLL_CTL_ADD, fd, &ev) == 0);
        } else {
            // Registered already: left disarmed by a task that ended or moved to another socket.
            ok = ::epoll_ctl(Ep, EPOLL_CTL_ADD, fd, &ev) == 0 ||
                 (errno == EEXIST && ::epoll_ctl(Ep, EPOLL_CTL_MOD, fd, &ev) == 0);
        }
        e->Fd = ok ? fd : -1;
        return ok;
    }

    // Stops the entry's waits and queues its next step.
    void Wake(Entry *e, bool byTime)
    {
        if (!e->Waiting) {
            // An event between the arming after its step and its settling (timers
            // hold waiting tasks only): its next step is due as it settles.
            e->Woken = true;
            return;
        }
        e->Waiting = false;
        e->TimeUp = byTime && !e->Unwatched;
        --WaitingTasks;
        if (e->TimerIndex != NoTimer)
            TimerRemove(e);
        // Its input disarmed the one-shot registration; woken by its time, the
        // registration is still armed: removed before the step, which may close the
        // socket (its number could then be another's by the time we remove it) or
        // end the task (no event may reach an ended task).
        if (byTime && e->Fd >= 0) {
            ::epoll_ctl(Ep, EPOLL_CTL_DEL, e->Fd, nullptr);
            e->Fd = -1;
        }
        Queue(e);
    }

    // After a step whose socket Watch armed (watched) or could not: let the task
    // wait; false when it has ended.
    bool Settle(Entry *e, const ReaderTask::Next &next, bool watched)
    {
        if (next.Done)
            return false;
        Clock::time_point until = next.Until;
        e->Unwatched = !watched;
        if (e->Unwatched)
            until = std::min(until, Clock::now() + UnwatchedRetry);
        if (std::exchange(e->Woken, false)) {
            // Its input came while it settled: the one-shot registration is spent.
            e->TimeUp = false;
            Queue(e);
            return true;
        }
        e->Waiting = true;
        ++WaitingTasks;
        if (until != Clock::time_point::max()) {
            e->Until = until;
            TimerAdd(e);
            if (HasLeader && until < LeaderUntil)
                WakeLeader();
        }
        return true;
    }

    // Whether this free thread may take a ready step: not when it is the last
    // free one and no thread may be added at once (it leads then, and adds a
    // thread when the steps starve), so that new tasks never find the pool
    // without a thread that watches.
    bool MayTakeStep() const
    {
        return HasLeader || IdleWorkers > 0 || Starting > 0 || Workers < EagerWorkers;
    }

    // After a thread took a step: one more thread for the steps still ready, or
    // to lead while tasks wait and nobody does.
    void CoverTheRest(ReaderPool *pool)
    {
        if (Ready.empty() && (HasLeader || WaitingTasks == 0))
            return;
        if (IdleWorkers > WorkerWakes)
            ++WorkerWakes;
        else if (Starting == 0 && Workers < EagerWorkers)
            StartWorker(pool);
        else if (HasLeader && StarvingAt() < LeaderUntil)
            WakeLeader(); // to add a thread should the busy ones not come back soon
    }

    bool StartWorker(ReaderPool *pool)
    {
        ++Workers;
        ++Starting;
        try {
            std::thread(&ReaderPool::Work, pool).detach();
            return true;
        } catch (const std::system_error &) {
            --Workers;
            --Starting;
            return false;
        }
    }

    // Waits on the sockets and the times, and queues the tasks that woke.
    void Lead(ReaderPool *pool, std::unique_lock<std::mutex> &l)
    {
        HasLeader = true;
        Clock::time_point until = Timers.empty() ? Clock::time_point::max() : Timers.front()->Until;
        if (!Ready.empty())
            until = std::min(until, StarvingAt());
        LeaderUntil = until;
        const auto now = Clock::now();
        const int timeoutMs = WaitMs(std::min(until - now, Clock::duration(IdleEnd)));
        Unlock(l);
        epoll_event events[EventsPerWait];
        int n = ::epoll_wait(Ep, events, EventsPerWait, timeoutMs);
        if (n < 0)
            n = 0; // EINTR: look at the times and wait again
        l.lock();
        for (int i = 0; i < n; ++i) {
            if (events[i].data.ptr) {
                // Only the leader wakes tasks, and their registrations are disarmed
                // before their steps: no event is left over for a task that has ended.
                Wake(static_cast<Entry *>(events[i].data.ptr), false);
            } else {
                // Rare (new tasks, earlier times): read under the lock, as the flag is.
                std::uint64_t count;
                [[maybe_unused]] const ssize_t r = ::read(WakeFd, &count, sizeof count);
                LeaderWoken = false;
            }
        }
        const auto later = Clock::now();
        while (!Timers.empty() && Timers.front()->Until <= later)
            Wake(Timers.front(), true);
        HasLeader = false;
        LeaderUntil = Clock::time_point::max();
        if (Ready.empty() || MayTakeStep())
            return;
        if (StepsDone != StepsSeen) {
            // The busy threads move on: slow, not blocked.
            StepsSeen = StepsDone;
            ProgressSeen = later;
        } else if (StarvingAt() <= later) {
            StartWorker(pool);
        }
    }

    Clock::time_point StarvingAt() const { return std::max(Ready.front()->Queued, ProgressSeen) + Starving; }
};

ReaderPool &ReaderPool::Instance()
{
    // Never freed: its threads are detached and live as long as the process.
    static ReaderPool *pool = new ReaderPool;
    return *pool;
}

ReaderPool::ReaderPool() : S(std::make_unique<State>())
{
    S->Ep = ::epoll_create1(EPOLL_CLOEXEC);
    S->WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    if (S->Ep >= 0 && S->WakeFd >= 0)
        ::epoll_ctl(S->Ep, EPOLL_CTL_ADD, S->WakeFd, &ev);
}

int ReaderPool::Threads()
{
    std::lock_guard<std::mutex> g(S->Lock);
    return S->Workers;
}

bool ReaderPool::Start(std::shared_ptr<ReaderTask> task)
{
    State &s = *S;
    if (s.Ep < 0 || s.WakeFd < 0)
        return false;
    auto e = std::make_unique<State::Entry>();
    e->Task = std::move(task);
    std::unique_lock<std::mutex> l(s.Lock);
    if (s.IdleWorkers > s.WorkerWakes) {
        ++s.WorkerWakes;
    } else if (s.HasLeader) {
        s.WakeLeader(); // it takes the step, or watches it starve
    } else if (s.Starting == 0 && !s.StartWorker(this) && s.Workers == 0) {
        l.unlock();
        return false;
    }
    s.Entries.insert(e.get());
    s.Queue(e.release());
    s.Unlock(l);
    return true;
}

void ReaderPool::Work()
{
    State &s = *S;
    std::unique_lock<std::mutex> l(s.Lock);
    --s.Starting;
    for (;;) {
        if (!s.Ready.empty() && s.MayTakeStep()) {
            State::Entry *e = s.Ready.front();
            s.Ready.pop_front();
            const bool timeUp = e->TimeUp;
            s.CoverTheRest(this);
            s.Unlock(l);
            ReaderTask::Next next;
            try {
                next = e->Task->Step(timeUp);
            } catch (...) {
                next = ReaderTask::Ended();
            }
            // Armed before the lock is taken: no system call while other threads wait for it.
            const bool watched = next.Done || next.Fd < 0 || s.Watch(e, next.Fd);
            // Waiting on no socket, the task forgets its disarmed registration: the step may
            // have closed that socket, and a time wake must not remove the number's new owner.
            if (!next.Done && next.Fd < 0)
                e->Fd = -1;
            l.lock();
            ++s.StepsDone;
            if (!s.Settle(e, next, watched)) {
                s.Entries.erase(e);
                // The task may own much (its socket, its buffers): freed outside the lock.
                s.Unlock(l);
                delete e;
                l.lock();
            }
            continue;
        }
        if (!s.HasLeader) {
            s.Lead(this, l);
            continue;
        }
        if (s.WakesDue()) {
            s.Unlock(l);
            l.lock();
            continue;
        }
        ++s.IdleWorkers;
        const bool work = s.Idle.wait_for(l, IdleEnd, [&] { return !s.Ready.empty() || !s.HasLeader; });
        --s.IdleWorkers;
        if (!work && s.Workers > 1) {
            --s.Workers;
            return;
        }
    }
}

} // namespace qvn
