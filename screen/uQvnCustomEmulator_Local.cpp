// The local editing functions of TQvnCustomEmulator: every key that does not
// go to the host, by the name the keyboard maps give it.
#include "screen/uQvnCustomEmulator.h"

#include "runtime/Rtl.h"
#include "session/uQvnComApi.h"

#include <QTimer>

namespace qvn {

void TQvnCustomEmulator::DoKeyDownLocal(const QByteArray &Name, Qt::KeyboardModifiers Shift)
{
    // Reset is not queued, because it has to act while other keys are being held back.
    // OnKeyDownLocal is not called when a key is queued, only when it is about to run.
    if (FTypeAhead && FUseBuffer && FKeyBuffer.Count < TKeyInputBuffer::Capacity && !SameText(Name, "Reset")) {
        // The modifiers are stored with the name because Left, Right and their selecting forms
        // move three columns instead of one with Alt, and a replay must do the same.
        AppendKey(TKeyInput::Local, Name, int(Shift));
        return;
    }
    if (OnKeyDownLocal)
        OnKeyDownLocal(this, Name);
    RunLocal(Name, Shift);
}

void TQvnCustomEmulator::EraseEof()
{
    const int cols = Cols();
    if (cols <= 0)
        return;
    const int total = cols * GetRowCount();
    const int col = FCursorPos % cols, row = FCursorPos / cols;
    // Protected text is never erased (the field rules would not let it be typed over either).
    if (!CheckWriteAllowed(col, row, false))
        return;
    TQvnField *f = GetCursorField();
    // Field positions count from 1, so position 11 with length 5 has its last cell at 14. On a
    // 5250 screen, or in a field that requires a field exit, a cursor resting there erases
    // nothing, which keeps a field that was just filled intact.
    const bool onLast = f && FCursorPos == f->GetPos() - 1 + f->GetLen() - 1;
    if ((Is5250() || (f && f->GetAttr().Has(attFieldExitRequired))) && onLast && FPrevCursorPos == FCursorPos)
        return;
    // Only a cursor left standing on the cell just typed (a field's last cell) keeps that character;
    // moved back onto a typed cell, the erase starts there.
    const bool onKeyed = FCursorPos == FLastKeyedCursorPos && FPrevCursorPos == FCursorPos;
    int p = onKeyed ? FCursorPos + 1 : FCursorPos;
    bool wrapped = false;
    // The erase runs on past the screen's last cell to cell 0. It ends at an attribute cell, at a
    // cell outside any field or back at the cursor, and the count stops it after one full screen
    // at the latest.
    for (int k = 0; k < total; ++k) {
        if (p >= total) {
            p = 0;
            wrapped = true;
        }
        const int c = p % cols, r = p / cols;
        if ((k > 0 && p == FCursorPos) || IsAttrCell(c, r) || Cells().Field(c, r) < 0)
            break;
        // The cell gets a zero byte, not a blank: End stops at zero, and FieldExit strips trailing
        // zeros before it aligns the text.
        EditCells().SetBuf(c, r, 0);
        PaintCell(c, r);
        TQvnField *g = GetHostField(c, r);
        MarkKeyed(g);
        DoFieldModified(g);
        ++p;
    }
    if (wrapped)
        update();
    else
        RequestPaint();
}

void TQvnCustomEmulator::FieldExit(TQvnField *Field, char Sign, bool Negative)
{
    // Callers may pass a null or protected field; nothing is then erased or changed.
    if (!Field || !Field->GetEditable())
        return;
    // This erases from the cursor, not from Field's start, so the cursor must still be in Field.
    // It comes first so that leftovers to the right of the cursor are not aligned with the text.
    EraseEof();
    const int cols = Cols();
    const TQVNFieldAttribute a = Field->GetAttr();
    const int row = Field->GetRow() - 1, col0 = Field->GetCol() - 1;
    // The field's cells: from its first cell to the attribute cell or the row's end.
    int n = 0;
    while (n < Field->GetLen() && col0 + n < cols && !IsAttrCell(col0 + n, row))
        ++n;
    if (n == 0)
        return;
    if (a.Has(attRightZero) || a.Has(attRightBlank) || a.Has(attSignedNumeric)) {
        QByteArray text;
        for (int k = 0; k < n; ++k)
            text += char(Cells().Buf(col0 + k, row));
        while (!text.isEmpty() && (text.back() == '\0' || text.back() == ' '))
            text.chop(1);
        text.replace('\0', ' ');
        // A sign, or a signed field, reserves the last cell. With six cells, zero fill and "12",
        // the result is "000012"; in a signed field the first five cells become "00012" and the
        // sixth is left for the sign.
        const int last = (Sign != ' ' || a.Has(attSignedNumeric)) ? n - 2 : n - 1;
        const char fill = a.Has(attRightZero) ? '0' : ' ';
        text = text.right(std::max(0, last + 1));
        const int begin = last + 1 - int(text.size());
        for (int k = 0; k <= last; ++k)
            EditCells().SetBuf(col0 + k, row, std::uint8_t(k < begin ? fill : text[k - begin]));
    }
    if (Sign != ' ' && (a.Has(attSignedNumeric) || a.Has(attNumericOnly))) {
        EditCells().SetBuf(col0 + n - 1, row, std::uint8_t(Sign));
    } else if (Negative && Sign == ' ') {
        // The sign is folded into the last digit: '1' to '9' become 'J' to 'R' and anything else,
        // '0' included, becomes '}'. So "000012" turns into "00001K", since '2' is 50 and 50 + 25
        // is 'K'.
        const std::uint8_t b = Cells().Buf(col0 + n - 1, row);
        EditCells().SetBuf(col0 + n - 1, row, b >= '1' && b <= '9' ? std::uint8_t(b + 25) : std::uint8_t('}'));
    }
    for (int k = 0; k < n; ++k)
        PaintCell(col0 + k, row);
    MarkKeyed(Field);
    DoFieldModified(Field);
    RequestPaint();
}

void TQvnCustomEmulator::RunLocal(const QByteArray &Name, Qt::KeyboardModifiers Shift)
{
    const int cols = Cols();
    if (cols <= 0)
        return;
    const int col = FCursorPos % cols, row = FCursorPos / cols;
    // Taken before anything moves: after NextField this is still the field that was left, which
    // the auto-enter test relies on. It is null when the cursor is in no field.
    TQvnField *field = GetCursorField();
    const bool alt = Shift & Qt::AltModifier;
    auto is = [&Name](const char *Text) { return CompareText(Name, Text) == 0; };

    // The clipboard functions and Delete come before the general ClearSelection below because they
    // work on the selected area.
    if (is("Copy")) {
        if (GetAreaSelected())
            Copy();
        return;
    }
    if (is("Copy Append")) {
        if (GetAreaSelected())
            Append();
        return;
    }
    if (is("Cut")) {
        if (GetAreaSelected())
            Cut();
        return;
    }
    if (is("Paste")) {
        Paste();
        return;
    }
    if (is("Delete")) {
        if (GetAreaSelected()) {
            Delete();
        } else {
            ClearSelection();
            DeleteChar(col, row);
        }
        return;
    }
    if (is("Print Screen")) {
        Print();
        return;
    }
    if (GetEnableSelection() && GetAreaSelected() && !is("LeftSelect") && !is("RightSelect") && !is("UpSelect") &&
        !is("DownSelect"))
        ClearSelection();

    // One row or column step from the cursor, or from the selection's moving end.
    auto extendSelection = [&](int DCol, int DRow) {
        // The cursor always marks the moving end, so the anchor is the opposite corner: with the
        // cursor on column 5 of a selection over columns 5 to 9, the anchor is column 9. A step
        // that would leave the screen is dropped whole, not shortened.
        QPoint anchor(col, row), end(col, row);
        if (GetAreaSelected()) {
            const QRect s = GetSelectionRect().normalized();
            anchor = QPoint(col == s.left() ? s.right() : s.left(), row == s.top() ? s.bottom() : s.top());
            end = QPoint(col, row);
        }
        const QPoint to(end.x() + DCol, end.y() + DRow);
        if (to.y() < 0 || to.y() >= GetRowCount() || to.x() < 0 || to.x() >= cols)
            return;
        SetCursorPos(to.y() * cols + to.x());
        SelectArea(QRect(anchor, to).normalized());
    };

    if (is("Reset")) {
        ProcessResetKey();
    } else if (is("HEXA")) {
        // Pressing it again starts the entry over, dropping a digit already keyed.
        FIsHexaKey = true;
        fHexaCount = 0;
        fHexaKey0 = fHexaKey1 = 0;
    } else if (is("NextLine")) {
        NextLineCmd();
    } else if (is("PriorField")) {
        // From inside a field the first press goes to its first cell; a press on that cell goes on
        // to the previous field.
        if (field && field->GetEditable() && FCursorPos > field->GetPos() - 1)
            SetCursorPos(field->GetPos() - 1);
        else
            PrevField();
    } else if (is("FieldExit")) {
        if (field && field->GetAttr().Has(attMandatory)) {
            SetInputInhibitMsg(QStringLiteral("X-LOCK"), 18);
            return;
        }
        if (field && field->GetAttr().Has(attMandatoryFill)) {
            // An untouched field may be left, but a partly filled one may not: with length 5, two
            // characters raise code 14 and none passes. The check comes before FieldExit, so a
            // refusal changes no cell.
            const QByteArray t = Trim(GetModifiedData(field));
            if (!t.isEmpty() && t.size() < field->GetLen()) {
                SetInputInhibitMsg(QStringLiteral("X-LOCK"), 14);
                return;
            }
        }
        // The field must be finished before the cursor moves, because the erase starts at the
        // cursor. The automatic ENTER comes last, once the aligned data is in the cells.
        FieldExit(field, ' ', false);
        NextField(true);
        update();
        if (field && field->GetAttr().Has(attAutoEnter))
            AidKeyPressed(QByteArrayLiteral("ENTER"));
    } else if (is("NextField")) {
        NextField(true);
    } else if (is("Insert")) {
        SetInsertMode(!FInsertMode);
    } else if (is("Up")) {
        TryCursorPos(FCursorPos - cols, true);
    } else if (is("UpSelect")) {
        extendSelection(0, -1);
    } else if (is("Down")) {
        TryCursorPos(FCursorPos + cols, true);
    } else if (is("DownSelect")) {
        extendSelection(0, 1);
    } else if (is("Left") || is("Right")) {
        const int step = alt ? 3 : 1;
        int c = is("Left") ? col - step : col + step;
        // The cursor wraps within its own row. Adding cols handles the negative remainder: on 80
        // columns, Alt+Left from column 1 gives -2, which becomes 78.
        c = ((c % cols) + cols) % cols;
        TryCursorPos(row * cols + c, true);
    } else if (is("LeftSelect")) {
        extendSelection(alt ? -3 : -1, 0);
    } else if (is("RightSelect")) {
        extendSelection(alt ? 3 : 1, 0);
    } else if (is("BackSpace")) {
        if (IsAttrCell(col, row) || !field || !field->GetEditable() || field->GetAttr().Has(attByPass) ||
            Cells().Field(col, row) < 0)
            return;
        int p = FCursorPos;
        // Steps left over cells the mask exempts, for at most the field's length.
        for (int k = 0; k < field->GetLen() && MaskedCell(p % cols, p / cols, field); ++k)
            --p;
        p = std::max(0, p);
        DeleteChar(p % cols, p / cols);
        TryCursorPos(p - 1, true);
    } else if (is("FieldMinus")) {
        if (!field)
            return;
        const TQVNFieldAttribute a = field->GetAttr();
        if (a.Has(attMandatory)) {
            SetInputInhibitMsg(QStringLiteral("X-LOCK"), 18);
            return;
        }
        // A signed field gets '-' in its last cell, while a numeric-only field has its last digit
        // recoded. The signed test comes first, so it wins when both attributes are set. Other
        // fields are refused with code 16 and keep their text.
        if (a.Has(attSignedNumeric)) {
            FieldExit(field, '-', false);
        } else if (a.Has(attNumericOnly)) {
            FieldExit(field, ' ', true);
        } else {
            SetInputInhibitMsg(QStringLiteral("X-LOCK"), 16);
            return;
        }
        NextField(true);
        update();
    } else if (is("FieldPlus")) {
        FieldExit(field, ' ', false);
        NextField(true);
        update();
    } else if (is("EraseEof")) {
        EraseEof();
    } else if (is("End")) {
        int p = FCursorPos;
        const int total = cols * GetRowCount();
        // Stops on the first empty cell (0), or one before a cell holding 1. From 10 with text up
        // to 14, it ends on 15 if that cell is empty and on 14 if it holds 1.
        while (p < total) {
            const std::uint8_t b = Cells().Buf(p % cols, p / cols);
            if (b == 0)
                break;
            if (b == 1) {
                --p; // the field's last cell
                break;
            }
            ++p;
        }
        SetCursorPos(std::min(p, total - 1));
    } else if (is("Home")) {
        // The old position tells whether Home moved the cursor. On a 5250 session, pressing it
        // when already at the home position sends RECBACKSPACE to the host instead.
        const int before = FCursorPos;
        if (Is5250())
            SetCursorPos(OriginalCursorPos());
        else
            FirstField(true);
        if (FCursorPos == before && FQvnCom && Is5250())
            FQvnCom->SendAid(QByteArrayLiteral("RECBACKSPACE"));
    } else if (is("Restore")) {
        // Runs from the event loop, after the current key has been dealt with. Passing this as the
        // context drops the call if the control is destroyed first.
        QTimer::singleShot(0, this, [this] { Guarded("restore", [this] { RestoreScreen(); }); });
    } else if (Name.isEmpty()) {
        if (!field) {
            NextField(true);
            return;
        }
        // Goes to the field's last cell, or to that of the next field when just one attribute cell
        // separates them and it is editable. A field at position 11 with length 5 ends at 14, its
        // neighbour's attribute cell is 15, and the neighbour is looked up at 16.
        int last = field->GetPos() - 1 + field->GetLen() - 1;
        const int after = last + 2; // past the next field's attribute cell
        TQvnField *next = GetHostField(after % cols, after / cols);
        if (next && next != field && next->GetEditable() && IsAttrCell((last + 1) % cols, (last + 1) / cols))
            last = next->GetPos() - 1 + next->GetLen() - 1;
        SetCursorPos(last);
    } else if (SameText(Name, "EraseField") || SameText(Name, "EraseInput")) {
        if (field && field->GetEditable()) {
            SetCursorPos(field->GetPos() - 1);
            // No cursor position equals -1, so EraseEof does not spare the first cell as one just
            // typed.
            FLastKeyedCursorPos = -1;
            EraseEof();
            update();
        }
    } else if (is("ScreenBegin")) {
        SetCursorPos(0);
        update();
    } else if (is("ScreenEnd")) {
        SetCursorPos(cols * GetRowCount() - 1);
        update();
    } else if (is("ViewRuler")) {
        SetRulerType(GetRulerType() == rtNone ? rtCrossHair : rtNone);
    } else if (is("Dup") || is("FieldMark")) {
        const char mark = is("Dup") ? char(0x1C) : char(0x1E);
        if (Is5250() && is("Dup")) {
            if (!field || !field->GetEditable() || !field->GetAttr().Has(attDupEnable)) {
                SetInputInhibitMsg(QStringLiteral("X-LOCK"), 19);
                return;
            }
            // On a 5250 screen the mark fills the rest of the field: position 11, length 5 and the
            // cursor at 12 give cells 12, 13 and 14. The cursor stays where it is.
            const int end = field->GetPos() - 1 + field->GetLen();
            for (int p = FCursorPos; p < end; ++p) {
                EditCells().SetBuf(p % cols, p / cols, std::uint8_t(mark));
                PaintCell(p % cols, p / cols);
            }
            MarkKeyed(field);
            DoFieldModified(field);
            RequestPaint();
            return;
        }
        // Here a single mark is typed under the field rules, and the cursor advances only if
        // SetChar accepted it.
        if (field && field->GetEditable() && SetChar(mark, col, row)) {
            RequestPaint();
            NextCol();
        }
    } else {
        // A name the vocabulary does not know is typed as text.
        for (char c : Name) {
            char k = c;
            DoKeyPressLocal(k);
        }
    }
}

} // namespace qvn
