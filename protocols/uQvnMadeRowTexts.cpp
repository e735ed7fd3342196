#include "protocols/uQvnMadeRowTexts_p.h"

#include <algorithm>
#include <cstring>

namespace qvn {

TMadeRowTexts::~TMadeRowTexts()
{
    // Nobody reads any more.
    Reset(0);
    for (QByteArray *text : FRetired)
        delete text;
    for (QByteArray *text : FSpare)
        delete text;
}

void TMadeRowTexts::Reset(int Count)
{
    Table *table = FTable.load(std::memory_order_relaxed);
    if (table != nullptr && table->Count == Count) {
        for (int i = 0; i < Count; ++i)
            Forget(i);
        return;
    }
    Table *old = FTable.exchange(Count > 0 ? new Table(Count) : nullptr, std::memory_order_seq_cst);
    if (old != nullptr) {
        for (int i = 0; i < old->Count; ++i)
            Retire(old->Texts[std::size_t(i)].load(std::memory_order_relaxed));
        FRetiredTables.emplace_back(old);
    }
}

void TMadeRowTexts::Forget(int Index)
{
    Table *table = FTable.load(std::memory_order_relaxed);
    Retire(table->Texts[std::size_t(Index)].exchange(nullptr, std::memory_order_seq_cst));
}

void TMadeRowTexts::ForgetWhereDiffer(const char *A, const char *B, int Cols, int From, int To)
{
    const Table *table = FTable.load(std::memory_order_relaxed);
    if (table == nullptr)
        return;
    From = std::max(From, 0);
    To = std::min(To, table->Count);
    const auto kept = [table](int Row) { return table->Texts[std::size_t(Row)].load(std::memory_order_relaxed) != nullptr; };
    while (From < To && !kept(From))
        ++From;
    while (To > From && !kept(To - 1))
        --To;
    const std::size_t at = std::size_t(From) * std::size_t(Cols), n = std::size_t(To - From) * std::size_t(Cols);
    if (From >= To || std::memcmp(A + at, B + at, n) == 0)
        return;
    if (To - From == 1) {
        Forget(From);
        return;
    }
    const int mid = From + (To - From) / 2;
    ForgetWhereDiffer(A, B, Cols, From, mid);
    ForgetWhereDiffer(A, B, Cols, mid, To);
}

QByteArray TMadeRowTexts::Storage(qsizetype Size)
{
    if (FSpare.empty())
        Reclaim();
    if (!FSpare.empty()) {
        // Keep takes this holder next. A caller that held its text and dropped it on another
        // thread did so before the acquiring load sees it alone.
        QByteArray &old = *FSpare.back();
        const QArrayData *d = old.data_ptr().d_ptr();
        if (old.size() == Size && d != nullptr && d->ref_.loadAcquire() == 1)
            return std::move(old);
    }
    return QByteArray(Size, Qt::Uninitialized);
}

void TMadeRowTexts::Keep(int Index, const QByteArray &Text)
{
    if (FSpare.empty())
        Reclaim();
    QByteArray *holder = nullptr;
    if (FSpare.empty()) {
        holder = new QByteArray(Text);
    } else {
        holder = FSpare.back();
        FSpare.pop_back();
        // Swapped rather than assigned: the old text, which a reader's copy may still share,
        // is let go by the inline destructor, whose ordered decrement ThreadSanitizer sees
        // (Qt's own assignment is compiled without it).
        QByteArray text(Text);
        holder->swap(text);
    }
    Table *table = FTable.load(std::memory_order_relaxed);
    Retire(table->Texts[std::size_t(Index)].exchange(holder, std::memory_order_seq_cst));
}

void TMadeRowTexts::SetChecked(unsigned Published)
{
    FChecked.store(Published, std::memory_order_release);
    Reclaim();
}

void TMadeRowTexts::Retire(QByteArray *Text)
{
    if (Text != nullptr)
        FRetired.push_back(Text);
}

void TMadeRowTexts::Reclaim()
{
    // Ordered after the stores that unlinked what was retired: a read that counts itself in
    // later finds them unlinked.
    if ((FRetired.empty() && FRetiredTables.empty()) || FReads.load(std::memory_order_seq_cst) != 0)
        return;
    FSpare.insert(FSpare.end(), FRetired.begin(), FRetired.end());
    FRetired.clear();
    FRetiredTables.clear();
}

} // namespace qvn
