/*
 * Keeps QObjects for reuse. Entries own their objects and move between a pool's active and
 * inactive lists as objects are taken and released, and a process-wide list holds the pools by
 * lower-case id. Calls that go through TPoolList take the list's lock first and the pool's lock
 * second. Release() and Clear() delete objects only after giving up the pool's lock, because a
 * destructor may call back into the pool.
 */
#include "foundation/uQvnPool.h"

#include "runtime/Exception.h"
#include "runtime/Rtl.h"

#include <QObject>

#include <algorithm>

namespace qvn {

// ---------------------------------------------------------------- TPoolEntry

TPoolEntry::TPoolEntry(QObject *Obj, QString Id) : fObject(Obj), fId(std::move(Id)) {}

TPoolEntry::~TPoolEntry()
{
    // The context is cleared while the object still exists. After Detach() fObject is null and the
    // delete does nothing.
    fContext = nullptr;
    delete fObject;
}

// Leaves null behind, so the entry's destructor no longer frees the object and the caller owns it.
QObject *TPoolEntry::Detach() { return std::exchange(fObject, nullptr); }

// ---------------------------------------------------------------- TObjectPool

TObjectPool::TObjectPool() = default;

TObjectPool::~TObjectPool()
{
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        // A size of 0 turns off the limit that Release() applies.
        FPoolSize = 0;
    }
    Clear();
}

namespace {

// The entry of a pool list that holds Obj, or the list's end.
template <class List> auto FindObject(List &Entries, const QObject *Obj)
{
    return std::find_if(Entries.begin(), Entries.end(), [Obj](const auto &e) { return e->GetObject() == Obj; });
}

} // namespace

// The caller holds FLock, since both lists are walked.
bool TObjectPool::Holds(QObject *Obj) const
{
    return FindObject(FActiveList, Obj) != FActiveList.end() || FindObject(FInactiveList, Obj) != FInactiveList.end();
}

void TObjectPool::Add(QObject *Obj, const QString &Id)
{
    if (Obj == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // Two entries owning one object would free it twice.
    if (Holds(Obj))
        return;
    // A new entry starts as active: its object counts as in use until Release().
    FActiveList.push_back(std::make_unique<TPoolEntry>(Obj, Id));
}

QObject *TObjectPool::Take(const QString &Id, const std::function<bool(QObject *)> &Accept)
{
    const auto usable = [&Accept](const EntryPtr &e) { return !Accept || Accept(e->GetObject()); };
    // An active object with the wanted Id is handed out again, so several callers may share it,
    // and a single Release() then makes it inactive for all of them. With an empty Id only
    // inactive objects are considered. Ids are compared with case here, unlike the pool ids in
    // TPoolList.
    if (!Id.isEmpty()) {
        for (const EntryPtr &e : FActiveList)
            if (e->GetId() == Id && usable(e))
                return e->GetObject();
    }
    const auto it = std::find_if(FInactiveList.begin(), FInactiveList.end(), [&](const EntryPtr &e) {
        return (Id.isEmpty() || e->GetId() == Id) && usable(e);
    });
    if (it == FInactiveList.end())
        return nullptr;
    // The entry is moved out before the erase, which would otherwise destroy it together with its
    // object.
    EntryPtr entry = std::move(*it);
    FInactiveList.erase(it);
    QObject *obj = entry->GetObject();
    FActiveList.push_back(std::move(entry));
    return obj;
}

QObject *TObjectPool::Acquire(const QString &Id)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return Take(Id, nullptr);
}

QObject *TObjectPool::AcquireOrCreate(const QString &Id, const std::function<bool(QObject *)> &Accept,
                                      const std::function<QObject *()> &Create)
{
    // Held over both the search and the creation, so two threads asking for the same Id cannot
    // each create an object. Accept and Create run under it too, and must not wait for a thread
    // that needs this pool.
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (QObject *obj = Take(Id, Accept))
        return obj;
    QObject *obj = Create ? Create() : nullptr;
    // Ignores a null from Create, so the caller gets null and the pool is unchanged.
    Add(obj, Id);
    return obj;
}

bool TObjectPool::Release(QObject *Obj)
{
    EntryPtr dropped; // freed after the lock is given up: its destructor may call back
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        const auto it = FindObject(FActiveList, Obj);
        // Only active objects can be released, so releasing one a second time returns false.
        if (Obj == nullptr || it == FActiveList.end())
            return false;
        EntryPtr entry = std::move(*it);
        FActiveList.erase(it);
        // With a size of 2 and two inactive entries, the next one released is freed. A size below
        // 1 means no limit.
        if (FPoolSize >= 1 && static_cast<int>(FInactiveList.size()) >= FPoolSize)
            dropped = std::move(entry);
        else
            FInactiveList.push_back(std::move(entry));
    }
    return true;
}

// The caller holds FLock. Detach() has to come before the erase, or the object would be deleted
// with its entry.
bool TObjectPool::DetachFrom(EntryList &List, QObject *Obj)
{
    const auto it = FindObject(List, Obj);
    if (Obj == nullptr || it == List.end())
        return false;
    (*it)->Detach();
    List.erase(it);
    return true;
}

