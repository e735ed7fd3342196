#include "protocols/uQvn3270Display.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>

namespace qvn {

TQvn3270display::TQvn3270display(int Rows, int Cols) : TQvndisplay(Rows, Cols)
{
    formatted = false;
    kybdlock = true;
    insert = false;
    TQvn3270display::clear();
}

char GraphicEscapeText(std::uint8_t Code)
{
    // Underscored letters sit 0x80 below their plain ones.
    if (Code >= 0x41 && Code <= 0x49)
        return char('A' + (Code - 0x41));
    if (Code >= 0x51 && Code <= 0x59)
        return char('J' + (Code - 0x51));
    if (Code >= 0x62 && Code <= 0x69)
        return char('S' + (Code - 0x62));
    switch (Code) {
    case 0xA2: return '-';
    case 0x85: return '|';
    case 0xC4: case 0xC5: case 0xC6: case 0xC7: // corners and tees
    case 0xD3: case 0xD4: case 0xD5: case 0xD6: case 0xD7:
        return '+';
    case 0xAD: return '[';
    case 0xBD: return ']';
    case 0xC0: return '{';
    case 0xD0: return '}';
    default: return ' ';
    }
}

std::uint8_t TQvn3270display::WorkingAttr(std::uint8_t A)
{
    std::uint8_t w = (A & FA_PROTECT) ? 0x18 : 0x08;
    if (A & FA_NUMERIC)
        w = (A & FA_PROTECT) ? 0x38 : 0x28;
    if (A & FA_MODIFY)
        w |= WA_MODIFIED;
    w |= (A >> 2) & WA_INTENSITY;
    return w;
}

std::uint8_t TQvn3270display::Byte(const std::uint8_t *plane, int Pos) const
{
    return PlaneGet(plane, Pos);
}

void TQvn3270display::clear()
{
    ++FLayoutVersion;
    FFieldsTouched = true;
    SetCursorPosition(0);
    formatted = false;
    FCoverPending = false;
    FCharAttrs = false;
    for (std::uint8_t *plane : {data, ori_attr, eab, fc, hl, md})
        FillPlane(plane, 0);
    FillPlane(attr, WA_CHANGED);
    NoteMarks(0, Size());
}

void TQvn3270display::update()
{
    const int size = Size();
    // A new size or larger planes may have brought marks anywhere on the screen.
    if (size != FMarkSize || PlaneCapacity() != FMarkCapacity) {
        FMarkSize = size;
        FMarkCapacity = PlaneCapacity();
        NoteMarks(0, size);
    }
    const int to = std::min(FMarkTo, size);
    if (FMarkFrom < to)
        ClearBits(attr + FMarkFrom, to - FMarkFrom, ChangeMark);
    NoteSinceSnapshot();
    FMarkFrom = size;
    FMarkTo = 0;
}

void TQvn3270display::insertFA(int Pos, std::uint8_t Attr)
{
    const int size = Size();
    if (Pos < 0 || Pos >= size)
        return;
    formatted = true;
    ++FLayoutVersion;
    FFieldsTouched = true;
    const std::uint8_t w = WorkingAttr(Attr);
    data[Pos] = FA_MARK;
    // A held-back cover now stops here at the latest.
    SettleCover();
    ori_attr[Pos] = Attr;
    attr[Pos] = w;
    NoteMarks(Pos, Pos + 1);
    eab[Pos] = 0;
    fc[Pos] = 0;
    hl[Pos] = 0;
    if (!FDeferCover) {
        Cover(Pos + 1, w);
        return;
    }
    FCoverPending = true;
    FPendingFrom = Pos + 1;
    FPendingW = w;
}

void TQvn3270display::DeferCover(bool On)
{
    FDeferCover = On;
    if (!On)
        SettleCover();
}

void TQvn3270display::SettleCover()
{
    if (FCoverPending) {
        FCoverPending = false;
        Cover(FPendingFrom, FPendingW);
    }
}

void TQvn3270display::CoverAlong(int Pos)
{
    // Text written on from the attribute: the cover goes along with it.
    if (Pos == FPendingFrom && Pos < Size() && data[Pos] != FA_MARK) {
        attr[Pos] = FPendingW;
        ++FPendingFrom;
    } else {
        SettleCover();
    }
}

void TQvn3270display::MarkChangedRun(int From, int To)
{
    NoteMarks(From, To);
    if (FCoverPending && CoverAlongRun(From, To))
        return;
    // Eight positions at a time: a run is often a whole row or screen of text.
    constexpr std::uint64_t changed = WA_CHANGED * 0x0101010101010101ULL;
    int p = From;
    for (; p + 8 <= To; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, attr + p, sizeof word);
        word |= changed;
        std::memcpy(attr + p, &word, sizeof word);
    }
    for (; p < To; ++p)
        attr[p] |= WA_CHANGED;
}

