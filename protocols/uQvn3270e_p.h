#pragma once

// The lock-free cache of a 3270 session's row texts: not installed, only the
// session's own unit and its tests include it.

#include "protocols/uQvn3270e.h"

#include <QByteArray>

#include <atomic>
#include <memory>
#include <vector>

namespace qvn {

// The plain texts of a screen's rows as made, which any thread reads without a lock: each
// text sits behind an atomic pointer and never changes while it is there. Only the thread
// that holds the session's screen lock makes, forgets and replaces texts; every read counts
// itself in and out, and a forgotten text's holder is reused only once no read is under way.
// Why a read never sees a freed or half-made text:
//  - A holder is filled before its pointer is stored in the table, and the table before it is
//    stored in FTable (both exchanges sequentially consistent, so releases); Read loads them
//    (sequentially consistent, so acquires) and sees the text whole.
//  - A holder or table unlinked goes to FRetired(Tables), not away. Reclaim makes them spare
//    only when it loads FReads as 0 after the exchanges that unlinked them; as FReads' increment,
//    the unlinking exchanges, FReads' load and Read's loads are all sequentially consistent, a
//    read that was not counted at that load counts itself in after it, and then loads the
//    pointers stored since, never the unlinked ones. Tables retired are freed at that point.
//  - A read decrements FReads (release) only after it copied the text, so its copy holds a
//    reference of its own; Storage reuses a spare holder's bytes only when nobody else holds a
//    reference (acquire load of the count, after the other holders' release of theirs).
//  - FChecked is stored (release) after the rows that differ from screen Published were
//    forgotten; a read that loads it (acquire) equal to the number it was given finds only rows
//    made for that screen or later.
class TMadeRowTexts {
public:
    TMadeRowTexts() = default;
    ~TMadeRowTexts();
    TMadeRowTexts(const TMadeRowTexts &) = delete;
    TMadeRowTexts &operator=(const TMadeRowTexts &) = delete;

    // Row's (1-based) text if it was made since the rows were checked against screen
    // Published, a null array otherwise. Inline: a reader asks for every row after every screen.
    QByteArray Read(int Row, unsigned Published) const
    {
        FReads.fetch_add(1, std::memory_order_seq_cst);
        const Table *table = FTable.load(std::memory_order_seq_cst);
        const QByteArray *text = nullptr;
        if (FChecked.load(std::memory_order_acquire) == Published && table != nullptr &&
            unsigned(Row - 1) < unsigned(table->Count))
            text = table->Texts[std::size_t(Row - 1)].load(std::memory_order_seq_cst);
        QByteArray out(text != nullptr ? *text : QByteArray());
        FReads.fetch_sub(1, std::memory_order_release);
        return out;
    }

    // The rest only under the screen lock.
    // The screen the texts were last checked against.
    unsigned Checked() const { return FChecked.load(std::memory_order_relaxed); }
    // After the rows that differ from screen Published were forgotten.
    void SetChecked(unsigned Published);
    int Count() const
    {
        const Table *table = FTable.load(std::memory_order_relaxed);
        return table != nullptr ? table->Count : 0;
    }
    // Count rows, none of them made.
    void Reset(int Count);
    void Forget(int Index);
    // Size bytes to write a row into before Keep: those of a forgotten text that nobody
    // holds any more when there is one, new ones otherwise.
    QByteArray Storage(qsizetype Size);
    // Keeps Text as row Index's (0-based, below Count()).
    void Keep(int Index, const QByteArray &Text);

private:
    struct Table {
        explicit Table(int Count) : Count(Count), Texts(new std::atomic<QByteArray *>[std::size_t(Count)]{}) {}
        const int Count;
        std::unique_ptr<std::atomic<QByteArray *>[]> Texts;
    };
    void Retire(QByteArray *Text);
    // Makes what was retired spare once no read is under way.
    void Reclaim();

    mutable std::atomic<int> FReads{0};
    std::atomic<Table *> FTable{nullptr};
    std::atomic<unsigned> FChecked{0};
    std::vector<QByteArray *> FSpare;   // holders no read can reach, with the texts they held
    std::vector<QByteArray *> FRetired; // holders a read under way may still reach
    std::vector<std::unique_ptr<Table>> FRetiredTables;
};

} // namespace qvn
