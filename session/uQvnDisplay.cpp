/*
 * Keeps the screen's byte planes in one block, along with the cursor and the status text. SetSize
 * checks a size and lets Reserve grow the block; it never shrinks, and growth moves the planes, so
 * a plane pointer taken earlier is stale afterwards. Writers flag positions in attr with
 * ChangeMark, and update drops those flags once the changes are dealt with. The status text has
 * its own mutex, separate from the screen lock, which no function here takes.
 */
#include "session/uQvnDisplay.h"

#include "runtime/Exception.h"

#include <algorithm>
#include <cstring>

namespace qvn {

TQvndisplay::TQvndisplay(int rows, int cols)
{
    if (!SetSize(rows, cols))
        throw ERangeError(QStringLiteral("Invalid screen size %1 x %2").arg(rows).arg(cols));
    SetCursorPosition(0);
    TQvndisplay::clear();
}

bool TQvndisplay::ValidSize(int r, int c)
{
    // CursorY and CursorX are bytes.
    return r >= 1 && c >= 1 && r <= 255 && c <= 255 && r * c <= MaxPositions;
}

bool TQvndisplay::SetSize(int r, int c)
{
    if (!ValidSize(r, c))
        return false;
    // The planes grow before the size changes, so an allocation that throws leaves the old size
    // and planes intact.
    Reserve(r * c);
    rows = r;
    cols = c;
    return true;
}

void TQvndisplay::Reserve(int Positions)
{
    const int capacity = Positions + 1;
    if (capacity <= FCapacity)
        return;
    // Each byte is written once below: the kept positions copied, the new ones filled.
    auto planes = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(capacity) * PlaneCount);
    // Addresses of the plane pointers, so one loop can copy and redirect them all. For 24 x 80
    // each plane gets 1921 bytes, the block 13447.
    std::uint8_t **const named[PlaneCount] = {&data, &ori_attr, &attr, &fc, &hl, &md, &eab};
    for (int k = 0; k < PlaneCount; ++k) {
        std::uint8_t *plane = planes.get() + std::size_t(k) * std::size_t(capacity);
        if (FCapacity > 0)
            std::memcpy(plane, *named[k], std::size_t(FCapacity));
        // The new positions are as the base clear leaves positions off the screen, the
        // planes it leaves alone zero.
        std::memset(plane + FCapacity, named[k] == &attr ? ChangeMark : 0, std::size_t(capacity - FCapacity));
        *named[k] = plane;
    }
    // The old block is freed here, so this must follow the copying.
    FPlanes = std::move(planes);
    FCapacity = capacity;
}

void TQvndisplay::FillPlane(std::uint8_t *plane, std::uint8_t value) const
{
    std::memset(plane, value, std::size_t(FCapacity));
}

bool TQvndisplay::ClearBits(std::uint8_t *plane, int Count, std::uint8_t Mask)
{
    // Mask repeated in each byte, then inverted: 8 gives the word 0x0808080808080808, whose
    // complement keeps the other bits. All bytes are alike, so byte order does not matter. With
    // Count 20, two words are handled here and four single bytes below.
    const std::uint64_t keep = ~(std::uint64_t(Mask) * 0x0101010101010101ULL);
    std::uint64_t set = 0;
    int p = 0;
    for (; p + 8 <= Count; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, plane + p, sizeof word);
        set |= word & ~keep;
        word &= keep;
        std::memcpy(plane + p, &word, sizeof word);
    }
    for (; p < Count; ++p) {
        set |= plane[p] & Mask;
        plane[p] &= std::uint8_t(~Mask);
    }
    return set != 0;
}

std::uint8_t TQvndisplay::GetEab(int pos)
{
    return PlaneGet(eab, pos);
}

void TQvndisplay::SetEab(int pos, std::uint8_t value)
{
    PlaneSet(eab, pos, value);
}

void TQvndisplay::clear()
{
    SetCursorPosition(0);
    formatted = false;
    FillPlane(data, 0);
    FillPlane(attr, ChangeMark);
    FillPlane(eab, 0);
}

void TQvndisplay::unlock()
{
    kybdlock = false;
    SetStatus(QByteArray());
}

void TQvndisplay::update()
{
    ClearBits(attr, std::min(GetSize(), FCapacity), ChangeMark);
}

void TQvndisplay::SetCursorPosition(int pos)
{
    if (pos < 0 || pos > rows * cols - 1)
        pos = 0;
    FCursorPosition = pos;
    // With 80 columns, position 85 is row 2, column 6. Valid sizes have at most 255 rows and
    // columns, so both fit a byte.
    if (cols > 0) {
        CursorY = static_cast<std::uint8_t>(pos / cols + 1);
        CursorX = static_cast<std::uint8_t>(pos % cols + 1);
    } else {
        CursorY = 1;
        CursorX = 1;
    }
}

void TQvndisplay::SetStatus(const QByteArray &text)
{
    {
        std::lock_guard<std::mutex> guard(FStatusLock);
        if (text == FStatus)
            return;
        FStatus = text;
        // Stored under the lock, so that concurrent setters cannot leave the flag disagreeing with
        // the text.
        FStatusShown.store(!text.isEmpty(), std::memory_order_release);
    }
    // The handler runs outside the lock: it raises session events.
    if (FOnStatusChange)
        FOnStatusChange(this);
}

QByteArray TQvndisplay::GetStatus() const
{
    std::lock_guard<std::mutex> guard(FStatusLock);
    return FStatus;
}

} // namespace qvn
