/*
 * Turns a snapshot of the 5250 screen into a list of host fields. FieldBuilder scans for attribute
 * marks, cuts the text between them into pieces of at most one row, and hands the pieces to
 * AddFields, which makes or renews a TQvn5250Field for each. With a cache, a screen whose layout
 * matches the last build's skips the scan and gets new texts only where characters changed.
 * AttrFrom5250 and Eab5250 translate the attribute byte and format words for the pieces, and the
 * field class translates its attributes to and from HLLAPI bytes.
 */
#include "protocols/uQvn5250Fields_p.h"
#include "session/uQvnBasFld_p.h"

#include "runtime/Rtl.h"

#include <algorithm>
#include <cstring>

namespace qvn {

namespace {

// Extended attribute byte of the attribute bytes 0x20..0x3F.
constexpr std::uint8_t kEab[32] = {
    0x20, 0xA0, 0x38, 0xB8, 0x24, 0xA4, 0x3C, 0x01, 0x10, 0x90, 0x50, 0xD0, 0x14, 0x94, 0x54, 0x01,
    0x2A, 0xAA, 0x32, 0xB2, 0x2C, 0xAC, 0x34, 0x01, 0x18, 0x98, 0x08, 0x88, 0x1C, 0x9C, 0x0C, 0x01,
};

} // namespace

std::uint8_t Eab5250(std::uint8_t Attribute)
{
    // The range test keeps the index inside the 32 entries; a byte outside it is returned
    // unchanged.
    return Attribute >= 0x20 && Attribute <= 0x3F ? kEab[Attribute - 0x20] : Attribute;
}

// Starts from a protected, displayed, unmodified field and adjusts that set. A null Entry means
// text that is no input field, so only the display part can change. The steps depend on their
// order, since later ones override earlier ones.
TQVNFieldAttribute AttrFrom5250(std::uint8_t Attribute, const TField5250 *Entry)
{
    TQVNFieldAttribute s{attProtected, attAlphanumeric, attNormal, attDisplay, attNonModified};
    bool unprotected = false;
    if (Entry != nullptr) {
        const std::uint8_t f0 = Entry->FFW[0], f1 = Entry->FFW[1];
        if (f0 & 0x20)
            s.Include(attByPass);
        if (f0 & 0x10) {
            s.Include(attDupEnable);
            unprotected = true;
        }
        if (Entry->MDT) {
            s.Exclude(attNonModified);
            s.Include(attModified);
            unprotected = true;
        }
        if (f0 & 0x40)
            unprotected = true;
        static constexpr TQVNAttrTypes kTypes[8] = {attAlphanumericShift, attAlphabeticOnly, attAlphanumeric,
                                                    attNumericOnly,       attKataShift,      attDigits,
                                                    attMagneticStripe,    attSignedNumeric};
        // The low three bits are a number and not flags: 3 picks attNumericOnly. Type 2 is the
        // alphanumeric member the set started with, so it is not taken out.
        const int type = f0 & 0x07;
        if (type != 2)
            s.Exclude(attAlphanumeric);
        s.Include(kTypes[type]);
        // Reached for any entry, so an input field counts as unprotected until the bypass test at
        // the end.
        unprotected = true;
        if (f1 & 0x40)
            s.Include(attFieldExitRequired);
        if (f1 & 0x80)
            s.Include(attAutoEnter);
        if (f1 & 0x20)
            s.Include(attMonoCase);
        if (f1 & 0x08)
            s.Include(attMandatory);
        // Also one number in three bits; 1 to 4 add no member.
        switch (f1 & 0x07) {
        case 7: s.Include(attMandatoryFill); break;
        case 6: s.Include(attRightBlank); break;
        case 5: s.Include(attRightZero); break;
        case 0: s.Include(attNoAdjust); break;
        default: break;
        }
    }
    // Looks at the byte alone, so it hides text outside input fields too. For example 0x27 has its
    // low three bits set and is not displayed.
    if (NonDisplay5250(Attribute)) {
        s.Include(attInvisible);
        s.Include(attNonDisplay);
    }
    if (unprotected) {
        s.Exclude(attProtected);
        s.Include(attUnProtected);
    }
    if (s.Has(attInvisible) || s.Has(attNonDisplay))
        s.Exclude(attDisplay);
    // Has to come last to win over the unprotected state: a first format byte of 0x23 gives a
    // numeric field that ends up protected.
    if (s.Has(attByPass)) {
        s.Exclude(attUnProtected);
        s.Include(attProtected);
    }
    return s;
}

// ---------------------------------------------------------------- TQvn5250Field

struct TQvn5250Field::Layout {
    TFieldLayout Base;
    std::uint16_t FFW, FCW;
    std::int32_t Number;
    std::int32_t TabOrder;
};

inline TQvn5250Field::TQvn5250Field(const Layout &L) noexcept
    : TQvnField(L.Base), FFFW(L.FFW), FFCW(L.FCW), FFldNum(L.Number)
{
    FTabOrder = L.TabOrder;
}

// Does for a reused field what the constructor does for a new one. A member added to Layout must
// be set in both places, or a renewed field keeps the value of the field it was before.
inline void TQvn5250Field::Renew(const Layout &L) noexcept
{
    TQvnField::Renew(L.Base);
    FTabOrder = L.TabOrder;
    FFFW = L.FFW;
    FFCW = L.FCW;
    FFldNum = L.Number;
}

void TQvn5250Field::Assign(TQvnField *Source)
{
    TQvnField::Assign(Source);
    if (auto *f = dynamic_cast<TQvn5250Field *>(Source)) {
        FFFW = f->FFFW;
        FFCW = f->FFCW;
        FFldNum = f->FFldNum;
    } else {
        // Zero format words mark a field without a format entry; GetHllApiAttr answers 0 for it.
        FFFW = 0;
        FFCW = 0;
    }
}

void TQvn5250Field::SetData(const QByteArray &Value)
{
    SetModified(true);
    // Upper case applies only while the field is both mono case and unprotected, so protected text
    // keeps its case.
    TQvnField::SetData(FAttr.Has(attMonoCase) && FAttr.Has(attUnProtected) ? UpperCase(Value) : Value);
}

// Builds one byte: 0x80 as base, single bits for display, protected, high and modified, and the
// field type in the bits of 0x0E. A displayed, unprotected, modified digits field gives 0x80 +
// 0x40 + 0x0A + 0x01 = 0xCB.
int TQvn5250Field::GetHllApiAttr()
{
    if (FFFW == 0 && FFCW == 0)
        return 0;
    int b = 0x80;
    if (FAttr.Has(attDisplay)) b |= 0x40;
    if (FAttr.Has(attProtected)) b |= 0x20;
    if (FAttr.Has(attHigh)) b |= 0x10;
    if (FAttr.Has(attAlphabeticOnly)) b |= 0x02;
    if (FAttr.Has(attNumericShift)) b |= 0x04;
    if (FAttr.Has(attNumericOnly)) b |= 0x06;
    if (FAttr.Has(attDigits)) b |= 0x0A;
    if (FAttr.Has(attMagneticStripe)) b |= 0x0C;
    if (FAttr.Has(attSignedNumeric)) b |= 0x0E;
    if (FAttr.Has(attModified)) b |= 0x01;
    return b;
}

// Builds the set anew from B alone, so a member without a row in the table, such as attMonoCase,
// does not survive the call.
void TQvn5250Field::SetHllApiAttr(int B)
{
    static constexpr struct {
        int Bits;
        TQVNAttrTypes Member;
    } kBits[] = {{0x40, attDisplay},        {0x20, attProtected},   {0x10, attHigh},
                 {0x02, attAlphabeticOnly}, {0x04, attNumericShift}, {0x06, attNumericOnly},
                 {0x0A, attDigits},         {0x0C, attMagneticStripe}, {0x0E, attSignedNumeric},
                 {0x01, attModified}};
    TQVNFieldAttribute a;
    for (const auto &k : kBits)
        if ((B & k.Bits) == k.Bits)
            a.Include(k.Member);
    FAttr = a;
}

// Moves four bits to their HLLAPI places and drops the others: 0xC4 becomes 0x80 + 0x20 + 0x40 =
// 0xE0.
int TQvn5250Field::GetHllApiEab()
{
    int h = FEab & 0x80;
    if (FEab & 0x40) h |= 0x20;
    if (FEab & 0x04) h |= 0x40;
    if (FEab & 0x02) h |= 0x01;
    return h;
}

// The reverse of GetHllApiEab for the same four bits: 0xE0 becomes 0xC4 again. Other bits of the
// old FEab are lost.
void TQvn5250Field::SetHllApiEab(int B)
{
    int e = B & 0x80;
    if (B & 0x20) e |= 0x40;
    if (B & 0x40) e |= 0x04;
    if (B & 0x01) e |= 0x02;
    FEab = std::uint8_t(e);
}

// ---------------------------------------------------------------- builder

namespace {

// Serves one build. It holds references to the snapshot and the list, which must outlive it, and
// its counters are set only at construction, so a second Run would need a new object.
class FieldBuilder {
public:
    using Piece = T5250FieldCache::Piece;

