#pragma once
// The field lists' inner parts, for the library's own sources (not installed): fields made by
// the block and kept blocks renewed, the list lock, and the writers' side of a list whose entries
// readers read without that lock. Each shared piece says who writes it, who reads it and how the
// two are ordered.
//
// Entries read without the list lock (THostFields::GetCount, GetItems on any thread):
//  - Writers hold the list lock. A new field is constructed before Put stores its pointer in a
//    slot (a release store); the count is stored after the slots it covers (ListChanged, a
//    release store), and storage that more entries outgrow is published (FShared, a release
//    store) before the count that needs it.
//  - A reader loads the count (acquire), then the storage (acquire), then the slot (acquire):
//    a slot below the count it saw lies in storage at least that large, and the field behind
//    the slot was made before its pointer was stored there, so it is never seen half made.
//  - Storage is never freed while the list lives: what more entries outgrew goes to FOlder,
//    so a reader holding an older storage pointer still reads memory of the list's. A slot it
//    reads may have changed since the count was loaded; it then holds a field the list held.
//  - Fields are not freed by taking them out of a list (Delete, SetItems, Clear): an owner frees
//    them only with all of its fields (FreeFields, its destructor), and Retire keeps what it
//    took out until then. A reader holding the screen's lists (FieldsInfo() held) thus never
//    reads a freed field; nothing frees them under the holder.
//
// Kept field blocks (TQvnFieldBlock::Take, Release, Free):
//  - A block belongs to the thread that took it until its fields are handed to a list; then each
//    freeing of fields counts down Live (acquire-release), so the thread that frees the last one
//    sees every destructor that ran before and alone decides what becomes of the block.
//  - That thread puts it in a spare slot with a release compare-exchange; a builder takes it with
//    an acquire exchange, so at most one thread holds a kept block, and the builder sees the
//    fields left constructed (Kept) as the freeing thread left them, and renews them.
//  - While it waits in a slot, the block's fields are poisoned for AddressSanitizer: a field
//    pointer kept past FreeFields is reported at its first use, as with a freed field.
//
// The list lock (TFieldListLock): the holder's id in FOwner, taken with an acquire
// compare-exchange and given back with a store after the holder's writes. A waiter counts itself
// in FWaiters before it tries again, and the unlocker loads FWaiters after its store (both
// sequentially consistent): either the unlocker sees the waiter and wakes it, or the waiter's
// next try sees the lock free; the wait itself only sleeps while FOwner still holds the holder
// seen. Only the holder can see its own id in FOwner, so the re-entry test needs no ordering.

#include "session/uQvnBasFld.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace qvn {

// The shared part of fields made together by MakeFieldBlock.
struct TQvnFieldBlock {
    std::atomic<std::size_t> Live;
    std::size_t Bytes; // of the whole allocation
    std::size_t Count; // fields made in it
    // While the block is kept for the next build: how many of its first fields are still
    // constructed (an owner freed them all together), for that build to renew them.
    std::size_t Kept;
    // Its maker renews kept fields: an owner freeing every field of the block, in the
    // block's order, leaves them constructed (their texts are most often the next build's).
    bool KeepsFields;
    // Runs the destructors of its fields from the first of Fields on, as long as they are its
    // own (at most Count), and returns how many: each is called directly, since they are all of
    // the class the block was made for, so an owner freeing them needs no virtual call per field.
    // When they are all of the block's fields in its order and it keeps fields, they are left
    // constructed (Kept) instead.
    std::size_t (*Destroy)(TQvnField *const *Fields, std::size_t Count);
    // Runs the destructors of the kept fields from the From-th on; Kept becomes From.
    void (*DestroyKept)(TQvnFieldBlock *Block, std::size_t From);
    // A block of Bytes or more for Count fields: a kept one when there is one large enough
    // (a few blocks freed are kept for the next builds, since a large one handed back to the
    // system is faulted in again, and a screen's costs the allocator more than taking a kept
    // one), or a new one. Kept fields are left to a maker that renews them (Renewing) and made
    // with the same Destroy; otherwise they are destroyed.
    static TQvnFieldBlock *Take(std::size_t Bytes, std::size_t Count, bool Renewing,
                                std::size_t (*Destroy)(TQvnField *const *, std::size_t),
                                void (*DestroyKept)(TQvnFieldBlock *, std::size_t));
    // Count of its fields are gone (their destructors have run, or they are kept); the block goes
    // with its last.
    static void Release(TQvnFieldBlock *Block, std::size_t Count);

private:
    static void Free(TQvnFieldBlock *Block);
};

// What a field-list build gives each field it makes; the texts are shared.
struct TFieldLayout {
    std::int16_t Row, Col, Len;
    TQVNFieldAttribute Attr;
    std::uint8_t Eab;
    int Cols, Rows;
    const QByteArray &Text, &Eabs, &Graphic;
};

