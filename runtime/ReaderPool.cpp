#include "runtime/ReaderPool.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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

// A thread with nothing to do for this long ends (one always stays to wait on the sockets).
constexpr auto IdleEnd = std::chrono::seconds(10);
// When a socket cannot be watched, its task looks again this soon.
constexpr auto UnwatchedRetry = std::chrono::milliseconds(10);
constexpr std::uint64_t WakeId = 0;
constexpr int EventsPerWait = 64;

} // namespace

struct ReaderPool::State {
    struct Entry {
        std::shared_ptr<ReaderTask> Task;
        std::uint64_t Id = 0;
        bool Waiting = false;
        int Fd = -1; // registered with the epoll set while Waiting
        std::multimap<Clock::time_point, std::uint64_t>::iterator Timer;
        bool HasTimer = false;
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
    int Threads = 0;
    int Starting = 0;
    int IdleThreads = 0;
    bool Polling = false;
    Clock::time_point PollUntil = Clock::time_point::max();

    void WakePoller() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t r = ::write(WakeFd, &one, sizeof one);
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
        Ready.push_back(it->second);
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
            if (Polling && until < PollUntil)
                WakePoller();
        }
    }

    // Called with the lock held.
    bool StartThread(ReaderPool *pool)
    {
        ++Threads;
        ++Starting;
        try {
            std::thread(&ReaderPool::Loop, pool).detach();
            return true;
        } catch (const std::system_error &) {
            --Threads;
            --Starting;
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
    return S->Threads;
}

bool ReaderPool::Start(std::shared_ptr<ReaderTask> task)
{
    State &s = *S;
    std::lock_guard<std::mutex> g(s.Lock);
    if (s.Ep < 0 || s.WakeFd < 0)
        return false;
    if (s.Threads == 0 && !s.StartThread(this))
        return false;
    auto e = std::make_shared<State::Entry>();
    e->Task = std::move(task);
    e->Id = ++s.LastId;
    s.Entries.emplace(e->Id, e);
    s.Ready.push_back(e);
    if (s.IdleThreads > 0)
        s.Idle.notify_one();
    else if (s.Polling)
        s.WakePoller();
    return true;
}

void ReaderPool::Loop()
{
    State &s = *S;
    std::unique_lock<std::mutex> l(s.Lock);
    --s.Starting;
    for (;;) {
        if (!s.Ready.empty()) {
            State::EntryPtr e = std::move(s.Ready.front());
            s.Ready.pop_front();
            // Keep a thread free for the other tasks while this step runs, however long.
            if (s.IdleThreads == 0 && !s.Polling) {
                if (s.Starting == 0)
                    s.StartThread(this);
            } else if (s.IdleThreads > 0 && (!s.Ready.empty() || !s.Polling)) {
                s.Idle.notify_one();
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
        if (!s.Polling) {
            s.Polling = true;
            s.PollUntil = s.Timers.empty() ? Clock::time_point::max() : s.Timers.begin()->first;
            int timeoutMs = -1;
            if (!s.Timers.empty()) {
                // Rounded up, so that the wait does not end just before the time.
                const auto left = s.PollUntil - Clock::now() + std::chrono::milliseconds(1) - Clock::duration(1);
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
                timeoutMs = ms <= 0 ? 0 : ms > INT_MAX ? INT_MAX : int(ms);
            }
            l.unlock();
            epoll_event events[EventsPerWait];
            int n = ::epoll_wait(s.Ep, events, EventsPerWait, timeoutMs);
            if (n < 0)
                n = 0; // EINTR: look at the timers and wait again
            l.lock();
            s.Polling = false;
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == WakeId) {
                    std::uint64_t count;
                    [[maybe_unused]] const ssize_t r = ::read(s.WakeFd, &count, sizeof count);
                } else {
                    s.Wake(events[i].data.u64);
                }
            }
            const auto now = Clock::now();
            while (!s.Timers.empty() && s.Timers.begin()->first <= now)
                s.Wake(s.Timers.begin()->second);
            // This thread takes one step; the idle ones take the others and the wait.
            for (std::size_t k = 0; k < s.Ready.size() && int(k) < s.IdleThreads; ++k)
                s.Idle.notify_one();
            continue;
        }
        ++s.IdleThreads;
        const bool work = s.Idle.wait_for(l, IdleEnd, [&] { return !s.Ready.empty() || !s.Polling; });
        --s.IdleThreads;
        if (!work && s.Threads > 1) {
            --s.Threads;
            return;
        }
    }
}

} // namespace qvn
