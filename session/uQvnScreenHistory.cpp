#include "session/uQvnScreenHistory.h"

#include "session/uQvnFieldViews.h"

namespace qvn {

// ====================================================================== TQvnFieldsInfo

TQvnFieldsInfo::TQvnFieldsInfo(int ScreenId) : FScreenId(ScreenId) {}

TQvnFieldsInfo::~TQvnFieldsInfo()
{
    if (FHostFields == nullptr)
        return;
    Clear();
    // Views before the list they are views of.
    delete FEFields;
    delete FFields;
    delete FEditFields;
    delete FHostFields;
}

void TQvnFieldsInfo::MakeLists()
{
    std::call_once(FListsMade, [this] {
        FHostFields = new TQVNFields(nullptr, nullptr, false);
        FEditFields = new TQVNFields(FHostFields, FHostFields, true);
        FFields = new TQVNFields(FHostFields, nullptr, false);
        FEFields = new TQVNFields(FHostFields, FFields, true);
        if (FScreenId != 0)
            FHostFields->SetScreenId(FScreenId);
    });
}

TQVNFields *TQvnFieldsInfo::GetHostFields()
{
    RunPendingSteps();
    return FHostFields;
}

TQVNFields *TQvnFieldsInfo::GetEditFields()
{
    RunPendingSteps();
    return FEditFields;
}

TQVNFields *TQvnFieldsInfo::GetFields()
{
    MakeLogicalFields();
    return FFields;
}

TQVNFields *TQvnFieldsInfo::GetEFields()
{
    MakeLogicalFields();
    return FEFields;
}

void TQvnFieldsInfo::AddPendingStep(TFieldsStep Step)
{
    std::lock_guard<std::mutex> guard(FPendingLock);
    FSteps.push_back(std::move(Step));
    FPending = true;
}

void TQvnFieldsInfo::RunPendingSteps()
{
    FAsked = true;
    MakeLists();
    if (!FPending)
        return;
    std::lock_guard<std::mutex> guard(FPendingLock);
    for (const TFieldsStep &step : FSteps)
        step(FHostFields, FEditFields);
    FSteps.clear();
    FPending = false;
}

void TQvnFieldsInfo::MakeLogicalFields()
{
    RunPendingSteps();
    if (!FLogicalStale)
        return;
    std::lock_guard<std::mutex> guard(FLogicalLock);
    if (FLogicalStale.exchange(false))
        BuildLogicalFields(FHostFields, FFields, FEFields);
}

void TQvnFieldsInfo::Clear()
{
    {
        std::lock_guard<std::mutex> guard(FPendingLock);
        FSteps.clear();
        FPending = false;
    }
    MakeLists();
    FEFields->Clear();
    FEditFields->Clear();
    // The logical fields only point at their pieces; free them first.
    FFields->FreeFields();
    FHostFields->FreeFields();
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
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return ShownLocked();
}

int ScreenHistory::Count() const
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return int(FList.size());
}

int ScreenHistory::Index() const
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return FIndex;
}

bool ScreenHistory::SetIndex(int i)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (i < 0 || i >= FList.size())
        return false;
    FIndex = i;
    return true;
}

TQVNFields *ScreenHistory::HostFields(int Index) const
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (Index < 0 || Index >= FList.size())
        return nullptr;
    return FList.at(Index)->GetHostFields();
}

IQvnFieldsInfoPtr ScreenHistory::ShowNewest()
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FIndex = 0;
    return ShownLocked();
}

void ScreenHistory::NewScreen(bool ReplaceEmpty, int MaxCount)
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    const int id = ++FScreenId;
    // An empty screen is replaced rather than kept, unless the user typed into it;
    // lists nobody asked for hold no typing, and are not made to find that out.
    if (ReplaceEmpty && !FList.isEmpty() &&
        (FList.first()->ListsPending() || !AnyFieldModified(FList.first()->GetEditFields())))
        FList.removeFirst();
    FList.prepend(std::make_shared<TQvnFieldsInfo>(id));
    while (FList.size() > MaxCount)
        FList.removeLast();
    FIndex = 0;
}

void ScreenHistory::Clear()
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FList.clear();
    FIndex = 0;
    // A widget or an application may hold the lists shown so far and read them on
    // its own thread: they stay as they were, and the empty screen is a new entry.
    if (FInitial)
        FInitial = std::make_shared<TQvnFieldsInfo>(FScreenId);
}

IQvnFieldsInfoPtr ScreenHistory::EmptyShown()
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (FList.isEmpty()) {
        FInitial = std::make_shared<TQvnFieldsInfo>(FScreenId);
        return FInitial;
    }
    IQvnFieldsInfoPtr &shown = FList[FIndex >= 0 && FIndex < FList.size() ? FIndex : 0];
    shown = std::make_shared<TQvnFieldsInfo>(shown->GetHostFields()->GetScreenId());
    return shown;
}

void ScreenHistory::Release()
{
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FList.clear();
    FInitial.reset();
}

} // namespace qvn
