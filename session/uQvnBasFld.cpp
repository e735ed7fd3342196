/*
 * Holds the fields of a terminal screen, the lists that gather them, and their binary image. A
 * list either owns its fields or is a view linked to a master; size, cursor and screen id set on
 * one list are stored across that family under the master's lock. Lookups walk a list in order
 * under its own lock, or use a row and column index that is rebuilt when it is out of date. Fields
 * may live in blocks that count their live fields, and a few large blocks are kept for reuse.
 * Images are sequences of values without names, so the writing and loading methods must change
 * together.
 */
#include "session/uQvnBasFld_p.h"

#include "foundation/uQvnStrConsts.h"
#include "foundation/uQvnTables.h"
#include "runtime/Exception.h"
#include "runtime/Rtl.h"
#include "runtime/Stream.h"
#include "runtime/ValueStream.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdlib>

namespace qvn {

std::int16_t gCx = 0;

namespace {

// Names, labels and the older template record use Latin-1, which keeps every byte value.
QString Widen(const QByteArray &s) { return QString::fromLatin1(s); }
QByteArray Narrow(const QString &s) { return s.toLatin1(); }

QByteArray RowColName(int row, int col) { return QByteArray("R") + QByteArray::number(row) + 'C' + QByteArray::number(col); }

QString RowColLenName(int row, int col, int len)
{
    return QStringLiteral("R%1C%2L%3").arg(row).arg(col).arg(len);
}

bool IsLabelChar(char c)
{
    // '@' directly precedes 'A' in ASCII, so one range takes it along with the capitals. Blanks,
    // dots and colons drop out: "User . . . :" is matched as "User".
    return c == '$' || (c >= '0' && c <= '9') || (c >= '@' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Text of a field reduced to the characters a label is matched on.
QByteArray LabelText(TQvnField *f)
{
    QByteArray out;
    for (char c : Trim(f->GetData()))
        if (IsLabelChar(c))
            out += c;
    return out;
}

// Label name: the label text, or "R<row>C<col>" when nothing is left.
QString LabelName(TQvnField *f)
{
    QByteArray t = LabelText(f);
    if (t.isEmpty())
        t = RowColName(f->GetRow(), f->GetCol());
    return Widen(t);
}

bool BothSameProtection(const TQvnField *a, const TQvnField *b)
{
    // Two fields that hold neither attribute do not count as having the same protection.
    return (a->GetAttr().Has(attProtected) && b->GetAttr().Has(attProtected)) ||
           (a->GetAttr().Has(attUnProtected) && b->GetAttr().Has(attUnProtected));
}

// A two-member group of SetAttr: the first member V holds and A does not wins;
// V holding neither switches to the member A does not hold now.
void SettleToggleGroup(TQVNFieldAttribute A, TQVNFieldAttribute V, TQVNFieldAttribute &R, TQVNAttrTypes m1,
                       TQVNAttrTypes m2)
{
    auto pick = [&](TQVNAttrTypes win, TQVNAttrTypes lose) {
        R.Include(win);
        R.Exclude(lose);
    };
    // When V holds both members, the one A lacks is taken: if A has only m1, the first test fails
    // and the second picks m2. When V merely repeats what A holds, no branch runs and R keeps A's
    // state.
    if (V.Has(m1) && !A.Has(m1))
        pick(m1, m2);
    else if (V.Has(m2) && !A.Has(m2))
        pick(m2, m1);
    else if (!V.Has(m1) && !V.Has(m2)) {
        if (A.Has(m1))
            pick(m2, m1);
        else
            pick(m1, m2);
    }
}

// An unknown width counts as 80 columns, which also keeps SetPos from dividing by zero.
int EffectiveCols(int cols) { return cols > 0 ? cols : 80; }

} // namespace

// The stored form of an attribute set is its raw bits, so the bit each attribute occupies is part
// of the image format. Int2Attr is the way back.
std::int32_t Attr2Int(TQVNFieldAttribute attr) { return static_cast<std::int32_t>(attr.Bits()); }
TQVNFieldAttribute Int2Attr(std::int32_t value) { return TQVNFieldAttribute::FromBits(static_cast<std::uint32_t>(value)); }
THostTestFlags Int2TestFlags(std::int32_t value) { return THostTestFlags::FromBits(static_cast<std::uint32_t>(value)); }
std::int32_t TestFlags2Int(THostTestFlags flags) { return flags.Bits(); }

// ---------------------------------------------------------------- TQvnField

void TQvnField::operator delete(TQvnField *Field, std::destroying_delete_t)
{
    // A destroying operator delete is entered before the destructor has run, so FBlock can still
    // be read, and it must be read now because the field is gone after the next statement. A field
    // in a block frees no memory itself; it gives back its one count of the block's live fields.
    TQvnFieldBlock *block = Field->FBlock;
    Field->~TQvnField();
    if (block == nullptr)
        ::operator delete(Field);
    else
        TQvnFieldBlock::Release(block, 1);
}

namespace {
// Smaller blocks come back quickly from the allocator's per-thread caches; a screen's block
// (a few kilobytes) costs the allocator more than taking a kept one.
constexpr std::size_t SpareBlockMinBytes = 1024;
// As many as a session's history holds, and the one being made.
std::array<std::atomic<TQvnFieldBlock *>, 4> gSpareFieldBlocks{};
std::atomic<bool> gSparesClosed{false};

// The blocks kept when the process ends go with the fields they keep, and blocks freed after that
// are not kept. Registered when the first block is kept, not as a static object: the leak checker
// ends the process with a handler of its own, registered before that, and must find these freed
// (it does not look into poisoned memory for the texts the kept fields hold). Handlers run in the
// reverse order of their registration.
void FreeSpareBlocksAtExit()
{
    // The flag goes up before the slots are emptied. The other way round, a block freed in between
    // could be put into a slot the loop has already passed.
    gSparesClosed.store(true);
    for (std::atomic<TQvnFieldBlock *> &slot : gSpareFieldBlocks)
        if (TQvnFieldBlock *block = slot.exchange(nullptr, std::memory_order_acquire)) {
            // Free poisoned the part of the block that DestroyKept is about to touch, so the
            // poison is lifted first. The exchange has already made this function the block's sole
            // holder.
            ASAN_UNPOISON_MEMORY_REGION(block, block->Bytes);
            block->DestroyKept(block, 0);
            ::operator delete(block);
        }
}
} // namespace

// Hands out a block of at least Bytes with Count fields counted as live, from a spare slot if one
// is large enough and otherwise from the allocator. Fields kept in a spare block stay as they are
// only when Renewing is set and the block was made with the same Destroy function; otherwise
// DestroyKept runs first.
TQvnFieldBlock *TQvnFieldBlock::Take(std::size_t Bytes, std::size_t Count, bool Renewing,
                                     std::size_t (*Destroy)(TQvnField *const *, std::size_t),
                                     void (*DestroyKept)(TQvnFieldBlock *, std::size_t))
{
    TQvnFieldBlock *block = nullptr;
    for (std::atomic<TQvnFieldBlock *> &slot : gSpareFieldBlocks) {
        if (Bytes < SpareBlockMinBytes)
            break;
        // A plain read first: the exchange, which writes to shared memory, is tried only where a
        // block seems to be waiting. Another thread may take that block in between, hence the
        // second null test.
        if (slot.load(std::memory_order_relaxed) == nullptr)
            continue;
        TQvnFieldBlock *spare = slot.exchange(nullptr, std::memory_order_acquire);
        if (spare == nullptr)
            continue;
        ASAN_UNPOISON_MEMORY_REGION(spare, spare->Bytes);
        // A spare that is too small is freed and not put back. With spares of 4096 and 8192 bytes
        // and a request for 6000, the first is freed, which leaves its slot open, and the second
        // is taken.
        if (spare->Bytes >= Bytes) {
            block = spare;
            break;
        }
        spare->DestroyKept(spare, 0);
        ::operator delete(spare);
    }
    if (block == nullptr) {
        block = new (::operator new(Bytes)) TQvnFieldBlock{};
        block->Bytes = Bytes;
    } else if (!Renewing || block->Destroy != Destroy) {
        block->DestroyKept(block, 0);
    }
    // Relaxed order is enough, since no other thread knows this block until it is handed out.
    block->Live.store(Count, std::memory_order_relaxed);
    block->Count = Count;
    // Judged by the size of the block, which can exceed the request when it is reused. Smaller
    // blocks do not keep their fields, because Free does not put them into a slot.
    block->KeepsFields = Renewing && block->Bytes >= SpareBlockMinBytes;
    block->Destroy = Destroy;
    block->DestroyKept = DestroyKept;
    return block;
}

void TQvnFieldBlock::Release(TQvnFieldBlock *Block, std::size_t Count)
{
    // fetch_sub returns the count before the subtraction: with 5 live fields, releasing 2 returns
    // 5 and nothing happens, while releasing 5 returns 5 and frees the block. Each field must be
    // given back exactly once, or the equality is missed or met too early. The acquire-release
    // order lets the last releaser see what other threads did to the fields.
    if (Block != nullptr && Count != 0 && Block->Live.fetch_sub(Count, std::memory_order_acq_rel) == Count)
        Free(Block);
}

void TQvnFieldBlock::Free(TQvnFieldBlock *Block)
{
    if (Block->Bytes >= SpareBlockMinBytes && !gSparesClosed.load(std::memory_order_relaxed)) {
        // A kept block's fields are gone to their users: a use of one still counts as a use
        // after free, fields kept for renewal included. Poisoned before another thread can take
        // it; the blocks kept at exit are unpoisoned and freed before the leak checker looks.
        [[maybe_unused]] static const bool freedAtExit = std::atexit(FreeSpareBlocksAtExit) == 0;
        // The header stays readable: Take reads Bytes from a spare block in order to know how much
        // to unpoison.
        char *const fields = reinterpret_cast<char *>(Block) + sizeof(TQvnFieldBlock);
        const std::size_t poisoned = Block->Bytes - sizeof(TQvnFieldBlock);
        ASAN_POISON_MEMORY_REGION(fields, poisoned);
        for (std::atomic<TQvnFieldBlock *> &slot : gSpareFieldBlocks) {
            // A failed exchange overwrites this with the block found in the slot, so it is made
            // null again for each slot. Success publishes the block with release order, matched by
            // the acquire in Take.
            TQvnFieldBlock *empty = nullptr;
            if (slot.compare_exchange_strong(empty, Block, std::memory_order_release, std::memory_order_relaxed))
                return;
        }
        // Every slot is taken, so the block goes back to the allocator. DestroyKept touches the
        // fields, so the poison has to go first.
        ASAN_UNPOISON_MEMORY_REGION(fields, poisoned);
    }
    Block->DestroyKept(Block, 0);
    ::operator delete(Block);
}

void TQvnField::Assign(TQvnField *dsf)
{
    if (!dsf || dsf == this)
        return;
    // Without an explicit name both derive the same one from their position, when asked.
    FName = dsf->FName;
    FRow = dsf->FRow;
    FCol = dsf->FCol;
    FLen = dsf->FLen;
    // Row, column and length have just been written directly. The lists use their row and column
    // index only while the layout epoch stands still, so such writes need this call.
    LayoutChanged();
    // Copied as it is. SetAttr would weigh the source's set against this field's own and could end
    // with a different one.
    FAttr = dsf->FAttr;
    FEab = dsf->FEab;
    FEabs = dsf->FEabs;
    FGraphicCodes = dsf->FGraphicCodes;
    // Comes after FLen, because SetRawData cuts the text to the length the field has at that
    // moment.
    SetData(dsf->FData);
    FTemplate = dsf->FTemplate;
    FSameFieldPrior = dsf->FSameFieldPrior;
    FSameFieldNext = dsf->FSameFieldNext;
    FSameFieldGroup = dsf->FSameFieldGroup;
}

// V is weighed against the present set A and not simply stored: in a group of exclusive
// attributes, a member that V adds pushes the others out. The result therefore depends on what the
// field held before.
void TQvnField::SetAttr(TQVNFieldAttribute V)
{
    const TQVNFieldAttribute A = FAttr;
    TQVNFieldAttribute R = A;

    SettleToggleGroup(A, V, R, attProtected, attUnProtected);
    SettleToggleGroup(A, V, R, attHigh, attNormal);

    static constexpr TQVNAttrTypes charTypes[] = {attAlphanumeric, attNumeric,     attAlphabeticOnly,
                                                  attNumericOnly,  attSignedNumeric, attDigits,
                                                  attAlphanumericShift, attNumericShift};
    // The first type in table order that V holds and A lacks wins: if V adds both attNumeric and
    // attDigits, the result is attNumeric. When V adds none, the old type stays, even if V leaves
    // it out. attMagneticStripe is cleared only when a new type is chosen.
    for (auto m : charTypes) {
        if (V.Has(m) && !A.Has(m)) {
            for (auto o : charTypes)
                R.Exclude(o);
            R.Exclude(attMagneticStripe);
            R.Include(m);
            break;
        }
    }

    // attNonDisplay and attInvisible are set and cleared together, as the opposite of attDisplay.
    // The first of the three that V adds decides.
    if (V.Has(attDisplay) && !A.Has(attDisplay)) {
        R.Include(attDisplay);
        R.Exclude(attNonDisplay);
        R.Exclude(attInvisible);
    } else if (V.Has(attNonDisplay) && !A.Has(attNonDisplay)) {
        R.Include(attNonDisplay);
        R.Exclude(attDisplay);
        R.Include(attInvisible);
    } else if (V.Has(attInvisible) && !A.Has(attInvisible)) {
        R.Include(attInvisible);
        R.Exclude(attDisplay);
        R.Include(attNonDisplay);
    } else if (!V.Has(attDisplay) && !(V.Has(attNonDisplay) && V.Has(attInvisible))) {
        // V adds none of the three and does not describe a complete state, so the visibility
        // flips. A shown field given none of them becomes hidden; a hidden field given only one of
        // the hidden pair is shown again.
        if (A.Has(attDisplay)) {
            R.Exclude(attDisplay);
            R.Include(attNonDisplay);
            R.Include(attInvisible);
        } else {
            R.Include(attDisplay);
            R.Exclude(attNonDisplay);
            R.Exclude(attInvisible);
        }
    }

    SettleToggleGroup(A, V, R, attModified, attNonModified);

    // Can only be added here: leaving attMandatory out of V does not clear it.
    if (V.Has(attMandatory))
        R.Include(attMandatory);

    // At most one of the fill attributes survives, preferring attMandatoryFill, then attRightZero,
    // then attRightBlank. attNoAdjust is dropped in every case.
    R.Exclude(attNoAdjust);
    R.Exclude(attRightZero);
    R.Exclude(attRightBlank);
    R.Exclude(attMandatoryFill);
    if (V.Has(attMandatoryFill))
        R.Include(attMandatoryFill);
    else if (V.Has(attRightZero))
        R.Include(attRightZero);
    else if (V.Has(attRightBlank))
        R.Include(attRightBlank);

    // These are independent of one another and simply follow V, whether set or cleared.
    static constexpr TQVNAttrTypes copied[] = {attDupEnable, attByPass,  attAutoEnter, attFieldExitRequired,
                                               attMonoCase,  attKataShift, attGraphic, attSelectable};
    for (auto m : copied) {
        if (V.Has(m))
            R.Include(m);
        else
            R.Exclude(m);
    }
    FAttr = R;
}

void TQvnField::SetData(const QByteArray &Value) { SetRawData(Value); }

void TQvnField::SetRawData(const QByteArray &value)
{
    if (FChildren.empty()) {
        FData = QByteArray(value); // a shared copy, moved in: cheaper than Qt's copy assignment
        // A negative length counts as 0, so such a field holds no text. Text shorter than the
        // field is stored unpadded.
        const int len = std::max<int>(0, FLen);
        if (FData.size() > len)
            FData.truncate(len);
        return;
    }
    // Each child gets all that is left, cuts it to its own length, and the same length is then
    // taken off the front. "ABCDE" over children of lengths 2 and 3 becomes "AB" and "CDE". When
    // the text runs out, the remaining children are set to empty.
    QByteArray rest = value;
    for (TQvnField *child : FChildren) {
        child->SetData(rest);
        rest.remove(0, std::max<int>(0, child->GetLen()));
    }
}

QByteArray TQvnField::ChildrenData() const
{
    QByteArray out;
    for (size_t i = 0; i < FChildren.size(); ++i) {
        QByteArray t = FChildren[i]->GetData();
        // Every child but the last is filled with blanks to its length, so that the next text
        // starts at its proper offset: "A" in a child of length 3 followed by "XY" gives "A  XY".
        // SetRawData relies on the same offsets when it splits a text.
        if (i + 1 < FChildren.size() && t.size() < FChildren[i]->GetLen())
            t += QByteArray(FChildren[i]->GetLen() - t.size(), ' ');
        out += t;
    }
    return out;
}

void TQvnField::AddChild(TQvnField *Field)
{
    if (!Field || Field == this)
        return;
    // From the first child on, the text lives in the children and SetRawData no longer writes
    // FData. Refusing the field itself above keeps SetData from calling itself without end.
    FData.clear();
    FChildren.push_back(Field);
}

TQvnColor TQvnField::GetColor()
{
    // Without an extended attribute the colour follows from protection and intensity alone.
    if (FEab == 0) {
        if (GetEditable())
            return GetHigh() ? 0x0000FF : 0x008000;
        return GetHigh() ? 0xFFFFFF : 0xFF0000;
    }
    static constexpr TQvnColor colours[8] = {0x000000, 0xFF0000, 0x0000FF, 0xFF00FF,
                                             0x008000, 0xFFFF00, 0x00FFFF, 0xFFFFFF};
    // Bits 3 to 5 select the colour, and the mask keeps the index inside the table: 0x20 >> 3 is
    // 4, which gives 0x008000.
    return colours[(FEab >> 3) & 7];
}

QByteArray TQvnField::GetName()
{
    // The derived name is stored at the first request, so this getter can write to the field. Row
    // 3, column 7 gives "R3C7".
    if (FName.isEmpty())
        FName = RowColName(FRow, FCol);
    return FName;
}

void TQvnField::SetPos(int Value)
{
    LayoutChanged();
    if (Value < 1) {
        FRow = 0;
        FCol = 0;
        return;
    }
    const int cols = EffectiveCols(FCols);
    // Positions count from 1. With 80 columns, 81 is row 2, column 1; 80 divides without remainder
    // and would come out as column 0 of row 2, so it is moved back to column 80 of row 1.
    int row = Value / cols + 1;
    int col = Value % cols;
    if (col == 0) {
        col = cols;
        --row;
    }
    FRow = static_cast<std::int16_t>(row);
    FCol = static_cast<std::int16_t>(col);
}

void TQvnField::SetModified(bool Value)
{
    // Taking attModified out leaves neither member of the pair in the set, and SettleToggleGroup
    // then switches a modified field to attNonModified.
    SetAttr(Value ? FAttr + attModified : FAttr - attModified);
}

bool TQvnField::GetNumeric() const
{
    return FAttr.HasAny({attNumeric, attNumericOnly, attSignedNumeric});
}

bool TQvnField::GetMandatory() const
{
    return FAttr.HasAny({attMandatory, attNoAdjust, attRightZero, attRightBlank, attMandatoryFill});
}

bool TQvnField::GetSkip() const
{
    // On a 3270, protected together with numeric marks an autoskip field. attByPass is enough on
    // its own.
    return (!GetEditable() && GetNumeric()) || FAttr.Has(attByPass);
}

bool TQvnField::isContinuationOf(const TQvnField *source) const
{
    // Goes by position alone: this input field starts in column 1 of the row directly below the
    // source.
    return source && GetEditable() && source->GetEditable() && source->FRow == FRow - 1 && FCol == 1;
}

void TQvnField::LoadFromReader(ValueReader &re, int AnsiCp)
{
    FRow = static_cast<std::int16_t>(re.ReadInteger());
    FCol = static_cast<std::int16_t>(re.ReadInteger());
    FLen = static_cast<std::int16_t>(re.ReadInteger());
    LayoutChanged();
    FVersion = re.ReadInteger();
    SetAttr(Int2Attr(re.ReadInteger()));
    FEab = static_cast<std::uint8_t>(re.ReadInteger());
    // From version 3 on, text and template always follow. In an older record a string value
    // announces them; a value of another type is read past, and the field's text and template stay
    // as they were.
    if (FVersion >= 3) {
        SetData(UnicodeToAnsi(re.ReadString(), AnsiCp));
        FTemplate = static_cast<std::uint8_t>(re.ReadInteger());
    } else if (re.NextValue() == TValueType::vaString) {
        SetData(UnicodeToAnsi(re.ReadString(), AnsiCp));
        FTemplate = static_cast<std::uint8_t>(re.ReadInteger());
    } else {
        re.ReadValue();
    }
    // A version 1 record ends before these three numbers. The version belongs to the field's own
    // record, so WriteFieldImage makes the same decision from Fixed[3].
    if (FVersion > 1) {
        FSameFieldPrior = re.ReadInteger();
        FSameFieldNext = re.ReadInteger();
        FSameFieldGroup = re.ReadInteger();
    }
}

// Writes the values in the order LoadFromReader takes them: six numbers, the text, the template,
// and from version 2 on the three FSameField numbers. A masked text keeps its length, so "abc" is
// written as "***".
void WriteFieldImage(ValueWriter &wr, const TFieldImageCache::Numbers &Fixed, const QByteArray &Text, bool Masked,
                     int AnsiCp)
{
    wr.WriteIntegers({Fixed[0], Fixed[1], Fixed[2], Fixed[3], Fixed[4], Fixed[5]});
    WriteAnsiString(wr, Masked ? QByteArray(Text.size(), '*') : Text, AnsiCp);
    if (Fixed[3] > 1)
        wr.WriteIntegers({Fixed[6], Fixed[7], Fixed[8], Fixed[9]});
    else
        wr.WriteInteger(Fixed[6]);
}

// The order is a contract: WriteFieldImage and the image cache read these numbers by index, with
// row, column and length at 0 to 2, the version at 3 and the template at 6.
TFieldImageCache::Numbers TQvnField::ImageNumbers() const
{
    return {FRow, FCol, FLen, FVersion, Attr2Int(FAttr), FEab, FTemplate, FSameFieldPrior, FSameFieldNext, FSameFieldGroup};
}

bool TQvnField::MaskedInImage(bool HidePasswordField) const
{
    // Both attributes are needed: a protected field is written as it is, even when it is not
    // displayed.
    return HidePasswordField && FAttr.Has(attUnProtected) && FAttr.Has(attNonDisplay);
}

void TQvnField::WriteToWriter(ValueWriter &wr, bool HidePasswordField, int AnsiCp)
{
    WriteFieldImage(wr, ImageNumbers(), GetData(), MaskedInImage(HidePasswordField), AnsiCp);
}

// ---------------------------------------------------------------- TQvnHotSpotField

void TQvnHotSpotField::Assign(TQvnField *dsf)
{
    TQvnField::Assign(dsf);
    if (!dsf || dsf == this)
        return;
    // A null source or the field itself has already returned, so the cast fails only for a field
    // of another class. By then the part common to all fields has been copied.
    auto *src = dynamic_cast<TQvnHotSpotField *>(dsf);
    if (!src)
        throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    FViewAs = src->FViewAs;
    FAction = src->FAction;
    FBackground = src->FBackground;
    FForeground = src->FForeground;
}

// ---------------------------------------------------------------- THostBasicField

void THostBasicField::Assign(TQvnField *dsf)
{
    TQvnField::Assign(dsf);
    // Unlike the hot spot field, this one accepts a source of another class; its own test settings
    // then stay unchanged.
    if (auto *src = dynamic_cast<THostBasicField *>(dsf); src && src != this) {
        FTestFlags = src->FTestFlags;
        FTestType = src->FTestType;
    }
}

// Takes the values through the source's getters and passes the attributes through SetAttr, where
// Assign copies the members. The FSameField numbers are not taken over, and a source without a
// name hands on the one derived from its position.
void THostBasicField::AssignField(TQvnField *Field)
{
    if (!Field || Field == this)
        return;
    FRow = static_cast<std::int16_t>(Field->GetRow());
    FCol = static_cast<std::int16_t>(Field->GetCol());
    FLen = static_cast<std::int16_t>(Field->GetLen());
    LayoutChanged();
    FEab = Field->GetEab();
    SetAttr(Field->GetAttr());
    SetData(Field->GetData());
    FTemplate = Field->GetTemplate();
    FName = Field->GetName();
    if (auto *src = dynamic_cast<THostBasicField *>(Field)) {
        FTestFlags = src->FTestFlags;
        FTestType = src->FTestType;
    }
}

bool THostBasicField::IsEqual(TQvnField *Field)
{
    // Position and protection decide; length and text may differ.
    return Field && Field->GetRow() == FRow && Field->GetCol() == FCol && BothSameProtection(this, Field);
}

int THostBasicField::Valid(TQvnField *Field)
{
    // The result is 1 for a pass, -1 for a failure and 0 for nothing tested. A template field
    // without flags gives 0 even when Field is null.
    if (FTestFlags.Empty())
        return 0;
    if (!Field)
        return FTestType == tfRequired ? -1 : 0;
    // Every flagged test has to pass: after a failure r stays at -1 because the later tests are
    // skipped. A null field has already been answered, as a failure only for tfRequired.
    int r = 0;
    auto test = [&r](bool pass) { r = pass ? 1 : -1; };
    if (FTestFlags.Has(tfType))
        test(BothSameProtection(this, Field));
    if (r != -1 && FTestFlags.Has(tfRow))
        test(Field->GetRow() == FRow);
    if (r != -1 && FTestFlags.Has(tfCol))
        test(Field->GetCol() == FCol);
    if (r != -1 && FTestFlags.Has(tfLen))
        test(Field->GetLen() == FLen);
    if (r != -1 && FTestFlags.Has(tfData)) {
        const QByteArray mine = TrimRight(GetData());
        const QByteArray theirs = TrimRight(Field->GetData());
        // A template text needs to match only the beginning, ignoring case: "Menu" accepts "MENU
        // 01". An empty one asks for a blank field.
        if (mine.isEmpty())
            test(theirs.isEmpty());
        else
            test(SameText(theirs.left(mine.size()), mine));
    }
    return r;
}

void THostBasicField::Leer(ValueReader &re)
{
    FRow = static_cast<std::int16_t>(re.ReadInteger());
    FCol = static_cast<std::int16_t>(re.ReadInteger());
    FLen = static_cast<std::int16_t>(re.ReadInteger());
    LayoutChanged();
    // The stored position overrides the row and column just read, so those two count only until
    // this call.
    SetPos(re.ReadInteger());
    SetAttr(Int2Attr(re.ReadInteger()));
    FEab = static_cast<std::uint8_t>(re.ReadInteger());
    SetData(Narrow(re.ReadString()));
    // The five values from here on are read only to move past them. Their types and order must
    // match the end of Escribir.
    re.ReadBoolean();
    re.ReadString();
    re.ReadBoolean();
    re.ReadBoolean();
    re.ReadBoolean();
}

void THostBasicField::Escribir(ValueWriter &wr)
{
    wr.WriteInteger(FRow);
    wr.WriteInteger(FCol);
    wr.WriteInteger(FLen);
    wr.WriteInteger(GetPos());
    wr.WriteInteger(Attr2Int(FAttr));
    wr.WriteInteger(FEab);
    wr.WriteString(Widen(GetData()));
    // Fixed fillers from here on, which Leer reads and drops; leaving one out would shift whatever
    // follows in the stream.
    wr.WriteBoolean(true);
    wr.WriteString(QString());
    wr.WriteBoolean(false);
    wr.WriteBoolean(false);
    wr.WriteBoolean(false);
}

// ---------------------------------------------------------------- THostFields

void TFieldListLock::Wait(std::uintptr_t self)
{
    // The waiter is counted before it tries or sleeps. Counted later, an unlock that looks at
    // FWaiters could miss it and leave it asleep.
    FWaiters.fetch_add(1, std::memory_order_seq_cst);
    std::uintptr_t expected = 0;
    while (!FOwner.compare_exchange_weak(expected, self, std::memory_order_seq_cst, std::memory_order_seq_cst)) {
        // Sleeps only while the holder seen is still holding it.
        if (expected != 0)
            FOwner.wait(expected, std::memory_order_seq_cst);
        // A failed exchange leaves the present owner in expected. It must be 0 again before the
        // next try, because only a free lock may be taken. A weak exchange can also fail with 0
        // still in it, and then the loop tries again without sleeping.
        expected = 0;
    }
    FWaiters.fetch_sub(1, std::memory_order_seq_cst);
}

// With a master the list becomes a view that does not own its fields. An owner equal to the list
// itself is stored as null, since GetCursorField would otherwise call itself without end.
THostFields::THostFields(THostFields *AMaster, THostFields *AOwner, bool AContainEditFields)
    : FOwnsFields(AMaster == nullptr), FMaster(AMaster), FOwner(AOwner == this ? nullptr : AOwner),
      FContainEditFields(AContainEditFields)
{
    // Constructed in storage inside the object, so the destructor has to end its life by hand.
    new (FPrivate) THostFieldsPrivate;
    if (FMaster) {
        // The view goes to the head of the master's chain under the master's lock, because
        // Propagate walks that chain under the same lock.
        std::lock_guard<TFieldListLock> g(FMaster->P().FListLock);
        FNextView = FMaster->FFirstView;
        FMaster->FFirstView = this;
        // Made with none of the master's values.
        FMaster->FInStep.store(0, std::memory_order_relaxed);
    }
}

THostBasicField *THostFields::NewErrorField()
{
    // What SetAttr makes of this set on a new field, worked out once.
    static const TQVNFieldAttribute ErrorAttr = [] {
        THostBasicField f(80, 24);
        f.SetAttr({attProtected, attAlphanumeric, attHigh, attDisplay, attNonModified});
        return f.GetAttr();
    }();
    auto *f = new THostBasicField(80, 24);
    f->FAttr = ErrorAttr;
    return f;
}

THostBasicField *THostFields::MakeErrorField() const
{
    THostBasicField *made = NewErrorField();
    THostBasicField *expected = nullptr;
    // Several threads may each build an error field, but only the first to replace the null keeps
    // its own. The failed exchange puts the winner's field into expected, and that is what the
    // others return.
    if (FErrorField.compare_exchange_strong(expected, made, std::memory_order_acq_rel, std::memory_order_acquire))
        return made;
    delete made; // another thread made it first
    return expected;
}

THostFields::~THostFields()
{
    // Views and lists that name this one as owner must not keep a dangling link. A list is
    // never dropped while views of it are made or dropped on other threads, so one without
    // views (most: a screen's views go before its host list) needs no lock for that.
    if (FFirstView != nullptr) {
        std::lock_guard<TFieldListLock> g(P().FListLock);
        for (THostFields *view = FFirstView; view != nullptr;) {
            // Read before the links are cleared, since the loop continues from it.
            THostFields *const next = view->FNextView;
            view->FMaster = nullptr;
            view->FNextView = nullptr;
            if (view->FOwner == this)
                view->FOwner = nullptr;
            view = next;
        }
        FFirstView = nullptr;
    }
    if (FMaster) {
        std::lock_guard<TFieldListLock> g(FMaster->P().FListLock);
        // link points at the pointer to be changed, so the first view and a later one need no
        // separate cases.
        THostFields **link = &FMaster->FFirstView;
        while (*link != nullptr && *link != this)
            link = &(*link)->FNextView;
        if (*link == this)
            *link = FNextView;
        // Siblings and the master may name this list as their owner; a link left behind would be
        // followed by their next GetCursorField.
        for (THostFields *sibling = FMaster->FFirstView; sibling != nullptr; sibling = sibling->FNextView)
            if (sibling->FOwner == this)
                sibling->FOwner = nullptr;
        if (FMaster->FOwner == this)
            FMaster->FOwner = nullptr;
    }
    // A view leaves its fields to the master. Retired fields are no longer among the entries, so
    // they are freed separately.
    if (FOwnsFields) {
        FreeEach(Entries());
        if (P().FRetired)
            FreeEach(*P().FRetired);
    }
    delete FErrorField.load(std::memory_order_acquire);
    // Comes last, because the steps above still use P().
    P().~THostFieldsPrivate();
}

void THostFields::LockList() const { P().FListLock.lock(); }

void THostFields::UnlockList() const { P().FListLock.unlock(); }

TQvnField *THostFields::ItemAt(int index) const
{
    std::lock_guard<TFieldListLock> g(P().FListLock);
    const std::span<TQvnField *const> items = Entries();
    return (index >= 0 && index < static_cast<int>(items.size())) ? items[std::size_t(index)] : nullptr;
}

void THostFields::Reserve(int Need)
{
    const std::size_t held = P().FSlots.size();
    if (std::size_t(Need) <= held)
        return;
    // At least doubles, with a minimum of 8: a ninth entry in 8 slots makes 16. The entries are
    // copied into new storage, so the array that FShared points to is not moved under a reader.
    std::vector<TQvnField *> next(std::max({std::size_t(Need), 2 * held, std::size_t(8)}), nullptr);
    std::copy(P().FSlots.begin(), P().FSlots.end(), next.begin());
    ReplaceSlots(std::move(next));
}

void THostFields::ReplaceSlots(std::vector<TQvnField *> Next)
{
    // The old array is kept and not freed, because a reader that fetched FShared earlier may still
    // be using it. With doubling, the kept arrays together stay smaller than the current one: 8
    // and 16 beside 32.
    if (P().FSlots.capacity() != 0)
        P().FOlder.push_back(std::move(P().FSlots));
    P().FSlots = std::move(Next);
    // Release order makes the copied entries visible to a thread that loads the new pointer with
    // acquire.
    FShared.store(P().FSlots.data(), std::memory_order_release);
}

int THostFields::Add(TQvnField *Item)
{
    std::lock_guard<TFieldListLock> g(P().FListLock);
    const int n = GetCount();
    // Room first, then the entry, then the larger count, so that the count covers only slots that
    // are already written.
    Reserve(n + 1);
    Put(n, Item);
    ListChanged(n + 1);
    return n;
}

void THostFields::Insert(int Index, TQvnField *Item)
{
    std::lock_guard<TFieldListLock> g(P().FListLock);
    const int n = GetCount();
    // An index out of range moves to the nearest end: -3 inserts at the front, and anything above
    // n appends.
    Index = std::clamp(Index, 0, n);
    Reserve(n + 1);
    // Runs from the end downwards so that each entry is copied before its slot is overwritten;
    // going upwards would repeat one entry over all the rest.
    for (int i = n; i > Index; --i)
        Put(i, P().FSlots[std::size_t(i - 1)]);
    Put(Index, Item);
    ListChanged(n + 1);
}

void THostFields::Delete(int Index)
{
    std::lock_guard<TFieldListLock> g(P().FListLock);
    const int n = GetCount();
    if (Index < 0 || Index >= n)
        return;
    // Closes the gap from the front. The field itself is not freed; that is left to the caller, as
    // in JoinFields.
    for (int i = Index; i < n - 1; ++i)
        Put(i, P().FSlots[std::size_t(i + 1)]);
    ListChanged(n - 1);
}

int THostFields::Remove(TQvnField *Item)
{
    // IndexOf and Delete take this lock again, so it has to be recursive. Holding it here keeps
    // the index valid between the two calls. An absent item gives -1, which Delete ignores.
    std::lock_guard<TFieldListLock> g(P().FListLock);
    const int i = IndexOf(Item);
    Delete(i);
    return i;
}

int THostFields::IndexOf(TQvnField *Item) const
{
    std::lock_guard<TFieldListLock> g(P().FListLock);
    const std::span<TQvnField *const> items = Entries();
    auto it = std::find(items.begin(), items.end(), Item);
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

TQvnField *THostFields::GetEditItem(int index)
{
    // The number is used as a caption and not as a list index: 5 looks for the input field beside
    // a label "5".
    const QString label = QString::number(index);
    TQvnField *f = FindEditFieldEx(label);
    return f ? f : FindEditField(label);
}

TQvnField *THostFields::GetItems(const QString &index)
{
    // Field names win over captions. Captions are tried only in a list made with edit fields.
    if (!index.isEmpty())
        if (TQvnField *f = FindByName(0, false, index, false))
            return f;
    if (!FContainEditFields || index.isEmpty())
        return nullptr;
    TQvnField *f = FindEditFieldEx(index);
    return f ? f : FindEditField(index);
}

void THostFields::SetItems(int index, TQvnField *Value)
{
    std::lock_guard<TFieldListLock> g(P().FListLock);
    if (index >= 0 && index < GetCount()) {
        // The replaced field is not freed. ListChanged is called although the count stays, because
        // the row and column index refers to entries by their place in the list.
        Put(index, Value);
        ListChanged(GetCount());
    }
}

void THostFields::Clear()
{
    std::lock_guard<TFieldListLock> g(P().FListLock);
    // Only the entries are dropped; FreeFields is the method that also destroys the fields.
    ListChanged(0);
    FLocked = false;
}

std::vector<TQvnField *> THostFields::Items() const
{
    std::lock_guard<TFieldListLock> g(P().FListLock);
    const std::span<TQvnField *const> items = Entries();
    return {items.begin(), items.end()};
}

void THostFields::SetList(std::vector<TQvnField *> Items)
{
    std::lock_guard<TFieldListLock> g(P().FListLock);
    const std::size_t n = Items.size();
    // Compared with the slots, not with the present count. With 100 slots, 60 fields are written
    // in place, while 120 bring their own storage, enlarged to 200. Fields that were in the list
    // before are not freed.
    if (n <= P().FSlots.size()) {
        for (std::size_t i = 0; i < n; ++i)
            Put(int(i), Items[i]);
    } else {
        // Taken as the storage: a new screen's list is set once, without a copy. Storage
        // grows at least twofold, so what is kept of the old stays bounded.
        Items.resize(std::max(n, 2 * P().FSlots.size()), nullptr);
        ReplaceSlots(std::move(Items));
    }
    ListChanged(int(n));
}

void THostFields::FreeFields()
{
    std::lock_guard<TFieldListLock> g(P().FListLock);
    // Does not ask FOwnsFields, so it is meant for the list that owns the fields. The lock is held
    // until Clear, so a lookup under the lock does not meet a freed field.
    FreeEach(Entries());
    if (P().FRetired) {
        FreeEach(*P().FRetired);
        P().FRetired->clear();
    }
    Clear();
}

void THostFields::Retire(TQvnField *Item, TQvnField *Replacement)
{
    std::lock_guard<TFieldListLock> g(P().FListLock);
    // An item that is not in the list is ignored, and a Replacement given with it stays with the
    // caller.
    const int i = IndexOf(Item);
    if (i < 0)
        return;
    if (Replacement != nullptr) {
        Put(i, Replacement);
        ListChanged(GetCount());
    } else {
        Delete(i);
    }
    if (!P().FRetired)
        P().FRetired = std::make_unique<std::vector<TQvnField *>>();
    // Keeps the field alive for those who still hold a pointer to it, until FreeFields or the
    // owning list's destructor frees it.
    P().FRetired->push_back(Item);
}

void THostFields::FreeEach(std::span<TQvnField *const> Fields)
{
    // Fields of one block mostly follow one another: a run of them is destroyed in place by
    // its block, with direct destructor calls, and the block learns of the run at once.
    const std::size_t n = Fields.size();
    for (std::size_t i = 0; i < n;) {
        TQvnField *const f = Fields[i];
        // Read before the field is destroyed, since the block is needed afterwards to release the
        // count.
        TQvnFieldBlock *const block = f != nullptr ? f->FBlock : nullptr;
        if (block == nullptr) {
            if (f != nullptr)
                delete f;
            ++i;
            continue;
        }
        // Returns how many fields at the front of the remaining array it destroyed, which must be
        // at least 1 for the loop to advance. The block itself stays until Release, which may free
        // it.
        const std::size_t run = block->Destroy(Fields.data() + i, n - i);
        TQvnFieldBlock::Release(block, run);
        i += run;
    }
}

// Scans hold the list lock for the whole scan, so a writer on another thread
// cannot remove a field while it is being looked at.

TQvnField *THostFields::FindFieldAtXY(int lRow, int lCol) { return FindFieldAtXYFrom(0, false, lRow, lCol); }

TQvnField *THostFields::FindFieldAtXYFrom(int Start, bool Rollback, int lRow, int lCol)
{
    std::lock_guard<TFieldListLock> g(P().FListLock);
    return FindFrom(Start, Rollback, [&](TQvnField *f) { return f && f->GetRow() == lRow && f->GetCol() == lCol; });
}

TQvnField *THostFields::FindByName(int Start, bool Rollback, const QString &FieldName, bool requirePositiveLen)
{
    std::lock_guard<TFieldListLock> g(P().FListLock);
    return FindFrom(Start, Rollback, [&](TQvnField *f) {
        if (!f || (requirePositiveLen && f->GetLen() <= 0))
            return false;
        // A field answers to "R5C10L8", to "R5C10" and to its own name, all without regard to
        // case.
        if (SameText(FieldName, RowColLenName(f->GetRow(), f->GetCol(), f->GetLen())) ||
            SameText(FieldName, Widen(RowColName(f->GetRow(), f->GetCol()))))
            return true;
        const QByteArray name = f->GetName();
        return !name.isEmpty() && SameText(FieldName, Widen(name));
    });
}

TQvnField *THostFields::FindFieldByName(const QString &FieldName) { return FindFieldByNameFrom(0, false, FieldName); }

TQvnField *THostFields::FindFieldByNameFrom(int Start, bool Rollback, const QString &FieldName)
{
    return FindByName(Start, Rollback, FieldName, true);
}

// Prepares, for each row, arrays that give the first list entry covering each column, so that a
// lookup needs one hash access and one array access. The caller must hold the list lock.
void THostFields::MakeXYIndex()
{
    if (FXYIndex)
        FXYIndex->clear();
    else
        FXYIndex = std::make_unique<std::unordered_map<int, TXYRow>>();
    // The columns a field answers for: its own, and with WithAttr one more on each side.
    const auto span = [](const TQvnField *f) { return std::pair{f->GetCol() - 1, f->GetCol() + f->GetLen()}; };
    // First the columns each row covers, then the first entry at each of them.
    std::unordered_map<int, std::pair<int, int>> extent;
    const std::span<TQvnField *const> items = Entries();
    for (const TQvnField *f : items) {
        if (!f)
            continue;
        // Column 10 with length 0 spans 9 to 10: two cells with the attribute columns and none
        // inside. Only a length below -1 gives an empty span, and such a field is left out.
        const auto [lo, hi] = span(f);
        if (hi < lo)
            continue;
        const auto [it, made] = extent.try_emplace(f->GetRow(), lo, hi);
        if (!made)
            it->second = {std::min(it->second.first, lo), std::max(it->second.second, hi)};
    }
    for (const auto &[r, e] : extent) {
        TXYRow &row = (*FXYIndex)[r];
        // The leftmost column in use, which can be 0 because a field in column 1 also answers for
        // the column before it. Both ends are included, so 0 to 80 needs 81 cells.
        row.Base = e.first;
        row.Inside.assign(std::size_t(e.second - e.first + 1), -1);
        row.WithAttr = row.Inside;
    }
    for (int i = 0, n = int(items.size()); i < n; ++i) {
        const TQvnField *f = items[std::size_t(i)];
        if (!f)
            continue;
        const auto [lo, hi] = span(f);
        if (hi < lo)
            continue;
        TXYRow &row = (*FXYIndex)[f->GetRow()];
        // Column 10 with length 5 spans 9 to 15, of which 10 to 14 are inside. Cells are written
        // only while still negative, so where fields overlap the earlier entry wins, as it would
        // in a scan from the front.
        for (int c = lo; c <= hi; ++c) {
            const std::size_t k = std::size_t(c - row.Base);
            const bool inside = c > lo && c < hi;
            if (row.WithAttr[k] < 0)
                row.WithAttr[k] = i;
            if (inside && row.Inside[k] < 0)
                row.Inside[k] = i;
        }
    }
    FXYIndexValid = true;
    FXYIndexEpoch = TQvnField::LayoutEpoch();
}

TQvnField *THostFields::FindFieldInXY(int lRow, int lCol, bool WithAttr)
{
    std::lock_guard<TFieldListLock> g(P().FListLock);
    // Two things make the index stale: the flag for the list itself, and the layout epoch for the
    // fields. The epoch is shared by all fields, so a change in another list also leads to a
    // rebuild here.
    if (!FXYIndexValid || FXYIndexEpoch != TQvnField::LayoutEpoch())
        MakeXYIndex();
    const auto it = FXYIndex->find(lRow);
    if (it == FXYIndex->end())
        return nullptr;
    const TXYRow &row = it->second;
    const std::vector<int> &cells = WithAttr ? row.WithAttr : row.Inside;
    // Computed in 64 bits so that an extreme lCol cannot overflow the subtraction. Cells at -1 are
    // columns that no field covers.
    const long long k = static_cast<long long>(lCol) - row.Base;
    if (k < 0 || k >= static_cast<long long>(cells.size()) || cells[std::size_t(k)] < 0)
        return nullptr;
    return Entries()[std::size_t(cells[std::size_t(k)])];
}

TQvnField *THostFields::FindFieldContaining(const QByteArray &Text, bool CaseSensitive)
{
    std::lock_guard<TFieldListLock> g(P().FListLock);
    // An empty text is contained in any other, so it finds the first non-null field.
    const QByteArray needle = CaseSensitive ? Text : LowerCase(Text);
    for (TQvnField *f : Entries()) {
        if (!f)
            continue;
        const QByteArray hay = CaseSensitive ? f->GetData() : LowerCase(f->GetData());
        if (hay.contains(needle))
            return f;
    }
    return nullptr;
}

QByteArray THostFields::GetScreenRowEx(int Index, bool /*Attr*/, bool Eab)
{
    if (Index < 1 || Index > GetRows())
        throw Exception(SInvalidRow);
    const int cols = std::max(0, GetCols());
    QByteArray row(cols, ' ');
    std::lock_guard<TFieldListLock> g(P().FListLock);
    // The first field of the list that starts at each column of the row: one pass over the list.
    std::vector<TQvnField *> startsAt(std::size_t(cols) + 1, nullptr);
    // Columns index the array directly, which is why it has one element more than the row. Of two
    // fields starting in the same column, the first one stays.
    for (TQvnField *f : Entries())
        if (f && f->GetRow() == Index && f->GetCol() >= 1 && f->GetCol() <= cols && !startsAt[std::size_t(f->GetCol())])
            startsAt[std::size_t(f->GetCol())] = f;
    int c = 1;
    while (c <= cols) {
        TQvnField *f = startsAt[std::size_t(c)];
        if (!f) {
            ++c;
            continue;
        }
        // A field without length must still move c on, or the loop would not end.
        if (f->GetLen() <= 0) {
            ++c;
            continue;
        }
        const QByteArray text = f->GetData();
        // c advances with the text, so a field that starts inside an earlier one is not drawn.
        // Short text is filled with blanks, and a field reaching past the right edge is cut there.
        for (int k = 0; k < f->GetLen() && c <= cols; ++k, ++c)
            row[c - 1] = k < text.size() ? text[k] : ' ';
    }
    if (!Eab)
        return row;
    // Every character is followed by a blank, so "AB" becomes "A B " and the row is twice as long.
    // GetScreenText doubles its offsets to match.
    QByteArray wide;
    wide.reserve(2 * row.size());
    for (char ch : row) {
        wide += ch;
        wide += ' ';
    }
    return wide;
}

QByteArray THostFields::GetScreenText(int StartPos, int EndPos, bool Attr, bool Eab)
{
    const int rows = GetRows(), cols = GetCols();
    const int size = rows * cols;
    if (rows <= 0 || cols <= 0 || size <= 0)
        return QByteArray();
    // Limits outside the screen are replaced by its ends, so 0 and 0 ask for the whole screen.
    if (StartPos < 1)
        StartPos = 1;
    if (EndPos < 1 || EndPos > size)
        EndPos = size;
    // With 80 columns, positions 85 to 170 take rows 2 and 3. Of those 160 characters, 86 are
    // copied starting at the fifth. Copy counts from 1, hence the doubled offset plus 1 when Eab
    // is set.
    const int firstRow = (StartPos - 1) / cols + 1;
    const int lastRow = (EndPos - 1) / cols + 1;
    QByteArray joined;
    for (int r = firstRow; r <= lastRow; ++r)
        joined += GetScreenRowEx(r, Attr, Eab);
    const int col = (StartPos - 1) % cols + 1;
    const int count = EndPos - StartPos + 1;
    if (Eab)
        return Copy(joined, 2 * (col - 1) + 1, 2 * count);
    return Copy(joined, col, count);
}

QByteArray THostFields::AsPlainText()
{
    QByteArray out;
    for (int r = 1, rows = GetRows(); r <= rows; ++r) {
        out += GetScreenRow(r);
        out += "\r\n";
    }
    return out;
}

TQvnField *THostFields::GetCursorField()
{
    if (FOwner)
        return FOwner->GetCursorField();
    const int rows = GetRows(), cols = GetCols(), cursor = GetCursorPos();
    if (rows <= 0 || cols <= 0)
        return nullptr;
    const int row = (cursor - 1) / cols + 1;
    const int col = (cursor - 1) % cols + 1;
    // Asking with the attribute columns means that a cursor directly before or directly after a
    // field still finds it.
    return FindFieldInXY(row, col, true);
}

void THostFields::SetCursorField(TQvnField *Field)
{
    if (Field)
        SetCursorPos(Field->GetPos());
}

// Stores one number in the master, its views and this list. Field is the bit of FInStep recording
// that the whole family holds the master's value for that member.
template <auto Member>
void THostFields::Propagate(std::uint8_t Field, int Value)
{
    using Stored = std::remove_reference_t<decltype(this->*Member)>;
    // Narrowed before it is compared; otherwise a number too large for the member would not match
    // what was stored. In a 16-bit member 70000 is kept as 4464.
    const Stored v = static_cast<Stored>(Value);
    THostFields *top = FMaster ? FMaster : this;
    // A screen's lists are told their size and cursor by each builder of them: most of those
    // calls find every list of the family holding the value already.
    if ((top->FInStep.load(std::memory_order_acquire) & Field) != 0 && Peek(top->*Member) == v)
        return;
    // Stored atomically because the early test above reads the master's member without the lock.
    const auto store = [v](Stored &To) { std::atomic_ref<Stored>(To).store(v, std::memory_order_relaxed); };
    std::lock_guard<TFieldListLock> g(top->P().FListLock);
    for (THostFields *view = top->FFirstView; view != nullptr; view = view->FNextView)
        store(view->*Member);
    // Follows the views, because the early return judges the whole family by the master's value.
    store(top->*Member);
    if (top != this)
        store(this->*Member);
    // A list with a master of its own is set by that master without its views being told.
    if (top->FMaster == nullptr)
        top->FInStep.store(top->FInStep.load(std::memory_order_relaxed) | Field, std::memory_order_release);
}

void THostFields::SetCursorPos(int Value) { Propagate<&THostFields::fCursorPos>(InStepCursorPos, Value); }

void THostFields::SetRows(int Value) { Propagate<&THostFields::FRows>(InStepRows, Value); }

void THostFields::SetCols(int Value) { Propagate<&THostFields::FCols>(InStepCols, Value); }

void THostFields::SetScreenId(int Value) { Propagate<&THostFields::FScreenId>(InStepScreenId, Value); }

void THostFields::SetWinBottom(int Value)
{
    fWinBottom = static_cast<std::uint8_t>(Value);
    // The value passed on is the stored byte: 24 sets 24 rows, while 300 would set 44. A caller
    // with a separate row count must call SetRows afterwards.
    SetRows(fWinBottom);
}

void THostFields::SetWinRight(int Value)
{
    fWinRight = static_cast<std::uint8_t>(Value);
    SetCols(fWinRight);
}

void THostFields::Assign(THostFields *emfs)
{
    if (!emfs)
        return;
    // The first entry decides the class for the whole copy; an empty list or a null first entry
    // leads to plain TQvnField.
    TQvnFieldClass cls = dynamic_cast<THostBasicField *>(emfs->ItemAt(0)) ? FieldClassOf<THostBasicField>()
                                                                          : FieldClassOf<TQvnField>();
    AssignEx(emfs, cls);
}

void THostFields::AssignEx(THostFields *emfs, TQvnFieldClass FieldClass)
{
    if (!emfs)
        return;
    if (!FieldClass)
        FieldClass = FieldClassOf<TQvnField>();
    std::vector<TQvnField *> source;
    {
        // The entries are copied and the source's lock is let go before Add takes this list's
        // lock, so two lists copying each other do not wait for one another. The copy also keeps
        // the loop finite when emfs is this list.
        std::lock_guard<TFieldListLock> g(emfs->P().FListLock);
        const std::span<TQvnField *const> items = emfs->Entries();
        source.assign(items.begin(), items.end());
    }
    SetCursorPos(emfs->GetCursorPos());
    SetWinTop(emfs->fWinTop);
    SetWinLeft(emfs->fWinLeft);
    SetWinBottom(emfs->fWinBottom);
    SetWinRight(emfs->fWinRight);
    SetWinMark(emfs->fWinMark);
    // Must follow the window edges, since SetWinBottom and SetWinRight also set rows and columns
    // and would overwrite these values.
    SetRows(emfs->GetRows());
    SetCols(emfs->GetCols());
    FAidString = emfs->FAidString;
    SetScreenId(emfs->GetScreenId());
    if (emfs != this)
        GetErrorField()->AssignField(emfs->GetErrorField());
    // Copies are appended behind whatever the list already holds; nulls in the source are left
    // out.
    for (TQvnField *src : source) {
        if (!src)
            continue;
        TQvnField *f = FieldClass->Create(emfs->GetCols(), emfs->GetRows());
        if (!FieldClass->IsInstance(f)) {
            delete f;
            throw EInvalidCast(QStringLiteral("Invalid class typecast"));
        }
        // The new field belongs to nobody until Add, so it has to be freed here when Assign
        // throws, as a hot spot field does for a source of another class.
        try {
            f->Assign(src);
        } catch (...) {
            delete f;
            throw;
        }
        Add(f);
    }
}

void THostFields::JoinFields(TQvnField *Dest, TQvnField *Source)
{
    std::lock_guard<TFieldListLock> g(P().FListLock);
    if (!Dest || !Source || IndexOf(Dest) < 0 || IndexOf(Source) < 0)
        throw Exception(QStringLiteral("Could not find field."));
    if (Dest == Source)
        return;
    if (Dest->GetRow() != Source->GetRow())
        throw Exception(QStringLiteral("Could only merge fields in the same line."));
    TQvnField *first = Dest->GetCol() <= Source->GetCol() ? Dest : Source;
    TQvnField *other = first == Dest ? Source : Dest;
    // The first text is brought to exactly the distance between the two starts. With starts at
    // columns 5 and 9, "ABCDEF" and "XY" join as "ABCDXY", and "AB" and "XY" as "AB  XY".
    const int gap = other->GetCol() - first->GetCol();
    QByteArray text = first->GetData();
    if (text.size() > gap)
        text.truncate(gap);
    else
        text += QByteArray(gap - text.size(), ' ');
    text += other->GetData();
    const int start = first->GetCol();
    const int end = std::max(Dest->GetCol() + Dest->GetLen(), Source->GetCol() + Source->GetLen());
    // Dest survives even when Source stands further left, so it takes the leftmost column. The new
    // length must be set before the text, which would otherwise be cut to the old one.
    Dest->SetCol(start);
    Dest->SetLen(end - start);
    Dest->SetData(text);
    Remove(Source);
    // A view's fields belong to its master.
    if (FOwnsFields)
        delete Source;
}

TQvnField *THostFields::SplitField(TQvnField *Source, int Len)
{
    std::lock_guard<TFieldListLock> g(P().FListLock);
    const int index = Source ? IndexOf(Source) : -1;
    if (index < 0)
        throw Exception(QStringLiteral("No se encontro Field"));
    const int oldLen = Source->GetLen();
    // Both parts need at least one column; otherwise nothing is changed and the result is null.
    if (Len < 1 || Len >= oldLen)
        return nullptr;
    auto *nf = new THostBasicField(Source->GetCols(), Source->GetRows());
    nf->AssignField(Source);
    // Taken before Source is shortened, since both halves are cut from it. A length of 10 split at
    // 4 leaves 4 columns in Source and puts 6 into the new field.
    const QByteArray text = Source->GetData();
    nf->SetLen(oldLen - Len);
    nf->SetData(text.mid(Len));
    // A second half beginning past the last column goes through SetPos, which wraps it: column 78
    // of 80 split at 5 would start at 83 and lands in column 3 of the next row.
    if (Source->GetCol() + Len <= EffectiveCols(Source->GetCols()))
        nf->SetCol(Source->GetCol() + Len);
    else
        nf->SetPos(Source->GetPos() + Len);
    Source->SetLen(Len);
    Source->SetData(text.left(Len));
    Insert(index + 1, nf);
    return nf;
}

int THostFields::IsValidTemplate(const TScreenFieldsMap &ScreenFields)
{
    std::vector<TQvnField *> fields;
    {
        // Copied so that the list lock is not held while the fields are tested.
        std::lock_guard<TFieldListLock> g(P().FListLock);
        const std::span<TQvnField *const> items = Entries();
        fields.assign(items.begin(), items.end());
    }
    int score = 0;
    for (TQvnField *item : fields) {
        auto *t = dynamic_cast<THostBasicField *>(item);
        if (!t || t->GetTestType() == tfNone)
            continue;
        const bool byRow = t->GetTestFlags().Has(tfRow);
        const bool byCol = t->GetTestFlags().Has(tfCol);
        if (byRow && byCol) {
            const int r = t->Valid(ScreenFields.At(t->GetRow(), t->GetCol()));
            // A failed tfRequired field rejects the whole template with 0, whatever was scored
            // before. A failure of another test type only takes 1 off.
            if (r == -1 && t->GetTestType() == tfRequired)
                return 0;
            score += r;
            continue;
        }
        // Only passes count in a search over many places, so the places that do not match cost
        // nothing.
        auto addAll = [&](int r) {
            if (r != -1)
                score += r;
        };
        if (byCol) {
            for (int row = 1; row <= 24; ++row)
                addAll(t->Valid(ScreenFields.At(row, t->GetCol())));
        } else if (byRow) {
            for (int col = 1; col <= 80; ++col)
                addAll(t->Valid(ScreenFields.At(t->GetRow(), col)));
        } else {
            for (int row = 1; row <= 24; ++row)
                for (int col = 1; col <= 80; ++col)
                    addAll(t->Valid(ScreenFields.At(row, col)));
        }
        return score;
    }
    return score;
}

TQvnField *THostFields::FindEditFieldEx(const QString &caption)
{
    // The search runs on this list, which need not be the one the call was made on, and its lock
    // is the one that counts.
    THostFields *list = LookupList();
    std::lock_guard<TFieldListLock> g(list->P().FListLock);
    const std::span<TQvnField *const> items = list->Entries();
    const int n = static_cast<int>(items.size());
    for (int i = 1; i < n; ++i) {
        TQvnField *f = items[i];
        if (!f || !f->GetEditable())
            continue;
        // Walks back over the entries of the same row, nearest first, and stops at the first null
        // or at the first entry of another row.
        for (int j = i - 1; j >= 0; --j) {
            TQvnField *g2 = items[j];
            if (!g2 || g2->GetRow() != f->GetRow())
                break;
            // A one-character input near the left edge may have its label to the right: for column
            // 2 the field at column 5 is tried, two columns past the input's end. FindFieldInXY
            // takes the list's lock a second time.
            if (f->GetCol() < 5 && f->GetLen() == 1) {
                TQvnField *right = list->FindFieldInXY(f->GetRow(), f->GetCol() + f->GetLen() + 2, true);
                if (right && SameText(LabelName(right), caption))
                    return f;
            }
            if (SameText(LabelName(g2), caption))
                return f;
        }
    }
    return nullptr;
}

TQvnField *THostFields::FindEditField(const QString &caption)
{
    // "Label(n)" asks for the n-th input field below a column label.
    QString text = caption;
    int occurrence = 1;
    if (text.endsWith(QLatin1Char(')'))) {
        const int open = static_cast<int>(text.lastIndexOf(QLatin1Char('(')));
        int n = 0;
        // In "Qty(2)" the bracket is at index 3, so one character is read and the second field
        // below "Qty" is sought. If the brackets do not hold a number above 0, they stay part of
        // the caption.
        if (open >= 0 && TryStrToInt(text.mid(open + 1, text.size() - open - 2), n) && n > 0) {
            occurrence = n;
            text = text.left(open);
        }
    }
    QByteArray wanted;
    for (QChar ch : text)
        if (ch != QLatin1Char(' '))
            wanted += static_cast<char>(ch.toLatin1());
    wanted = LowerCase(wanted);
    // An empty text would match every label, since any text ends with it.
    if (wanted.isEmpty())
        return nullptr;

    THostFields *list = LookupList();
    std::lock_guard<TFieldListLock> g(list->P().FListLock);
    const std::span<TQvnField *const> items = list->Entries();
    const int n = static_cast<int>(items.size());
    auto inputOnRow = [&](int k, int row) {
        return k >= 0 && k < n && items[k] && items[k]->GetEditable() && items[k]->GetRow() == row;
    };
    for (int i = 0; i < n; ++i) {
        TQvnField *label = items[i];
        if (!label)
            continue;
        // Outside strict search the end of the label is enough: "name" finds "User name . .",
        // which is reduced to "username".
        const bool isLabel = FStrictSearch ? SameText(LabelName(label), Widen(wanted))
                                           : LowerCase(LabelText(label)).endsWith(wanted);
        if (!isLabel)
            continue;
        const int row = label->GetRow();
        const int labelEnd = label->GetCol() + label->GetLen() - 1;
        // First choice is the next entry if it starts within two columns of the label's end: with
        // the label ending at 20, an input at 22 qualifies and one at 23 does not.
        if (i > 0 && inputOnRow(i + 1, row) && items[i + 1]->GetCol() - labelEnd < 3)
            return items[i + 1];
        if (i > 0 && inputOnRow(i - 1, row)) {
            // Second choice is an input just before the label. The distance is measured to the
            // label's first visible character, because leading blanks belong to its field.
            const QByteArray data = label->GetData();
            int firstNonBlank = 0;
            while (firstNonBlank < data.size() && data[firstNonBlank] == ' ')
                ++firstNonBlank;
            const int prevEnd = items[i - 1]->GetCol() + items[i - 1]->GetLen() - 1;
            if (label->GetCol() + firstNonBlank - prevEnd < 3)
                return items[i - 1];
        }
        // With no input close by, the next entry on the same row is taken at any distance.
        if (inputOnRow(i + 1, row))
            return items[i + 1];
        // The column where the wanted text begins when it ends at the label's right edge: column
        // 10, length 8 and four characters give 14. Inputs further on that cover this column are
        // the candidates.
        const int column = label->GetCol() + label->GetLen() - static_cast<int>(wanted.size());
        int found = 0;
        for (int j = i + 1; j < n; ++j) {
            TQvnField *f = items[j];
            // The counter stands last in the condition, so only input fields on other rows that
            // cover the column are counted. It starts again for each matching label.
            if (f && f->GetEditable() && f->GetRow() != row && f->GetCol() <= column &&
                column < f->GetCol() + f->GetLen() && ++found == occurrence)
                return f;
        }
    }
    return nullptr;
}

QByteArray THostFields::Image(bool HidePasswordFields, int AnsiCp, TFieldImageCache *Cache)
{
    // Gathered in memory, in room made beforehand: an image is made per screen while tracing.
    ValueWriter wr;
    // The 2 is the header version that LoadFromStream tests; it announces that screen id and aid
    // string follow.
    const std::array<std::int32_t, 8> head{fTypeTerm, GetCursorPos(), fWinTop, fWinLeft, fWinBottom, fWinRight, 2, GetScreenId()};
    wr.WriteIntegers({head[0], head[1], head[2], head[3], head[4], head[5], head[6], head[7]});
    // Marks where the numbers end, so that Rewrite can replace them and copy what follows.
    const qsizetype headEnd = wr.Gathered();
    // An empty aid string is written as one blank, and the member itself is changed to it.
    // LoadFromStream trims it back to empty.
    if (FAidString.isEmpty())
        FAidString = " ";
    WriteAnsiString(wr, FAidString, AnsiCp);
    wr.WriteListBegin();
    // A list whose error field was never asked for writes what a new one holds.
    static THostBasicField *const NewErrorFieldImage = NewErrorField();
    THostBasicField *const error = FErrorField.load(std::memory_order_acquire);
    (error != nullptr ? error : NewErrorFieldImage)->WriteToWriter(wr, false, AnsiCp);
    std::vector<TFieldImageCache::Entry> made;
    {
        std::lock_guard<TFieldListLock> g(P().FListLock);
        // A field's fixed part and text tag take at most 55 bytes; a text at most two per character.
        qsizetype size = 1;
        const std::span<TQvnField *const> items = Entries();
        for (TQvnField *f : items)
            if (f)
                size += 55 + 2 * qsizetype(std::max<int>(0, f->GetLen()));
        wr.Reserve(size);
        // Old bytes can be used only if they were written with the same masking and the same code
        // page.
        const bool reuse = Cache && Cache->WrittenAs(HidePasswordFields, AnsiCp);
        const std::vector<TFieldImageCache::Entry> none;
        const std::vector<TFieldImageCache::Entry> &last = reuse ? Cache->FEntries : none;
        if (Cache)
            made.reserve(items.size());
        std::size_t next = 0; // fields are in screen order: the last image is walked alongside
        for (TQvnField *f : items) {
            if (!f)
                continue;
            if (!Cache) {
                f->WriteToWriter(wr, HidePasswordFields, AnsiCp);
                continue;
            }
            TFieldImageCache::Entry e;
            e.Fixed = f->ImageNumbers();
            e.Text = f->GetData();
            e.Masked = f->MaskedInImage(HidePasswordFields);
            e.Start = wr.Gathered();
            // next only moves forward, by row and then by column, so both lists are passed once. A
            // field out of that order merely misses its old bytes and is written anew.
            while (next < last.size() && (last[next].Fixed[0] < e.Fixed[0] ||
                                          (last[next].Fixed[0] == e.Fixed[0] && last[next].Fixed[1] < e.Fixed[1])))
                ++next;
            // Reuse needs all ten numbers equal and the text in the very same buffer. That test
            // compares no characters, and it holds because the cache shares the buffer: a field
            // that changes its text gets another one. An equal text in a different buffer is just
            // written again.
            if (next < last.size() && last[next].Fixed == e.Fixed && last[next].Text.isSharedWith(e.Text))
                wr.WriteBytes(Cache->FImage.constData() + last[next].Start, last[next].Size);
            else
                WriteFieldImage(wr, e.Fixed, e.Text, e.Masked, AnsiCp);
            e.Size = wr.Gathered() - e.Start;
            made.push_back(std::move(e));
        }
    }
    wr.WriteListEnd();
    QByteArray image = wr.Take();
    if (Cache) {
        // Replaced only now, because the loop was still reading the old entries and the old image.
        Cache->FEntries = std::move(made);
        Cache->FImage = image;
        Cache->FHead = head;
        Cache->FHeadEnd = headEnd;
        Cache->FAnsiCp = AnsiCp;
        Cache->FHidePasswordFields = HidePasswordFields;
        // Made from the list as it is: only its maker can tell what that was made from.
        Cache->FSource.reset();
    }
    return image;
}

// Makes the next image from the cached one without looking at a list. The header numbers are
// written anew, fields overlapping Lo up to but not including Hi get the text that TextAt
// supplies, and the other bytes are copied.
QByteArray TFieldImageCache::Rewrite(int CursorPos, int ScreenId, int Cols, int Lo, int Hi,
                                     const std::function<QByteArray(int Start, int Len)> &TextAt)
{
    FHead[1] = std::int16_t(CursorPos); // as the list keeps it
    FHead[7] = ScreenId;
    ValueWriter wr;
    wr.Reserve(FImage.size() + 64);
    wr.WriteIntegers({FHead[0], FHead[1], FHead[2], FHead[3], FHead[4], FHead[5], FHead[6], FHead[7]});
    // Unchanged bytes are copied in runs, when the next field written anew (or the end) is met.
    qsizetype copyFrom = FHeadEnd;
    // What has to be added to an old offset to get the new one; the rewritten header may already
    // differ in length.
    qsizetype shift = wr.Gathered() - FHeadEnd;
    FHeadEnd = wr.Gathered();
    for (Entry &e : FEntries) {
        const int len = e.Fixed[2];
        // Counts from 0, so row 2, column 1 of an 80-column screen is 80. A field that ends
        // exactly at Lo or starts at Hi is outside.
        const int start = (e.Fixed[0] - 1) * Cols + e.Fixed[1] - 1;
        if (len <= 0 || start >= Hi || start + len <= Lo) {
            e.Start += shift;
            continue;
        }
        QByteArray text = TextAt(start, len);
        // A null text, as distinct from an empty one, leaves the field's old bytes in place.
        if (text.isNull()) {
            e.Start += shift;
            continue;
        }
        wr.WriteBytes(FImage.constData() + copyFrom, e.Start - copyFrom);
        // An offset into the old image, just behind the field replaced. This needs the entries in
        // the order in which they were written.
        copyFrom = e.Start + e.Size;
        e.Text = std::move(text);
        e.Start = wr.Gathered();
        WriteFieldImage(wr, e.Fixed, e.Text, e.Masked, FAnsiCp);
        e.Size = wr.Gathered() - e.Start;
        // If old bytes 100 to 120 are now written at 104 to 130, copyFrom is 120 and everything
        // after moves by 10.
        shift = wr.Gathered() - copyFrom;
    }
    // The rest also holds the end-of-list mark. FImage may be replaced only after this copy.
    wr.WriteBytes(FImage.constData() + copyFrom, FImage.size() - copyFrom);
    FImage = wr.Take();
    return FImage;
}

void THostFields::SaveToStream(TMemoryStream &ms, bool HidePasswordFields, int AnsiCp)
{
    ms.WriteBuffer(Image(HidePasswordFields, AnsiCp));
    ms.SetPosition(0);
}

void THostFields::LoadFromStream(TMemoryStream &ms, TQvnFieldClass FieldClass, int AnsiCp)
{
    if (!FieldClass)
        FieldClass = FieldClassOf<TQvnField>();
    // Puts the stream back to its start on every way out, also when a read throws.
    struct Rewind {
        TMemoryStream &s;
        ~Rewind() { s.SetPosition(0); }
    } rewind{ms};

    ValueReader re(ms);
    fTypeTerm = static_cast<std::int16_t>(re.ReadInteger());
    SetCursorPos(re.ReadInteger());
    SetWinTop(re.ReadInteger());
    SetWinLeft(re.ReadInteger());
    // The image holds no separate screen size: this call and the next also set rows and columns,
    // which the fields made below receive.
    SetWinBottom(re.ReadInteger());
    SetWinRight(re.ReadInteger());
    const int version = re.ReadInteger();
    // Version 1 ends its header with the screen id, and version 2 adds the aid string. With any
    // other number the list is expected at once.
    if (version == 1) {
        SetScreenId(re.ReadInteger());
    } else if (version == 2) {
        SetScreenId(re.ReadInteger());
        FAidString = Trim(UnicodeToAnsi(re.ReadString(), AnsiCp));
    }
    re.ReadListBegin();
    // Image writes the error field as the first element of the list, so it must be read before the
    // ordinary fields.
    GetErrorField()->LoadFromReader(re, AnsiCp);
    while (!re.EndOfList()) {
        TQvnField *f = FieldClass->Create(80, 24);
        if (!FieldClass->IsInstance(f)) {
            delete f;
            throw EInvalidCast(QStringLiteral("Invalid class typecast"));
        }
        f->SetRows(GetRows());
        f->SetCols(GetCols());
        // The field is not in the list yet, so a failed read has to free it here. Fields added
        // before the failure stay in the list.
        try {
            f->LoadFromReader(re, AnsiCp);
        } catch (...) {
            delete f;
            throw;
        }
        Add(f);
    }
    re.ReadListEnd();
}

// ---------------------------------------------------------------- THostFieldsQueue

THostFieldsQueue::~THostFieldsQueue() { Clear(); }

void THostFieldsQueue::Clear()
{
    std::lock_guard<std::recursive_mutex> g(csLists);
    // The queue owns its lists, so pointers obtained from GetLists or PopList end here.
    for (THostFields *l : lList)
        delete l;
    lList.clear();
}

int THostFieldsQueue::Add(THostFields *value)
{
    std::lock_guard<std::recursive_mutex> g(csLists);
    // The queue takes the list over. The returned index holds only until Delete or PopList removes
    // an earlier one.
    lList.push_back(value);
    return static_cast<int>(lList.size()) - 1;
}

void THostFieldsQueue::Delete(int index)
{
    std::lock_guard<std::recursive_mutex> g(csLists);
    if (index < 0 || index >= static_cast<int>(lList.size()))
        return;
    delete lList[index];
    lList.erase(lList.begin() + index);
}

THostFields *THostFieldsQueue::GetLists(int index) const
{
    std::lock_guard<std::recursive_mutex> g(csLists);
    return (index >= 0 && index < static_cast<int>(lList.size())) ? lList[index] : nullptr;
}

int THostFieldsQueue::GetCount() const
{
    std::lock_guard<std::recursive_mutex> g(csLists);
    return static_cast<int>(lList.size());
}

THostFields *THostFieldsQueue::PopList(int cant)
{
    std::lock_guard<std::recursive_mutex> g(csLists);
    if (lList.empty())
        return nullptr;
    if (lList.size() == 1)
        return lList.front();
    // At least one list is always left: with three lists and cant at 5, two are deleted. The list
    // returned remains in the queue and is still owned by it.
    cant = std::clamp(cant, 0, static_cast<int>(lList.size()) - 1);
    for (int i = 0; i < cant; ++i)
        delete lList[i];
    lList.erase(lList.begin(), lList.begin() + cant);
    return lList.front();
}

} // namespace qvn
