/*
 * Delivers events to subscribers by numeric id. RegisterNotification keeps FEvents sorted by
 * priority; NotifyEvent copies the matching entries under FCs and calls them through CallEntry
 * after releasing it, passing synchronized ones through Synchronize first. Removal takes an entry
 * out of the list under the lock and then marks it through MarkRemoved, which also stops
 * deliveries that already hold it in a snapshot. QvnEvMgr creates the shared instance on demand,
 * and FreeQvnEvMgr silences and releases it.
 */
#include "session/uQvnEvMgr.h"

#include "foundation/uQvnInit.h"
#include "foundation/uQvnIntfLogg.h"
#include "runtime/Dispatcher.h"
#include "runtime/WaitEvent.h"

#include <algorithm>
#include <chrono>

namespace qvn {

namespace {

std::mutex &InstanceLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<TQvnEvMgr> &Instance()
{
    // The holder is allocated and never deleted, so it stays usable while other static objects are
    // being destroyed.
    static std::shared_ptr<TQvnEvMgr> *instance = new std::shared_ptr<TQvnEvMgr>;
    return *instance;
}

// The manager lives from library start to library end.
const bool gUnitRegistered = RegisterUnit("uQvnEvMgr", [] { QvnEvMgr(); }, [] { FreeQvnEvMgr(); });

} // namespace

TQvnEvMgr::TQvnEvMgr(TComponent *AOwner) : TComponent(AOwner) { (void)gUnitRegistered; }

TQvnEvMgr::~TQvnEvMgr()
{
    Destroying();
    // Set before the entries are detached, so a delivery already under way skips its remaining
    // callbacks.
    FStopNotifications = true;
    std::vector<TQvnGralEventPtr> events;
    {
        std::lock_guard<std::recursive_mutex> guard(FCs);
        events.swap(FEvents);
        FNotificators.clear();
    }
    // Done without FCs: marking can wait for a running handler, and that handler may itself need
    // the lock to register or unregister.
    for (const auto &e : events)
        MarkRemoved(e);
}

void TQvnEvMgr::RegisterNotification(QObject *Notificator, std::uint32_t EventId, TQvnEvMgrKey Key,
                                     TQvnEvMgrEvent Callback, bool Sync, int Priority)
{
    if (HasState(csDesigning) || !Callback)
        return;
    auto entry = std::make_shared<TQvnGralEvent>(Notificator, EventId, Key, std::move(Callback), Sync, Priority);
    std::lock_guard<std::recursive_mutex> guard(FCs);
    if (Sync)
        SetSynchronizeEvents(true);
    if (std::find(FNotificators.begin(), FNotificators.end(), Notificator) == FNotificators.end())
        FNotificators.push_back(Notificator);
    // The first entry of strictly lower priority is the insertion point, which keeps ties in
    // registration order. With priorities 9, 5, 5, 0 a new 5 goes before the 0.
    const auto at = std::find_if(FEvents.begin(), FEvents.end(),
                                 [Priority](const TQvnGralEventPtr &e) { return e->Priority < Priority; });
    FEvents.insert(at, std::move(entry));
}

bool TQvnEvMgr::UnRegisterNotification(QObject *Notificator, std::uint32_t EventId, TQvnEvMgrKey Key)
{
    TQvnGralEventPtr found;
    {
        std::lock_guard<std::recursive_mutex> guard(FCs);
        const auto it = std::find_if(FEvents.begin(), FEvents.end(), [&](const TQvnGralEventPtr &e) {
            return e->EvNmbr == EventId && e->Subscriber == Notificator && e->Key == Key && !e->Removed;
        });
        if (it == FEvents.end())
            return false;
        found = *it;
        FEvents.erase(it);
    }
    // Outside the lock for the same reason as in the destructor; found keeps the entry alive after
    // the erase.
    MarkRemoved(found);
    return true;
}

void TQvnEvMgr::UnRegisterNotificator(QObject *Notificator)
{
    std::vector<TQvnGralEventPtr> dropped;
    {
        std::lock_guard<std::recursive_mutex> guard(FCs);
        FNotificators.erase(std::remove(FNotificators.begin(), FNotificators.end(), Notificator),
                            FNotificators.end());
        for (auto it = FEvents.begin(); it != FEvents.end();) {
            if ((*it)->Subscriber == Notificator) {
                dropped.push_back(*it);
                it = FEvents.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto &e : dropped)
        MarkRemoved(e);
}

void TQvnEvMgr::MarkRemoved(const TQvnGralEventPtr &Entry)
{
    if (!Entry->Remove())
        MsgLog(1, QStringLiteral("TQvnEvMgr: a removed handler is still running"));
}

void TQvnEvMgr::CallEntry(const TQvnGralEventPtr &Entry, const std::any &Sender)
{
    // The stop flag is tested inside the call, so a stop that arrives after the snapshot, or while
    // a hand-off waits for the main thread, still suppresses the handler.
    Entry->Call([this, &Entry, &Sender] {
        if (!FStopNotifications)
            Entry->Callback(Sender);
    });
}

void TQvnEvMgr::NotifyEvent(const std::any &Sender, std::uint32_t EventId)
{
    if (HasState(csDesigning) || HasState(csDestroying) || FStopNotifications)
        return;
    // Shared pointers keep the entries alive although handlers run without the lock and may change
    // the subscriptions. An entry added during delivery is not in this snapshot and first sees the
    // next event.
    std::vector<TQvnGralEventPtr> snapshot;
    {
        std::lock_guard<std::recursive_mutex> guard(FCs);
        for (const auto &e : FEvents)
            if (e->EvNmbr == EventId && !e->Removed)
                snapshot.push_back(e);
    }
    for (const auto &entry : snapshot) {
        // An earlier handler in this loop, or another thread, may have removed the entry since the
        // snapshot.
        if (entry->Removed)
            continue;
        if (entry->Sync) {
            // The hand-off carries its own entry and sender.
            Synchronize([this, entry](const std::any &S) { CallEntry(entry, S); }, Sender);
        } else {
            CallEntry(entry, Sender);
        }
    }
}

void TQvnEvMgr::Synchronize(const TQvnEvMgrEvent &Method, const std::any &Sender)
{
    if (!Method || HasState(csDestroying))
        return;
    // On the main thread the method runs directly, as there is no other thread to hand it to.
    if (FSynchronizeEvents && !Dispatcher::IsMainThread()) {
        Dispatcher::Send([Method, Sender] { Method(Sender); });
        return;
    }
    Method(Sender);
}

void TQvnEvMgr::SetSynchronizeEvents(bool Value)
{
    if (HasState(csDesigning))
        return;
    // The switch covers the whole manager: once it is off, Sync subscriptions also run on the
    // publisher's thread, until another Sync registration turns it on again.
    FSynchronizeEvents = Value;
}

int TQvnEvMgr::SubscriptionCount(std::uint32_t EventId)
{
    std::lock_guard<std::recursive_mutex> guard(FCs);
    return int(std::count_if(FEvents.begin(), FEvents.end(),
                             [EventId](const TQvnGralEventPtr &e) { return e->EvNmbr == EventId && !e->Removed; }));
}

std::shared_ptr<TQvnEvMgr> QvnEvMgr()
{
    std::lock_guard<std::mutex> guard(InstanceLock());
    auto &instance = Instance();
    if (!instance)
        instance = std::make_shared<TQvnEvMgr>();
    return instance;
}

void FreeQvnEvMgr()
{
    std::shared_ptr<TQvnEvMgr> old;
    {
        std::lock_guard<std::mutex> guard(InstanceLock());
        // Only the swap needs the lock. If this was the last reference, the manager is destroyed
        // when old goes out of scope, after InstanceLock is released.
        old.swap(Instance());
    }
    // Other holders may keep the manager alive, so it is silenced as well as released.
    if (old)
        old->StopNotifications();
}

} // namespace qvn
