/*
 * Keeps subscriptions in one priority-ordered list under a lock and dispatches from a per-event
 * table made from that list on demand. The state sits in a shared Core: a running walk and a
 * queued closure hold it, a token only watches it, so each can still ask whether the notifier is
 * alive. Handlers are called with the lock let go. Removal takes an entry out of the list under
 * the lock and marks it afterwards, because marking may wait for a running handler that needs the
 * same lock. Held-back events leave just their code in a queue for the owner to take.
 */
#include "session/uQvnNotifier.h"

#include "foundation/uQvnIntfLogg.h"
#include "runtime/Dispatcher.h"

#include <QString>

#include <algorithm>
#include <array>
#include <mutex>

namespace qvn {

// Shared with queued hand-offs, subscription tokens and a running dispatch, so
// that each of them outlives the notifier safely.
struct Notifier::Core {
    explicit Core(QObject *ASender) : Sender(ASender) {}

    using EntryList = std::vector<TQvnNotificationPtr>;

    // An event's bit in Subscribed; none for a number that names no event (never dispatched).
    static std::uint32_t Bit(TCallBackEvent Event)
    {
        // A negative number becomes a huge unsigned one, so one comparison refuses both ends;
        // event 3 gives 1u << 3 = 8.
        const auto index = static_cast<unsigned>(Event);
        return index < unsigned(CallBackEventCount) ? 1u << index : 0;
    }

    // What a dispatch walks: the entries grouped by event, each group in dispatch order.
    struct DispatchTable {
        EntryList Entries;
        // Event e owns Entries from Start[e] up to Start[e + 1]; the extra slot holds the total,
        // so the last event needs no special case.
        std::array<std::size_t, CallBackEventCount + 1> Start{}; // of each event's group
    };

    // Entries changed (Lock held): the table is made again by the next dispatch, so a
    // burst of subscriptions (a synchronizer makes ten) costs no list per subscription.
    void Changed(bool Removal)
    {
        // A walk that holds the old table keeps it and finishes on it.
        Table.reset();
        if (!Removal)
            return;
        // Counted anew, since another entry may still use the removed one's event, and stored in
        // one go, so HasEntries, which takes no lock, sees no half-made mask.
        std::uint32_t subscribed = 0;
        for (const TQvnNotificationPtr &entry : Entries)
            subscribed |= Bit(entry->Event);
        Subscribed = subscribed;
    }
    // Makes the table of the entries as they are now (Lock held).
    void MakeTable()
    {
        // A counting sort. Entries for events 2, 0, 2 first count Start[1] = 1 and Start[3] = 2;
        // the running sums then give 0, 1, 1, 3, so event 0 has slot 0 and event 2 has slots 1 and
        // 2.
        auto table = std::make_shared<DispatchTable>();
        for (const TQvnNotificationPtr &entry : Entries)
            if (Bit(entry->Event) != 0)
                ++table->Start[std::size_t(entry->Event) + 1];
        for (std::size_t e = 1; e < table->Start.size(); ++e)
            table->Start[e] += table->Start[e - 1];
        table->Entries.resize(table->Start.back());
        // A write position per event, copied so that Start stays intact. Filling in list order
        // keeps the priority order within each group.
        std::array<std::size_t, CallBackEventCount> next;
        std::copy(table->Start.begin(), table->Start.end() - 1, next.begin());
        for (const TQvnNotificationPtr &entry : Entries)
            if (Bit(entry->Event) != 0)
                table->Entries[next[std::size_t(entry->Event)]++] = entry;
        Table = std::move(table);
    }

