#pragma once
// A screen's entry of field lists (TQvnFieldsInfo) and ScreenHistory, the entries of the
// screens a session received, newest first, with the one shown.
//
// Threads: every read and change of the history takes its lock (re-entrant). An entry's lists
// are read without a lock once made and filled:
//  - FLists: stored once (release) by the thread that makes the lists, under FPendingLock;
//    loaded (acquire) by every read, so a reader that finds it sees the lists whole. It never
//    changes after, and the lists go with the entry.
//  - FPending: set under FPendingLock with each step added, cleared under it after the steps ran
//    (sequentially consistent, so a release and an acquire): a reader that finds the lists made
//    and no step pending reads them without the lock, after every write of the steps that ran.
//    One that finds a step pending takes the lock and runs it.
//  - Lists::Logical: logical lists are made whole under FLogicalLock, then published (release)
//    and never changed after; a reader loads them (acquire) and takes them when their generation
//    is the one wanted. Those they replace stay in Replaced until the entry goes, as a holder of
//    the entry may still read them.
//  - FLogicalWanted: counts RebuildLogicalFields calls (acquire-release); an older generation
//    is made anew when next asked for.
//  - FAsked: only ever set to true; read by ListsPending.
// The lists themselves have their own locks (uQvnBasFld_p.h).

#include "session/uQvnBasFld_p.h"
#include "session/uQvnScreenHistory.h"

#include <QList>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qvn {

class TQvnFieldsInfo : public IQvnFieldsInfo {
public:
    // The lists are made when first asked for, their host list numbered ScreenId.
    explicit TQvnFieldsInfo(int ScreenId = 0);
    ~TQvnFieldsInfo() override;
    TQvnFieldsInfo(const TQvnFieldsInfo &) = delete;
    TQvnFieldsInfo &operator=(const TQvnFieldsInfo &) = delete;

    TQVNFields *GetHostFields() override;
    TQVNFields *GetEditFields() override;
    TQVNFields *GetFields() override;
    TQVNFields *GetEFields() override;
    // Drops the pending steps too.
    void Clear() override;
    // Only screens that somebody reads by logical fields pay for a second object per field.
    void RebuildLogicalFields() override { FLogicalWanted.fetch_add(1, std::memory_order_acq_rel); }
    void AddPendingStep(TFieldsStep Step) override;
    bool ListsPending() const override { return !FAsked; }

private:
    // The logical fields and their input fields: views of the host fields, made when first
    // asked for, as most readers read the host and input fields only. They are handed out
    // only once whole and never changed after: host fields that change get new ones.
    struct LogicalLists {
        LogicalLists(TQVNFields &Host, unsigned Generation);
        // The logical fields only point at their pieces: they are this object's to free.
        ~LogicalLists() { Fields.FreeFields(); }
        LogicalLists(const LogicalLists &) = delete;
        LogicalLists &operator=(const LogicalLists &) = delete;
        TQVNFields Fields;
        TQVNFields EFields;
        // The count of RebuildLogicalFields calls they were made after.
        const unsigned Generation;
    };
    // The host and input fields, made together in one allocation; the views after the list
    // they are views of, so they go first, and the logical fields before them all.
    struct Lists {
        Lists() = default;
        Lists(const Lists &) = delete;
        Lists &operator=(const Lists &) = delete;
        ~Lists() { delete Logical.load(std::memory_order_acquire); }
        TQVNFields Host{nullptr, nullptr, false};
        TQVNFields Edit{&Host, &Host, true};
        std::atomic<LogicalLists *> Logical{nullptr};
        // Logical lists made before the current ones: whoever holds the entry may still read
        // them, so they go with it (FLogicalLock held). Only a change of the host fields after
        // a read adds one, which few screens see.
        std::vector<std::unique_ptr<LogicalLists>> Replaced;
    };
    // Makes the lists once: a screen nobody reads costs no list objects.
    Lists &MakeLists();
    // The same with FPendingLock held.
    Lists &MakeListsLocked();
    Lists &RunPendingSteps();
    LogicalLists &MakeLogicalFields();

    const int FScreenId;

    // Steps run under it, touching the lists only: a step never asks this object for a list.
    // The lists are made under it too. Taken by a read of a screen whose lists are not made
    // and filled yet (one atomic operation when uncontended).
    TFieldListLock FPendingLock;
    // The steps not run yet, the first two (a shown screen gets its build and its views)
    // held without an allocation.
    std::array<TFieldsStep, 2> FFirstSteps;
    std::vector<TFieldsStep> FMoreSteps;
    int FStepCount = 0;
    // Drops the steps (FPendingLock held).
    void DropSteps();
    std::atomic<bool> FPending{false};
    // Somebody asked for a list (steps added later do not make the lists unread).
    std::atomic<bool> FAsked{false};
    // Makes the logical lists, one thread at a time.
    std::mutex FLogicalLock;
    // RebuildLogicalFields calls so far: logical lists of an older generation are made anew
    // when next asked for. Before the first call they are empty.
    std::atomic<unsigned> FLogicalWanted{0};
    std::atomic<Lists *> FLists{nullptr};
};

class ScreenHistory {
public:
    ScreenHistory();
    ~ScreenHistory();
    ScreenHistory(const ScreenHistory &) = delete;
    ScreenHistory &operator=(const ScreenHistory &) = delete;

    // The entry shown, or the initial lists while the history is empty.
    IQvnFieldsInfoPtr Shown() const;
    int Count() const;
    int Index() const;
    // Shows entry i; false (nothing changes) outside the history.
    bool SetIndex(int i);
    // Host fields of entry Index; nullptr outside the history.
    TQVNFields *HostFields(int Index) const;
    // Shows the newest entry again and returns what is shown.
    IQvnFieldsInfoPtr ShowNewest();
    // Screens are numbered from 1 on; 0 before the first.
    int ScreenId() const { return FScreenId; }
    // The next number without a new entry.
    void NextScreenId() { ++FScreenId; }
    // A new screen: the next number and a new entry in front, whose host fields
    // get that number; the new entry is shown (an older one chosen before would
    // otherwise receive the new screen's fields). With ReplaceEmpty the newest
    // entry goes first unless an input field of it was modified. Beyond MaxCount
    // entries the oldest go.
    void NewScreen(bool ReplaceEmpty, int MaxCount);
    // Empties the history and shows new, empty lists numbered with the current
    // screen id; lists taken before are left as they were.
    void Clear();
    // Shows new, empty lists in place of the shown entry, with its screen number,
    // and returns them; lists taken before are left as they were.
    IQvnFieldsInfoPtr EmptyShown();
    // Drops everything, the initial lists too (the owner goes).
    void Release();

private:
    IQvnFieldsInfoPtr ShownLocked() const;

    // Taken for every screen and every read of the shown entry (one atomic operation when uncontended).
    mutable TFieldListLock FLock;
    QList<IQvnFieldsInfoPtr> FList; // newest first
    int FIndex = 0;
    IQvnFieldsInfoPtr FInitial;
    std::atomic<int> FScreenId{0};
};

} // namespace qvn
