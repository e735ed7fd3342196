/*
 * Keeps the screen planes, the format table and the map from positions to field numbers in step
 * while fields are put, erased and filled. insertFA and eraseFldNum change table and map together,
 * and the methods that take a position mostly reach a field through the map, from number to entry.
 * Writers also widen a range of changed positions or set a flag for the layout or the table.
 * Snapshot turns these notes into a copy that shares unchanged parts with the one before, then
 * starts the notes again.
 */
#include "protocols/uQvn5250Display.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace qvn {

namespace {
// Snapshot serials, unique over every display: a cache that saw another display's screen never
// takes this one's changes as relative to it.
std::atomic<std::uint64_t> NextSerial{1};
} // namespace

TQvn5250display::TQvn5250display(int Rows, int Cols) : TQvndisplay(Rows, Cols)
{
    formatted = false;
    kybdlock = true;
    insert = false;
    clear();
}

TQvn5250display::~TQvn5250display() { clearFldList(0, 0, 0, 0); }

void TQvn5250display::clear()
{
    FillPlane(data, 0);
    FillPlane(attr, AttrInput);
    FillPlane(eab, 0);
    NoteChanged(0, PlaneSize);
    NoteLayoutChanged();
    // Every field goes; the map holds their numbers below FMapEnd only.
    std::memset(mapp, 0, sizeof mapp[0] * std::size_t(FMapEnd));
    // Has to follow the memset, which uses the old value as its bound. A field with its attribute
    // at 80 and 10 characters had raised it to 91, so entries 0 to 90 are zeroed.
    FMapEnd = 0;
    // Only numbers up to FFieldsEnd were put.
    for (int n = 0; n < FFieldsEnd; ++n)
        FldList[std::size_t(n)].reset();
    // The entries were dropped without eraseFldNum, as the map is already empty and needs no walk
    // over each field's positions.
    FFieldsEnd = 0;
    FFreeFrom = 1;
    FMapPartial = false;
    formatted = false;
    SetCursorPosition(0);
}

void TQvn5250display::SetWindow(int Top, int Left, int Bottom, int Right)
{
    const int rows = GetRows(), cols = GetCols();
    fWinTop = std::int16_t(std::clamp(Top, 0, rows));
    fWinLeft = std::int16_t(std::clamp(Left, 0, cols));
    fWinBottom = std::int16_t(std::clamp(Bottom, 0, rows));
    fWinRight = std::int16_t(std::clamp(Right, 0, cols));
    // Counted from the clamped edges: on 24 rows, Top 5 and Bottom 30 give 5 and 24, so 20 rows.
    // The absolute value keeps the count positive when the edges come in reverse order.
    fWinRows = std::int16_t(std::abs(fWinBottom - fWinTop) + 1);
    fWinCols = std::int16_t(std::abs(fWinRight - fWinLeft) + 1);
}

// Takes ownership of F, so a refused field is destroyed on return. The refusals all come before
// the first change to table, map or planes.
int TQvn5250display::insertFA(std::unique_ptr<TField5250> F, int FieldNo)
{
    if (!F || F->start_row < 1 || F->start_col < 1)
        return 0;
    const int size = GetSize();
    const int p = StartOf(*F) - 1; // the attribute position
    // The attribute needs a position of its own, so a field at row 1, column 1 is refused (p is
    // -1). The last character is at p + length: with 1920 positions and p 1909, length 10 ends at
    // 1919 and fits, 11 does not.
    if (p < 0 || p >= size || F->length < 1 || p + F->length >= size || F->start_col > GetCols())
        return 0;
    if (FieldNo < 0 || FieldNo > MaxFields5250)
        return 0;
    if (FieldNo == 0) {
        // The lowest free number.
        for (int n = FFreeFrom; n <= MaxFields5250 && FieldNo == 0; ++n)
            if (!FldList[std::size_t(n - 1)])
                FieldNo = n;
        if (FieldNo == 0)
            return 0;
    }
    // The attribute may land inside another field, and the number may be in use; both old fields
    // must leave table and map before this one enters.
    eraseFA(p);
    eraseFldNum(FieldNo);
    if (F->data.size() != F->length)
        F->data.resize(F->length, '\0');
    // Copied now because F is null after the move below.
    const std::uint8_t a = F->attribute;
    const int len = F->length;
    FldList[std::size_t(FieldNo - 1)] = std::move(F);
    FFieldsEnd = std::max(FFieldsEnd, FieldNo);
    // Keeps the rule that all numbers below FFreeFrom are in use. If 4 is taken and 3 is put, it
    // becomes 4, and the next search steps over that.
    if (FieldNo == FFreeFrom)
        ++FFreeFrom;
    // Covers the attribute, the text and the closing attribute: p 83 with 10 characters gives 83
    // to 94.
    NoteChanged(p, std::min(size, p + len + 2));
    NoteLayoutChanged();
    data[p] = FA_MARK;
    mapp[p] = std::uint16_t(FieldNo);
    attr[p] = a;
    eab[p] = a;
    const int after = p + len + 1;
    // A mark already here is the attribute of what follows and stays; otherwise a plain 0x20 ends
    // the field's colouring.
    if (after < size && data[after] != FA_MARK) {
        data[after] = FA_MARK;
        attr[after] = 0x20;
        eab[after] = 0x20;
    }
    std::memset(attr + p + 1, AttrInput, std::size_t(len));
    // Positions another field's map still holds: the map no longer names every field over a position.
    static constexpr std::uint16_t none[PlaneSize] = {};
    // Has to come before the fill below, which overwrites the numbers tested here.
    if (std::memcmp(mapp + p + 1, none, sizeof none[0] * std::size_t(len)) != 0)
        FMapPartial = true;
    std::fill_n(mapp + p + 1, len, std::uint16_t(FieldNo));
    FMapEnd = std::max(FMapEnd, p + len + 1);
    formatted = true;
    return FieldNo;
}

