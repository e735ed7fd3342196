#include "session/uQvnDisplay.h"

#include "runtime/Exception.h"

#include <algorithm>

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
    rows = r;
    cols = c;
    return true;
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
    std::fill(std::begin(data), std::end(data), std::uint8_t(0));
    std::fill(std::begin(attr), std::end(attr), ChangeMark);
    std::fill(std::begin(eab), std::end(eab), std::uint8_t(0));
}

void TQvndisplay::unlock()
{
    kybdlock = false;
    SetStatus(QByteArray());
}

void TQvndisplay::update()
{
    const int size = std::min(GetSize(), PlaneSize);
    for (int p = 0; p < size; ++p)
        attr[p] &= static_cast<std::uint8_t>(~ChangeMark);
}

void TQvndisplay::SetCursorPosition(int pos)
{
    if (pos < 0 || pos > rows * cols - 1)
        pos = 0;
    FCursorPosition = pos;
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
