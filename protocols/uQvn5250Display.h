#pragma once
// The 5250 presentation space: the planes the 5250 data stream writes, the
// format table of input fields (field numbers 1..256) and the map from each
// position to the input field that owns it.
//
// Planes: data holds the character (FA_MARK at a field-attribute position);
// attr holds the attribute byte at an attribute position and elsewhere the
// flags AttrInput (cleared position, or a character of an input field) and
// AttrModified; eab holds the attribute byte at an attribute position, else 0.
//
// Bounds: every position is checked; a field is accepted only when it lies
// wholly on the screen and a slot is free; walks over the screen stop after
// one cycle. Callers hold ScreenLock().

#include "protocols/uQvn5250Consts.h"
#include "session/uQvnDisplay.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace qvn {

// Whether a field attribute byte hides its field's text (non-display, or no attribute at all).
inline bool NonDisplay5250(std::uint8_t Attribute)
{
    return Attribute < 0x20 || Attribute > 0x3E || (Attribute & 0x07) == 0x07;
}

// One entry of the format table.
struct TField5250 {
    std::uint8_t FFW[2] = {0, 0};
    std::uint8_t FCW[2] = {0, 0};
    std::uint8_t attribute = 0x20;
    // First and last character position, 1-based.
    std::uint8_t start_row = 0, start_col = 0, end_row = 0, end_col = 0;
    std::uint16_t length = 0;
    std::uint8_t numrows = 0;
    std::uint8_t MDT = 0;
    std::uint8_t TabOrder = 0;
    // length characters.
    QByteArray data;

    bool Bypass() const { return (FFW[0] & 0x20) != 0; }
    bool SignedNumeric() const { return (FFW[0] & 0x07) == 7; }
};

// Whether two format-table entries are alike in all but their text.
inline bool SameBesidesText(const TField5250 &A, const TField5250 &B)
{
    return A.FFW[0] == B.FFW[0] && A.FFW[1] == B.FFW[1] && A.FCW[0] == B.FCW[0] && A.FCW[1] == B.FCW[1] &&
           A.attribute == B.attribute && A.start_row == B.start_row && A.start_col == B.start_col &&
           A.end_row == B.end_row && A.end_col == B.end_col && A.length == B.length && A.numrows == B.numrows &&
           A.MDT == B.MDT && A.TabOrder == B.TabOrder;
}

// A copy of the presentation space for the field-list builder: planes, the
// field number of each position and the format-table entries (without text).
struct T5250Snapshot {
    int Rows = 0;
    int Cols = 0;
    int Cursor = 0;
    QByteArray Data, Attr, Eab;
    // The field number of each position, and the format table (index n - 1, up to the highest
    // field number in use; length 0 when unused; without their text). Shared with the snapshots
    // before while unchanged; null only in a snapshot the display did not make.
    std::shared_ptr<const std::vector<std::uint16_t>> Map;
    std::shared_ptr<const std::vector<TField5250>> Fields;
    // Unique among snapshots; Base is that of the display's snapshot before (0: none). Against
    // that one, only positions ChangedFrom..ChangedTo-1 of Data, Attr and Eab may differ, and
    // Map and the size only when LayoutChanged (the format table is not tracked).
    std::uint64_t Serial = 0, Base = 0;
    int ChangedFrom = 0, ChangedTo = 0;
    bool LayoutChanged = true;
};

class TQvn5250display : public TQvndisplay {
public:
    static constexpr std::uint8_t AttrInput = 0x08;
    static constexpr std::uint8_t AttrModified = 0x04;

    TQvn5250display(int Rows, int Cols);
    ~TQvn5250display() override;

    void clear() override;

    // The changed window, clamped to the screen.
    void SetWindow(int Top, int Left, int Bottom, int Right);
    std::int16_t fWinTop = 0, fWinLeft = 0, fWinBottom = 0, fWinRight = 0, fWinCols = 0, fWinRows = 0;
    bool IsWin = false;

    // Puts Field into the format table as number FieldNo (0: the first free
    // slot) with its attribute at the position before its first character.
    // Returns the number used; 0 when the field is not wholly on the screen or
    // no slot is free (nothing changes then).
    int insertFA(std::unique_ptr<TField5250> Field, int FieldNo);
    void eraseFA(int Pos);
    std::uint8_t getFA(int Pos);
    std::uint8_t getEFA(int Pos) { return GetEab(Pos); }
    bool isFieldModified(int Pos) { return (PlaneGet(attr, Pos) & AttrModified) != 0; }
    void setBitModifiedInFA(int Pos, bool On);
    void setFieldModified(int Pos);
    // Writes Text (up to its first NUL, at most Len characters, never past the
    // field) into the field that owns Pos; the rest of the field from Pos is nulled.
    void putField(int Pos, int Len, const QByteArray &Text);
    void clearMDTs();
    int getcountFldList() const;
    // Erases every field, or (all four non-zero) those inside the window.
    void clearFldList(int P1, int P2, int P3, int P4);
    void eraseFldNum(int n);

