#pragma once
// One-character short names for sessions that share a group identifier
// ("A".."Z" or "1".."9"): the sessions of one group hold distinct names.
// Sessions keep a pointer to their group, so a group in use outlives the
// collection's end and frees itself when its last user lets go.

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qvn {

// Declared to the meta-object, so that form editors show and store the names.
inline namespace SessionNameEnums {
Q_NAMESPACE

enum TQvnUniqueType { utNone, utLetters, utDigits };
Q_ENUM_NS(TQvnUniqueType)

} // namespace SessionNameEnums

class TQvnSessionItem {
public:
    TQvnSessionItem();
    TQvnSessionItem(const TQvnSessionItem &) = delete;
    TQvnSessionItem &operator=(const TQvnSessionItem &) = delete;

    // Later names come from that kind; utNone and an unchanged kind with names
    // already present change nothing. Names that sessions hold stay theirs until
    // released, whatever their kind.
    void SetUniqueType(TQvnUniqueType Kind);
    TQvnUniqueType GetUniqueType() const;
    // Gives Owner the first free name (after freeing the one it held); false and
    // an empty Name when every name is held or Owner is null.
    bool Acquire(const void *Owner, QString &Name);
    // The name held by Owner, if any, becomes free. After the collection's end
    // the last user's release frees the group: nothing may touch it afterwards.
    void Release(const void *Owner);

    QString GetDisplayName() const;
    void SetDisplayName(const QString &Name);

private:
    friend void FinalizeSessionCollection();

    // Caller holds FSync. Frees Owner's name and forgets it as a user.
    void Drop(const void *Owner);
    bool InUse() const;
    // Called at the collection's end: true when the group is in use and from now
    // on frees itself at its last release.
    bool Orphan();

    mutable std::recursive_mutex FSync;
    std::vector<std::pair<QString, const void *>> FList; // name, owner (null when free)
    std::vector<const void *> FWaiting;                   // owners that found no free name
    TQvnUniqueType FType = utNone;
    QString FName;
    bool FOrphan = false;
};

class TQvnSessionCollection {
public:
    TQvnSessionCollection() = default;
    TQvnSessionCollection(const TQvnSessionCollection &) = delete;
    TQvnSessionCollection &operator=(const TQvnSessionCollection &) = delete;

    // Trim(Host) + ":" + Port.
    static QString MakeSessionID(const QString &Host, int Port);

    // A new item named MakeSessionID(Host, Port).
    TQvnSessionItem *Add(const QString &Host, int Port);
    // The item named exactly Id; created when absent and Create is set, else null.
    TQvnSessionItem *Find(const QString &Id, bool Create);
    TQvnSessionItem *Find(const QString &Host, int Port, bool Create);
    int GetCount() const;

private:
    friend void FinalizeSessionCollection();

    TQvnSessionItem *AddItem(const QString &Id);

    mutable std::recursive_mutex FSync;
    std::vector<std::unique_ptr<TQvnSessionItem>> FItems;
};

// The process-wide collection: made by library start-up (or on first use), freed
// by library end (groups still in use outlive it; see TQvnSessionItem::Release).
TQvnSessionCollection *GlobalSessionCollection();
void InitializeSessionCollection();
void FinalizeSessionCollection();

} // namespace qvn
