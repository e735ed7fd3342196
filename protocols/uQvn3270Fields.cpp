#include "protocols/uQvn3270Fields_p.h"
#include "session/uQvnBasFld_p.h"

#include "runtime/Rtl.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace qvn {

inline TQvn3270Field::TQvn3270Field(const TFieldLayout &L) noexcept : TQvnField(L) {}

void TQvn3270Field::SetData(const QByteArray &Value)
{
    SetModified(true);
    TQvnField::SetData(Value);
}

int TQvn3270Field::GetHllApiAttr()
{
    int b = 0xC0;
    if (FAttr.Has(attProtected)) b |= 0x20;
    if (FAttr.Has(attNumeric)) b |= 0x10;
    if (FAttr.Has(attInvisible) && FAttr.Has(attNonDisplay)) b |= 0x0C;
    if (FAttr.Has(attNormal) && FAttr.Has(attDisplay)) b |= 0x04;
    if (FAttr.Has(attHigh) && FAttr.Has(attDisplay)) b |= 0x08;
    if (FAttr.Has(attModified)) b |= 0x01;
    return b;
}

void TQvn3270Field::SetHllApiAttr(int B)
{
    TQVNFieldAttribute a;
    if (B & 0x20) a.Include(attProtected);
    if (B & 0x10) a.Include(attNumeric);
    if ((B & 0x0C) == 0x0C) {
        a.Include(attInvisible);
        a.Include(attNonDisplay);
    } else {
        if (B & 0x04) { a.Include(attNormal); a.Include(attDisplay); }
        if (B & 0x08) { a.Include(attHigh); a.Include(attDisplay); }
    }
    if (B & 0x01) a.Include(attModified);
    FAttr = a;
}

int TQvn3270Field::GetHllApiEab()
{
    int h = 0;
    const bool blink = FEab & 0x40, reverse = FEab & 0x80, underscore = FEab & 0x04;
    if (underscore || (blink && reverse)) h = 0xC0;
    else if (reverse) h = 0x80;
    else if (blink) h = 0x40;
    return h | (FEab & 0x38);
}

void TQvn3270Field::SetHllApiEab(int B)
{
    FEab = 0;
    if ((B & 0xC0) == 0xC0) FEab = 0x04;
    else if (B & 0x80) FEab = 0x80;
    else if (B & 0x40) FEab = 0x40;
}

namespace {

constexpr TQVNFieldAttribute AttrOf3270(std::uint8_t A)
{
    TQVNFieldAttribute s;
    s.Include((A & 0x20) ? attProtected : attUnProtected);
    s.Include((A & 0x10) ? attNumeric : attAlphanumeric);
    switch (A & 0x0C) {
    case 0x00: s.Include(attNormal); s.Include(attDisplay); break;
    case 0x04: s.Include(attNormal); s.Include(attDisplay); s.Include(attSelectable); break;
    case 0x08: s.Include(attHigh); s.Include(attDisplay); s.Include(attSelectable); break;
    default: s.Include(attInvisible); s.Include(attNonDisplay); break;
    }
    s.Include((A & 0x01) ? attModified : attNonModified);
    if (A & 0x40) s.Include(attGraphic);
    return s;
}

// Every field a build makes looks its attribute up here.
constexpr std::array<TQVNFieldAttribute, 256> AttrTable = [] {
    std::array<TQVNFieldAttribute, 256> t{};
    for (int a = 0; a < 256; ++a)
        t[std::size_t(a)] = AttrOf3270(std::uint8_t(a));
    return t;
}();

} // namespace

TQVNFieldAttribute AttrFrom3270(std::uint8_t A) { return AttrTable[A]; }

namespace {

class FieldBuilder {
public:
    FieldBuilder(const T3270Snapshot &s, THostFields &list, const T3270FieldOptions &o, T3270FieldCache::State *cache)
        : S(s), List(list), Opt(o), Size(std::min<int>(s.Rows * s.Cols, int(s.Data.size()))),
          LayCols(std::uint8_t(s.Cols) > 0 ? std::uint8_t(s.Cols) : 80), Cache(cache),
          Specs(cache != nullptr ? cache->Specs : OwnSpecs), Made(cache != nullptr ? cache->Made : OwnMade)
    {
        // The pieces of the last build serve only a screen of the same size read the same way.
        if (Cache != nullptr && (Cache->Screen.Rows != S.Rows || Cache->Screen.Cols != S.Cols ||
                                 Cache->Screen.Data.size() != S.Data.size() || Cache->Screen.Eab.size() != S.Eab.size() ||
                                 Cache->Options.ReplaceNullWithBlank != Opt.ReplaceNullWithBlank ||
                                 Cache->Options.EbcdicText != Opt.EbcdicText)) {
            Cache->Pieces.clear();
            Cache->Laid = false;
        }
    }

