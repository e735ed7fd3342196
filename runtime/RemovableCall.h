#pragma once
// A registered handler that may be removed while another thread is running it.
// Lists of handlers are walked from snapshots; an entry removed meanwhile is
// skipped, and removal waits for a call already running, so the subscriber may be
// freed once removal returns. A handler may remove itself (the lock is re-entrant).

#include <atomic>
#include <chrono>
#include <mutex>

namespace qvn {

class TRemovableCall {
public:
    // Longest wait of a removal for a running call of the handler.
    static constexpr std::chrono::milliseconds DrainTimeout{10000};

    std::atomic<bool> Removed{false};

    // Runs fn unless the entry was removed.
    template <class F> void Call(F &&fn)
    {
        std::lock_guard<std::recursive_timed_mutex> guard(FCallLock);
        if (!Removed)
            fn();
    }

    // Marks the entry removed and waits (pumping on the main thread) for a call
    // running on another thread; false when that call did not return in time.
    bool Remove();

private:
    std::recursive_timed_mutex FCallLock;
};

} // namespace qvn