    FieldBuilder(const T5250Snapshot &s, THostFields &list, T5250FieldCache::State *cache)
        : S(s), List(list), Size(std::min<int>(s.Rows * s.Cols, int(s.Data.size()))), Cache(cache),
          Pieces(cache != nullptr ? cache->Made : OwnPieces)
    {
        // With a cache this is work space left from an earlier build; its old pieces must not mix
        // with the new ones.
        Pieces.clear();
    }

    // Returns whether no piece holds anything above a blank; a screen without positions counts as
    // empty. The list receives the window and size in each case, even when it gets no fields.
    bool Run()
    {
        List.SetWinTop(1);
        List.SetWinLeft(1);
        List.SetWinBottom(S.Rows);
        List.SetWinRight(S.Cols);
        List.SetRows(S.Rows);
        List.SetCols(S.Cols);
        if (Size <= 0 || S.Cols <= 0) {
            if (Cache != nullptr)
                Cache->Laid = false;
            return true;
        }
        int lo = 0, hi = 0;
        if (Cache != nullptr && Cache->Laid && LaidAsBefore(lo, hi))
            return RunOnLast(lo, hi);
        if (Cache != nullptr)
            Cache->Laid = false; // until its pieces are those of this screen
        // The field that wraps round from the end of the screen colours the start.
        std::uint8_t lastAttr = 0x20;
        for (int p = Size - 1; p >= 0; --p) {
            // Only the colour wraps round: the piece at position 0 is opened without an entry.
            // With no mark on the screen, 0x20 stays.
            if (Byte(S.Data, p) == FA_MARK) {
                lastAttr = Byte(S.Eab, p);
                break;
            }
        }
        // Row by row, from field attribute to field attribute (a block scan finds each);
        // attribute marks inside an input field's text are its characters.
        const char *data = S.Data.constData();
        // First position after the input field opened last; marks before it are text.
        int inputEnd = 0;
        for (int rowStart = 0; rowStart < Size; rowStart += S.Cols) {
            const int rowEnd = std::min(Size, rowStart + S.Cols);
            // A mark in the first column closes and opens pieces in the scan below, so nothing is
            // done here, unless it lies inside an input field, where it is a character.
            if (Byte(S.Data, rowStart) != FA_MARK || rowStart < inputEnd) {
                if (rowStart == 0) {
                    Open(0, lastAttr, nullptr);
                } else {
                    // No host field spans rows: the piece on the next row keeps the field.
                    Close(rowStart);
                    // Passing the current entry again leaves CurNumber as it was, so both pieces
                    // carry the same field number.
                    Open(rowStart, CurAttr, CurEntry);
                }
            }
            for (int q = rowStart;; ++q) {
                q = std::max(q, inputEnd);
                if (q >= rowEnd)
                    break;
                const void *mark = std::memchr(data + q, FA_MARK, std::size_t(rowEnd - q));
                if (mark == nullptr)
                    break;
                q = int(static_cast<const char *>(mark) - data);
                Close(q);
                const std::uint8_t a = Byte(S.Eab, q);
                const TField5250 *e = EntryStartingAt(q + 1);
                // A mark in the last column opens at the start of the next row. That piece has
                // length 0 when the row changes, so Close drops it and the attribute carries on
                // there.
                Open(q + 1, a, e);
                if (e != nullptr)
                    inputEnd = q + 1 + e->length;
            }
        }
        Close(Size);
        // Has to run before the swap below, after which Pieces refers to the previous build's
        // pieces.
        AddFields(Pieces);
        List.SetCursorPos(std::clamp(S.Cursor, 0, Size - 1) + 1);
        if (Cache != nullptr) {
            // This build's pieces are the next one's last; the last's space is the next work space.
            Cache->Pieces.swap(Pieces);
            Cache->NonBlank = NonBlank;
            Cache->Data = S.Data;
            Cache->Rows = S.Rows;
            Cache->Cols = S.Cols;
            Cache->Eab = S.Eab;
            Cache->Map = S.Map;
            Cache->Fields = S.Fields;
            Cache->Serial = S.Serial;
            // Set last, when the pieces and all they were built from are in place.
            Cache->Laid = true;
        }
        return Empty;
    }

private:
    static std::uint8_t Byte(const QByteArray &b, int p) { return p >= 0 && p < b.size() ? std::uint8_t(b[p]) : 0; }
    // A snapshot's map or format table; empty in one the display did not make.
    template <class T>
    static const std::vector<T> &Or(const std::shared_ptr<const std::vector<T>> &Shared)
    {
        static const std::vector<T> none;
        return Shared ? *Shared : none;
    }

