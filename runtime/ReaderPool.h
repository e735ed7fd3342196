#pragma once
// ReaderPool: the process's reader threads. A task waits for input on its socket
// or for a time; a few threads run the steps of many tasks, one task's steps
// never overlapping and running one after the other. Two free threads wait for
// all the tasks (further free ones are set aside until both are busy), and the
// thread woken for a task runs its step itself and then waits again: no wait is
// handed from one thread to another. A step may block (a connect, work handed to
// the main thread); when no thread is left to wait and a step is blocked, another
// thread is added, so that the other tasks go on; threads beyond one per core
// never outnumber the blocked steps, and end soon once idle.

#include <chrono>
#include <cstdint>
#include <memory>

namespace qvn {

class ReaderTask {
public:
    using Clock = std::chrono::steady_clock;
    // What the task waits for after a step.
    struct Next {
        bool Done = true;                                   // the task has ended
        int Fd = -1;                                        // readable, closed or failed; -1: no socket
        Clock::time_point Until = Clock::time_point::max(); // this time has come
    };
    static Next Ended() { return {}; }
    static Next WaitFor(int fd, Clock::time_point until) { return {false, fd, until}; }

    virtual ~ReaderTask() = default;
    // Runs until the task must wait. The socket stays open while the task waits;
    // a step may close it. Spurious wakes happen: a step checks what it waits for.
    // timeUp: the wait ended by its time and no input was seen on its socket (if
    // any), so that a step need not look at the socket.
    //
    // The pool watches a socket from the first step that names it until it is
    // closed, and tells of input that comes after a step: a step that waits on
    // its socket reads it until a read finds nothing (or fewer bytes than it
    // asked for) first. A task that closes its socket waits on no new socket
    // under the same number.
    virtual Next Step(bool timeUp) = 0;

private:
    friend class ReaderPool;
    std::uint64_t PoolKey = UINT64_MAX; // set by Start
};

class ReaderPool {
public:
    static ReaderPool &Instance();

    // The task's first step runs soon on a pool thread; false when there is no
    // thread and none could be started.
    bool Start(std::shared_ptr<ReaderTask> task);
    // Takes a task that waits out of the pool: no step of it runs again, and the
    // caller ends it itself (without a wake of a pool thread); its socket is no
    // longer watched. False when a step of it runs or is due (the caller waits
    // for its end then), or it has ended.
    bool Withdraw(ReaderTask &task);
    // Threads that run steps (not counting the one that watches for blocked steps).
    int Threads();

    // Marks a wait of the step on this thread that lasts as long as something
    // outside the pool takes (a hand-off to the main thread, an event another
    // thread sets): while it lasts the step counts as blocked, and the other
    // tasks may get a thread of their own. Nothing off the pool's threads.
    class Blocking {
    public:
        Blocking();
        ~Blocking();
        Blocking(const Blocking &) = delete;
        Blocking &operator=(const Blocking &) = delete;
    };

private:
    struct State;
    ReaderPool();
    void Work();
    void Supervise();
    std::unique_ptr<State> S;
};

} // namespace qvn