    QObject *const Sender;
    mutable std::recursive_mutex Lock; // entries, table, subscribers, queue
    EntryList Entries; // dispatch order
    // Replaced whole when it changes, so that a dispatch takes it without copying it; none
    // after a change until a dispatch asks for it.
    std::shared_ptr<const DispatchTable> Table;
    // A bit per event that has entries: an event nobody subscribed to costs no lock.
    std::atomic<std::uint32_t> Subscribed{0};
    static_assert(CallBackEventCount <= 32, "a bit per event");
    std::vector<QObject *> Subscribers;
    QList<TCallBackEvent> Queue;
    // Atomic because walks and hand-offs read these flags without taking Lock.
    std::atomic<int> Filter{0};
    std::atomic<bool> Alive{true};
    std::atomic<bool> SynchronizeEvents{false};
    std::atomic<bool> NoMoreMsgs{false};
};

namespace {

// Room the first subscription makes: a session's own synchronizer alone takes ten.
constexpr std::size_t kFirstEntries = 16;

// The innermost hand-off mark of this thread.
thread_local const Notifier::THandOffMark *tlsHandOff = nullptr;

bool ValidGroupMask(std::uint32_t Mask)
{
    // Mask & (Mask - 1) clears the lowest set bit: 0x40 leaves 0 and passes, 0x60 leaves 0x40 and
    // is refused.
    return Mask == 0 || (Mask <= 0x80 && (Mask & (Mask - 1)) == 0);
}

} // namespace

Notifier::Notifier(QObject *Sender) : FCore(std::make_shared<Core>(Sender)) {}

// Core may live on in a walk or a queued closure, so it has to be told that the owner is gone.
Notifier::~Notifier() { Close(); }

// ====================================================================== subscribers

TQvnNotificationPtr Notifier::Add(QObject *Subscriber, TCallBackEvent Event, THandlerKey Key,
                                  TNotifyEvent Callback, bool Sync, int Priority, std::uint32_t Group,
                                  bool ByToken)
{
    if (!Callback)
        return nullptr;
    auto entry = std::make_shared<TQvnNotification>(Event, Subscriber, Key, std::move(Callback), Sync, Priority,
                                                    ValidGroupMask(Group) ? Group : 0, ByToken);
    std::lock_guard<std::recursive_mutex> guard(FCore->Lock);
    // Tested under the lock in which Close clears Alive, so no entry gets in after Close has
    // emptied the list.
    if (!FCore->Alive)
        return nullptr;
    if (Sync)
        FCore->SynchronizeEvents = true;
    auto &entries = FCore->Entries;
    if (entries.empty())
        entries.reserve(kFirstEntries);
    // Stops at the first strictly lower priority, which puts the new entry behind its equals: 3
    // added to 5, 3, 1 goes just before the 1.
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [Priority](const TQvnNotificationPtr &e) { return e->Priority < Priority; });
    entries.insert(at, entry);
    // Changed(false) leaves the mask as it is, so the new entry's bit is set here.
    FCore->Subscribed |= Core::Bit(Event);
    FCore->Changed(false);
    return entry;
}

void Notifier::Register(QObject *Subscriber, TCallBackEvent Event, THandlerKey Key, TNotifyEvent Callback,
                        bool Sync, int Priority, std::uint32_t Group)
{
    if (!Add(Subscriber, Event, Key, std::move(Callback), Sync, Priority, Group, false))
        return;
    std::lock_guard<std::recursive_mutex> guard(FCore->Lock);
    auto &subscribers = FCore->Subscribers;
    // One item per object, however many handlers it registers.
    if (std::find(subscribers.begin(), subscribers.end(), Subscriber) == subscribers.end())
        subscribers.push_back(Subscriber);
}

Subscription Notifier::Subscribe(TCallBackEvent Event, TNotifyEvent Callback, bool Sync, int Priority,
                                 std::uint32_t Group)
{
    // With no subscriber and key 0, only ByToken keeps this entry from matching an Unregister or
    // RemoveSubscriber call made with a null subscriber.
    TQvnNotificationPtr entry = Add(nullptr, Event, 0, std::move(Callback), Sync, Priority, Group, true);
    if (!entry)
        return {};
    return Subscription(FCore, std::move(entry));
}

bool Notifier::Unregister(QObject *Subscriber, THandlerKey Key, TCallBackEvent Event)
{
    TQvnNotificationPtr found;
    {
        std::lock_guard<std::recursive_mutex> guard(FCore->Lock);
        auto &entries = FCore->Entries;
        // From the back, so that among duplicates of equal priority the latest registered goes
        // first.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            const auto &e = *it;
            if (e->Event == Event && e->Subscriber == Subscriber && e->Key == Key && !e->Removed && !e->ByToken) {
                found = e;
                // base() of a reverse iterator points one past its element, hence the step.
                // Erasing invalidates the iterator, so the loop must end here.
                entries.erase(std::next(it).base());
                FCore->Changed(true);
                break;
            }
        }
    }
    if (!found)
        return false;
    MarkRemoved(found);
    return true;
}

bool Notifier::RemoveSubscriber(QObject *Subscriber)
{
    bool known = false;
    std::vector<TQvnNotificationPtr> dropped;
    {
        std::lock_guard<std::recursive_mutex> guard(FCore->Lock);
        auto &subscribers = FCore->Subscribers;
        const auto it = std::find(subscribers.begin(), subscribers.end(), Subscriber);
        if (it != subscribers.end()) {
            // Known means listed as a subscriber, not having entries: an object whose handlers
            // were all unregistered one by one still counts.
            known = true;
            subscribers.erase(it);
        }
        auto &entries = FCore->Entries;
        for (auto e = entries.begin(); e != entries.end();) {
            if ((*e)->Subscriber == Subscriber && !(*e)->ByToken) {
                dropped.push_back(*e);
                e = entries.erase(e);
            } else {
                ++e;
            }
        }
        if (!dropped.empty())
            FCore->Changed(true);
    }
    for (const auto &e : dropped)
        MarkRemoved(e);
    return known;
}