    // Whether the last build's pieces are this screen's: the same size, Eabs, position map and
    // format table, and attribute marks at the same places among the characters that changed,
    // [Lo, Hi), before and now (the scan would find the same field attributes). When the last
    // build was of the display's snapshot before this one, what the display says changed is
    // all that is compared of the planes and the map.
    bool LaidAsBefore(int &Lo, int &Hi) const
    {
        const T5250FieldCache::State &c = *Cache;
        // Base 0 means no earlier snapshot; without that test it would match a cached snapshot the
        // display did not make, whose Serial is 0 too.
        const bool next = S.Base != 0 && c.Serial == S.Base && !S.LayoutChanged;
        const std::vector<TField5250> &lastTable = Or(c.Fields), &table = Or(S.Fields);
        // Equal sizes come first because the comparisons below read both sides over the same
        // length.
        if (c.Rows != S.Rows || c.Cols != S.Cols || c.Data.size() != S.Data.size() ||
            c.Eab.size() != S.Eab.size() || lastTable.size() != table.size())
            return false;
        if (next) {
            Lo = std::clamp(S.ChangedFrom, 0, int(S.Data.size()));
            Hi = std::clamp(S.ChangedTo, Lo, int(std::min(S.Data.size(), S.Eab.size())));
            if (std::memcmp(c.Eab.constData() + Lo, S.Eab.constData() + Lo, std::size_t(Hi - Lo)) != 0)
                return false;
        } else if (c.Eab != S.Eab || (c.Map != S.Map && Or(c.Map) != Or(S.Map))) {
            return false;
        }
        // Compared even for consecutive snapshots, because LayoutChanged does not cover the format
        // table. The same shared table needs no look inside.
        if (c.Fields != S.Fields)
            for (std::size_t k = 0; k < table.size(); ++k)
                if (!SameBesidesText(lastTable[k], table[k]))
                    return false;
        const char *a = c.Data.constData(), *b = S.Data.constData();
        if (!next) {
            // The characters that changed: eight at a time from each end.
            int n = a != b ? int(S.Data.size()) : 0;
            Lo = 0;
            std::uint64_t x, y;
            // The memcpy reads eight bytes at any alignment, and the byte loops finish the rest.
            // If only 100 and 200 differ, Lo steps to 96 and then 100, and Hi ends at 201.
            while (Lo + 8 <= n && (std::memcpy(&x, a + Lo, 8), std::memcpy(&y, b + Lo, 8), x == y))
                Lo += 8;
            while (Lo < n && a[Lo] == b[Lo])
                ++Lo;
            while (n - 8 >= Lo && (std::memcpy(&x, a + n - 8, 8), std::memcpy(&y, b + n - 8, 8), x == y))
                n -= 8;
            while (n > Lo && a[n - 1] == b[n - 1])
                --n;
            Hi = std::max(Lo, n);
        }
        // Walks both texts from mark to mark. Without a further mark both sides give Hi and the
        // loop ends; a mark on one side alone means a different layout.
        for (int p = Lo; p < Hi;) {
            const void *x = std::memchr(a + p, FA_MARK, std::size_t(Hi - p));
            const void *y = std::memchr(b + p, FA_MARK, std::size_t(Hi - p));
            const int px = x != nullptr ? int(static_cast<const char *>(x) - a) : Hi;
            const int py = y != nullptr ? int(static_cast<const char *>(y) - b) : Hi;
            if (px != py)
                return false;
            p = px + 1;
        }
        return true;
    }

