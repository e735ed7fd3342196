#pragma once
// KeyboardLock: a terminal's keyboard lock as its status text tells it, and the
// lock and unlock events that follow the changes. Judging the text and queueing
// the event is one step, taken by one thread at a time (the reader, or the
// thread that sends keys); the queued events are raised after that step, in
// their order, by one thread at a time.

#include "foundation/uQvnConsts.h"

#include <QByteArray>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qvn {

class KeyboardLock {
public:
    // The lock of the judging step.
    std::recursive_timed_mutex &Turn() { return FTurn; }
    // Under Turn(): queues the event that takes the keyboard to what the status says
    // (a text shown: locked), judged against the state the queued events will leave,
    // Locked when none is queued. False when the keyboard is there already.
    bool Judge(bool StatusShown, bool Locked);
    // Raises the queued events through Raise, unless another thread is raising
    // them: that thread may be waiting for this one (a synchronized handler that
    // sent a key). Raise returns false when its handlers freed the owner: nothing
    // of it is touched after that, so the owner holds this object by a shared
    // pointer that the caller keeps for the call.
    void RaiseQueued(const std::function<bool(TCallBackEvent)> &Raise);
    // The state the events not yet raised will leave; Locked when there are none.
    bool LockedNow(bool Locked) const;

private:
    std::recursive_timed_mutex FTurn;
    mutable std::mutex FLock;
    std::deque<TCallBackEvent> FEvents;
    std::atomic<int> FQueued{0}; // FEvents' size, set with it
    TCallBackEvent FPopped = ceKbdUnLocked; // the newest event taken from FEvents
    int FPoppedCount = 0;                   // taken and not yet raised
    std::thread::id FRaiser;
    int FRaiseDepth = 0;
};

} // namespace qvn
