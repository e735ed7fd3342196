#pragma once
// The character code of CUT-mode transfers: file bytes travel through the 3270
// screen as printable characters, each in one of four quadrants announced by a
// selector character, and lengths and checksums as characters of a 64-letter
// alphabet. Screen characters are in the session's 8-bit display page; the
// tables convert them to and from host (EBCDIC) values.

#include "foundation/uQvnTables.h"

#include <QByteArray>

namespace qvn {

// The most data characters one frame carries, in both directions.
inline constexpr int CutMaxFrameData = 1909;
// The control quadrant (its 'A' stands for the byte 0).
inline constexpr int CutControlQuadrant = 2;

// Index of C in the 64-letter alphabet, or -1.
int From6(char C);
// The letter of the 64-letter alphabet for the low six bits of Value.
char To6(int Value);

// Frame characters to file bytes. Quadrant is the current quadrant (-1 none)
// and persists across frames. A 0 character ends the input. Returns the byte
// count, or -1 for a character outside the code (a protocol error).
int CutDecode(const QByteArray &Chars, const TAEATable &Asc2Ebc, const TAEATable &Ebc2Asc, int &Quadrant,
              QByteArray &Bytes);

// File bytes to at most CutMaxFrameData frame characters; Consumed tells how
// many of Bytes were taken. Quadrant as for CutDecode.
QByteArray CutEncode(const char *Bytes, qsizetype Count, const TAEATable &Ebc2Asc, int &Quadrant,
                     qsizetype &Consumed);

} // namespace qvn