    // The last build's pieces, with new texts for those over the characters [Lo, Hi).
    bool RunOnLast(int Lo, int Hi)
    {
        std::vector<Piece> &pieces = Cache->Pieces;
        // The pieces follow one another: those over [Lo, Hi) are one run of them.
        auto p = std::partition_point(pieces.begin(), pieces.end(),
                                      [Lo](const Piece &P) { return P.Start + P.Len <= Lo; });
        for (; p != pieces.end() && p->Start < Hi; ++p) {
            // The piece's old state leaves the count before MakeText overwrites it and the new one
            // enters after, so untouched pieces need no visit.
            Cache->NonBlank -= p->Blank ? 0 : 1;
            MakeText(*p);
            Cache->NonBlank += p->Blank ? 0 : 1;
        }
        Empty = Cache->NonBlank == 0;
        AddFields(pieces);
        List.SetCursorPos(std::clamp(S.Cursor, 0, Size - 1) + 1);
        // The rest of the cache was found equal to this screen and stays. The new Serial lets the
        // next snapshot match by its Base.
        Cache->Data = S.Data;
        Cache->Serial = S.Serial;
        return Empty;
    }

    // Finds an entry only if its first character is exactly at p; a position further inside a
    // field gives null. On success it also sets CurNumber, which Close stores in the piece.
    const TField5250 *EntryStartingAt(int p) const
    {
        const std::vector<std::uint16_t> &map = Or(S.Map);
        const std::vector<TField5250> &table = Or(S.Fields);
        if (p < 0 || p >= int(map.size()))
            return nullptr;
        const int n = map[std::size_t(p)];
        if (n < 1 || n > int(table.size()))
            return nullptr;
        const TField5250 &e = table[std::size_t(n - 1)];
        if (e.length == 0 || (e.start_row - 1) * S.Cols + e.start_col - 1 != p)
            return nullptr;
        CurNumber = n;
        return &e;
    }

