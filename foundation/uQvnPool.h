#pragma once
// Named pools of reusable objects (in practice session components) shared by
// several callers: a caller acquires an object by a session identifier, gives it
// back when done, and the pool keeps it for the next caller or frees it when
// enough are kept. One lock per pool covers acquire, release and remove, so an
// object is never handed to two callers at once.

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class QObject;

namespace qvn {

class TPoolEntry {
public:
    TPoolEntry(QObject *Obj, QString Id);
    ~TPoolEntry(); // frees the object unless it was detached
    TPoolEntry(const TPoolEntry &) = delete;
    TPoolEntry &operator=(const TPoolEntry &) = delete;

    QObject *GetObject() const { return fObject; }
    QObject *GetContext() const { return fContext; }
    void SetContext(QObject *Context) { fContext = Context; }
    const QString &GetId() const { return fId; }
    // Gives up ownership of the object; the entry then frees nothing.
    QObject *Detach();

private:
    QObject *fObject;
    QObject *fContext = nullptr;
    QString fId;
};

class TObjectPool {
public:
    using TOnCreateNewEvent = std::function<QObject *(TObjectPool *Sender)>;

    TObjectPool();
    ~TObjectPool();
    TObjectPool(const TObjectPool &) = delete;
    TObjectPool &operator=(const TObjectPool &) = delete;

    // Obj (owned from now on) goes into the acquired list under Id. A null object
    // or one the pool already holds is ignored.
    void Add(QObject *Obj, const QString &Id);
    // The object acquired under Id, else a released one (any with an empty Id,
    // else one released under exactly Id), else null.
    QObject *Acquire(const QString &Id);
    // Acquire(Id) among the objects Accept takes, else the result of Create added
    // under Id, as one step under the pool lock: callers racing for one Id end up
    // with one object. Create may refuse with null; nothing is added then.
    QObject *AcquireOrCreate(const QString &Id, const std::function<bool(QObject *)> &Accept,
                             const std::function<QObject *()> &Create);
    // Gives Obj back; false when Obj is not acquired from this pool.
    bool Release(QObject *Obj);
    // Drops Obj from the acquired list without freeing it; false when not found.
    bool RemoveNoFree(QObject *Obj);
    // Drops Obj from either list without freeing it, for an object being destroyed
    // that must never be handed out again; false when the pool does not hold it.
    bool Forget(QObject *Obj);
    // Moves every acquired entry, last first, to the released list.
    void ReleaseAll();
    // Frees every entry and its object.
    void Clear();

    int GetCount() const;
    int GetAcquiredCount() const;
    int GetReleasedCount() const;

    // 0 or less: no limit on the released list.
    int GetPoolSize() const;
    void SetPoolSize(int Size);

    // The result of OnCreateNew when it is set, else null.
    QObject *CreateNewObject();
    TOnCreateNewEvent OnCreateNew;

private:
    using EntryPtr = std::unique_ptr<TPoolEntry>;
    using EntryList = std::vector<EntryPtr>;

    // Caller holds the lock for these. Take: see Acquire.
    QObject *Take(const QString &Id, const std::function<bool(QObject *)> &Accept);
    bool Holds(QObject *Obj) const;
    // Removes Obj's entry from List without freeing Obj; false when not there.
    bool DetachFrom(EntryList &List, QObject *Obj);

    mutable std::recursive_mutex FLock;
    int FPoolSize = 0;
    EntryList FInactiveList; // released, oldest first
    EntryList FActiveList;   // acquired
};

class TPoolList {
public:
    TPoolList() = default;
    ~TPoolList();
    TPoolList(const TPoolList &) = delete;
    TPoolList &operator=(const TPoolList &) = delete;

    // The pool of that identifier (compared lower-cased); created when unknown.
    TObjectPool *GetItems(const QString &Id);
    // The pool at a position; ERangeError outside 0..GetCount()-1.
    TObjectPool *GetItems(int Index);
    int GetCount() const;
    // Asks each pool in turn; true at the first that held Obj.
    bool Release(QObject *Obj);
    bool RemoveNoFree(QObject *Obj);
    // Asks each pool in turn to forget Obj, which is being destroyed.
    bool Forget(QObject *Obj);

private:
    // Op on each pool in turn, up to the first that returns true.
    bool AskEach(bool (TObjectPool::*Op)(QObject *), QObject *Obj);

    mutable std::recursive_mutex FLock;
    std::vector<std::pair<QString, std::unique_ptr<TObjectPool>>> fList;
};

// The process-wide pool list: made by library start-up (or on first use) and
// freed, with every pooled object, by library end.
TPoolList *PoolList();
// The list when one exists, without making one (for objects leaving pools while
// the library ends).
TPoolList *ExistingPoolList();
void InitializePoolList();
void FinalizePoolList();

} // namespace qvn
