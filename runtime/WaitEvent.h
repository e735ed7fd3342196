#pragma once
// Waitable event and waits that keep the main thread's events flowing, so that
// a thread handing work to the main thread cannot deadlock against a main thread
// that is waiting for it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qvn {

class WaitEvent {
public:
    explicit WaitEvent(bool manualReset = true, bool initialState = false);

    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event was set within ms (negative: wait without limit). An
    // auto-reset event is reset by a successful wait. On the main thread (with an
    // application) the wait processes the thread's events meanwhile.
    bool WaitFor(int ms);
    // As WaitFor, but on the main thread it serves meanwhile only the hand-offs
    // other threads queue for it, as PumpingJoin does, and returns as soon as
    // the event is set (a join of many readers in a row does not sleep per reader).
    bool JoinWait(int ms);

private:
    bool TryTake(); // under FMutex
    bool PumpedWait(int ms, const std::function<void()> &serve);
    mutable std::mutex FMutex;
    std::condition_variable FCond;
    bool FManualReset;
    bool FState;
};

// Waits until done() returns true or the time-out passes; returns done()'s last
// answer. On the main thread (with an application) it processes events while
// waiting; elsewhere it polls done() with short sleeps.
bool PumpingWait(const std::function<bool()> &done, std::chrono::milliseconds timeout);
// Joins t; called on the main thread it serves meanwhile only the hand-offs other
// threads queue for it (Dispatcher), no window or timer events.
// False (and t still joinable) when t did not finish within the time-out.
bool PumpingJoin(std::thread &t, std::chrono::milliseconds timeout);
// Waits, as the join above does, until done() returns true; returns its last answer.
bool PumpingJoin(const std::function<bool()> &done, std::chrono::milliseconds timeout);
// Processes pending events for up to maxMs when on the main thread; no-op elsewhere.
void ProcessMainThreadEvents(int maxMs = 10);

} // namespace qvn
