#pragma once
// The 3270 presentation space: the per-position planes the 3270 data stream
// writes and the inbound records read, with the field-attribute rules of the
// 3270 data stream.
//
// Plane use:
//   data      1 marks a field-attribute position; otherwise the character in the
//             presentation space's character set (0 = null) or, for a
//             graphic-escape character, the untranslated host byte
//   ori_attr  the field attribute byte as the host sent it (attribute positions)
//   attr      the working attribute of the field covering the position:
//             bits 0-1 intensity, 0x04 modified-data tag, 0x08 written,
//             0x10 protected, 0x20 numeric
//   fc, hl    foreground colour (0, 0xF1..0xF7) and highlighting (0, 0xF0..0xF4)
//   md        field validation byte
//   eab       bit 0x01: graphic-escape character; at a field-attribute position,
//             bit 0x02: the field's character set is the graphic set
//
// Every position argument is checked against rows x cols: positions outside the
// screen are ignored by writers and read as "nothing" by readers.

#include "session/uQvnDisplay.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qvn {

// GetEab bit: the position holds a graphic-escape character.
constexpr std::uint8_t EAB_GRAPHIC_ESCAPE = 0x01;
// eab bit of a field-attribute position (never seen by GetEab): characters the
// host writes into the field with the default character set are graphic escapes.
constexpr std::uint8_t EAB_FIELD_GRAPHIC_SET = 0x02;

// Working attribute bits.
constexpr std::uint8_t WA_INTENSITY = 0x03;
constexpr std::uint8_t WA_MODIFIED = 0x04;
constexpr std::uint8_t WA_CHANGED = 0x08;
constexpr std::uint8_t WA_PROTECTED = 0x10;
constexpr std::uint8_t WA_NUMERIC = 0x20;

// Field attribute bits as the host sends them.
constexpr std::uint8_t FA_PROTECT = 0x20;
constexpr std::uint8_t FA_NUMERIC = 0x10;
constexpr std::uint8_t FA_INTENSITY = 0x0C;
constexpr std::uint8_t FA_MODIFY = 0x01;

// What 8-bit text shows for graphic-escape code Code (the APL/text set): the
// nearest character every 8-bit page shares (line drawing as '-', '|', '+'),
// or a blank where there is none.
char GraphicEscapeText(std::uint8_t Code);

// What screen text shows at a position that is not a field attribute, from
// its data, working attribute and GetEab bytes: a null or a position of a
// non-display field as a blank, a graphic-escape code as GraphicEscapeText.
inline char ScreenTextChar(std::uint8_t Data, std::uint8_t Attr, std::uint8_t Eab)
{
    if (Data == 0 || (Attr & WA_INTENSITY) == WA_INTENSITY)
        return ' ';
    return (Eab & EAB_GRAPHIC_ESCAPE) ? GraphicEscapeText(Data) : char(Data);
}

// A consistent copy of what a field-list builder or painter needs.
struct T3270Snapshot {
    int Rows = 0, Cols = 0, Cursor = 0;
    bool Formatted = false;
    QByteArray Data;   // rows x cols bytes of the data plane
    QByteArray Attr;   // the attr plane
    QByteArray Eab;    // GetEab of every position
    // Each snapshot's number (unique in the process; 0: not made by a display) and the number
    // of the one its display made before it (0: none). When FieldsKept, nothing but positions
    // [ChangedFrom, ChangedTo) of the data, attr and Eab planes may differ from that one: the
    // size, the field attributes and their Eabs are as they were.
    std::uint64_t Serial = 0, Before = 0;
    int ChangedFrom = 0, ChangedTo = 0;
    bool FieldsKept = false;
};

class TQvn3270display : public TQvndisplay {
public:
    TQvn3270display(int Rows, int Cols);

    // The working attribute of field attribute byte A.
    static std::uint8_t WorkingAttr(std::uint8_t A);

    // Inline: every character a Write stores asks both.
    int Size() const { return std::min(GetSize(), MaxPositions); }
    bool IsFA(int Pos) const { return Pos >= 0 && Pos < Size() && data[Pos] == FA_MARK; }

    // Takes the screen lock.
    std::uint8_t GetEab(int Pos) override;
    void clear() override;
    // Clears the change marks set since the last update (the whole screen after a size change).
    void update() override;