int Notifier::CallbackCount(TCallBackEvent Event, std::uint32_t Mask) const
{
    std::lock_guard<std::recursive_mutex> guard(FCore->Lock);
    int n = 0;
    for (const auto &e : FCore->Entries) {
        if (e->Event != Event || e->Removed)
            continue;
        // An entry of group 0x04 counts for mask 0x06 but not for 0; an entry without a group
        // counts for mask 0 alone.
        if ((e->RegID & Mask) != 0 || (e->RegID == 0 && Mask == 0))
            ++n;
    }
    return n;
}

bool Notifier::HasEntries(TCallBackEvent Event) const { return (FCore->Subscribed.load() & Core::Bit(Event)) != 0; }

void Notifier::MarkRemoved(const TQvnNotificationPtr &Entry)
{
    if (!Entry->Remove())
        MsgLog(1, QStringLiteral("TQvnComApi: a removed handler is still running"));
}

// ====================================================================== dispatch

bool Notifier::Dispatch(TCallBackEvent Event, const std::function<void(const TNotifyEvent &)> &HandOff)
{
    const auto index = static_cast<unsigned>(Event);
    // A number that names no event has no bit and leaves here, so index stays within Start below.
    if (!HasEntries(Event))
        return FCore->Alive;
    // Held by this walk: a handler may free the owner and with it this notifier.
    const std::shared_ptr<Core> core = FCore;
    std::shared_ptr<const Core::DispatchTable> snapshot;
    {
        std::lock_guard<std::recursive_mutex> guard(core->Lock);
        if (!core->Table)
            core->MakeTable();
        snapshot = core->Table;
    }
    const auto first = snapshot->Entries.begin() + std::ptrdiff_t(snapshot->Start[index]);
    const auto last = snapshot->Entries.begin() + std::ptrdiff_t(snapshot->Start[index + 1]);
    for (auto it = first; it != last; ++it) {
        const TQvnNotificationPtr &entry = *it;
        // Spares a needless hand-off, and keeps a removed entry of a held-back group from queueing
        // the event.
        if (entry->Removed)
            continue;
        // Read afresh for each entry, so a handler that changes the filter affects the rest of
        // this walk. A filter of 0x104 holds back group 0x04; entries without a group always pass.
        if ((entry->RegID & (std::uint32_t(core->Filter.load()) & 0xFFu)) != 0) {
            std::lock_guard<std::recursive_mutex> guard(core->Lock);
            // Moves the code to the end: 5, 7, 9 becomes 5, 9, 7 when 7 is held back again.
            core->Queue.removeAll(Event);
            core->Queue.append(Event);
            continue;
        }
        // An entry removed after the snapshot is skipped inside Call.
        if (entry->Sync) {
            // The closure owns a copy of the entry pointer, so the entry lasts until the call even
            // if it is unsubscribed meanwhile.
            const TNotifyEvent call = [entry](QObject *Sender) { entry->Call([&] { entry->Callback(Sender); }); };
            if (HandOff)
                HandOff(call);
            else
                Synchronize(core, call);
        } else {
            entry->Call([&] { entry->Callback(core->Sender); });
        }
        // From here on only locals may be used; the remaining entries are not called.
        if (!core->Alive)
            return false;
    }
    return core->Alive;
}

// ====================================================================== group filter

void Notifier::SetFilter(int Value) { FCore->Filter = Value; }

int Notifier::Filter() const { return FCore->Filter; }

QList<TCallBackEvent> Notifier::Queued() const
{
    std::lock_guard<std::recursive_mutex> guard(FCore->Lock);
    return FCore->Queue;
}

QList<TCallBackEvent> Notifier::TakeQueued()
{
    QList<TCallBackEvent> queued;
    std::lock_guard<std::recursive_mutex> guard(FCore->Lock);
    // Swapped under the lock, so an event held back meanwhile lands either in this list or in the
    // next one.
    queued.swap(FCore->Queue);
    return queued;
}

// ====================================================================== main-thread hand-off

void Notifier::SetSynchronizeEvents(bool Value) { FCore->SynchronizeEvents = Value; }

