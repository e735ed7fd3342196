#pragma once
// ReaderPool: the process's reader threads. A task waits for input on its socket
// or for a time; a few threads run the steps of many tasks, one task's steps
// never overlapping and running one after the other. A free thread waits for
// all the tasks and runs the step it wakes for itself, leaving the wait to
// another free thread. A step may block (a connect, work handed to the main
// thread); steps that wait for a thread while every thread is busy get another
// one, so that the other tasks go on. Threads idle for a while end.

#include <chrono>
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
    // timeUp: the wait ended by its time while its socket (if any) was watched and
    // had shown no input, so that a step need not look at the socket.
    virtual Next Step(bool timeUp) = 0;
};

class ReaderPool {
public:
    static ReaderPool &Instance();

    // The task's first step runs soon on a pool thread; false when there is no
    // thread and none could be started.
    bool Start(std::shared_ptr<ReaderTask> task);
    // Threads the pool has now (the waiting one and the workers).
    int Threads();

private:
    struct State;
    ReaderPool();
    void Work();
    std::unique_ptr<State> S;
};

} // namespace qvn