    void insertFA(int Pos, std::uint8_t Attr);
    void eraseFA(int Pos);
    // While on, the working attribute a new field attribute gives the positions up
    // to the next one is set only as far as MarkChanged reaches, the rest when the
    // next field attribute comes or it is turned off: a Write that lays a field
    // attribute every few positions on an empty screen then sets each position
    // once rather than every position up to the end of the buffer per attribute.
    // Nothing else may read or write the attr plane while it is on.
    void DeferCover(bool On);
    // Marks Pos changed in the attr plane (as attr[Pos] |= WA_CHANGED).
    void MarkChanged(int Pos)
    {
        if (FCoverPending)
            CoverAlong(Pos);
        attr[Pos] |= WA_CHANGED;
        NoteMarks(Pos, Pos + 1);
    }
    // Marks From..To-1 changed, as MarkChanged on each in turn; none of them may hold a field
    // attribute. A held-back cover goes along the run in one step.
    void MarkChangedRun(int From, int To);
    // Does the cover held back so far (before the attr plane is read while DeferCover is on).
    void SettleCover();
    std::uint8_t getFA(int Pos) const;
    std::uint8_t getAttr(int Pos) const;
    // Whether the field of the attribute at Pos is not shown (its input is a secret).
    bool isNonDisplay(int Pos) const;
    bool isFieldModified(int Pos) const;
    int findNextFA(int Pos) const;
    int findPrevFA(int Pos) const;
    // The field attribute covering Pos (at or before it, wrapping); -1 when none.
    int findCoveringFA(int Pos) const;
    // First position of the next unprotected field with at least one position,
    // from Pos on; 0 when none follows.
    int findNextUnprotectedAfterFA(int Pos) const;
    void setBitModifiedInFA(int Pos, bool On);
    void setFieldModified(int Pos);
    // Clears the modified flag of every field.
    void resetModified();
    void putfield(int Pos, int Len, const QByteArray &Text);

    // The stream is about to write highlighting, colour, validation or a graphic
    // escape somewhere: until the next clear, EabPlane looks at the planes.
    void NoteCharAttrs()
    {
        FCharAttrs = true;
        FFieldsTouched = true; // field attributes may change their fields' Eabs
    }
    // GetEab of every position, computed in one pass (screen lock held).
    QByteArray EabPlane() const;
    // Copy of the planes under the screen lock.
    T3270Snapshot Snapshot();

    // Plane access with bounds checks (reads outside the planes give 0).
    std::uint8_t Byte(const std::uint8_t *plane, int Pos) const;

private:
    std::uint8_t EabAt(int Pos, int Fa) const;
    // No position of From..To-1 has highlighting, colour, validation or extended bits of its own.
    bool PlainRun(int From, int To) const;
    // The GetEab bytes of From..To-1, inside a field of highlighting FaHl and colour FaFc.
    void EabRun(std::uint8_t *Out, int From, int To, std::uint8_t FaHl, std::uint8_t FaFc) const;
    // Some field attribute other than the one at Pos is on the screen.
    bool OtherFA(int Pos) const;
    // Sets working attribute W from From up to the next field attribute.
    void Cover(int From, std::uint8_t W);
    // MarkChanged's part while a cover is held back.
    void CoverAlong(int Pos);
    // MarkChangedRun's part while a cover is held back: true when the run took the cover
    // (marked changed too).
    bool CoverAlongRun(int From, int To);
    // Positions From..To-1 may carry change marks now.
    void NoteMarks(int From, int To)
    {
        FMarkFrom = std::min(FMarkFrom, From);
        FMarkTo = std::max(FMarkTo, To);
    }
    // Folds the positions marked so far into what the next snapshot reports changed.
    void NoteSinceSnapshot()
    {
        FSinceFrom = std::min(FSinceFrom, FMarkFrom);
        FSinceTo = std::max(FSinceTo, FMarkTo);
    }
    // The covering field attribute of every position, rebuilt when the field
    // layout (or the size) changed since the last look-up, so that position
    // after position look-ups stay linear.
    int CoveringFAIndexed(int Pos);

    // Some position may carry highlighting, colour, validation or extended bits of its
    // own (hl, fc, md, eab); false since the last clear means all of them are zero.
    bool FCharAttrs = false;
    // The positions where change marks may be (FMarkFrom..FMarkTo-1), and the size and
    // capacity of the last update: a Write clears only what it marked.
    int FMarkFrom = 0, FMarkTo = 0;
    int FMarkSize = -1, FMarkCapacity = -1;
    bool FDeferCover = false;
    bool FCoverPending = false;
    int FPendingFrom = 0;
    std::uint8_t FPendingW = 0;
    std::uint32_t FLayoutVersion = 0;
    std::uint32_t FCoverVersion = 0;
    int FCoverSize = -1;
    std::vector<std::int16_t> FCover;
    // Since the last snapshot: every position a write changed (the marked ones, folded in at
    // each update, and those cleared without a mark) lies in FSinceFrom..FSinceTo-1, unless
    // FFieldsTouched (a field attribute, its Eab or modified flag, or the whole screen changed).
    std::uint64_t FLastSnapshot = 0;
    int FSinceFrom = 0, FSinceTo = 0;
    int FSnapshotSize = -1;
    bool FFieldsTouched = true;
    // The attr plane of the last snapshot, shared by the next ones while it stays the same (it
    // changes with the fields, not with their texts).
    QByteArray FLastAttr;
    // The extended-attribute plane of a screen without any, shared by its copies.
    mutable QByteArray FPlainEab;
};

} // namespace qvn