// A new field laid out by a build (the layout change is not counted: no list holds it yet).
inline TQvnField::TQvnField(const TFieldLayout &L) noexcept
    : FRow(L.Row), FCol(L.Col), FLen(L.Len), FData(L.Text), FEabs(L.Eabs), FGraphicCodes(L.Graphic), FEab(L.Eab),
      FAttr(L.Attr), FCols(static_cast<std::uint8_t>(L.Cols)), FRows(static_cast<std::uint8_t>(L.Rows))
{
}
// Makes a field of a kept block what TQvnField(L) makes: every member is set again, and a
// text it still shares with L is left alone.
inline void TQvnField::Renew(const TFieldLayout &L) noexcept
{
    FRow = L.Row;
    FCol = L.Col;
    FLen = L.Len;
    ShareText(FData, L.Text);
    ShareText(FEabs, L.Eabs);
    ShareText(FGraphicCodes, L.Graphic);
    FEab = L.Eab;
    FAttr = L.Attr;
    if (!FName.isNull())
        FName = QByteArray();
    FTemplate = 0;
    FVersion = 3;
    FCols = static_cast<std::uint8_t>(L.Cols);
    FRows = static_cast<std::uint8_t>(L.Rows);
    FTabOrder = 0;
    FSameFieldPrior = FSameFieldNext = FSameFieldGroup = -1;
    if (FChildren.capacity() != 0)
        std::vector<TQvnField *>().swap(FChildren);
}

// To holds From's own bytes afterwards; when it does already, no reference is counted. Two
// texts sharing a block are alike (a shared block is copied before either changes); texts
// without one (null, or raw data) are alike when they point at the same bytes.
inline void TQvnField::ShareText(QByteArray &To, const QByteArray &From) noexcept
{
    const QByteArray::DataPointer &to = To.data_ptr(), &from = const_cast<QByteArray &>(From).data_ptr();
    if (to.d != from.d || (to.d == nullptr && (to.ptr != from.ptr || to.size != from.size)))
        To = QByteArray(From);
}

// Where a block's first field of class T lies.
template <class T>
constexpr std::size_t FieldBlockOffset = (sizeof(TQvnFieldBlock) + alignof(T) - 1) / alignof(T) * alignof(T);

template <class T>
T *FieldsOfBlock(TQvnFieldBlock *Block)
{
    return reinterpret_cast<T *>(reinterpret_cast<char *>(Block) + FieldBlockOffset<T>);
}

// TQvnFieldBlock::Destroy for a block of fields made as T (by MakeFieldBlock<T>).
template <class T>
std::size_t DestroyFieldsOf(TQvnField *const *Fields, std::size_t Count)
{
    TQvnFieldBlock *const block = Fields[0]->FBlock;
    if (const std::size_t all = block->Count; block->KeepsFields && Count >= all) {
        const T *field = FieldsOfBlock<T>(block);
        std::size_t k = 0;
        while (k < all && Fields[k] == field)
            ++k, ++field;
        if (k == all) {
            block->Kept = all;
            return all;
        }
    }
    std::size_t i = 0;
    do
        static_cast<T *>(Fields[i])->T::~T();
    while (++i < Count && Fields[i] != nullptr && Fields[i]->FBlock == block);
    return i;
}

// TQvnFieldBlock::DestroyKept for a block of fields made as T.
template <class T>
void DestroyKeptOf(TQvnFieldBlock *Block, std::size_t From)
{
    T *first = FieldsOfBlock<T>(Block);
    for (std::size_t k = From; k < Block->Kept; ++k)
        first[k].T::~T();
    Block->Kept = std::min(Block->Kept, From);
}

// Count fields of class T in one allocation rather than one each (a screen's field list is
// made after every screen a reader reads); nullptr for none. Each may be freed with delete like
// any other field. Make(Place, i) constructs the i-th in Place and returns it. Unless Renew is
// nullptr, the block keeps its fields when an owner frees them all together, and the fields a
// kept block of class T still holds are handed to Renew(Field, i) instead, which must leave
// each as Make would have made it.
template <class T, class MakeFn, class RenewFn>
T *MakeFieldBlockWith(std::size_t Count, MakeFn &&Make, RenewFn &&Renew)
{
    static_assert(std::is_base_of_v<TQvnField, T> && noexcept(Make(static_cast<void *>(nullptr), std::size_t(0))));
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    constexpr bool Renewing = !std::is_null_pointer_v<std::decay_t<RenewFn>>;
    if (Count == 0)
        return nullptr;
    TQvnFieldBlock *block = TQvnFieldBlock::Take(FieldBlockOffset<T> + Count * sizeof(T), Count, Renewing,
                                                 &DestroyFieldsOf<T>, &DestroyKeptOf<T>);
    T *first = FieldsOfBlock<T>(block);
    std::size_t i = 0;
    if constexpr (Renewing) {
        static_assert(noexcept(Renew(*first, std::size_t(0))));
        if (block->Kept > Count)
            DestroyKeptOf<T>(block, Count);
        const std::size_t kept = block->Kept;
        block->Kept = 0;
        for (; i < kept; ++i)
            Renew(first[i], i);
    }
    for (; i < Count; ++i)
        Make(static_cast<void *>(first + i), i)->FBlock = block;
    return first;
}

