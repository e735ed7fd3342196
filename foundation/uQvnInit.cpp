#include "foundation/uQvnInit.h"

#include "foundation/uQvnGlbl.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnLogg.h"
#include "foundation/uQvnPool.h"
#include "foundation/uQvnProfiles.h"
#include "foundation/uQvnSessionCollection.h"
#include "foundation/uQvnTables.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace qvn {

namespace {

struct TUnit {
    std::string Name;
    std::function<void()> Start;
    std::function<void()> End;
};

struct TRegistry {
    // Taken only to start the library and to end it: joining or leaving a
    // started library changes Count alone, so a session made under another
    // lock (a pool's) never waits for this one.
    std::recursive_mutex Lock;
    std::atomic<int> Count{0};
    // A start step that starts the library again joins the start in progress.
    bool Starting = false;
    int JoinedWhileStarting = 0;
    size_t Started = 0; // units whose start step has run, from the front
    std::vector<TUnit> Units;
};

// Holds only standard types: its destructor at exit never touches Qt.
TRegistry &R()
{
    static TRegistry registry;
    static const bool filled = [] {
        TRegistry &r = registry;
        r.Units.push_back({"uQvnLogg", [] { LogLock(); }, [] {}});
        r.Units.push_back({"uQvnGlbl", [] { InitializeGlobals(); }, [] { FinalizeGlobals(); }});
        // The global logs start at the level the settings just read.
        r.Units.push_back({"uQvnIntfLogg", [] { SetLogging(gLogLevel()); }, [] { SetLogging(0); }});
        r.Units.push_back({"uQvnTables", [] { InitTables(); }, [] {}});
        r.Units.push_back({"uQvnSessionCollection", [] { InitializeSessionCollection(); },
                           [] { FinalizeSessionCollection(); }});
        r.Units.push_back({"uQvnPool", [] { InitializePoolList(); }, [] { FinalizePoolList(); }});
        r.Units.push_back({"uQvnProfiles", [] { InitializeProfiles(); }, [] { FinalizeProfiles(); }});
        return true;
    }();
    (void)filled;
    return registry;
}

// End steps must not stop the others: a failing one is passed over.
void EndStarted(TRegistry &r)
{
    while (r.Started > 0) {
        --r.Started;
        const std::function<void()> end = r.Units[r.Started].End;
        if (!end)
            continue;
        try {
            end();
        } catch (...) {
        }
    }
}

} // namespace

namespace {

// Count + 1 when it is at least Floor; false when it is lower.
bool JoinStarted(std::atomic<int> &Count, int Floor)
{
    int c = Count.load();
    while (c >= Floor) {
        if (Count.compare_exchange_weak(c, c + 1))
            return true;
    }
    return false;
}

// Count - 1 when it is above Floor; false when it is not.
bool LeaveStarted(std::atomic<int> &Count, int Floor)
{
    int c = Count.load();
    while (c > Floor) {
        if (Count.compare_exchange_weak(c, c - 1))
            return true;
    }
    return false;
}

} // namespace

void InitializeLibrary()
{
    TRegistry &r = R();
    if (JoinStarted(r.Count, 1))
        return;
    std::lock_guard<std::recursive_mutex> guard(r.Lock);
    if (JoinStarted(r.Count, 1))
        return;
    if (r.Starting) {
        ++r.JoinedWhileStarting;
        return;
    }
    r.Starting = true;
    try {
        for (r.Started = 0; r.Started < r.Units.size();) {
            const std::function<void()> start = r.Units[r.Started].Start;
            if (start)
                start();
            ++r.Started;
        }
    } catch (...) {
        // A failed start leaves the library as it was: what started is ended again.
        EndStarted(r);
        r.Starting = false;
        r.JoinedWhileStarting = 0;
        throw;
    }
    r.Starting = false;
    // Started only now: until here others wait for the lock.
    r.Count = 1 + std::exchange(r.JoinedWhileStarting, 0);
}

void FinalizeLibrary()
{
    TRegistry &r = R();
    if (LeaveStarted(r.Count, 1))
        return;
    std::lock_guard<std::recursive_mutex> guard(r.Lock);
    if (r.Starting) {
        if (r.JoinedWhileStarting > 0)
            --r.JoinedWhileStarting;
        return;
    }
    // Another thread may have joined meanwhile; only the last one ends.
    if (LeaveStarted(r.Count, 1) || !LeaveStarted(r.Count, 0))
        return;
    EndStarted(r);
}

int LibraryInitCount()
{
    TRegistry &r = R();
    std::lock_guard<std::recursive_mutex> guard(r.Lock);
    return r.Count;
}

bool RegisterUnit(const std::string &Name, std::function<void()> Start, std::function<void()> End)
{
    TRegistry &r = R();
    std::lock_guard<std::recursive_mutex> guard(r.Lock);
    for (const TUnit &u : r.Units)
        if (u.Name == Name)
            return false;
    r.Units.push_back({Name, std::move(Start), std::move(End)});
    if (r.Count > 0 && r.Started == r.Units.size() - 1) {
        const std::function<void()> start = r.Units.back().Start;
        try {
            if (start)
                start();
        } catch (...) {
            r.Units.pop_back();
            throw;
        }
        ++r.Started;
    }
    return true;
}

} // namespace qvn
