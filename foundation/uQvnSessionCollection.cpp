#include "foundation/uQvnSessionCollection.h"

#include "runtime/Rtl.h"

namespace qvn {

// ---------------------------------------------------------------- TQvnSessionItem

TQvnSessionItem::TQvnSessionItem() { SetUniqueType(utLetters); }

void TQvnSessionItem::SetUniqueType(TQvnUniqueType Kind)
{
    if (Kind == utNone)
        return;
    std::lock_guard<std::recursive_mutex> guard(FSync);
    if (Kind == FType && !FList.empty())
        return;
    FList.clear();
    FType = Kind;
    const char first = Kind == utLetters ? 'A' : '1';
    const char last = Kind == utLetters ? 'Z' : '9';
    for (char c = first; c <= last; ++c)
        FList.emplace_back(QString(QLatin1Char(c)), nullptr);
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
    Release(Owner);
    for (auto &entry : FList) {
        if (entry.second == nullptr) {
            entry.second = Owner;
            Name = entry.first;
            return true;
        }
    }
    Name.clear();
    return false;
}

void TQvnSessionItem::Release(const void *Owner)
{
    if (Owner == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(FSync);
    for (auto &entry : FList)
        if (entry.second == Owner)
            entry.second = nullptr;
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

TQvnSessionItem *TQvnSessionCollection::AddItem(const QString &Id)
{
    std::lock_guard<std::recursive_mutex> guard(FSync);
    FItems.push_back(std::make_unique<TQvnSessionItem>());
    FItems.back()->SetDisplayName(Id);
    return FItems.back().get();
}

TQvnSessionItem *TQvnSessionCollection::Add(const QString &Host, int Port)
{
    return AddItem(MakeSessionID(Host, Port));
}

TQvnSessionItem *TQvnSessionCollection::Find(const QString &Id, bool Create)
{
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
        c = std::exchange(CollectionPtr(), nullptr);
    }
    delete c;
}

} // namespace qvn