// Count new fields of class T for a Cols x Rows screen, made in one block.
template <class T>
T *MakeFieldBlock(std::size_t Count, int Cols, int Rows)
{
    static_assert(std::is_nothrow_constructible_v<T, int, int>);
    return MakeFieldBlockWith<T>(Count, [Cols, Rows](void *Place, std::size_t) noexcept {
        return new (Place) T(Cols, Rows);
    }, nullptr);
}

// Count fields of class T made in one block (a kept block's renewed), field i from
// LayoutOf(i), which T's constructor and its Renew take; appended to List in order.
template <class T, class LayoutFn>
void AddFieldBlock(THostFields &List, std::size_t Count, const LayoutFn &LayoutOf)
{
    std::vector<TQvnField *> fields(Count);
    // Through a plain pointer: stores into the fields would otherwise make the vector be read again.
    TQvnField **out = fields.data();
    MakeFieldBlockWith<T>(
        Count,
        [&LayoutOf, out](void *Place, std::size_t i) noexcept {
            T *f = new (Place) T(LayoutOf(i));
            out[i] = f;
            return f;
        },
        [&LayoutOf, out](T &Field, std::size_t i) noexcept {
            Field.Renew(LayoutOf(i));
            out[i] = &Field;
        });
    if (List.GetCount() == 0) {
        List.SetList(std::move(fields));
    } else {
        for (TQvnField *f : fields)
            List.Add(f);
    }
}

// A re-entrant lock whose lock and unlock cost one atomic operation each when no
// other thread holds it: a field list's lock is taken for every field a reader
// reads, and readers read the lists after every screen.
class TFieldListLock {
public:
    void lock()
    {
        const std::uintptr_t self = Self();
        if (FOwner.load(std::memory_order_relaxed) == self) {
            ++FDepth;
            return;
        }
        std::uintptr_t expected = 0;
        if (!FOwner.compare_exchange_strong(expected, self, std::memory_order_acquire, std::memory_order_relaxed))
            Wait(self);
        FDepth = 1;
    }
    bool try_lock()
    {
        const std::uintptr_t self = Self();
        if (FOwner.load(std::memory_order_relaxed) == self) {
            ++FDepth;
            return true;
        }
        std::uintptr_t expected = 0;
        if (!FOwner.compare_exchange_strong(expected, self, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        FDepth = 1;
        return true;
    }
    void unlock()
    {
        if (--FDepth != 0)
            return;
        FOwner.store(0, std::memory_order_seq_cst);
        // Ordered after the store: a thread that counted itself in before it sees the lock free.
        if (FWaiters.load(std::memory_order_seq_cst) != 0)
            FOwner.notify_all();
    }

private:
    // Any address unique to the calling thread.
    static std::uintptr_t Self()
    {
        static thread_local char id;
        return reinterpret_cast<std::uintptr_t>(&id);
    }
    void Wait(std::uintptr_t self);

    std::atomic<std::uintptr_t> FOwner{0}; // the holding thread, 0 when free
    std::atomic<int> FWaiters{0};
    unsigned FDepth = 0; // only the holder touches it
};

// The writers' side of a THostFields, made in place in its FPrivate.
class THostFieldsPrivate {
public:
    mutable TFieldListLock FListLock;
    // The entries are FSlots' first FCount slots; FShared points at FSlots' data.
    std::vector<TQvnField *> FSlots;
    // Storage more entries outgrew, kept until the list goes (growth doubles, so that costs
    // at most as much again).
    std::vector<std::vector<TQvnField *>> FOlder;
    // Fields Retire took out, freed with the entries (made when first needed: few lists have any).
    std::unique_ptr<std::vector<TQvnField *>> FRetired;
};
inline THostFieldsPrivate &THostFields::P() const
{
    static_assert(sizeof(THostFieldsPrivate) <= PrivateBytes && alignof(THostFieldsPrivate) <= alignof(void *));
    return *std::launder(reinterpret_cast<THostFieldsPrivate *>(const_cast<unsigned char *>(FPrivate)));
}

inline void THostFields::Put(int Index, TQvnField *Item)
{
    std::atomic_ref<TQvnField *>(P().FSlots[std::size_t(Index)]).store(Item, std::memory_order_release);
}

inline void THostFields::ListChanged(int Count)
{
    FCount.store(Count, std::memory_order_release);
    FXYIndexValid = false;
}

} // namespace qvn
