#pragma once
// Notifier: the subscribers of a session's events, the group filter that holds
// events back, and the hand-off of handlers to the main thread.
//
// Threads: Dispatch walks a snapshot of the subscriber list without holding the
// lock, so handlers may subscribe and unsubscribe meanwhile; an entry removed
// after the snapshot is skipped. Removing an entry waits (pumping on the main
// thread) for a call of it still running on another thread, so the subscriber
// may be freed once removal returns; a handler may remove itself. Hand-offs
// still queued when the notifier is closed are skipped, and a dispatch whose
// handler closed the notifier (its owner was freed) touches nothing more. While
// the main thread runs a synchronized call for another thread, it carries a
// hand-off mark (THandOffMark) that the waits read.

#include "foundation/uQvnConsts.h"
#include "runtime/RemovableCall.h"

#include <QList>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qvn {

// Event handler taking the object that raised the event.
using TNotifyEvent = std::function<void(QObject *Sender)>;
// Names a handler within its subscriber object; unregistering matches the
// subscriber and this key.
using THandlerKey = std::uintptr_t;

// One subscription of a session event.
class TQvnNotification : public TRemovableCall {
public:
    TQvnNotification(TCallBackEvent AEvent, QObject *ASubscriber, THandlerKey AKey, TNotifyEvent ACallback,
                     bool ASync, int APriority, std::uint32_t AMask, bool AByToken = false)
        : Event(AEvent), Subscriber(ASubscriber), Key(AKey), Callback(std::move(ACallback)), Sync(ASync),
          Priority(APriority), RegID(AMask), ByToken(AByToken)
    {
    }

    const TCallBackEvent Event;
    QObject *const Subscriber;
    const THandlerKey Key;
    const TNotifyEvent Callback;
    const bool Sync;         // called on the main thread
    const int Priority;
    const std::uint32_t RegID; // group mask: 0 or a single bit of the low byte
    const bool ByToken;        // removed only through its Subscription
};
using TQvnNotificationPtr = std::shared_ptr<TQvnNotification>;

class Subscription;

class Notifier {
public:
    // Handlers are called with Sender.
    explicit Notifier(QObject *Sender);
    ~Notifier();
    Notifier(const Notifier &) = delete;
    Notifier &operator=(const Notifier &) = delete;

    // ------------------------------------------------ subscribers
    // Adds Callback (named Key within Subscriber) for Event. Handlers run in
    // descending Priority, ties in registration order; Sync handlers run on the
    // main thread (and switch the hand-off on). Group: 0 or a single bit of the
    // low byte (anything else is stored as 0). Nothing once closed.
    void Register(QObject *Subscriber, TCallBackEvent Event, THandlerKey Key, TNotifyEvent Callback,
                  bool Sync = false, int Priority = 0, std::uint32_t Group = 0);
    // The same without a subscriber object: the returned token is the only
    // handle, and dropping it unsubscribes.
    [[nodiscard]] Subscription Subscribe(TCallBackEvent Event, TNotifyEvent Callback, bool Sync = false,
                                         int Priority = 0, std::uint32_t Group = 0);
    // Removes the newest entry of Subscriber for Event with that key; true when found.
    bool Unregister(QObject *Subscriber, THandlerKey Key, TCallBackEvent Event);
    // Removes Subscriber and every entry it registered; true when it was known.
    bool RemoveSubscriber(QObject *Subscriber);
    // Entries for Event whose group shares a bit with Mask (or both are 0).
    int CallbackCount(TCallBackEvent Event, std::uint32_t Mask) const;
    // Whether Event has any entry (no lock taken).
    bool HasEntries(TCallBackEvent Event) const;

    // ------------------------------------------------ dispatch
    // Calls the subscribers of Event in order. An entry of a group the filter
    // holds back queues the event instead; Sync entries are called through
    // HandOff (this notifier's Synchronize when empty). False when a handler
    // closed the notifier: its owner may be gone, so the caller touches nothing.
    bool Dispatch(TCallBackEvent Event, const std::function<void(const TNotifyEvent &)> &HandOff = {});

    // ------------------------------------------------ group filter
    // Low byte: subscriber groups to hold back; the bits above are kept for the owner.
    void SetFilter(int Value);
    int Filter() const;
    // Held-back event codes in queue order, each once at the place of its latest occurrence.
    QList<TCallBackEvent> Queued() const;
    // Empties the queue and returns what it held.
    QList<TCallBackEvent> TakeQueued();

    // ------------------------------------------------ main-thread hand-off
    void SetSynchronizeEvents(bool Value);
    bool GetSynchronizeEvents() const;
    // From now on nothing is handed to the main thread.
    void SetNoMoreMsgs();
    // Runs Method with the sender on the main thread and waits for it (its
    // exception comes back here) when hand-off is on and this is another thread;
    // otherwise calls it at once.
    void Synchronize(const TNotifyEvent &Method);
    // Queues Method for the main thread when hand-off is on; its exception stays there.
    void AsyncSync(const TNotifyEvent &Method);

    // Marks the calling (main) thread, while it lives, as running a hand-off of
    // Sender's events: the thread that raised them is blocked until it ends, so
    // nothing that thread would raise can arrive meanwhile. Marks nest.
    class THandOffMark {
    public:
        explicit THandOffMark(const QObject *Sender);
        ~THandOffMark();
        THandOffMark(const THandOffMark &) = delete;
        THandOffMark &operator=(const THandOffMark &) = delete;

    private:
        friend class Notifier;
        const QObject *const FSender;
        const int FSendDepth;
        const THandOffMark *const FOuter;
    };
    // Whether a dispatch starting now on this thread is the work another
    // thread's Dispatcher::Send waits for: the main thread runs such work and no
    // mark was set for it yet (a dispatch nested in a marked one is not).
    static bool HandOffStarts();
    // Whether this thread runs a hand-off of Sender's events.
    static bool InHandOffOf(const QObject *Sender);

    // ------------------------------------------------ life
    // The owner goes: hand-offs still queued skip it, and every entry is removed
    // (waiting for calls running elsewhere). Register and Subscribe do nothing after.
    void Close();
    // Stays readable after the notifier is gone; false once it was closed.
    using AliveFlag = std::shared_ptr<const std::atomic<bool>>;
    AliveFlag Alive() const;

private:
    friend class Subscription;
    struct Core;
    TQvnNotificationPtr Add(QObject *Subscriber, TCallBackEvent Event, THandlerKey Key, TNotifyEvent Callback,
                            bool Sync, int Priority, std::uint32_t Group, bool ByToken);
    static void Synchronize(const std::shared_ptr<Core> &C, const TNotifyEvent &Method);
    static void MarkRemoved(const TQvnNotificationPtr &Entry);

    const std::shared_ptr<Core> FCore;
};

// A subscription made with Notifier::Subscribe: dropping it unsubscribes and
// waits for a call of it running on another thread. Safe when the notifier is
// gone already. Movable, not copyable.
class Subscription {
public:
    Subscription() = default;
    ~Subscription() { Reset(); }
    Subscription(Subscription &&Other) noexcept;
    Subscription &operator=(Subscription &&Other) noexcept;
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;

    // Unsubscribes now; nothing when empty.
    void Reset();
    explicit operator bool() const { return FEntry != nullptr; }

private:
    friend class Notifier;
    Subscription(std::weak_ptr<Notifier::Core> ACore, TQvnNotificationPtr AEntry)
        : FCore(std::move(ACore)), FEntry(std::move(AEntry))
    {
    }

    std::weak_ptr<Notifier::Core> FCore;
    TQvnNotificationPtr FEntry;
};

} // namespace qvn
