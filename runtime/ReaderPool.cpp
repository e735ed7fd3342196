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
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace qvn {

namespace {

using Clock = ReaderTask::Clock;

// A worker with nothing to do for this long ends (one always stays).
constexpr auto IdleEnd = std::chrono::seconds(10);
// Steps that wait this long for a worker, while every worker is busy, get another
// one: the busy ones may be blocked (a connect, a hand-off to the main thread).
constexpr auto Starving = std::chrono::milliseconds(2);
// When a socket cannot be watched, its task looks again this soon.
constexpr auto UnwatchedRetry = std::chrono::milliseconds(10);
constexpr std::uint64_t WakeId = 0;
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

struct ReaderPool::State {
    struct Entry {
        std::shared_ptr<ReaderTask> Task;
        std::uint64_t Id = 0;
        bool Waiting = false;
        int Fd = -1; // registered with the epoll set while Waiting
        // Only a waiting entry has a time, and Wake removes it.
        std::multimap<Clock::time_point, std::uint64_t>::iterator Timer;
        bool HasTimer = false;
        Clock::time_point Queued; // when it last became ready
    };
    using EntryPtr = std::shared_ptr<Entry>;

    std::mutex Lock; // everything below
    std::condition_variable Idle;
    int Ep = -1;
    int WakeFd = -1;
    std::unordered_map<std::uint64_t, EntryPtr> Entries;
    std::deque<EntryPtr> Ready;
    std::multimap<Clock::time_point, std::uint64_t> Timers;
    std::uint64_t LastId = WakeId;
    bool HasPoller = false;
    int Workers = 0;
    int Starting = 0;
    int IdleWorkers = 0;
    int EagerWorkers = int(std::max(2u, std::thread::hardware_concurrency()));
    Clock::time_point PollUntil = Clock::time_point::max();

    void WakePoller() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t r = ::write(WakeFd, &one, sizeof one);
    }

    void Queue(const EntryPtr &e)
    {
        e->Queued = Clock::now();
        Ready.push_back(e);
    }

    // Stops the entry's waits and queues its next step (stale wakes are ignored).
    void Wake(std::uint64_t id)
    {
        const auto it = Entries.find(id);
        if (it == Entries.end() || !it->second->Waiting)
            return;
        Entry &e = *it->second;
        e.Waiting = false;
        if (e.HasTimer) {
            Timers.erase(e.Timer);
            e.HasTimer = false;
        }
        // Unwatched before the step, which may close the socket (its number could
        // then be another's by the time we unwatch it).
        if (e.Fd >= 0) {
            ::epoll_ctl(Ep, EPOLL_CTL_DEL, e.Fd, nullptr);
            e.Fd = -1;
        }
        Queue(it->second);
    }

    // After a step: watch what the task waits for, or forget it.
    void Settle(const EntryPtr &e, const ReaderTask::Next &next)
    {
        if (next.Done) {
            Entries.erase(e->Id);
            return;
        }
        Clock::time_point until = next.Until;
        if (next.Fd >= 0) {
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
            ev.data.u64 = e->Id;
            if (::epoll_ctl(Ep, EPOLL_CTL_ADD, next.Fd, &ev) == 0)
                e->Fd = next.Fd;
            else
                until = std::min(until, Clock::now() + UnwatchedRetry);
        }
        e->Waiting = true;
        if (until != Clock::time_point::max()) {
            e->Timer = Timers.emplace(until, e->Id);
            e->HasTimer = true;
            if (until < PollUntil)
                WakePoller();
        }
    }

    // Another worker when steps wait and none is free: at once up to the eager
    // count, beyond it once the first waiting step has starved.
    void MaybeAddWorker(ReaderPool *pool)
    {
        if (Ready.empty() || IdleWorkers > 0 || Starting > 0)
            return;
        if (Workers < EagerWorkers || Clock::now() - Ready.front()->Queued >= Starving)
            StartThread(pool, &ReaderPool::Work, true);
    }

    bool StartThread(ReaderPool *pool, void (ReaderPool::*body)(), bool worker)
    {
        if (worker) {
            ++Workers;
            ++Starting;
        }
        try {
            std::thread(body, pool).detach();
            return true;
        } catch (const std::system_error &) {
            if (worker) {
                --Workers;
                --Starting;
            }
            return false;
        }
    }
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
    ev.data.u64 = WakeId;
    if (S->Ep >= 0 && S->WakeFd >= 0)
        ::epoll_ctl(S->Ep, EPOLL_CTL_ADD, S->WakeFd, &ev);
}

int ReaderPool::Threads()
{
    std::lock_guard<std::mutex> g(S->Lock);
    return S->Workers + (S->HasPoller ? 1 : 0);
}

bool ReaderPool::Start(std::shared_ptr<ReaderTask> task)
{
    State &s = *S;
    std::lock_guard<std::mutex> g(s.Lock);
    if (s.Ep < 0 || s.WakeFd < 0)
        return false;
    if (!s.HasPoller) {
        if (!s.StartThread(this, &ReaderPool::Poll, false))
            return false;
        s.HasPoller = true;
    }
    if (s.Workers == 0 && !s.StartThread(this, &ReaderPool::Work, true))
        return false;
    auto e = std::make_shared<State::Entry>();
    e->Task = std::move(task);
    e->Id = ++s.LastId;
    s.Entries.emplace(e->Id, e);
    s.Queue(e);
    if (s.IdleWorkers > 0)
        s.Idle.notify_one();
    else
        s.MaybeAddWorker(this);
    if (!s.Ready.empty() && s.IdleWorkers == 0)
        s.WakePoller(); // to add a worker should the busy ones not come back soon
    return true;
}

// The one thread that waits on the sockets and the times, and hands ready steps
// to the workers.
void ReaderPool::Poll()
{
    State &s = *S;
    std::unique_lock<std::mutex> l(s.Lock);
    for (;;) {
        s.PollUntil = s.Timers.empty() ? Clock::time_point::max() : s.Timers.begin()->first;
        const auto now = Clock::now();
        if (!s.Ready.empty() && s.IdleWorkers == 0)
            s.PollUntil = std::min(s.PollUntil, s.Ready.front()->Queued + Starving);
        const int timeoutMs = s.PollUntil == Clock::time_point::max() ? -1 : WaitMs(s.PollUntil - now);
        l.unlock();
        epoll_event events[EventsPerWait];
        int n = ::epoll_wait(s.Ep, events, EventsPerWait, timeoutMs);
        if (n < 0)
            n = 0; // EINTR: look at the times and wait again
        l.lock();
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == WakeId) {
                std::uint64_t count;
                [[maybe_unused]] const ssize_t r = ::read(s.WakeFd, &count, sizeof count);
            } else {
                s.Wake(events[i].data.u64);
            }
        }
        const auto later = Clock::now();
        while (!s.Timers.empty() && s.Timers.begin()->first <= later)
            s.Wake(s.Timers.begin()->second);
        for (std::size_t k = 0; k < s.Ready.size() && int(k) < s.IdleWorkers; ++k)
            s.Idle.notify_one();
        s.MaybeAddWorker(this);
    }
}

void ReaderPool::Work()
{
    State &s = *S;
    std::unique_lock<std::mutex> l(s.Lock);
    --s.Starting;
    for (;;) {
        if (!s.Ready.empty()) {
            State::EntryPtr e = std::move(s.Ready.front());
            s.Ready.pop_front();
            if (!s.Ready.empty()) {
                if (s.IdleWorkers > 0)
                    s.Idle.notify_one();
                else
                    s.WakePoller(); // to add a worker should the busy ones not come back soon
            }
            l.unlock();
            ReaderTask::Next next;
            try {
                next = e->Task->Step();
            } catch (...) {
                next = ReaderTask::Ended();
            }
            l.lock();
            s.Settle(e, next);
            if (next.Done) {
                // The task may own much (its socket, its buffers): freed outside the lock.
                std::shared_ptr<ReaderTask> task = std::move(e->Task);
                e.reset();
                l.unlock();
                task.reset();
                l.lock();
            }
            continue;
        }
        ++s.IdleWorkers;
        const bool work = s.Idle.wait_for(l, IdleEnd, [&] { return !s.Ready.empty(); });
        --s.IdleWorkers;
        if (!work && s.Workers > 1) {
            --s.Workers;
            return;
        }
    }
}

} // namespace qvn