bool TQvn3270display::CoverAlongRun(int From, int To)
{
    // CoverAlong position by position: either every position of the run follows the
    // cover, or the first one settles it.
    if (From == FPendingFrom && To <= Size()) {
        std::memset(attr + From, FPendingW | WA_CHANGED, std::size_t(To - From));
        FPendingFrom = To;
        return true;
    }
    SettleCover();
    return false;
}

void TQvn3270display::Cover(int From, std::uint8_t W)
{
    // At most one turn round the buffer: the part from From on, then (no attribute
    // met) the part before it. Block scans, since every order of a screen comes here.
    const int size = Size();
    const auto fill = [this, W](int from, int to) {
        if (from >= to)
            return false;
        const void *next = std::memchr(data + from, FA_MARK, std::size_t(to - from));
        const int end = next != nullptr ? int(static_cast<const std::uint8_t *>(next) - data) : to;
        std::memset(attr + from, W, std::size_t(end - from));
        NoteMarks(from, end);
        return next != nullptr;
    };
    if (!fill(From, size))
        fill(0, std::min(From, size));
}

bool TQvn3270display::OtherFA(int Pos) const
{
    // Outwards from Pos both ways in growing blocks: the cost follows the distance
    // to the nearest attribute, not to the ends of the buffer.
    const int size = Size();
    int back = Pos, ahead = Pos + 1;
    for (int block = 64; back > 0 || ahead < size; block *= 2) {
        const int n = std::min(block, size - ahead);
        if (n > 0 && std::memchr(data + ahead, FA_MARK, std::size_t(n)) != nullptr)
            return true;
        ahead += std::max(n, 0);
        const int m = std::min(block, back);
        if (m > 0 && memrchr(data + back - m, FA_MARK, std::size_t(m)) != nullptr)
            return true;
        back -= m;
    }
    return false;
}

void TQvn3270display::eraseFA(int Pos)
{
    const int size = Size();
    if (!IsFA(Pos))
        return;
    ++FLayoutVersion;
    FFieldsTouched = true;
    SettleCover();
    data[Pos] = 0;
    eab[Pos] = 0;
    if (!OtherFA(Pos)) {
        formatted = false;
        std::fill(attr, attr + size, WA_CHANGED);
        NoteMarks(0, size);
        return;
    }
    // The position before Pos (wrapping) carries the working attribute of the field
    // that now runs on from Pos up to the next attribute: no scan back for it, since
    // a Write may erase every attribute of the screen one after the other.
    Cover(Pos, attr[Pos > 0 ? Pos - 1 : size - 1] | WA_CHANGED);
}

std::uint8_t TQvn3270display::getFA(int Pos) const
{
    const std::uint8_t a = Byte(attr, Pos);
    std::uint8_t r = 0;
    if (a & WA_PROTECTED) r |= FA_PROTECT;
    if (a & WA_NUMERIC) r |= FA_NUMERIC;
    if (a & WA_MODIFIED) r |= FA_MODIFY;
    r |= static_cast<std::uint8_t>((a & WA_INTENSITY) << 2);
    return r;
}

std::uint8_t TQvn3270display::getAttr(int Pos) const
{
    std::uint8_t r = Byte(ori_attr, Pos);
    if (Byte(attr, Pos) & WA_MODIFIED)
        r |= FA_MODIFY;
    return r;
}

bool TQvn3270display::isFieldModified(int Pos) const
{
    return (Byte(attr, Pos) & WA_MODIFIED) != 0;
}

bool TQvn3270display::isNonDisplay(int Pos) const
{
    return (Byte(attr, Pos) & WA_INTENSITY) == WA_INTENSITY;
}

int TQvn3270display::findNextFA(int Pos) const
{
    if (!formatted)
        return -1;
    const int size = Size();
    for (int p = std::max(Pos, 0); p < size; ++p)
        if (data[p] == FA_MARK)
            return p;
    return -1;
}

int TQvn3270display::findPrevFA(int Pos) const
{
    if (!formatted)
        return -1;
    for (int p = std::min(Pos, Size() - 1); p >= 0; --p)
        if (data[p] == FA_MARK)
            return p;
    return -1;
}

int TQvn3270display::findCoveringFA(int Pos) const
{
    if (!formatted || Pos < 0 || Pos >= Size())
        return -1;
    const int fa = findPrevFA(Pos);
    return fa >= 0 ? fa : findPrevFA(Size() - 1);
}

