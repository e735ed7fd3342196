#pragma once
// Byte buffers for Telnet, data-stream and record handling, and block copies
// between 8-bit strings and arrays. Offsets are 0-based element offsets and
// counts are in elements. Every routine checks its ranges: a copy never reads
// past its source nor writes past its target; a bad offset or count raises
// ERangeError and leaves the target untouched. Overlapping ranges are allowed.

#include <QByteArray>

#include <cstdint>
#include <span>
#include <vector>

namespace qvn {

using ByteArr = std::vector<std::uint8_t>;

// A := a new array holding the bytes of S.
void StringToByteArray(const QByteArray &S, ByteArr &A);

void CopyStringToArray(const QByteArray &S, qsizetype SIndex, std::span<std::uint8_t> Dst,
                       qsizetype DstIndex, qsizetype Count);
void CopyStringToArray(const QByteArray &S, qsizetype SIndex, std::span<char> Dst,
                       qsizetype DstIndex, qsizetype Count);

// S is detached first: strings sharing its buffer keep their contents.
void CopyArrayToString(std::span<const std::uint8_t> Src, qsizetype SrcIndex, QByteArray &S,
                       qsizetype SIndex, qsizetype Count);
void CopyArrayToString(std::span<const char> Src, qsizetype SrcIndex, QByteArray &S,
                       qsizetype SIndex, qsizetype Count);
void CopyArrayToString(std::span<const char> Src, qsizetype SrcIndex, QByteArray &S, qsizetype Count);

void CopyArray(std::span<const std::uint8_t> Src, qsizetype SrcIndex, std::span<std::uint8_t> Dst,
               qsizetype DstIndex, qsizetype Count);
void CopyArray(std::span<const std::uint8_t> Src, qsizetype SrcIndex, std::span<char> Dst,
               qsizetype DstIndex, qsizetype Count);
void CopyArray(std::span<const std::int32_t> Src, qsizetype SrcIndex, std::span<std::int32_t> Dst,
               qsizetype DstIndex, qsizetype Count);
void CopyArray(std::span<const char> Src, qsizetype SrcIndex, std::span<char> Dst,
               qsizetype DstIndex, qsizetype Count);

void ClearArray(std::span<std::uint8_t> A, qsizetype Index, qsizetype Count);
void ClearArray(std::span<std::uint8_t> A, qsizetype Count);
void ClearArray(std::span<char> A, qsizetype Index, qsizetype Count);
void ClearArray(std::span<char> A, qsizetype Count);

} // namespace qvn
