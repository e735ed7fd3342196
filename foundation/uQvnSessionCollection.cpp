/*
 * Hands out one-character names to the sessions of a group and keeps the groups in one
 * process-wide collection. A session reaches its group through Find or Add, takes a name with
 * Acquire and gives it back with Release, both keyed by the owner's pointer. Each group guards its
 * names with its own mutex, while the collection's mutex guards the list of groups. The collection
 * owns the groups until FinalizeSessionCollection, which hands those still in use over to
 * themselves, so that the last Release deletes them.
 */
#include "foundation/uQvnSessionCollection.h"

#include "runtime/Rtl.h"

#include <algorithm>

namespace qvn {

// ---------------------------------------------------------------- TQvnSessionItem

namespace {

// An empty name yields character 0, which lies in neither range, and "0" does not count as a digit
// name.
bool OfKind(const QString &Name, TQvnUniqueType Kind)
{
    const char16_t c = Name.isEmpty() ? 0 : Name[0].unicode();
    return Kind == utLetters ? (c >= u'A' && c <= u'Z') : (c >= u'1' && c <= u'9');
}

} // namespace

TQvnSessionItem::TQvnSessionItem() { SetUniqueType(utLetters); }

void TQvnSessionItem::SetUniqueType(TQvnUniqueType Kind)
{
    if (Kind == utNone)
        return;
    std::lock_guard<std::recursive_mutex> guard(FSync);
    if (Kind == FType && !FList.empty())
        return;
    // Other sessions of the group may hold names: those stay held, so that no name
    // is handed out twice; a held name of the old kind goes when it is released.
    std::vector<std::pair<QString, const void *>> list;
    const char first = Kind == utLetters ? 'A' : '1';
    const char last = Kind == utLetters ? 'Z' : '9';
    for (char c = first; c <= last; ++c)
        list.emplace_back(QString(QLatin1Char(c)), nullptr);
    // Example: A is held when the kind changes to digits, so the list becomes 1 to 9 plus A.
    // Changing back to letters before A is released finds the new A entry and puts the owner there
    // instead of adding a second A.
    for (const auto &entry : FList) {
        if (entry.second == nullptr)
            continue;
        const auto same = std::find_if(list.begin(), list.end(), [&](const auto &e) { return e.first == entry.first; });
        if (same != list.end())
            same->second = entry.second;
        else
            list.push_back(entry);
    }
    FList.swap(list);
    FType = Kind;
}

TQvnUniqueType TQvnSessionItem::GetUniqueType() const
{
    std::lock_guard<std::recursive_mutex> guard(FSync);
    return FType;
}

bool TQvnSessionItem::Acquire(const void *Owner, QString &Name)
{
    // A name held by nobody is free: a null owner could never keep one.
    if (Owner == nullptr) {
        Name.clear();
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(FSync);
    // Dropping first keeps an owner to one name and one waiting entry, however often it asks. An
    // owner of C gets A if A is free by now, or C again if A and B are held.
    Drop(Owner);
    for (auto &entry : FList) {
        if (entry.second == nullptr) {
            entry.second = Owner;
            Name = entry.first;
            return true;
        }
    }
    // It still keeps a pointer to the group and releases it later.
    FWaiting.push_back(Owner);
    Name.clear();
    return false;
}

void TQvnSessionItem::Drop(const void *Owner)
{
    // Erasing already yields the next position, so only the branches that keep the entry advance.
    for (auto it = FList.begin(); it != FList.end();) {
        if (it->second != Owner) {
            ++it;
        } else if (OfKind(it->first, FType)) {
            it->second = nullptr;
            ++it;
        } else {
            it = FList.erase(it); // a name of a former kind
        }
    }
    FWaiting.erase(std::remove(FWaiting.begin(), FWaiting.end(), Owner), FWaiting.end());
}

bool TQvnSessionItem::InUse() const
{
    return !FWaiting.empty() ||
           std::any_of(FList.begin(), FList.end(), [](const auto &e) { return e.second != nullptr; });
}

void TQvnSessionItem::Release(const void *Owner)
{
    if (Owner == nullptr)
        return;
    // The decision is made under the lock but carried out after the guard is gone, because the
    // guard would otherwise unlock a mutex that was deleted with the group.
    bool last = false;
    {
        std::lock_guard<std::recursive_mutex> guard(FSync);
        Drop(Owner);
        last = FOrphan && !InUse();
    }
    // Orphaned by the collection's end and nobody left who could reach it.
    if (last)
        delete this;
}

bool TQvnSessionItem::Orphan()
{
    std::lock_guard<std::recursive_mutex> guard(FSync);
    // Set under the lock that Release takes, so any release that follows sees the flag.
    FOrphan = InUse();
    return FOrphan;
}

QString TQvnSessionItem::GetDisplayName() const
{
    std::lock_guard<std::recursive_mutex> guard(FSync);
    return FName;
}

void TQvnSessionItem::SetDisplayName(const QString &Name)
{
    std::lock_guard<std::recursive_mutex> guard(FSync);
    FName = Name;
}

// ---------------------------------------------------------------- TQvnSessionCollection

QString TQvnSessionCollection::MakeSessionID(const QString &Host, int Port)
{
    return Trim(Host) + QLatin1Char(':') + QString::number(Port);
}

// Find calls this with FSync already held, which works because the mutex is recursive. The
// returned pointer survives growth of the vector, since only the unique_ptr moves.
TQvnSessionItem *TQvnSessionCollection::AddItem(const QString &Id)
{
    std::lock_guard<std::recursive_mutex> guard(FSync);
    FItems.push_back(std::make_unique<TQvnSessionItem>());
    FItems.back()->SetDisplayName(Id);
    return FItems.back().get();
}

// Does not look for an existing group: a second call with the same host and port adds another
// item, and Find keeps returning the earlier one.
TQvnSessionItem *TQvnSessionCollection::Add(const QString &Host, int Port)
{
    return AddItem(MakeSessionID(Host, Port));
}

TQvnSessionItem *TQvnSessionCollection::Find(const QString &Id, bool Create)
{
    // Held across search and creation, so two threads asking for the same new Id get one group.
    std::lock_guard<std::recursive_mutex> guard(FSync);
    for (const auto &item : FItems)
        if (item->GetDisplayName() == Id)
            return item.get();
    return Create ? AddItem(Id) : nullptr;
}

TQvnSessionItem *TQvnSessionCollection::Find(const QString &Host, int Port, bool Create)
{
    return Find(MakeSessionID(Host, Port), Create);
}

int TQvnSessionCollection::GetCount() const
{
    std::lock_guard<std::recursive_mutex> guard(FSync);
    return static_cast<int>(FItems.size());
}

// ---------------------------------------------------------------- GlobalSessionCollection

namespace {

std::mutex &CollectionLock()
{
    static std::mutex lock;
    return lock;
}

// Returns a reference so that callers can replace the pointer; they hold CollectionLock while
// doing so.
TQvnSessionCollection *&CollectionPtr()
{
    static TQvnSessionCollection *collection = nullptr;
    return collection;
}

} // namespace

TQvnSessionCollection *GlobalSessionCollection()
{
    std::lock_guard<std::mutex> guard(CollectionLock());
    TQvnSessionCollection *&c = CollectionPtr();
    // Also true after FinalizeSessionCollection, so a later call starts a new, empty collection.
    if (c == nullptr)
        c = new TQvnSessionCollection;
    return c;
}

void InitializeSessionCollection() { GlobalSessionCollection(); }

void FinalizeSessionCollection()
{
    TQvnSessionCollection *c = nullptr;
    {
        std::lock_guard<std::mutex> guard(CollectionLock());
        // Taking the pointer out under the lock makes a second call find null and return.
        c = std::exchange(CollectionPtr(), nullptr);
    }
    if (c == nullptr)
        return;
    // Sessions that still hold a name release it later, through their pointer.
    for (auto &item : c->FItems)
        if (item->Orphan())
            static_cast<void>(item.release());
    // Destroys the groups nobody uses; the slots released above are null by now.
    delete c;
}

} // namespace qvn
