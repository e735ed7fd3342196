#pragma once
// One-character short names for sessions that share a group identifier
// ("A".."Z" or "1".."9"): the sessions of one group hold distinct names.

#include <QString>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qvn {

enum TQvnUniqueType { utNone, utLetters, utDigits };

class TQvnSessionItem {
public:
    TQvnSessionItem();
    TQvnSessionItem(const TQvnSessionItem &) = delete;
    TQvnSessionItem &operator=(const TQvnSessionItem &) = delete;

    // Refills the names of the kind, all free; utNone and an unchanged kind with
    // names already present change nothing.
    void SetUniqueType(TQvnUniqueType Kind);
    TQvnUniqueType GetUniqueType() const;
    // Gives Owner the first free name (after freeing the one it held); false and
    // an empty Name when every name is held or Owner is null.
    bool Acquire(const void *Owner, QString &Name);
    // The name held by Owner, if any, becomes free.
    void Release(const void *Owner);

    QString GetDisplayName() const;
    void SetDisplayName(const QString &Name);

private:
    mutable std::recursive_mutex FSync;
    std::vector<std::pair<QString, const void *>> FList; // name, owner (null when free)
    TQvnUniqueType FType = utNone;
    QString FName;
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
    TQvnSessionItem *AddItem(const QString &Id);

    mutable std::recursive_mutex FSync;
    std::vector<std::unique_ptr<TQvnSessionItem>> FItems;
};

// The process-wide collection: made by library start-up (or on first use), freed
// by library end.
TQvnSessionCollection *GlobalSessionCollection();
void InitializeSessionCollection();
void FinalizeSessionCollection();

} // namespace qvn