void TQvn5250display::eraseFA(int Pos)
{
    if (const int n = FieldAt(Pos))
        eraseFldNum(n);
}

std::uint8_t TQvn5250display::getFA(int Pos)
{
    if (const TField5250 *f = Field(FieldAt(Pos)))
        return f->attribute;
    // Outside input fields the plane answers: the attribute byte at an attribute position, flags
    // elsewhere.
    return PlaneGet(attr, Pos);
}

// Walks forward from Pos to the next attribute mark, going from the last position to 0 if needed.
// Pos itself may be a mark, so the stop test starts one step later.
void TQvn5250display::setBitModifiedInFA(int Pos, bool On)
{
    const int size = GetSize();
    if (size <= 0 || Pos < 0 || Pos >= size)
        return;
    // At most one walk round the screen.
    int p = Pos;
    for (int n = 0; n < size; ++n) {
        // The final report covers Pos to the end of the screen once the walk has wrapped, so the
        // part before Pos is reported here.
        if (p == 0 && n > 0)
            NoteChanged(0, Pos); // wrapped round
        if (n > 0 && data[p] == FA_MARK) {
            if (!On)
                attr[p] &= std::uint8_t(~AttrModified);
            NoteChanged(Pos, p >= Pos ? p + 1 : size);
            return;
        }
        if (On) {
            attr[p] |= AttrInput | AttrModified;
        } else {
            attr[p] |= AttrInput;
            if (n > 0)
                attr[p] &= std::uint8_t(~AttrModified);
        }
        p = p + 1 == size ? 0 : p + 1;
    }
    NoteChanged(0, size);
}

void TQvn5250display::setFieldModified(int Pos)
{
    const int size = GetSize();
    if (!formatted || size <= 0 || Pos < 0 || Pos >= size)
        return;
    // Walks backward to the mark that governs Pos; before position 0 comes the last position, as a
    // field may wrap round.
    int p = Pos;
    for (int n = 0; n < size; ++n) {
        if (data[p] == FA_MARK) {
            if (!(attr[p] & AttrModified))
                setBitModifiedInFA(p, true);
            return;
        }
        p = p == 0 ? size - 1 : p - 1;
    }
}

void TQvn5250display::putField(int Pos, int Len, const QByteArray &Text)
{
    TField5250 *f = Field(FieldAt(Pos));
    if (f == nullptr || data[Pos] == FA_MARK)
        return;
    const int s = StartOf(*f);
    const int off = Pos - s;
    if (off < 0 || off >= f->length)
        return;
    f->data.resize(f->length, '\0');
    // Nulls the rest first so that no old tail remains: in a field of 10, writing AB at offset 4
    // leaves offsets 6 to 9 null.
    std::fill(f->data.begin() + off, f->data.end(), '\0');
    qsizetype textLen = Text.indexOf('\0');
    if (textLen < 0)
        textLen = Text.size();
    const int n = std::max(0, std::min({Len, int(textLen), f->length - off}));
    std::copy_n(Text.constData(), n, f->data.begin() + off);
    f->MDT = 1;
    NoteFieldsChanged();
    const int size = GetSize();
    // The loop copies the entry's whole text back to the plane, so the range starts at the field
    // and not at Pos.
    NoteChanged(s, std::min(size, s + f->length));
    for (int i = 0; i < f->length && s + i < size; ++i) {
        data[s + i] = std::uint8_t(f->data[i]);
        attr[s + i] |= AttrInput;
    }
}

void TQvn5250display::clearMDTs()
{
    for (auto &f : FldList)
        if (f)
            f->MDT = 0;
    // The flags live in the entries alone, so no position is reported as changed.
    NoteFieldsChanged();
}

int TQvn5250display::getcountFldList() const
{
    return int(std::count_if(FldList.begin(), FldList.end(), [](const auto &f) { return f != nullptr; }));
}