    // Expects CurNumber to be that of e already, set by EntryStartingAt or kept from the row
    // before; without an entry it becomes -1.
    void Open(int p, std::uint8_t a, const TField5250 *e)
    {
        Start = p;
        CurAttr = a;
        CurEntry = e;
        if (e == nullptr)
            CurNumber = -1;
        Open_ = true;
    }

    void Close(int end)
    {
        if (!Open_)
            return;
        Open_ = false;
        const int len = end - Start;
        // Two marks side by side leave no text between them, and no piece is made.
        if (len < 1 || Start >= Size)
            return;
        Piece &p = Pieces.emplace_back();
        p.Start = Start;
        p.Len = len;
        p.Attr = CurAttr;
        // Rows and columns count from 1: Start 165 with 80 columns is row 3, column 6.
        p.Row = std::int16_t(Start / S.Cols + 1);
        p.Col = std::int16_t(Start % S.Cols + 1);
        p.Eab = Eab5250(CurAttr);
        if (CurEntry != nullptr) {
            p.Number = CurNumber;
            std::memcpy(p.FFW, CurEntry->FFW, sizeof p.FFW);
            std::memcpy(p.FCW, CurEntry->FCW, sizeof p.FCW);
            p.MDT = CurEntry->MDT;
            p.TabOrder = CurEntry->TabOrder;
        }
        // Comes after the members above are set, since Made compares the piece's layout with the
        // last build's.
        Made(p, CurEntry);
    }

    // The piece's attributes, Eabs and text: the last build's where it laid the piece out
    // the same (its text too where the characters are the same), made otherwise.
    void Made(Piece &P, const TField5250 *Entry)
    {
        const Piece *old = nullptr;
        if (Cache != nullptr) {
            const std::vector<Piece> &last = Cache->Pieces;
            // Pieces arrive in rising order, so CacheAt only moves forward and the whole build
            // passes over the old pieces once.
            while (CacheAt < last.size() && last[CacheAt].Start < P.Start)
                ++CacheAt;
            if (CacheAt < last.size() && last[CacheAt].SameLayout(P))
                old = &last[CacheAt];
        }
        if (old != nullptr) {
            P.Attrs = old->Attrs;
            P.Eabs = old->Eabs;
            // The size test comes first so that the comparison stays inside the old text. The same
            // shared buffer needs no comparison.
            if (Cache->Data.size() == S.Data.size() &&
                (Cache->Data.constData() == S.Data.constData() ||
                 std::memcmp(Cache->Data.constData() + P.Start, S.Data.constData() + P.Start,
                             std::size_t(P.Len)) == 0)) {
                P.Text = old->Text;
                P.Blank = old->Blank;
                Empty = Empty && P.Blank;
                NonBlank += P.Blank ? 0 : 1;
                return;
            }
        } else {
            // MakeText reads these attributes to decide on trailing blanks, so they must be set
            // before it runs.
            P.Attrs = AttrFrom5250(P.Attr, Entry);
            P.Eabs = QByteArray(P.Len, char(Eab5250(P.Attr)));
        }
        MakeText(P);
        Empty = Empty && P.Blank;
        NonBlank += P.Blank ? 0 : 1;
    }

