#include "runtime/ReaderPool.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qvn {

namespace {

using Clock = ReaderTask::Clock;

// A thread with nothing to do for this long ends (one always stays).
constexpr auto IdleEnd = std::chrono::seconds(10);
// A thread beyond one per core (added for a blocked step) ends once idle this long.
constexpr auto IdleExtra = std::chrono::milliseconds(200);
// When no thread waits and no step has ended for this long, the busy threads may
// be blocked (a connect, a hand-off to the main thread): another one is added.
constexpr auto Starving = std::chrono::milliseconds(2);
// When a socket cannot be watched, its task looks again this soon.
constexpr auto UnwatchedRetry = std::chrono::milliseconds(10);
// The key of the pool's own wake-up descriptor; a task's key is its slot and the slot's generation.
constexpr std::uint64_t NudgeKey = UINT64_MAX;
constexpr std::uint64_t TimerKey = UINT64_MAX - 1;
// Threads that wait on the epoll set at once; the others are set aside (Parked).
// Two, so that the one woken leaves another waiting without a hand-off.
constexpr int MaxWaiters = 2;

int WaitMs(Clock::duration left)
{
    // Rounded up, so that the wait does not end just before the time.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::milliseconds(1) -
                                                                          Clock::duration(1))
                        .count();
    return ms <= 0 ? 0 : ms > INT_MAX ? INT_MAX : int(ms);
}

// What a step's thread is doing, from /proc: on a processor (or waiting for one),
// asleep in a call that waits for something outside the process's locks (input,
// a time, a connect), or anywhere else in the kernel (a lock or a condition, the
// memory map's lock while memory is mapped, a page fault), where a slow holder
// on a busy machine looks the same as a real block.
enum class ThreadState { Running, Waiting, Other };

bool IsWaitingCall(long nr)
{
    switch (nr) {
    case SYS_read:
    case SYS_readv:
    case SYS_recvfrom:
    case SYS_recvmsg:
    case SYS_connect:
    case SYS_accept4:
    case SYS_ppoll:
    case SYS_pselect6:
    case SYS_epoll_pwait:
    case SYS_nanosleep:
    case SYS_clock_nanosleep:
    case SYS_wait4:
    case SYS_rt_sigtimedwait:
#ifdef SYS_poll
    case SYS_poll:
#endif
#ifdef SYS_select
    case SYS_select:
#endif
#ifdef SYS_epoll_wait
    case SYS_epoll_wait:
#endif
#ifdef SYS_accept
    case SYS_accept:
#endif
#ifdef SYS_pause
    case SYS_pause:
#endif
        return true;
    default:
        return false;
    }
}

ThreadState StateOf(pid_t tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", int(tid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ThreadState::Running; // unknown counts as running
    char buf[128];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return ThreadState::Running;
    buf[n] = 0;
    // "running", or the number of the call it sleeps in, or -1 outside a call.
    if (buf[0] == 'r')
        return ThreadState::Running;
    return IsWaitingCall(std::strtol(buf, nullptr, 10)) ? ThreadState::Waiting : ThreadState::Other;
}

thread_local std::atomic<int> *tlsDeclaredWaits = nullptr; // the pool thread's count of Blocking scopes

} // namespace

