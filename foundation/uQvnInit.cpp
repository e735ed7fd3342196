#include "foundation/uQvnInit.h"

#include "foundation/uQvnGlbl.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnLogg.h"
#include "foundation/uQvnPool.h"
#include "foundation/uQvnProfiles.h"
#include "foundation/uQvnSessionCollection.h"
#include "foundation/uQvnTables.h"

#include <mutex>
#include <vector>

namespace qvn {

namespace {

struct TUnit {
    std::string Name;
    std::function<void()> Start;
    std::function<void()> End;
};

struct TRegistry {
    std::recursive_mutex Lock;
    int Count = 0;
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
        r.Units.push_back({"uQvnIntfLogg", [] {}, [] { SetLogging(0); }});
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

void InitializeLibrary()
{
    TRegistry &r = R();
    std::lock_guard<std::recursive_mutex> guard(r.Lock);
    if (r.Count++ > 0)
        return;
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
        r.Count = 0;
        throw;
    }
}

void FinalizeLibrary()
{
    TRegistry &r = R();
    std::lock_guard<std::recursive_mutex> guard(r.Lock);
    if (r.Count == 0 || --r.Count > 0)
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