bool Notifier::GetSynchronizeEvents() const { return FCore->SynchronizeEvents; }

// Closures already queued still run, as they test only Alive.
void Notifier::SetNoMoreMsgs() { FCore->NoMoreMsgs = true; }

void Notifier::Synchronize(const TNotifyEvent &Method) { Synchronize(FCore, Method); }

void Notifier::Synchronize(const std::shared_ptr<Core> &C, const TNotifyEvent &Method)
{
    if (!Method || !C->Alive || C->NoMoreMsgs)
        return;
    if (C->SynchronizeEvents && !Dispatcher::IsMainThread()) {
        // The closure carries its own method; an owner gone meanwhile is skipped.
        Dispatcher::Send([C, Method] {
            if (!C->Alive)
                return;
            // Set before Method, so that a dispatch nested in it does not take itself for the
            // start of the hand-off; it is undone even when Method throws.
            const THandOffMark mark(C->Sender);
            Method(C->Sender);
        });
        return;
    }
    Method(C->Sender);
}

void Notifier::AsyncSync(const TNotifyEvent &Method)
{
    const std::shared_ptr<Core> &c = FCore;
    if (!Method || !c->Alive || c->NoMoreMsgs)
        return;
    // Posted even from the main thread, unlike Synchronize. No mark is set, since no thread waits
    // for the result.
    if (c->SynchronizeEvents) {
        Dispatcher::Post([c, Method] {
            if (c->Alive)
                Method(c->Sender);
        });
        return;
    }
    Method(c->Sender);
}

Notifier::THandOffMark::THandOffMark(const QObject *Sender)
    : FSender(Sender), FSendDepth(Dispatcher::SendDepth()), FOuter(tlsHandOff)
{
    // The marks form a stack per thread through FOuter, so they must end in reverse order on the
    // thread that made them.
    tlsHandOff = this;
}

Notifier::THandOffMark::~THandOffMark() { tlsHandOff = FOuter; }

bool Notifier::HandOffStarts()
{
    const int depth = Dispatcher::SendDepth();
    // At depth 1 without a mark this is true; once a mark is set at depth 1 it is false, until a
    // nested Send raises the depth to 2.
    return depth > 0 && (tlsHandOff == nullptr || tlsHandOff->FSendDepth < depth);
}

bool Notifier::InHandOffOf(const QObject *Sender)
{
    // Outer marks count too: their raising threads stay blocked while an inner hand-off runs.
    for (const THandOffMark *m = tlsHandOff; m != nullptr; m = m->FOuter)
        if (m->FSender == Sender)
            return true;
    return false;
}

// ====================================================================== life

void Notifier::Close()
{
    std::vector<TQvnNotificationPtr> entries;
    {
        std::lock_guard<std::recursive_mutex> guard(FCore->Lock);
        FCore->Alive = false;
        FCore->Queue.clear();
        FCore->Subscribers.clear();
        entries.swap(FCore->Entries);
        // After the swap, so the mask is counted from an empty list and becomes 0. A second Close
        // finds nothing left to mark.
        FCore->Changed(true);
    }
    for (const auto &e : entries)
        MarkRemoved(e);
}

// Points at the flag but shares ownership of the whole Core, which therefore lasts as long as the
// flag is held.
Notifier::AliveFlag Notifier::Alive() const { return AliveFlag(FCore, &FCore->Alive); }

// ====================================================================== subscription tokens

Subscription::Subscription(Subscription &&Other) noexcept
    : FCore(std::move(Other.FCore)), FEntry(std::move(Other.FEntry))
{
}

Subscription &Subscription::operator=(Subscription &&Other) noexcept
{
    if (this != &Other) {
        // The old subscription ends, waiting if need be, before the new one is taken over; without
        // the self test a self-move would unsubscribe.
        Reset();
        FCore = std::move(Other.FCore);
        FEntry = std::move(Other.FEntry);
    }
    return *this;
}

void Subscription::Reset()
{
    if (!FEntry)
        return;
    if (const std::shared_ptr<Notifier::Core> core = FCore.lock()) {
        std::lock_guard<std::recursive_mutex> guard(core->Lock);
        auto &entries = core->Entries;
        // Finds nothing when Close has already taken the entry out, which does no harm.
        entries.erase(std::remove(entries.begin(), entries.end(), FEntry), entries.end());
        core->Changed(true);
    }
    // Marked even when the notifier is gone: a call still running ends first.
    Notifier::MarkRemoved(FEntry);
    FEntry.reset();
    FCore.reset();
}

} // namespace qvn
