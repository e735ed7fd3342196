/*
 * Copies and clears runs of elements in byte strings and arrays. Apart from StringToByteArray(),
 * the public overloads only adapt types: they pass pointers and sizes on to MoveBlock(),
 * ToString() or Fill(). Those templates have CheckRange() test every range before they touch
 * memory, so an exception leaves no half-finished copy.
 */
#include "foundation/uQvnNetUtils.h"

#include "runtime/Exception.h"

#include <cstring>

namespace qvn {

namespace {

// Index..Index+Count must lie inside 0..Size.
void CheckRange(const char *what, qsizetype Size, qsizetype Index, qsizetype Count)
{
    // Count is compared with Size - Index because Index + Count could overflow; the earlier tests
    // ensure that this difference is not negative. With Size 10 and Index 8 a Count of 2 passes
    // and 3 throws. Index 10 with Count 0 is still valid.
    if (Index < 0 || Count < 0 || Index > Size || Count > Size - Index)
        throw ERangeError(QStringLiteral("%1: range %2+%3 outside 0..%4")
                              .arg(QLatin1String(what))
                              .arg(Index)
                              .arg(Count)
                              .arg(Size));
}

template <typename S, typename D>
void MoveBlock(const char *what, const S *Src, qsizetype SrcSize, qsizetype SrcIndex, D *Dst,
               qsizetype DstSize, qsizetype DstIndex, qsizetype Count)
{
    // The bytes are moved unconverted, so both element types need the same width: uint8_t to char
    // compiles, int32_t to char does not.
    static_assert(sizeof(S) == sizeof(D));
    CheckRange(what, SrcSize, SrcIndex, Count);
    CheckRange(what, DstSize, DstIndex, Count);
    // An empty span may have a null pointer, which memmove must not be given even for zero bytes.
    // Count is scaled to bytes, so three int32_t values move 12.
    if (Count > 0)
        std::memmove(Dst + DstIndex, Src + SrcIndex, static_cast<size_t>(Count) * sizeof(S));
}

template <typename T>
void Fill(std::span<T> A, qsizetype Index, qsizetype Count)
{
    CheckRange("ClearArray", static_cast<qsizetype>(A.size()), Index, Count);
    // Skips the empty case for the same reason as MoveBlock().
    if (Count > 0)
        std::memset(A.data() + Index, 0, static_cast<size_t>(Count) * sizeof(T));
}

template <typename S>
void ToString(const S *Src, qsizetype SrcSize, qsizetype SrcIndex, QByteArray &Str, qsizetype SIndex,
              qsizetype Count)
{
    CheckRange("CopyArrayToString", SrcSize, SrcIndex, Count);
    // Str is not grown, so the caller has to size it first: a string of 4 bytes takes 2 bytes at
    // SIndex 2, but 3 bytes throw.
    CheckRange("CopyArrayToString", Str.size(), SIndex, Count);
    if (Count > 0) {
        // data() detaches a shared buffer before it is written.
        char *d = Str.data();
        std::memmove(d + SIndex, Src + SrcIndex, static_cast<size_t>(Count));
    }
}

} // namespace

void StringToByteArray(const QByteArray &S, ByteArr &A)
{
    // Replaces the old contents and takes on the length of S, zero bytes included. A char of -23
    // is stored as 233, the same bit pattern.
    A.assign(S.cbegin(), S.cend());
}

void CopyStringToArray(const QByteArray &S, qsizetype SIndex, std::span<std::uint8_t> Dst,
                       qsizetype DstIndex, qsizetype Count)
{
    MoveBlock("CopyStringToArray", S.constData(), S.size(), SIndex, Dst.data(),
              static_cast<qsizetype>(Dst.size()), DstIndex, Count);
}

void CopyStringToArray(const QByteArray &S, qsizetype SIndex, std::span<char> Dst, qsizetype DstIndex,
                       qsizetype Count)
{
    MoveBlock("CopyStringToArray", S.constData(), S.size(), SIndex, Dst.data(),
              static_cast<qsizetype>(Dst.size()), DstIndex, Count);
}

void CopyArrayToString(std::span<const std::uint8_t> Src, qsizetype SrcIndex, QByteArray &S,
                       qsizetype SIndex, qsizetype Count)
{
    ToString(Src.data(), static_cast<qsizetype>(Src.size()), SrcIndex, S, SIndex, Count);
}

void CopyArrayToString(std::span<const char> Src, qsizetype SrcIndex, QByteArray &S, qsizetype SIndex,
                       qsizetype Count)
{
    ToString(Src.data(), static_cast<qsizetype>(Src.size()), SrcIndex, S, SIndex, Count);
}

void CopyArrayToString(std::span<const char> Src, qsizetype SrcIndex, QByteArray &S, qsizetype Count)
{
    // Writes from the start of S and leaves its length alone, so bytes after the first Count keep
    // their old values.
    CopyArrayToString(Src, SrcIndex, S, 0, Count);
}

void CopyArray(std::span<const std::uint8_t> Src, qsizetype SrcIndex, std::span<std::uint8_t> Dst,
               qsizetype DstIndex, qsizetype Count)
{
    MoveBlock("CopyArray", Src.data(), static_cast<qsizetype>(Src.size()), SrcIndex, Dst.data(),
              static_cast<qsizetype>(Dst.size()), DstIndex, Count);
}

void CopyArray(std::span<const std::uint8_t> Src, qsizetype SrcIndex, std::span<char> Dst,
               qsizetype DstIndex, qsizetype Count)
{
    MoveBlock("CopyArray", Src.data(), static_cast<qsizetype>(Src.size()), SrcIndex, Dst.data(),
              static_cast<qsizetype>(Dst.size()), DstIndex, Count);
}

// Offsets count whole integers here: SrcIndex 2 starts at byte 8.
void CopyArray(std::span<const std::int32_t> Src, qsizetype SrcIndex, std::span<std::int32_t> Dst,
               qsizetype DstIndex, qsizetype Count)
{
    MoveBlock("CopyArray", Src.data(), static_cast<qsizetype>(Src.size()), SrcIndex, Dst.data(),
              static_cast<qsizetype>(Dst.size()), DstIndex, Count);
}

void CopyArray(std::span<const char> Src, qsizetype SrcIndex, std::span<char> Dst, qsizetype DstIndex,
               qsizetype Count)
{
    MoveBlock("CopyArray", Src.data(), static_cast<qsizetype>(Src.size()), SrcIndex, Dst.data(),
              static_cast<qsizetype>(Dst.size()), DstIndex, Count);
}

void ClearArray(std::span<std::uint8_t> A, qsizetype Index, qsizetype Count) { Fill(A, Index, Count); }
// Clears the first Count elements and leaves the rest; a Count above the array's size throws.
void ClearArray(std::span<std::uint8_t> A, qsizetype Count) { Fill(A, 0, Count); }
void ClearArray(std::span<char> A, qsizetype Index, qsizetype Count) { Fill(A, Index, Count); }
void ClearArray(std::span<char> A, qsizetype Count) { Fill(A, 0, Count); }

} // namespace qvn
