#include "session/uQvnScreenHistory_p.h"

#include "session/uQvnFieldViews.h"

#include <algorithm>
#include <utility>

namespace qvn {

// ====================================================================== TQvnFieldsInfo

TQvnFieldsInfo::TQvnFieldsInfo(int ScreenId) : FScreenId(ScreenId) {}

TQvnFieldsInfo::~TQvnFieldsInfo() { delete FLists.load(std::memory_order_acquire); }

TQvnFieldsInfo::LogicalLists::LogicalLists(TQVNFields &Host, unsigned Generation)
    : Fields(&Host, nullptr, false), EFields(&Host, &Fields, true), Generation(Generation)
{
}

TQvnFieldsInfo::Lists &TQvnFieldsInfo::MakeLists()
{
    if (Lists *made = FLists.load(std::memory_order_acquire))
        return *made;
    std::lock_guard<TFieldListLock> guard(FPendingLock);
    return MakeListsLocked();
}

TQvnFieldsInfo::Lists &TQvnFieldsInfo::MakeListsLocked()
{
    Lists *lists = FLists.load(std::memory_order_relaxed);
    if (lists == nullptr) {
        lists = new Lists;
        if (FScreenId != 0)
            lists->Host.SetScreenId(FScreenId);
        FLists.store(lists, std::memory_order_release);
    }
    return *lists;
}

TQVNFields *TQvnFieldsInfo::GetHostFields() { return &RunPendingSteps().Host; }

TQVNFields *TQvnFieldsInfo::GetEditFields() { return &RunPendingSteps().Edit; }

TQVNFields *TQvnFieldsInfo::GetFields() { return &MakeLogicalFields().Fields; }

TQVNFields *TQvnFieldsInfo::GetEFields() { return &MakeLogicalFields().EFields; }

void TQvnFieldsInfo::AddPendingStep(TFieldsStep Step)
{
    std::lock_guard<TFieldListLock> guard(FPendingLock);
    if (FStepCount < int(FFirstSteps.size()))
        FFirstSteps[std::size_t(FStepCount)] = std::move(Step);
    else
        FMoreSteps.push_back(std::move(Step));
    ++FStepCount;
    FPending = true;
}

void TQvnFieldsInfo::DropSteps()
{
    for (int i = 0; i < std::min(FStepCount, int(FFirstSteps.size())); ++i)
        FFirstSteps[std::size_t(i)] = nullptr;
    FMoreSteps.clear();
    FStepCount = 0;
}

TQvnFieldsInfo::Lists &TQvnFieldsInfo::RunPendingSteps()
{
    FAsked = true;
    if (Lists *made = FLists.load(std::memory_order_acquire); made != nullptr && !FPending)
        return *made;
    // The lists are made and filled under one lock.
    std::lock_guard<TFieldListLock> guard(FPendingLock);
    Lists &lists = MakeListsLocked();
    for (int i = 0; i < std::min(FStepCount, int(FFirstSteps.size())); ++i)
        FFirstSteps[std::size_t(i)](&lists.Host, &lists.Edit);
    for (const TFieldsStep &step : FMoreSteps)
        step(&lists.Host, &lists.Edit);
    DropSteps();
    FPending = false;
    return lists;
}

TQvnFieldsInfo::LogicalLists &TQvnFieldsInfo::MakeLogicalFields()
{
    Lists &lists = RunPendingSteps();
    // Published whole (release) and never changed after, so a reader that sees them current
    // reads them without a lock.
    LogicalLists *logical = lists.Logical.load(std::memory_order_acquire);
    if (logical != nullptr && logical->Generation == FLogicalWanted.load(std::memory_order_acquire))
        return *logical;
    std::lock_guard<std::mutex> guard(FLogicalLock);
    const unsigned wanted = FLogicalWanted.load(std::memory_order_acquire);
    logical = lists.Logical.load(std::memory_order_relaxed);
    if (logical != nullptr && logical->Generation == wanted)
        return *logical;
    auto made = std::make_unique<LogicalLists>(lists.Host, wanted);
    // A view holds what its master was told since the view was made: these were told before.
    made->Fields.SetScreenId(lists.Host.GetScreenId());
    made->Fields.SetRows(lists.Host.GetRows());
    made->Fields.SetCols(lists.Host.GetCols());
    made->Fields.SetCursorPos(lists.Host.GetCursorPos());
    if (wanted != 0)
        BuildLogicalFields(&lists.Host, &made->Fields, &made->EFields);
    if (logical != nullptr)
        lists.Replaced.emplace_back(logical);
    lists.Logical.store(made.get(), std::memory_order_release);
    return *made.release();
}

void TQvnFieldsInfo::Clear()
{
    {
        std::lock_guard<TFieldListLock> guard(FPendingLock);
        DropSteps();
        FPending = false;
    }
    Lists &lists = MakeLists();
    // Not while logical lists are made from the host fields.
    std::lock_guard<std::mutex> logicalGuard(FLogicalLock);
    // Every logical list points at the host fields: they are emptied first.
    auto empty = [](LogicalLists *logical) {
        logical->EFields.Clear();
        logical->Fields.FreeFields();
    };
    if (LogicalLists *logical = lists.Logical.load(std::memory_order_acquire))
        empty(logical);
    for (const std::unique_ptr<LogicalLists> &replaced : lists.Replaced)
        empty(replaced.get());
    lists.Edit.Clear();
    lists.Host.FreeFields();
}

// ====================================================================== ScreenHistory

ScreenHistory::ScreenHistory() : FInitial(std::make_shared<TQvnFieldsInfo>()) {}

ScreenHistory::~ScreenHistory() = default;

IQvnFieldsInfoPtr ScreenHistory::ShownLocked() const
{
    if (!FList.isEmpty())
        return FList.at(FIndex >= 0 && FIndex < FList.size() ? FIndex : 0);
    return FInitial;
}

IQvnFieldsInfoPtr ScreenHistory::Shown() const
{
    std::lock_guard<TFieldListLock> guard(FLock);
    return ShownLocked();
}

int ScreenHistory::Count() const
{
    std::lock_guard<TFieldListLock> guard(FLock);
    return int(FList.size());
}

int ScreenHistory::Index() const
{
    std::lock_guard<TFieldListLock> guard(FLock);
    return FIndex;
}

bool ScreenHistory::SetIndex(int i)
{
    std::lock_guard<TFieldListLock> guard(FLock);
    if (i < 0 || i >= FList.size())
        return false;
    FIndex = i;
    return true;
}

TQVNFields *ScreenHistory::HostFields(int Index) const
{
    std::lock_guard<TFieldListLock> guard(FLock);
    if (Index < 0 || Index >= FList.size())
        return nullptr;
    return FList.at(Index)->GetHostFields();
}

IQvnFieldsInfoPtr ScreenHistory::ShowNewest()
{
    std::lock_guard<TFieldListLock> guard(FLock);
    FIndex = 0;
    return ShownLocked();
}

// Entries leave the history under its lock and are freed after it is let go (they are
// declared before the lock): freeing a screen's fields takes a while, and readers of the
// history wait for nothing of it.

void ScreenHistory::NewScreen(bool ReplaceEmpty, int MaxCount)
{
    IQvnFieldsInfoPtr replaced, oldest;
    QList<IQvnFieldsInfoPtr> older; // only when the history was made shorter
    std::lock_guard<TFieldListLock> guard(FLock);
    const int id = ++FScreenId;
    // An empty screen is replaced rather than kept, unless the user typed into it;
    // lists nobody asked for hold no typing, and are not made to find that out.
    if (ReplaceEmpty && !FList.isEmpty() &&
        (FList.first()->ListsPending() || !AnyFieldModified(FList.first()->GetEditFields())))
        replaced = FList.takeFirst();
    FList.prepend(std::make_shared<TQvnFieldsInfo>(id));
    if (FList.size() > MaxCount)
        oldest = FList.takeLast();
    while (FList.size() > MaxCount)
        older.append(FList.takeLast());
    FIndex = 0;
}

void ScreenHistory::Clear()
{
    QList<IQvnFieldsInfoPtr> dropped;
    IQvnFieldsInfoPtr initial;
    std::lock_guard<TFieldListLock> guard(FLock);
    dropped.swap(FList);
    FIndex = 0;
    // A widget or an application may hold the lists shown so far and read them on
    // its own thread: they stay as they were, and the empty screen is a new entry.
    if (FInitial)
        initial = std::exchange(FInitial, std::make_shared<TQvnFieldsInfo>(FScreenId));
}

IQvnFieldsInfoPtr ScreenHistory::EmptyShown()
{
    IQvnFieldsInfoPtr dropped;
    std::lock_guard<TFieldListLock> guard(FLock);
    if (FList.isEmpty()) {
        dropped = std::exchange(FInitial, std::make_shared<TQvnFieldsInfo>(FScreenId));
        return FInitial;
    }
    IQvnFieldsInfoPtr &shown = FList[FIndex >= 0 && FIndex < FList.size() ? FIndex : 0];
    dropped = std::exchange(shown, std::make_shared<TQvnFieldsInfo>(shown->GetHostFields()->GetScreenId()));
    return shown;
}

void ScreenHistory::Release()
{
    QList<IQvnFieldsInfoPtr> dropped;
    IQvnFieldsInfoPtr initial;
    std::lock_guard<TFieldListLock> guard(FLock);
    dropped.swap(FList);
    initial = std::move(FInitial);
}

} // namespace qvn