// Threads wait on one epoll set. A socket is registered once, edge-triggered,
// for as long as it is open, so a step costs no epoll_ctl; the kernel wakes one
// waiting thread per event (the one that waited last), and that thread runs the
// step itself. The times of the tasks sit in a heap. A thread going to wait watches
// the first of them by its time-out, so a step that asks for its time (the end of a
// burst) waits for it on its own thread; when that thread leaves its wait for a
// step, a timerfd in the same set is armed for the first time instead of handing
// the watch to another thread. At most MaxWaiters threads wait on the
// set; a thread that ends its step while that many wait is set aside (Parked),
// so that a light load stays on two threads and their processors instead of
// waking every core's thread in turn (on a virtual machine the wake of an idle
// processor is most of what a screen costs).
//
// Under Lock these hold:
// - An entry is Waiting (in Timers when it has a time), Queued (in Ready) or
//   Running (on exactly one thread, which alone runs its step and settles it).
// - Input for an entry that is not Waiting sets Again: its step runs once more
//   after the current one, so input that comes while a step runs is never lost
//   (the edge-triggered registration reports it once).
// - An event carries the entry's slot and the slot's generation; the generation
//   changes when the entry ends, so an event still on its way to a thread finds
//   no entry rather than a freed one.
// - Watching is true only while the thread that took the watch waits.
// - The first time in the heap is covered while no step runs on a thread that
//   could wait for it: a waiting thread watches it by its time-out, or TimerFd fires
//   by it (rounded up to the millisecond). A thread going to wait takes the watch
//   when it is not covered; before a step, and before a thread is set aside,
//   CoverFirstTime arms TimerFd when it is not. A time taken out early leaves
//   TimerFd armed, and its wake finds nothing due.
// - Before any step, ready steps make Cover nudge a waiting thread; when no
//   thread is left waiting, the last thread set aside is woken, or a new one is
//   started (up to EagerWorkers), or the supervisor adds one while fewer than
//   EagerWorkers threads are left besides the blocked steps (Supervise): threads
//   that wait for a processor are not helped by more. A thread set aside for
//   IdleExtra ends.
struct ReaderPool::State {
    struct Entry {
        std::shared_ptr<ReaderTask> Task;
        enum class Is { Waiting, Queued, Running } St = Is::Queued;
        bool Again = false;     // input came while it was not waiting
        bool TimeUp = false;    // woken by its time alone
        bool Unwatched = false; // its socket could not be watched
        int Fd = -1;            // the socket registered for it
        std::uint64_t Key = 0;  // fixed while the entry lives
        Clock::time_point Until;
        std::size_t TimerIndex = NoTimer;
    };
    static constexpr std::size_t NoTimer = SIZE_MAX;

    std::mutex Lock; // everything below
    int Ep = -1;
    int NudgeFd = -1;
    std::vector<Entry *> Slots; // owned: every task not yet ended
    std::vector<std::uint32_t> Generations;
    std::vector<std::uint32_t> FreeSlots;
    std::deque<Entry *> Ready;
    std::vector<Entry *> Timers; // a min-heap on Until
    struct Worker {
        explicit Worker(pid_t tid) : Tid(tid) {}
        pid_t Tid = 0;
        bool InStep = false;
        std::uint64_t Step = 0;          // counts the steps it began
        std::atomic<int> Declared{0};    // Blocking scopes its step is in (its own thread writes)
        bool Parked = false;             // in Parked, waiting on Unpark
        std::condition_variable Unpark;
    };
    std::list<Worker> WorkerList; // each entry its thread's, found through ThisWorker
    int Workers = 0;             // threads that run steps
    int Starting = 0;            // of them, not yet in their loop
    int Waiters = 0;             // of them, in epoll_wait
    std::vector<Worker *> Parked; // of them, set aside while enough wait; the last parked first out
    bool Watching = false;       // a waiting thread wakes by its time-out at WatchUntil
    Clock::time_point WatchUntil;
    std::uint64_t WatchTicket = 0;
    int TimerFd = -1;
    Clock::time_point Armed = Clock::time_point::max(); // when TimerFd fires next; max: not armed
    int EagerWorkers = int(std::max(2u, std::thread::hardware_concurrency()));
    // Wakes asked for under the lock, made once it is let go (Unlock).
    int Nudges = 0;
    bool SupervisorDue = false;
    bool SupervisorStarted = false;
    std::condition_variable SupervisorWake;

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

    static Clock::time_point RoundedUp(Clock::time_point t)
    {
        return Clock::time_point(std::chrono::ceil<std::chrono::milliseconds>(t.time_since_epoch()));
    }