void TQvn5250display::clearFldList(int P1, int P2, int P3, int P4)
{
    const bool all = P1 == 0 || P2 == 0 || P3 == 0 || P4 == 0;
    for (int n = 1; n <= FFieldsEnd; ++n) {
        const TField5250 *f = FldList[std::size_t(n - 1)].get();
        if (f == nullptr)
            continue;
        if (all || (f->start_row <= P1 && f->start_col <= P2 && f->end_row >= P3 && f->end_col >= P4))
            eraseFldNum(n);
    }
    if (all) {
        // FFreeFrom needs no reset: either number 1 was free already, or erasing it above brought
        // it down to 1.
        FFieldsEnd = 0;
        FMapPartial = false;
    }
}

void TQvn5250display::UnmapRange(int From, int To)
{
    From = std::clamp(From, 0, PlaneSize);
    // A To below From becomes From, which makes the range empty.
    To = std::clamp(To, From, PlaneSize);
    std::fill(mapp + From, mapp + To, std::uint16_t(0));
    FMapPartial = true;
    NoteLayoutChanged();
}

void TQvn5250display::eraseFldNum(int n)
{
    TField5250 *f = Field(n);
    if (f == nullptr)
        return;
    const int size = GetSize();
    const int s = StartOf(*f);
    for (int p = std::max(0, s - 1); p < std::min(size, s + f->length); ++p)
        if (mapp[p] == n)
            mapp[p] = 0;
    NoteLayoutChanged();
    FldList[std::size_t(n - 1)].reset();
    FFreeFrom = std::min(FFreeFrom, n);
}

T5250Snapshot TQvn5250display::Snapshot()
{
    T5250Snapshot s;
    s.Rows = GetRows();
    s.Cols = GetCols();
    s.Cursor = GetCursorPosition();
    const int size = GetSize();
    // Base must take the old serial before the next line replaces it.
    s.Base = FSerial;
    s.Serial = FSerial = NextSerial.fetch_add(1, std::memory_order_relaxed);
    s.LayoutChanged = FLayoutSince || s.Rows != FSnapRows || s.Cols != FSnapCols;
    if (s.LayoutChanged) {
        s.ChangedFrom = 0;
        s.ChangedTo = size;
    } else {
        // With nothing written the notes still hold PlaneSize and 0, which clamp to size and size,
        // an empty range.
        s.ChangedFrom = std::clamp(FSinceFrom, 0, size);
        s.ChangedTo = std::clamp(FSinceTo, s.ChangedFrom, size);
    }
    FSnapRows = s.Rows;
    FSnapCols = s.Cols;
    FSinceFrom = PlaneSize;
    FSinceTo = 0;
    FLayoutSince = false;
    s.Data = QByteArray(reinterpret_cast<const char *>(data), size);
    // The attribute planes most records leave as they were: the last snapshot's, shared, then.
    // Against the last snapshot, only the positions that changed since need comparing.
    const int from = s.ChangedFrom, to = s.ChangedTo;
    const auto plane = [size, from, to](QByteArray &Last, const std::uint8_t *Plane) {
        if (Last.size() != size || std::memcmp(Last.constData() + from, Plane + from, std::size_t(to - from)) != 0)
            Last = QByteArray(reinterpret_cast<const char *>(Plane), size);
        return Last;
    };
    s.Attr = plane(FLastAttr, attr);
    s.Eab = plane(FLastEab, eab);
    // The map and the format table most records leave as they were: the last snapshot's, shared,
    // then (the map changes only with the layout).
    if (!FLastMap || FLastMap->size() != std::size_t(size) ||
        (s.LayoutChanged && std::memcmp(FLastMap->data(), mapp, std::size_t(size) * sizeof *mapp) != 0))
        FLastMap = std::make_shared<const std::vector<std::uint16_t>>(mapp, mapp + size);
    s.Map = FLastMap;
    std::size_t used = std::size_t(FFieldsEnd);
    // FFieldsEnd does not drop when single fields are erased, so free slots at the end are cut off
    // here.
    while (used > 0 && !FldList[used - 1])
        --used;
    // Stands in for an empty slot, so a slot free both times compares as equal.
    static const TField5250 unused;
    // No entry written since: the last snapshot's table.
    bool same = FLastFields && FLastFields->size() == used;
    for (std::size_t k = 0; same && FFieldsSince && k < used; ++k) {
        const TField5250 *f = FldList[k].get();
        same = SameBesidesText((*FLastFields)[k], f != nullptr ? *f : unused);
    }
    if (!same) {
        auto fields = std::make_shared<std::vector<TField5250>>(used);
        for (std::size_t k = 0; k < used; ++k) {
            if (const TField5250 *f = FldList[k].get()) {
                // All but the text.
                TField5250 &c = (*fields)[k];
                std::memcpy(c.FFW, f->FFW, sizeof c.FFW);
                std::memcpy(c.FCW, f->FCW, sizeof c.FCW);
                c.attribute = f->attribute;
                c.start_row = f->start_row;
                c.start_col = f->start_col;
                c.end_row = f->end_row;
                c.end_col = f->end_col;
                c.length = f->length;
                c.numrows = f->numrows;
                c.MDT = f->MDT;
                c.TabOrder = f->TabOrder;
            }
        }
        FLastFields = std::move(fields);
    }
    s.Fields = FLastFields;
    FFieldsSince = false;
    return s;
}

} // namespace qvn