int TQvn3270display::findNextUnprotectedAfterFA(int Pos) const
{
    if (!formatted)
        return 0;
    const int size = Size();
    for (int p = std::max(Pos, 0); p < size; ++p) {
        if (data[p] != FA_MARK || (attr[p] & WA_PROTECTED))
            continue;
        const int first = p + 1 < size ? p + 1 : 0;
        // A field of no positions (an attribute right after it) is passed over.
        if (data[first] != FA_MARK)
            return first;
    }
    return 0;
}

void TQvn3270display::setBitModifiedInFA(int Pos, bool On)
{
    const int size = Size();
    if (Pos < 0 || Pos >= size)
        return;
    FFieldsTouched = true;
    int p = Pos;
    do {
        if (On)
            attr[p] |= WA_MODIFIED;
        else
            attr[p] &= static_cast<std::uint8_t>(~WA_MODIFIED);
        p = (p + 1) % size;
    } while (p != Pos && data[p] != FA_MARK);
}

void TQvn3270display::setFieldModified(int Pos)
{
    const int fa = findCoveringFA(Pos);
    if (fa >= 0 && !(attr[fa] & WA_MODIFIED))
        setBitModifiedInFA(fa, true);
}

void TQvn3270display::resetModified()
{
    // Once there is a field, every position belongs to one.
    if (findNextFA(0) < 0)
        return;
    // Hosts reset the flags with most Writes: only a flag that was set changes the fields.
    if (ClearBits(attr, Size(), WA_MODIFIED))
        FFieldsTouched = true;
}

void TQvn3270display::putfield(int Pos, int Len, const QByteArray &Text)
{
    const int size = Size();
    if (Pos < 0 || Pos >= size || Len < 0)
        return;
    // Stay inside the field: stop at the next field attribute and at the end of the buffer.
    int end = Pos;
    while (end < size && end - Pos < Len && data[end] != FA_MARK)
        ++end;
    for (int p = Pos; p < end; ++p)
        data[p] = 0;
    for (int i = 0; i < Text.size() && Pos + i < end; ++i) {
        std::uint8_t c = static_cast<std::uint8_t>(Text[i]);
        if (c == FA_MARK)
            c = FA_MARK_SUBSTITUTE;
        data[Pos + i] = c;
        attr[Pos + i] |= WA_CHANGED;
    }
    NoteMarks(Pos, std::min(Pos + int(Text.size()), end));
    // The rest of the field was cleared without a mark.
    FSinceFrom = std::min(FSinceFrom, Pos);
    FSinceTo = std::max(FSinceTo, end);
    setFieldModified(Pos);
}

namespace {
constexpr std::uint8_t HighlightBits(std::uint8_t h)
{
    switch (h) {
    case 0xF1: return 0x40;
    case 0xF2: return 0x80;
    case 0xF4: return 0x04;
    default: return 0;
    }
}
constexpr std::uint8_t ColourBits(std::uint8_t c)
{
    return (c >= 0xF1 && c <= 0xF7) ? static_cast<std::uint8_t>((c - 0xF0) << 3) : 0;
}
// The GetEab bits of every highlighting and colour byte, so that a whole plane
// costs a few instructions per position.
struct EabTables {
    std::uint8_t Highlight[256];
    std::uint8_t Colour[256];
};
constexpr EabTables MakeEabTables()
{
    EabTables t{};
    for (int b = 0; b < 256; ++b) {
        t.Highlight[b] = HighlightBits(std::uint8_t(b));
        t.Colour[b] = ColourBits(std::uint8_t(b));
    }
    return t;
}
constexpr EabTables kEab = MakeEabTables();
} // namespace

std::uint8_t TQvn3270display::EabAt(int Pos, int Fa) const
{
    std::uint8_t h = Byte(hl, Pos);
    if (h == 0 && Fa >= 0)
        h = Byte(hl, Fa);
    std::uint8_t c = Byte(fc, Pos);
    if (c == 0 && Fa >= 0)
        c = Byte(fc, Fa);
    std::uint8_t r = static_cast<std::uint8_t>(kEab.Highlight[h] | kEab.Colour[c]);
    if (Byte(md, Pos) != 0)
        r |= 0x02;
    if (Byte(eab, Pos) & 0x01)
        r |= EAB_GRAPHIC_ESCAPE;
    return r;
}

int TQvn3270display::CoveringFAIndexed(int Pos)
{
    const int size = Size();
    if (FCoverSize != size || FCoverVersion != FLayoutVersion) {
        FCover.assign(std::size_t(size), -1);
        int fa = formatted ? findPrevFA(size - 1) : -1;
        for (int p = 0; p < size; ++p) {
            if (data[p] == FA_MARK)
                fa = p;
            FCover[std::size_t(p)] = std::int16_t(fa);
        }
        FCoverSize = size;
        FCoverVersion = FLayoutVersion;
    }
    return FCover[std::size_t(Pos)];
}