    // The entry of field n (1..256); nullptr when none.
    // Inline: every Write To Display looks at each field number more than once.
    TField5250 *Field(int n) const { return n >= 1 && n <= MaxFields5250 ? FldList[std::size_t(n - 1)].get() : nullptr; }
    // The highest field number put since the format table was last emptied: those above are free.
    int FieldsEnd() const { return FFieldsEnd; }
    // Whether, since the table was last emptied, a field was put over positions another field held
    // or the map was emptied under fields that stay; until then it names every field over each position.
    bool MapPartial() const { return FMapPartial; }
    // Empties the map over From..To-1 (the fields there stay, as a restored window leaves them).
    void UnmapRange(int From, int To);
    // The field number of a position; 0 for none.
    int FieldAt(int Pos) const { return Pos >= 0 && Pos < PlaneSize ? mapp[Pos] : 0; }
    // The first character position (0-based) of a field entry.
    int StartOf(const TField5250 &F) const { return (F.start_row - 1) * GetCols() + F.start_col - 1; }

    // Hands what changed since the last snapshot with this one, and starts the next count.
    T5250Snapshot Snapshot();

    // Every writer of data, attr or eab reports the positions it wrote (From..To-1), and every
    // writer of mapp (or of positions it cannot name) the layout, before the next snapshot.
    void NoteChanged(int From, int To)
    {
        FSinceFrom = std::min(FSinceFrom, From);
        FSinceTo = std::max(FSinceTo, To);
        FTextFrom = std::min(FTextFrom, From);
        FTextTo = std::max(FTextTo, To);
    }
    // Every writer of an entry of the format table already in it (its modified flag) reports it.
    void NoteFieldsChanged() { FFieldsSince = true; }
    void NoteLayoutChanged()
    {
        FLayoutSince = true;
        FFieldsSince = true;
        FTextFrom = 0;
        FTextTo = PlaneSize;
    }
    // The positions written since the last call (From..To-1), all of them after a change of the
    // layout or the size, and starts the next count: the fields whose texts must be taken again.
    std::pair<int, int> TakeTextRange()
    {
        const bool resized = FTextRows != GetRows() || FTextCols != GetCols();
        const std::pair<int, int> range = resized ? std::pair(0, PlaneSize) : std::pair(FTextFrom, FTextTo);
        FTextRows = GetRows();
        FTextCols = GetCols();
        FTextFrom = PlaneSize;
        FTextTo = 0;
        return range;
    }

    std::array<std::unique_ptr<TField5250>, MaxFields5250> FldList;
    // Field number of each position (1..256), 0 for none.
    std::uint16_t mapp[PlaneSize] = {};

private:
    // One past the last position of mapp a field was put at since clear() emptied it.
    int FMapEnd = 0;
    // The highest field number put since the format table was last emptied (insertFA is the one
    // that puts them): the numbers above it are free.
    int FFieldsEnd = 0;
    // Every field number below it is in use: the lowest free number is looked for from here.
    int FFreeFrom = 1;
    bool FMapPartial = false;
    // The attr and eab planes of the last snapshot, which the next shares when they did not change.
    QByteArray FLastAttr, FLastEab;
    std::shared_ptr<const std::vector<std::uint16_t>> FLastMap;
    std::shared_ptr<const std::vector<TField5250>> FLastFields;
    // Since the last snapshot (FSerial, its size FSnapRows x FSnapCols): the positions written
    // lie in FSinceFrom..FSinceTo-1, and the map changed only if FLayoutSince.
    std::uint64_t FSerial = 0;
    int FSnapRows = 0, FSnapCols = 0;
    int FSinceFrom = 0, FSinceTo = PlaneSize;
    bool FLayoutSince = true;
    // An entry of the format table was put, taken or written since the last snapshot.
    bool FFieldsSince = true;
    // The same since the fields' texts were last taken (TakeTextRange), at FTextRows x FTextCols.
    int FTextFrom = 0, FTextTo = PlaneSize;
    int FTextRows = 0, FTextCols = 0;
};

} // namespace qvn