    // Whether a thread will wake for the first time: a waiting one by its time-out, or
    // whichever waits when TimerFd fires.
    bool FirstTimeCovered() const
    {
        if (Timers.empty())
            return true;
        const Clock::time_point first = Timers.front()->Until;
        return (Watching && WatchUntil <= first) || Armed <= RoundedUp(first);
    }

    // Sets TimerFd to the first time when no waiting thread watches it: before a step
    // (the thread that watched may be the one leaving its wait), and before a thread is set
    // aside. Rounded up to the millisecond, as a time-out is, so that times close together
    // come due in one wake; a time taken out early leaves it set, and its wake finds nothing.
    void CoverFirstTime()
    {
        if (FirstTimeCovered())
            return;
        const Clock::time_point at = RoundedUp(Timers.front()->Until);
        itimerspec t{};
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
        t.it_value.tv_sec = ns / 1000000000;
        t.it_value.tv_nsec = long(ns % 1000000000);
        if (t.it_value.tv_sec == 0 && t.it_value.tv_nsec == 0)
            t.it_value.tv_nsec = 1; // zero would disarm it
        if (::timerfd_settime(TimerFd, TFD_TIMER_ABSTIME, &t, nullptr) == 0)
            Armed = at;
    }

    // ---- slots
    void AddEntry(Entry *e)
    {
        std::uint32_t slot;
        if (!FreeSlots.empty()) {
            slot = FreeSlots.back();
            FreeSlots.pop_back();
            Slots[slot] = e;
        } else {
            slot = std::uint32_t(Slots.size());
            Slots.push_back(e);
            Generations.push_back(0);
        }
        e->Key = std::uint64_t(Generations[slot]) << 32 | slot;
    }
    void RemoveEntry(Entry *e)
    {
        const auto slot = std::uint32_t(e->Key);
        Slots[slot] = nullptr;
        ++Generations[slot];
        FreeSlots.push_back(slot);
    }
    Entry *Find(std::uint64_t key) const
    {
        const auto slot = std::uint32_t(key);
        if (slot >= Slots.size() || Generations[slot] != std::uint32_t(key >> 32))
            return nullptr;
        return Slots[slot];
    }

    // Lets the lock go, then makes the wakes asked for under it.
    void Unlock(std::unique_lock<std::mutex> &l)
    {
        const int nudges = std::exchange(Nudges, 0);
        const bool supervisor = std::exchange(SupervisorDue, false);
        l.unlock();
        for (int i = 0; i < nudges; ++i) {
            // Edge-triggered and never read: every write is one event, and the
            // counter cannot fill in any process's life.
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t r = ::write(NudgeFd, &one, sizeof one);
        }
        if (supervisor)
            SupervisorWake.notify_one();
    }