std::uint8_t TQvn3270display::GetEab(int Pos)
{
    std::lock_guard<std::recursive_mutex> guard(ScreenLock());
    if (Pos < 0 || Pos >= Size())
        return 0;
    return EabAt(Pos, CoveringFAIndexed(Pos));
}

bool TQvn3270display::PlainRun(int From, int To) const
{
    // Block compares: a run is usually a whole field or the whole screen.
    static constexpr std::uint8_t Zeros[MaxPositions] = {};
    const std::size_t n = std::size_t(std::clamp(To - From, 0, MaxPositions));
    for (const std::uint8_t *plane : {hl, fc, md, eab})
        if (std::memcmp(plane + From, Zeros, n) != 0)
            return false;
    return true;
}

void TQvn3270display::EabRun(std::uint8_t *Out, int From, int To, std::uint8_t FaHl, std::uint8_t FaFc) const
{
    const std::uint8_t field = std::uint8_t(kEab.Highlight[FaHl] | kEab.Colour[FaFc]);
    if (PlainRun(From, To)) {
        std::memset(Out + From, field, std::size_t(To - From));
        return;
    }
    for (int p = From; p < To; ++p) {
        const std::uint8_t h = hl[p] != 0 ? hl[p] : FaHl;
        const std::uint8_t c = fc[p] != 0 ? fc[p] : FaFc;
        Out[p] = std::uint8_t(kEab.Highlight[h] | kEab.Colour[c] | (md[p] != 0 ? 0x02 : 0) |
                              (eab[p] & EAB_GRAPHIC_ESCAPE));
    }
}

QByteArray TQvn3270display::EabPlane() const
{
    const int size = Size();
    // Most screens carry no highlighting, colour or validation at all: their
    // copies share one plane of zeros.
    if (!FCharAttrs || PlainRun(0, size)) {
        if (FPlainEab.size() != size)
            FPlainEab = QByteArray(size, '\0');
        return FPlainEab;
    }
    QByteArray out(size, Qt::Uninitialized);
    auto *o = reinterpret_cast<std::uint8_t *>(out.data());
    // Field by field: the characters of a field take its highlighting and colour
    // where they have none of their own; most fields have characters without any.
    // The field attribute in force at position 0 is the last one in the buffer.
    const int last = formatted ? findPrevFA(size - 1) : -1;
    std::uint8_t faHl = last >= 0 ? hl[last] : 0, faFc = last >= 0 ? fc[last] : 0;
    int from = 0;
    while (from < size) {
        const void *next = std::memchr(data + from, FA_MARK, std::size_t(size - from));
        const int fa = next != nullptr ? int(static_cast<const std::uint8_t *>(next) - data) : size;
        EabRun(o, from, fa, faHl, faFc);
        if (fa == size)
            break;
        faHl = hl[fa];
        faFc = fc[fa];
        EabRun(o, fa, fa + 1, faHl, faFc);
        from = fa + 1;
    }
    return out;
}

T3270Snapshot TQvn3270display::Snapshot()
{
    // Numbers unique in the process: a cache of builds never takes another display's snapshot
    // for the one before.
    static std::atomic<std::uint64_t> serials{0};
    std::lock_guard<std::recursive_mutex> guard(ScreenLock());
    T3270Snapshot s;
    s.Rows = GetRows();
    s.Cols = GetCols();
    s.Cursor = GetCursorPosition();
    s.Formatted = formatted;
    const int size = Size();
    s.Serial = serials.fetch_add(1, std::memory_order_relaxed) + 1;
    s.Before = FLastSnapshot;
    FLastSnapshot = s.Serial;
    // Marks not yet cleared by an update count too.
    NoteSinceSnapshot();
    s.FieldsKept = !FFieldsTouched && size == FSnapshotSize;
    s.ChangedFrom = std::clamp(FSinceFrom, 0, size);
    s.ChangedTo = std::clamp(FSinceTo, s.ChangedFrom, size);
    FFieldsTouched = false;
    FSnapshotSize = size;
    FSinceFrom = size;
    FSinceTo = 0;
    s.Data = QByteArray(reinterpret_cast<const char *>(data), size);
    // With the fields kept, only the changed positions can differ from the last snapshot's plane.
    const int from = s.FieldsKept ? s.ChangedFrom : 0, to = s.FieldsKept ? s.ChangedTo : size;
    if (FLastAttr.size() != size ||
        std::memcmp(FLastAttr.constData() + from, attr + from, std::size_t(to - from)) != 0)
        FLastAttr = QByteArray(reinterpret_cast<const char *>(attr), size);
    s.Attr = FLastAttr;
    s.Eab = EabPlane();
    return s;
}

} // namespace qvn
