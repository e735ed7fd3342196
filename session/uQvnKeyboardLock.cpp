#include "session/uQvnKeyboardLock.h"

namespace qvn {

bool KeyboardLock::Judge(bool StatusShown, bool Locked)
{
    // Judged after every record, and mostly with nothing queued and the keyboard where the
    // text says: then without the lock (only a judgement queues, and judgements take turns).
    if (FQueued.load(std::memory_order_acquire) == 0 && StatusShown == Locked)
        return false;
    std::lock_guard<std::mutex> guard(FLock);
    const bool locked = FEvents.empty() ? Locked : FEvents.back() == ceKbdLocked;
    if (StatusShown == locked)
        return false;
    FEvents.push_back(StatusShown ? ceKbdLocked : ceKbdUnLocked);
    FQueued.store(int(FEvents.size()), std::memory_order_release);
    return true;
}

// The raising thread itself raises what its handlers queue at once, as they made it.
void KeyboardLock::RaiseQueued(const std::function<bool(TCallBackEvent)> &Raise)
{
    const std::thread::id me = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FRaiser != std::thread::id() && FRaiser != me)
            return;
        FRaiser = me;
        ++FRaiseDepth;
    }
    // Under FLock.
    const auto leave = [this] {
        if (--FRaiseDepth == 0)
            FRaiser = std::thread::id();
    };
    for (;;) {
        TCallBackEvent event;
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (FEvents.empty()) {
                leave();
                return;
            }
            event = FEvents.front();
            FEvents.pop_front();
            FQueued.store(int(FEvents.size()), std::memory_order_release);
            // Seen by LockedNow until raised.
            FPopped = event;
            ++FPoppedCount;
        }
        bool ownerLives = false;
        try {
            ownerLives = Raise(event);
        } catch (...) {
            std::lock_guard<std::mutex> guard(FLock);
            --FPoppedCount;
            leave();
            throw;
        }
        std::lock_guard<std::mutex> guard(FLock);
        --FPoppedCount;
        if (!ownerLives) {
            leave();
            return;
        }
    }
}

bool KeyboardLock::LockedNow(bool Locked) const
{
    std::lock_guard<std::mutex> guard(FLock);
    if (!FEvents.empty())
        return FEvents.back() == ceKbdLocked;
    // The newest change is being raised (events leave the queue in order).
    if (FPoppedCount > 0)
        return FPopped == ceKbdLocked;
    return Locked;
}

} // namespace qvn