    void Nudge()
    {
        if (Waiters > Nudges)
            ++Nudges;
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

    // No thread waits: wake the last one set aside, or start one while there are
    // fewer than the cores, else let the supervisor judge whether the busy ones
    // are blocked.
    void NobodyWaits(ReaderPool *pool)
    {
        if (Starting > 0)
            return;
        if (!Parked.empty()) {
            Worker *w = Parked.back();
            Parked.pop_back();
            w->Parked = false;
            ++Starting;
            // Under the lock: once it is let go the thread may end and its Worker go.
            w->Unpark.notify_one();
            return;
        }
        if (Workers < EagerWorkers && StartWorker(pool))
            return;
        if (!SupervisorStarted) {
            try {
                std::thread(&ReaderPool::Supervise, pool).detach();
                SupervisorStarted = true;
            } catch (const std::system_error &) {
            }
        }
        SupervisorDue = true;
    }

    // Before a thread runs a step: the ready steps it leaves are covered by a waiting
    // thread (a nudge that the kernel merges with another wakes one thread, which covers
    // again before its own step), the first time by a waiting thread or TimerFd.
    void Cover(ReaderPool *pool)
    {
        CoverFirstTime();
        if (Waiters == 0)
            NobodyWaits(pool);
        else if (!Ready.empty())
            Nudge();
    }

    // Input for an entry: the entry to run now, or null when it is not waiting.
    Entry *TakeForInput(std::uint64_t key)
    {
        Entry *e = Find(key);
        if (!e)
            return nullptr; // its task has ended
        e->TimeUp = false;
        if (e->St != Entry::Is::Waiting) {
            e->Again = true;
            return nullptr;
        }
        if (e->TimerIndex != NoTimer)
            TimerRemove(e);
        e->St = Entry::Is::Running;
        return e;
    }

    // Wakes the entries whose time has come: the first to run here (unless this
    // thread has one already), the others queued.
    void FireTimers(Clock::time_point now, Entry *&mine)
    {
        while (!Timers.empty() && Timers.front()->Until <= now) {
            Entry *e = Timers.front();
            TimerRemove(e);
            e->TimeUp = !e->Unwatched;
            if (!mine) {
                e->St = Entry::Is::Running;
                mine = e;
            } else {
                e->St = Entry::Is::Queued;
                Ready.push_back(e);
            }
        }
    }

    // Registers the socket a step named, once (outside the lock: the entry is this thread's).
    bool Register(Entry *e, int fd)
    {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        ev.data.u64 = e->Key;
        const bool ok = ::epoll_ctl(Ep, EPOLL_CTL_ADD, fd, &ev) == 0 ||
                        (errno == EEXIST && ::epoll_ctl(Ep, EPOLL_CTL_MOD, fd, &ev) == 0);
        e->Fd = ok ? fd : -1;
        return ok;
    }

    // After a step (lock held): let the task wait, queue it again, or end it
    // (false: the caller frees it outside the lock).
    bool Settle(Entry *e, const ReaderTask::Next &next, bool watched)
    {
        if (next.Done) {
            RemoveEntry(e);
            return false;
        }
        const auto now = Clock::now();
        Clock::time_point until = next.Until;
        e->Unwatched = !watched;
        if (e->Unwatched)
            until = std::min(until, now + UnwatchedRetry);
        const bool again = std::exchange(e->Again, false);
        if (again || until <= now) {
            // Input came while it ran, or its time has passed already: at once.
            e->TimeUp = !again && !e->Unwatched;
            e->St = Entry::Is::Queued;
            Ready.push_back(e);
            return true;
        }
        e->St = Entry::Is::Waiting;
        if (until != Clock::time_point::max()) {
            e->Until = until;
            TimerAdd(e);
        }
        return true;
    }

    // Runs the step of an entry this thread holds (Running), and settles it.
    void Run(Worker &me, Entry *e, std::unique_lock<std::mutex> &l)
    {
        const bool timeUp = std::exchange(e->TimeUp, false);
        e->Again = false;
        me.InStep = true;
        ++me.Step;
        Unlock(l);
        ReaderTask::Next next;
        try {
            next = e->Task->Step(timeUp);
        } catch (...) {
            next = ReaderTask::Ended();
        }
        bool watched = true;
        if (!next.Done) {
            if (next.Fd < 0)
                e->Fd = -1; // the old socket may be closed, its number another task's
            else if (next.Fd != e->Fd)
                watched = Register(e, next.Fd);
        }
        l.lock();
        me.InStep = false;
        if (!Settle(e, next, watched)) {
            // The task may own much (its socket, its buffers): freed outside the lock.
            Unlock(l);
            delete e;
            l.lock();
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
    S->NudgeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    S->TimerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.u64 = NudgeKey;
    if (S->Ep >= 0 && S->NudgeFd >= 0)
        ::epoll_ctl(S->Ep, EPOLL_CTL_ADD, S->NudgeFd, &ev);
    ev.data.u64 = TimerKey;
    if (S->Ep >= 0 && S->TimerFd >= 0)
        ::epoll_ctl(S->Ep, EPOLL_CTL_ADD, S->TimerFd, &ev);
}

int ReaderPool::Threads()
{
    std::lock_guard<std::mutex> g(S->Lock);
    return S->Workers;
}

bool ReaderPool::Start(std::shared_ptr<ReaderTask> task)
{
    State &s = *S;
    if (s.Ep < 0 || s.NudgeFd < 0 || s.TimerFd < 0)
        return false;
    auto e = std::make_unique<State::Entry>();
    e->Task = std::move(task);
    std::unique_lock<std::mutex> l(s.Lock);
    if (s.Waiters > 0) {
        s.Nudge(); // a nudged thread that finds more ready nudges another
    } else {
        s.NobodyWaits(this);
        if (s.Workers == 0)
            return false;
    }
    s.AddEntry(e.get());
    e->Task->PoolKey = e->Key;
    s.Ready.push_back(e.release());
    s.Unlock(l);
    return true;
}

bool ReaderPool::Withdraw(ReaderTask &task)
{
    State &s = *S;
    std::unique_lock<std::mutex> l(s.Lock);
    State::Entry *e = s.Find(task.PoolKey);
    if (!e || e->St != State::Entry::Is::Waiting)
        return false;
    if (e->TimerIndex != State::NoTimer)
        s.TimerRemove(e);
    s.RemoveEntry(e);
    l.unlock();
    // A waiting task's socket is open. Unwatched before the caller shuts it: the
    // shutdown would wake a thread for an entry that is gone (one futile wake
    // and a taking of the lock per session when many are freed in a row).
    if (e->Fd >= 0)
        ::epoll_ctl(s.Ep, EPOLL_CTL_DEL, e->Fd, nullptr);
    delete e; // the caller holds the task
    return true;
}

void ReaderPool::Work()
{
    State &s = *S;
    using Entry = State::Entry;
    std::unique_lock<std::mutex> l(s.Lock);
    --s.Starting;
    s.WorkerList.emplace_front(::gettid());
    const auto me = s.WorkerList.begin();
    tlsDeclaredWaits = &me->Declared;
    for (;;) {
        Entry *e = nullptr;
        if (!s.Ready.empty()) {
            e = s.Ready.front();
            s.Ready.pop_front();
            e->St = Entry::Is::Running;
            s.Cover(this);
            s.Run(*me, e, l);
            continue;
        }
        if (s.Waiters >= MaxWaiters && s.Nudges == 0 && !s.SupervisorDue) {
            s.CoverFirstTime();
            me->Parked = true;
            s.Parked.push_back(&*me);
            const bool woken = me->Unpark.wait_for(l, IdleExtra, [&] { return !me->Parked; });
            if (woken) {
                --s.Starting;
                continue;
            }
            s.Parked.erase(std::find(s.Parked.begin(), s.Parked.end(), &*me));
            --s.Workers;
            tlsDeclaredWaits = nullptr;
            s.WorkerList.erase(me);
            s.Unlock(l);
            return;
        }
        // Wait, watching the first time unless a waiting thread or TimerFd covers it already:
        // a step that asks for its time goes on to wait for it on the same thread, without a
        // system call.
        const auto before = Clock::now();
        const bool extra = s.Workers > s.EagerWorkers;
        Clock::duration timeout = extra ? IdleExtra : IdleEnd;
        std::uint64_t ticket = 0;
        if (!s.FirstTimeCovered()) {
            s.Watching = true;
            s.WatchUntil = s.Timers.front()->Until;
            ticket = ++s.WatchTicket;
            timeout = std::min<Clock::duration>(s.WatchUntil - before, timeout);
        }
        ++s.Waiters;
        s.Unlock(l);
        epoll_event ev{};
        const int n = ::epoll_wait(s.Ep, &ev, 1, WaitMs(timeout));
        l.lock();
        --s.Waiters;
        if (ticket != 0 && s.WatchTicket == ticket)
            s.Watching = false;
        if (n == 1 && ev.data.u64 == TimerKey)
            s.Armed = Clock::time_point::max();
        else if (n == 1 && ev.data.u64 != NudgeKey)
            e = s.TakeForInput(ev.data.u64);
        s.FireTimers(Clock::now(), e);
        if (!e) {
            if (n == 0 && ticket == 0 && s.Ready.empty() && s.Workers > 1 && (!extra || s.Workers > s.EagerWorkers)) {
                --s.Workers; // idle for IdleEnd, or IdleExtra while beyond one per core
                tlsDeclaredWaits = nullptr;
                s.WorkerList.erase(me);
                s.Unlock(l);
                return;
            }
            continue;
        }
        s.Cover(this);
        s.Run(*me, e, l);
    }
}

// Adds a thread when no thread waits and fewer threads than EagerWorkers are left
// once the blocked steps are taken off (so the threads beyond the cores never
// outnumber the blocked steps). A step is blocked while it is in a Blocking scope,
// or asleep in a waiting call (a connect, a poll, a sleep) for Starving. A step
// anywhere else in the kernel (a lock, a condition, the memory map's lock) counts
// only when, for LockStarving, no step at all is on a processor: a lock whose
// holder merely waits for a processor on a busy machine adds no thread, while
// steps that all wait for something only another task's step can bring still
// get one. Sleeps while some thread waits.
void ReaderPool::Supervise()
{
    constexpr auto LockStarving = 10 * Starving;
    State &s = *S;
    std::unique_lock<std::mutex> l(s.Lock);
    const auto nobodyWaits = [&] { return s.Waiters == 0 && s.Starting == 0; };
    struct Seen {
        pid_t Tid;
        std::uint64_t Step;
        bool Declared;
        Clock::time_point Since; // when this step was first seen running
    };
    std::vector<Seen> seen, now;
    for (;;) {
        if (!nobodyWaits())
            seen.clear();
        while (!s.SupervisorWake.wait_for(l, IdleEnd, nobodyWaits)) {
        }
        if (s.SupervisorWake.wait_for(l, Starving, [&] { return !nobodyWaits(); }))
            continue;
        const auto at = Clock::now();
        now.clear();
        for (const State::Worker &w : s.WorkerList) {
            if (!w.InStep)
                continue;
            Seen n{w.Tid, w.Step, w.Declared.load(std::memory_order_relaxed) > 0, at};
            for (const Seen &o : seen)
                if (o.Tid == n.Tid && o.Step == n.Step)
                    n.Since = o.Since;
            now.push_back(n);
        }
        seen.swap(now);
        l.unlock();
        std::ptrdiff_t running = 0, blocked = 0, onLocks = 0;
        for (const Seen &w : seen) {
            if (w.Declared) {
                ++blocked;
                continue;
            }
            switch (StateOf(w.Tid)) {
            case ThreadState::Running: ++running; break;
            case ThreadState::Waiting: blocked += at - w.Since >= Starving; break;
            case ThreadState::Other: onLocks += at - w.Since >= LockStarving; break;
            }
        }
        if (running == 0)
            blocked += onLocks;
        l.lock();
        if (nobodyWaits() && blocked > 0 && s.Workers - blocked < s.EagerWorkers)
            s.StartWorker(this);
    }
}

ReaderPool::Blocking::Blocking()
{
    if (tlsDeclaredWaits)
        tlsDeclaredWaits->fetch_add(1, std::memory_order_relaxed);
}

ReaderPool::Blocking::~Blocking()
{
    if (tlsDeclaredWaits)
        tlsDeclaredWaits->fetch_sub(1, std::memory_order_relaxed);
}

} // namespace qvn