    bool Run();

private:
    using Piece = T3270FieldCache::Piece;
    bool IsFA(int q) const { return q >= 0 && q < Size && std::uint8_t(S.Data[q]) == FA_MARK; }
    std::uint8_t AttrByte(int q) const { return q >= 0 && q < S.Attr.size() ? std::uint8_t(S.Attr[q]) : 0; }
    std::uint8_t EabByte(int q) const { return q >= 0 && q < S.Eab.size() ? std::uint8_t(S.Eab[q]) : 0; }
    // The field attribute bits rebuilt from a working attribute.
    static std::uint8_t RebuildFA(std::uint8_t a)
    {
        std::uint8_t r = 0;
        if (a & WA_PROTECTED) r |= FA_PROTECT;
        if (a & WA_NUMERIC) r |= FA_NUMERIC;
        if (a & WA_MODIFIED) r |= FA_MODIFY;
        return std::uint8_t(r | ((a & WA_INTENSITY) << 2));
    }
    // The list laid out from the last build's specs when the screen has its fields: only the
    // pieces holding positions [Lo, Hi) are made again.
    bool RunOnLastFields(int Lo, int Hi);
    // Adds the fields of Specs, with their texts from Pieces, to the list.
    void AddFields(const std::vector<T3270FieldCache::Piece> &Pieces);
    void Start(int p, TQVNFieldAttribute attrs, std::uint8_t eab);
    void Close(int p);
    // Notes the layout of the field started, of len positions.
    void AddSpec(int len, int pieceIndex)
    {
        const int q = CurStart - 1;
        Specs.push_back({CurStart, std::int16_t(q / LayCols + 1), std::int16_t(q % LayCols + 1), len, CurAttr, CurEab,
                         pieceIndex});
    }
    // What the last build made of the piece at 0-based q0 of len positions in a field
    // of Eab CurEab, when the screen holds the same there; nullptr otherwise. Each piece
    // of the last build serves once at most, so the caller may take it over.
    Piece *Reusable(int q0, int len);
    // Makes m the piece at 0-based q0 of len positions in a field of Eab fieldEab.
    void MakePiece(Piece &m, int q0, int len, std::uint8_t fieldEab) const;
    // len copies of eab, shared between the pieces of this build and the next ones.
    QByteArray UniformEabs(int len, std::uint8_t eab) const;

