#pragma once
// TQvnEvMgr: the process-wide event bus keyed by numeric event ids. Subscribers
// register a handler for an id with a priority and a synchronized flag;
// publishers call NotifyEvent with a sender and the id. Session traces publish
// each trace record under QvnTraceEventId; the trace viewer subscribes to it.
//
// Threads: registration and delivery may run on any thread. Delivery walks a
// snapshot of the subscriptions taken under the lock and calls no handler that
// was removed meanwhile; removing a subscription waits for a call of it that is
// running on another thread, so a subscriber may go away once it unsubscribed.
// Synchronized handlers run on the main thread while the publisher waits, and
// what they throw comes back to the publisher.

#include "runtime/Component.h"
#include "runtime/RemovableCall.h"

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qvn {

// The id under which session traces publish their records: Sender is a
// TMemoryStream * holding one record (valid during the call only), or empty
// to mark a new connection.
inline constexpr std::uint32_t QvnTraceEventId = 0x2020;

// Handler of the event manager; Sender is whatever the publisher passed.
using TQvnEvMgrEvent = std::function<void(const std::any &Sender)>;
// Names a handler within its subscriber object; unsubscribing matches both.
using TQvnEvMgrKey = std::uintptr_t;

// One subscription.
class TQvnGralEvent : public TRemovableCall {
public:
    TQvnGralEvent(QObject *ASubscriber, std::uint32_t AEvNmbr, TQvnEvMgrKey AKey, TQvnEvMgrEvent ACallback,
                  bool ASync, int APriority)
        : Subscriber(ASubscriber), EvNmbr(AEvNmbr), Key(AKey), Callback(std::move(ACallback)), Sync(ASync),
          Priority(APriority)
    {
    }

    QObject *const Subscriber;
    const std::uint32_t EvNmbr;
    const TQvnEvMgrKey Key;
    const TQvnEvMgrEvent Callback;
    const bool Sync;
    const int Priority;
};
using TQvnGralEventPtr = std::shared_ptr<TQvnGralEvent>;

class TQvnEvMgr : public TComponent {
public:
    explicit TQvnEvMgr(TComponent *AOwner = nullptr);
    ~TQvnEvMgr() override;

    // Subscribes Callback (named Key within Notificator) to EventId. Handlers run
    // in descending Priority, ties in registration order. A Sync subscription
    // switches synchronized delivery on. Nothing at design time.
    void RegisterNotification(QObject *Notificator, std::uint32_t EventId, TQvnEvMgrKey Key,
                              TQvnEvMgrEvent Callback, bool Sync = false, int Priority = 0);
    // Removes the first subscription of Notificator for EventId with that key;
    // true when one was found.
    bool UnRegisterNotification(QObject *Notificator, std::uint32_t EventId, TQvnEvMgrKey Key);
    // Forgets Notificator and removes every subscription it made.
    void UnRegisterNotificator(QObject *Notificator);
    // Delivers Sender to the subscribers of EventId. Nothing at design time,
    // after StopNotifications or while the manager is being destroyed.
    void NotifyEvent(const std::any &Sender, std::uint32_t EventId);
    // Runs Method with Sender on the main thread when synchronized delivery is on
    // (rethrowing what it throws), else directly.
    void Synchronize(const TQvnEvMgrEvent &Method, const std::any &Sender);
    void SetSynchronizeEvents(bool Value);
    bool GetSynchronizeEvents() const { return FSynchronizeEvents; }
    void StopNotifications() { FStopNotifications = true; }
    // Live subscriptions of EventId (for diagnostics and tests).
    int SubscriptionCount(std::uint32_t EventId);

private:
    void MarkRemoved(const TQvnGralEventPtr &Entry);
    void CallEntry(const TQvnGralEventPtr &Entry, const std::any &Sender);

    std::recursive_mutex FCs;
    std::vector<QObject *> FNotificators;
    std::vector<TQvnGralEventPtr> FEvents; // descending priority
    std::atomic<bool> FSynchronizeEvents{false};
    std::atomic<bool> FStopNotifications{false};
};

// The process-wide instance, created when the library starts or on first use.
// Holding the result keeps it alive.
std::shared_ptr<TQvnEvMgr> QvnEvMgr();
// Library end: stops the instance's deliveries and drops it (a later
// QvnEvMgr() makes a new one).
void FreeQvnEvMgr();

} // namespace qvn