bool TObjectPool::RemoveNoFree(QObject *Obj)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // Inactive objects are not searched, so for them the result is false; Forget() looks in both
    // lists.
    return DetachFrom(FActiveList, Obj);
}

bool TObjectPool::Forget(QObject *Obj)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return DetachFrom(FActiveList, Obj) || DetachFrom(FInactiveList, Obj);
}

void TObjectPool::ReleaseAll()
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    while (!FActiveList.empty()) {
        // The size limit is not applied here, and the order turns round: active A, B, C are
        // appended as C, B, A.
        FInactiveList.push_back(std::move(FActiveList.back()));
        FActiveList.pop_back();
    }
}

void TObjectPool::Clear()
{
    EntryList active, inactive;
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        // Objects still in use are taken as well, so pointers handed out earlier are dead after
        // Clear().
        active.swap(FActiveList);
        inactive.swap(FInactiveList);
    }
    // Entries (and their objects) die here, outside the lock.
}

int TObjectPool::GetCount() const
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return static_cast<int>(FActiveList.size() + FInactiveList.size());
}

int TObjectPool::GetAcquiredCount() const
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return static_cast<int>(FActiveList.size());
}

int TObjectPool::GetReleasedCount() const
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return static_cast<int>(FInactiveList.size());
}

int TObjectPool::GetPoolSize() const
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FPoolSize;
}

void TObjectPool::SetPoolSize(int Size)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // A smaller size frees nothing by itself; it counts from the next Release() on.
    FPoolSize = Size;
}

// The new object is not entered in the pool; that takes a call to Add().
QObject *TObjectPool::CreateNewObject() { return OnCreateNew ? OnCreateNew(this) : nullptr; }

// ---------------------------------------------------------------- TPoolList

TPoolList::~TPoolList()
{
    // Declared outside the block so that the pools die after the lock is given up, when fList is
    // already empty.
    decltype(fList) pools;
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        pools.swap(fList);
    }
}

TObjectPool *TPoolList::GetItems(const QString &Id)
{
    // "Main" and "MAIN" share one pool. An unknown id creates its pool, so the result is not null.
    const QString key = LowerCase(Id);
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (const auto &p : fList)
        if (p.first == key)
            return p.second.get();
    // Each pool has its own allocation, so pointers returned earlier stay valid when fList grows.
    fList.emplace_back(key, std::make_unique<TObjectPool>());
    return fList.back().second.get();
}

TObjectPool *TPoolList::GetItems(int Index)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (Index < 0 || Index >= static_cast<int>(fList.size()))
        throw ERangeError(QStringLiteral("List index out of bounds (%1)").arg(Index));
    return fList[static_cast<size_t>(Index)].second.get();
}

int TPoolList::GetCount() const
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return static_cast<int>(fList.size());
}

bool TPoolList::AskEach(bool (TObjectPool::*Op)(QObject *), QObject *Obj)
{
    // Stays held while Op runs, so an object that a full pool frees in Release() is destroyed
    // under the list's lock, though no longer under the pool's. The search ends at the first pool
    // that knows Obj.
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (const auto &p : fList)
        if ((p.second.get()->*Op)(Obj))
            return true;
    return false;
}

bool TPoolList::Release(QObject *Obj) { return AskEach(&TObjectPool::Release, Obj); }

bool TPoolList::RemoveNoFree(QObject *Obj) { return AskEach(&TObjectPool::RemoveNoFree, Obj); }

bool TPoolList::Forget(QObject *Obj) { return AskEach(&TObjectPool::Forget, Obj); }

// ---------------------------------------------------------------- PoolList

namespace {

std::mutex &PoolListLock()
{
    static std::mutex lock;
    return lock;
}

// Returns a reference so that callers can replace the pointer; they must hold PoolListLock().
TPoolList *&PoolListPtr()
{
    static TPoolList *list = nullptr;
    return list;
}

} // namespace

TPoolList *PoolList()
{
    std::lock_guard<std::mutex> guard(PoolListLock());
    TPoolList *&list = PoolListPtr();
    if (list == nullptr)
        list = new TPoolList;
    return list;
}

// Creates nothing, unlike PoolList(): the result is null before the first use and after
// FinalizePoolList().
TPoolList *ExistingPoolList()
{
    std::lock_guard<std::mutex> guard(PoolListLock());
    return PoolListPtr();
}

void InitializePoolList() { PoolList(); }

void FinalizePoolList()
{
    TPoolList *list = nullptr;
    {
        std::lock_guard<std::mutex> guard(PoolListLock());
        // The pointer is cleared first and the list deleted outside the lock. PoolListLock() is
        // not recursive, so an object's destructor calling ExistingPoolList() would otherwise
        // block forever; this way it gets null.
        list = std::exchange(PoolListPtr(), nullptr);
    }
    delete list;
}

} // namespace qvn