    const T3270Snapshot &S;
    THostFields &List;
    const T3270FieldOptions &Opt;
    const int Size;
    // The columns a field's row and column are read with (its GetCols, or 80 for none).
    const int LayCols;
    T3270FieldCache::State *const Cache;
    std::size_t CacheAt = 0; // pieces of the last build before this one's position are passed
    // What each field of the list is, in list order, and the pieces it takes its texts from: the
    // cache's work space, or the builder's own without a cache.
    using Spec = T3270FieldCache::FieldSpec;
    std::vector<Spec> OwnSpecs;
    std::vector<Piece> OwnMade;
    std::vector<Spec> &Specs;
    std::vector<Piece> &Made;
    bool Open = false;  // a field is started
    int CurStart = 0;   // 1-based
    TQVNFieldAttribute CurAttr;
    std::uint8_t CurEab = 0;
    int WithText = 0; // pieces made that hold text
};

void FieldBuilder::Start(int p, TQVNFieldAttribute attrs, std::uint8_t eab)
{
    Open = true;
    CurStart = p;
    CurAttr = attrs;
    CurEab = eab;
}

T3270FieldCache::Piece *FieldBuilder::Reusable(int q0, int len)
{
    if (Cache == nullptr)
        return nullptr;
    std::vector<Piece> &old = Cache->Pieces;
    while (CacheAt < old.size() && old[CacheAt].Start < q0)
        ++CacheAt;
    if (CacheAt == old.size())
        return nullptr;
    Piece &c = old[CacheAt];
    if (c.Start != q0 || c.Text.size() != len || c.FieldEab != CurEab)
        return nullptr;
    // The text, its Eabs and its graphic codes come from these two planes and the field's Eab alone.
    // A piece never spans rows: a row that is as it was holds its pieces as they were.
    const std::size_t row = std::size_t(q0 / S.Cols);
    std::vector<std::int8_t> &rows = Cache->RowSame;
    if (rows[row] < 0)
        rows[row] = Same3270Characters(Cache->Screen, S, int(row) * S.Cols, S.Cols);
    if (rows[row] == 0 && !Same3270Characters(Cache->Screen, S, q0, len))
        return nullptr;
    return &c;
}

std::uint64_t Word(const char *p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

bool AllZero(const char *p, int n)
{
    std::uint64_t any = 0;
    int k = 0;
    for (; k + 8 <= n; k += 8)
        any |= Word(p + k);
    for (; k < n; ++k)
        any |= std::uint8_t(p[k]);
    return any == 0;
}

// Whether the first n bytes hold anything but blanks and nulls (and with Ebcdic, 0x40).
bool AnyText(const char *p, int n, bool Ebcdic)
{
    constexpr std::uint64_t Blanks = 0x2020202020202020ull;
    int k = 0;
    for (; k + 8 <= n; k += 8)
        if (Word(p + k) != Blanks)
            break;
    for (; k < n; ++k) {
        const std::uint8_t c = std::uint8_t(p[k]);
        if (c != ' ' && c != 0 && !(Ebcdic && c == 0x40))
            return true;
    }
    return false;
}

QByteArray FieldBuilder::UniformEabs(int len, std::uint8_t eab) const
{
    if (Cache == nullptr)
        return QByteArray(len, char(eab));
    std::vector<QByteArray> &kept = Cache->UniformEabs;
    if (kept.size() <= std::size_t(len))
        kept.resize(std::size_t(len) + 1);
    QByteArray &e = kept[std::size_t(len)];
    if (e.isEmpty() || e.front() != char(eab))
        e = QByteArray(len, char(eab));
    return e;
}

void FieldBuilder::MakePiece(Piece &m, int q0, int len, std::uint8_t fieldEab) const
{
    m.Start = q0;
    m.FieldEab = fieldEab;
    m.Text = Field3270Text(S, Opt, q0, len);
    // Positions past either plane read as nulls without an Eab of their own.
    const int onScreen = std::clamp(Size - q0, 0, len);
    const int withEab = std::clamp(int(S.Eab.size()) - q0, 0, len);
    const char *eab = withEab > 0 ? S.Eab.constData() + q0 : nullptr;
    m.Graphic.clear();
    if (AllZero(eab, withEab)) {
        // The common case: every position takes the field's Eab, and no graphic escape.
        m.Eabs = UniformEabs(len, fieldEab);
    } else {
        m.Eabs = QByteArray(len, char(fieldEab));
        char *eabs = m.Eabs.data();
        for (int k = 0; k < withEab; ++k) {
            const std::uint8_t e = std::uint8_t(eab[k]);
            if (e == 0)
                continue;
            eabs[k] = char(e);
            const char c = k < onScreen ? S.Data[q0 + k] : '\0';
            if (c != '\0' && (e & EAB_GRAPHIC_ESCAPE)) {
                // The screen draws the code itself with its graphic font.
                if (m.Graphic.isEmpty())
                    m.Graphic = QByteArray(len, '\0');
                m.Graphic[k] = c;
            }
        }
    }
    m.HasText = AnyText(m.Text.constData(), len, Opt.EbcdicText);
}

void FieldBuilder::Close(int p)
{
    if (!Open)
        return;
    Open = false;
    const int len = p - CurStart;
    if (len <= 0) {
        // Kept only between two field attributes (an empty field of its own).
        const int q = CurStart - 1; // 0-based position of the would-be first character
        if (len == 0 && IsFA(q - 1) && IsFA(q))
            AddSpec(0, -1);
        return;
    }
    const int q0 = CurStart - 1;
    if (Piece *old = Reusable(q0, len))
        Made.push_back(std::move(*old));
    else
        MakePiece(Made.emplace_back(), q0, len, CurEab);
    if (Made.back().HasText)
        ++WithText;
    AddSpec(len, int(Made.size()) - 1);
}

bool FieldBuilder::Run()
{
    const int cols = S.Cols;
    List.SetWinTop(1);
    List.SetWinLeft(1);
    List.SetWinBottom(S.Rows);
    List.SetWinRight(S.Cols);
    if (Size <= 0 || cols <= 0)
        return true;
    int lo = 0, hi = 0;
    if (Cache != nullptr && Cache->Laid && Same3270Fields(Cache->Screen, S, lo, hi))
        return RunOnLastFields(lo, hi);

    Specs.clear();
    Made.clear();
    if (Cache != nullptr) {
        Cache->Laid = false;
        Cache->RowSame.assign(std::size_t(S.Rows), -1);
    }
    const auto *data = reinterpret_cast<const std::uint8_t *>(S.Data.constData());
    // About as many pieces as the last build made.
    const std::size_t expected = (Cache != nullptr ? Cache->Pieces.size() : 0) + std::size_t(S.Rows);
    Made.reserve(expected);
    Specs.reserve(expected);
    if (!IsFA(0)) {
        std::uint8_t fa = RebuildFA(AttrByte(0));
        if (fa == 0x18)
            fa = 0x02;
        Start(1, AttrTable[fa], 0);
    }
    // Row by row, from field attribute to field attribute (a block scan finds each).
    for (int rowStart = 0; rowStart < Size; rowStart += cols) {
        const int rowEnd = std::min(Size, rowStart + cols);
        if (rowStart > 0) {
            // Fields are cut at row ends: the rest continues on the next row.
            const int p = rowStart + 1;
            TQVNFieldAttribute a;
            std::uint8_t e = 0;
            if (Open || CurStart > 0) {
                a = CurAttr - attGraphic;
                e = CurEab;
            } else {
                a = TQVNFieldAttribute{attProtected, attNumeric, attNormal, attNonDisplay, attNonModified};
            }
            Close(p);
            Start(p, a, e);
        }
        for (int q = rowStart; q < rowEnd; ++q) {
            const void *next = std::memchr(data + q, FA_MARK, std::size_t(rowEnd - q));
            if (next == nullptr)
                break;
            q = int(static_cast<const std::uint8_t *>(next) - data);
            Close(q + 1);
            if (q + 1 < Size)
                Start(q + 2, AttrTable[RebuildFA(AttrByte(q))], EabByte(q));
        }
    }
    Close(IsFA(Size - 1) ? Size : Size + 1);

    if (!IsFA(0) && !Specs.empty() && Specs.front().Pos == 1) {
        // The first field is the end of the one that wraps round the buffer.
        Spec &first = Specs.front();
        if (IsFA(Size - 1)) {
            first.Attr = AttrTable[RebuildFA(AttrByte(Size - 1))];
            first.Eab = EabByte(Size - 1);
        } else {
            first.Attr = Specs.back().Attr;
            first.Eab = Specs.back().Eab;
        }
    }
    AddFields(Made);
    if (Cache != nullptr) {
        Cache->Screen = S;
        Cache->Options = Opt;
        // This build's pieces serve the next; the last build's storage becomes the next work space.
        Cache->Pieces.swap(Made);
        Cache->PiecesWithText = WithText;
        Made.clear();
        Cache->Laid = true;
    }
    return WithText == 0;
}

bool FieldBuilder::RunOnLastFields(int Lo, int Hi)
{
    std::vector<Piece> &pieces = Cache->Pieces;
    Cache->Laid = false; // until the pieces are those of S
    // Pieces are in screen order and do not overlap.
    auto p = std::partition_point(pieces.begin(), pieces.end(),
                                  [Lo](const Piece &c) { return c.Start + c.Text.size() <= Lo; });
    for (; p != pieces.end() && p->Start < Hi; ++p)
        if (!Same3270Characters(Cache->Screen, S, p->Start, int(p->Text.size()))) {
            Cache->PiecesWithText -= p->HasText;
            MakePiece(*p, p->Start, int(p->Text.size()), p->FieldEab);
            Cache->PiecesWithText += p->HasText;
        }
    Cache->Screen = S;
    Cache->Laid = true;
    AddFields(pieces);
    return Cache->PiecesWithText == 0;
}

// What an empty field takes its texts from.
const T3270FieldCache::Piece NoPiece;

void FieldBuilder::AddFields(const std::vector<Piece> &Pieces)
{
    const std::size_t n = Specs.size();
    // Through plain pointers: stores into the fields would otherwise make the vectors be read again.
    const Spec *specs = Specs.data();
    const Piece *pieces = Pieces.data();
    const int cols = S.Cols, rows = S.Rows;
    AddFieldBlock<TQvn3270Field>(List, n, [specs, pieces, cols, rows](std::size_t i) noexcept {
        const Spec &spec = specs[i];
        const Piece &piece = spec.PieceIndex >= 0 ? pieces[spec.PieceIndex] : NoPiece;
        return TFieldLayout{spec.Row,  spec.Col, std::int16_t(spec.Len), spec.Attr,     spec.Eab, cols,
                            rows,      piece.Text, piece.Eabs,           piece.Graphic};
    });
    List.SetCursorPos(S.Cursor + 1);
    List.SetCols(S.Cols);
    List.SetRows(S.Rows);
}

} // namespace

QByteArray Field3270Text(const T3270Snapshot &Screen, const T3270FieldOptions &Options, int Start, int Len)
{
    const int size = std::min<int>(Screen.Rows * Screen.Cols, int(Screen.Data.size()));
    QByteArray out(std::max(0, Len), '\0');
    if (Start < 0 || Len <= 0)
        return out;
    char *text = out.data();
    const int inside = std::clamp(size - Start, 0, Len);
    std::memcpy(text, Screen.Data.constData() + Start, std::size_t(inside));
    // Positions the host wrote with a graphic escape hold their plain stand-in.
    const int eabs = std::clamp(int(Screen.Eab.size()) - Start, 0, inside);
    const auto *eab = reinterpret_cast<const std::uint8_t *>(Screen.Eab.constData()) + Start;
    if (!AllZero(reinterpret_cast<const char *>(eab), eabs))
        for (int k = 0; k < eabs; ++k)
            if (text[k] != '\0' && (eab[k] & EAB_GRAPHIC_ESCAPE))
                text[k] = GraphicEscapeText(std::uint8_t(text[k]));
    if (Options.ReplaceNullWithBlank) {
        int last = inside;
        while (last > 0 && text[last - 1] == '\0')
            --last;
        const char blank = Options.EbcdicText ? char(0x40) : ' ';
        for (char *p = text; (p = static_cast<char *>(std::memchr(p, '\0', std::size_t(text + last - p)))) != nullptr;)
            *p++ = blank;
    }
    return out;
}

namespace {

// Positions [Lo, Hi) of the first N bytes where A and B differ (Lo == Hi when none), compared
// in blocks: a record usually changes a few positions of a screen.
void Differing(const QByteArray &A, const QByteArray &B, int N, int &Lo, int &Hi)
{
    const char *a = A.constData(), *b = B.constData();
    Lo = Hi = 0;
    if (a == b || std::memcmp(a, b, std::size_t(N)) == 0)
        return;
    constexpr int Block = 64;
    int lo = 0;
    while (lo + Block <= N && std::memcmp(a + lo, b + lo, Block) == 0)
        lo += Block;
    while (a[lo] == b[lo])
        ++lo;
    int hi = N;
    while (hi - Block >= lo && std::memcmp(a + hi - Block, b + hi - Block, Block) == 0)
        hi -= Block;
    while (a[hi - 1] == b[hi - 1])
        --hi;
    Lo = lo;
    Hi = hi;
}

// Whether every field attribute that Was holds in positions [Lo, Hi) is one Now holds there
// too, with the same Eab.
bool FieldAttributesKept(const T3270Snapshot &Was, const T3270Snapshot &Now, int Lo, int Hi)
{
    const char *was = Was.Data.constData(), *now = Now.Data.constData();
    const int eabs = int(Now.Eab.size());
    for (int q = Lo; q < Hi; ++q) {
        const void *fa = std::memchr(was + q, FA_MARK, std::size_t(Hi - q));
        if (fa == nullptr)
            return true;
        q = int(static_cast<const char *>(fa) - was);
        if (std::uint8_t(now[q]) != FA_MARK || (q < eabs && Was.Eab[q] != Now.Eab[q]))
            return false;
    }
    return true;
}

bool EightNulls(const std::uint8_t *P)
{
    std::uint64_t word;
    std::memcpy(&word, P, sizeof word);
    return word == 0;
}

} // namespace

bool Same3270Fields(const T3270Snapshot &Was, const T3270Snapshot &Now, int &Lo, int &Hi)
{
    Lo = Hi = 0;
    const T3270Snapshot &a = Was, &b = Now;
    if (a.Rows != b.Rows || a.Cols != b.Cols || a.Data.size() != b.Data.size() || a.Eab.size() != b.Eab.size())
        return false;
    const int size = std::min(b.Rows * b.Cols, int(b.Data.size()));
    if (size <= 0)
        return false;
    if (b.FieldsKept && b.Before != 0 && b.Before == a.Serial && a.Attr.size() == b.Attr.size()) {
        // The display says what changed since Was: only that part is compared.
        const int lo = std::min(b.ChangedFrom, size), hi = std::clamp(b.ChangedTo, lo, size);
        const int attrHi = std::min(hi, int(b.Attr.size()));
        if (lo >= attrHi || a.Attr.constData() == b.Attr.constData() ||
            std::memcmp(a.Attr.constData() + lo, b.Attr.constData() + lo, std::size_t(attrHi - lo)) == 0) {
            Lo = lo;
            Hi = hi;
            return true;
        }
    }
    if (a.Attr.constData() != b.Attr.constData() && a.Attr != b.Attr)
        return false;
    // The fields' places, attributes and Eabs come from the attribute plane and the field
    // attribute positions alone; a text from its own positions of the data and Eab planes.
    int lo = 0, hi = 0, eabLo = 0, eabHi = 0;
    Differing(a.Data, b.Data, size, lo, hi);
    Differing(a.Eab, b.Eab, std::min(size, int(b.Eab.size())), eabLo, eabHi);
    if (eabLo < eabHi) {
        lo = lo < hi ? std::min(lo, eabLo) : eabLo;
        hi = std::max(hi, eabHi);
    }
    // A read after records back to back sees positions far apart changed, field attributes between them kept.
    if (!FieldAttributesKept(a, b, lo, hi) || !FieldAttributesKept(b, a, lo, hi))
        return false;
    Lo = lo;
    Hi = hi;
    return true;
}

bool Is3270TextEmpty(const T3270Snapshot &Screen, const T3270FieldOptions &Options)
{
    // Every position but the field attributes lies in some field's text.
    const int size = std::min<int>(Screen.Rows * Screen.Cols, int(Screen.Data.size()));
    if (size <= 0 || Screen.Cols <= 0)
        return true;
    const auto *data = reinterpret_cast<const std::uint8_t *>(Screen.Data.constData());
    const auto *eab = reinterpret_cast<const std::uint8_t *>(Screen.Eab.constData());
    const int eabs = int(Screen.Eab.size());
    // Eight positions at a time, and all of them skipped when they are nulls: a screen
    // nobody wrote to is all nulls.
    for (int from = 0; from < size; from += 8) {
        const int to = std::min(from + 8, size);
        if (to - from == 8 && EightNulls(data + from))
            continue;
        for (int q = from; q < to; ++q) {
            std::uint8_t c = data[q];
            if (c == 0 || c == ' ' || c == FA_MARK || (Options.EbcdicText && c == 0x40))
                continue;
            if (q < eabs && (eab[q] & EAB_GRAPHIC_ESCAPE))
                c = std::uint8_t(GraphicEscapeText(c));
            if (c != ' ' && c != 0 && !(Options.EbcdicText && c == 0x40))
                return false;
        }
    }
    return true;
}

bool Build3270Fields(const T3270Snapshot &Screen, THostFields &List, const T3270FieldOptions &Options,
                     T3270FieldCache *Cache)
{
    if (Cache == nullptr) {
        FieldBuilder b(Screen, List, Options, nullptr);
        return b.Run();
    }
    std::lock_guard<std::mutex> guard(Cache->Lock);
    FieldBuilder b(Screen, List, Options, &Cache->Last);
    return b.Run();
}

} // namespace qvn