    // The text without its trailing nulls, nulls and attribute marks as blanks; an input
    // field's without trailing blanks either.
    void MakeText(Piece &P) const
    {
        const char *src = S.Data.constData() + P.Start;
        int n = P.Len;
        // Trailing nulls go but nulls in between stay as blanks: A, null, B, null becomes A,
        // blank, B.
        while (n > 0 && src[n - 1] == '\0')
            --n;
        QByteArray text(n, Qt::Uninitialized);
        char *t = text.data();
        bool blank = true;
        for (int k = 0; k < n; ++k) {
            const char c = src[k] == '\0' || src[k] == char(FA_MARK) ? ' ' : src[k];
            t[k] = c;
            // Judged over the text before blanks are cut, and unsigned, so a character from 0x80
            // up counts as text and not as blank.
            blank = blank && std::uint8_t(c) <= ' ';
        }
        // Text that is not unprotected keeps its trailing blanks, which the host wrote as
        // characters.
        if (P.Attrs.Has(attUnProtected)) {
            while (n > 0 && t[n - 1] == ' ')
                --n;
            text.truncate(n);
        }
        P.Text = std::move(text);
        P.Blank = blank;
    }

    // The fields of the pieces, made in one block (the fields of a kept one renewed).
    void AddFields(const std::vector<Piece> &Of)
    {
        const std::size_t n = Of.size();
        if (n == 0)
            return;
        const Piece *pieces = Of.data();
        const int cols = S.Cols, rows = S.Rows;
        static const QByteArray noGraphic;
        AddFieldBlock<TQvn5250Field>(List, n, [pieces, cols, rows](std::size_t i) noexcept {
            const Piece &p = pieces[i];
            // Other pieces get number -1 and zero format words. For input the two bytes join high
            // first: 0x23 and 0x08 give 0x2308.
            const bool input = p.Number >= 0;
            return TQvn5250Field::Layout{
                TFieldLayout{p.Row, p.Col, std::int16_t(p.Len), p.Attrs, p.Eab, cols, rows, p.Text, p.Eabs, noGraphic},
                input ? std::uint16_t(p.FFW[0] << 8 | p.FFW[1]) : std::uint16_t(0),
                input ? std::uint16_t(p.FCW[0] << 8 | p.FCW[1]) : std::uint16_t(0), input ? p.Number : -1,
                input ? int(p.TabOrder) : 0};
        });
    }

    const T5250Snapshot &S;
    THostFields &List;
    const int Size;
    T5250FieldCache::State *const Cache;
    std::size_t CacheAt = 0; // pieces of the last build before the current one are passed
    std::vector<Piece> OwnPieces;
    std::vector<Piece> &Pieces;
    int Start = 0;
    bool Open_ = false;
    std::uint8_t CurAttr = 0x20;
    const TField5250 *CurEntry = nullptr;
    // Mutable because the const EntryStartingAt sets it.
    mutable int CurNumber = -1;
    bool Empty = true;
    int NonBlank = 0; // pieces made so far that are not blank
};

} // namespace

// Returns whether the screen's text is empty. With a cache, the lock is held for the whole build,
// because the builder reads and rewrites the cached pieces; builds on one cache take turns.
// Without one, the builder uses pieces of its own and needs no lock.
bool Build5250Fields(const T5250Snapshot &Screen, THostFields &List, T5250FieldCache *Cache)
{
    if (Cache == nullptr)
        return FieldBuilder(Screen, List, nullptr).Run();
    std::lock_guard<std::mutex> guard(Cache->Lock);
    return FieldBuilder(Screen, List, &Cache->Last).Run();
}

// Answers the question of empty text straight from the characters, without making pieces or
// fields.
bool Is5250TextEmpty(const T5250Snapshot &Screen)
{
    // Every position but a field's attribute lies in some field's text, where nulls and
    // attribute marks read as blanks; a text is blank when it holds nothing above a blank.
    const int size = std::min<int>(Screen.Rows * Screen.Cols, int(Screen.Data.size()));
    if (size <= 0 || Screen.Cols <= 0)
        return true;
    // Read as unsigned: as a signed char, 0xC1 would be negative and pass for a blank.
    const auto *data = reinterpret_cast<const std::uint8_t *>(Screen.Data.constData());
    for (int p = 0; p < size; ++p)
        if (data[p] > ' ')
            return false;
    return true;
}

} // namespace qvn
