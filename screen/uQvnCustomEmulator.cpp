/*
 * Connects a terminal screen widget to a host session: session events drive the status line and
 * the input lock, while keys, clipboard and mouse change the screen cells and the cursor. Typed
 * characters go into the cells first; PutFields later copies the modified ones into the edit
 * fields, before an attention key is accepted or when the host reads them. Keys that come while
 * BufferKeys holds wait in FKeyBuffer and are replayed by DoProcessKbdBuffer. FInputInhibit,
 * FInErrorState and FCursorPos are shared by nearly all of these paths. Cells and FCursorPos count
 * from 0, but field rows, columns and positions and the viewport bounds count from 1, hence the
 * many corrections by one.
 */
#include "screen/uQvnCustomEmulator.h"

#include "screen/SessionLink.h"

#include "foundation/uQvnStrConsts.h"
#include "foundation/uQvnTables.h"
#include "runtime/Exception.h"
#include "runtime/Rtl.h"
#include "session/uQvnComApi.h"
#include "protocols/uQvn5250.h"
#include "session/uQvnTelnet.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>

#include <set>

namespace qvn {

namespace {

// Handler keys of the base binding (TQvnEmulator's start at 100).
enum : THandlerKey {
    hkConnected = 1,
    hkConnectFail,
    hkDisconnected,
    hkKbdLocked,
    hkKbdUnlocked,
    hkScreenChanged,
    hkSendAid,
    hkMwOn,
    hkMwOff,
    hkReadFields
};

// Rounds down where C++ division rounds toward zero; b must be positive. For -1 and 80 it gives
// -((1 + 79) / 80) = -1, so a position just before the screen belongs to the row above and not to
// row 0.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

bool HexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Call it after HexDigit has accepted c: anything else falls through to the last line and gives a
// meaningless number. 'B' gives 66 - 65 + 10 = 11.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return c - 'a' + 10;
}

// Changes ASCII letters only; accented Latin-1 letters come back as they are.
char UpCase(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// The fields of the continuation chain a field belongs to, in order, each once.
std::vector<TQvnField *> Chain(THostFields *Edit, TQvnField *Field)
{
    std::vector<TQvnField *> out;
    const int n = Edit->GetCount();
    // A field that is not in the collection has no links to follow and counts as a chain of its
    // own.
    int head = Edit->IndexOf(Field);
    if (head < 0)
        return {Field};
    // The links are indexes stored in the fields and could form a ring; the set of visited indexes
    // ends both walks at the first repeat.
    std::set<int> seen;
    while (seen.insert(head).second) {
        TQvnField *f = Edit->GetItems(head);
        const int prior = f ? f->GetSameFieldPrior() : -1;
        if (prior < 0 || prior >= n)
            break;
        head = prior;
    }
    // The walk forward passes the same indexes again, so the set has to start empty.
    seen.clear();
    // The loop has no step of its own: the body moves i to the next link, and -1 after the last
    // part ends it.
    for (int i = head; i >= 0 && i < n && seen.insert(i).second;) {
        TQvnField *f = Edit->GetItems(i);
        if (!f)
            break;
        out.push_back(f);
        i = f->GetSameFieldNext();
    }
    return out;
}

} // namespace

TQvnCustomEmulator::TQvnCustomEmulator(QWidget *Parent) : TQvnScreen(Parent)
{
    // The link clears FQvnCom when the session goes away first, so later calls here find null
    // instead of a dangling pointer.
    FSessionLink = std::make_unique<SessionLink>([this] {
        // The session is going: forget it without calling into it.
        FQvnCom = nullptr;
        ClearScreen();
    });
    SetDblClkAction(acSendAid);
    FDblClkAidKey = "ENTER";
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    FOIAStr = QByteArray(80, ' ');
    FOIA = QByteArray(104, '\0');
}

// Detaching through the setters takes back what they registered. The hook goes first, so it no
// longer reports to this object while the session's handlers are being removed.
TQvnCustomEmulator::~TQvnCustomEmulator()
{
    SetQvnAidHook(nullptr);
    SetQvnCom(nullptr);
}

QString TQvnCustomEmulator::ErrorText(int Code)
{
    // The table holds addresses, so each text is read at the time of the call. Codes 0 to 29 have
    // a text; any other code gives an empty string.
    static const std::array<const QString *, 30> texts = {
        &SAsMsg0000, &SAsMsg0001, &SAsMsg0002, &SAsMsg0003, &SAsMsg0004, &SAsMsg0005, &SAsMsg0006, &SAsMsg0007,
        &SAsMsg0008, &SAsMsg0009, &SAsMsg0010, &SAsMsg0011, &SAsMsg0012, &SAsMsg0013, &SAsMsg0014, &SAsMsg0015,
        &SAsMsg0016, &SAsMsg0017, &SAsMsg0018, &SAsMsg0019, &SAsMsg0020, &SAsMsg0021, &SAsMsg0022, &SAsMsg0023,
        &SAsMsg0024, &SAsMsg0025, &SAsMsg0026, &SAsMsg0027, &SAsMsg0028, &SAsMsg0029};
    return Code >= 0 && Code < int(texts.size()) ? _(*texts[std::size_t(Code)]) : QString();
}

// ====================================================================== session binding

void TQvnCustomEmulator::SetQvnCom(TQvnComApi *Session)
{
    // The hook is told even when the session is the one already set here.
    if (FQvnAidHook)
        FQvnAidHook->SetQvnCom(Session);
    // Setting the same session again registers nothing twice, but the type and the size below are
    // still read afresh.
    if (Session != FQvnCom) {
        if (FQvnCom) {
            // The old session must drop its handlers while FQvnCom still points to it; they
            // capture this object.
            FQvnCom->UnRegisterNotificator(this);
            FSessionLink->Unlink();
        }
        FQvnCom = Session;
        if (Session) {
            FSessionLink->Link(Session);
            auto on = [this, Session](TCallBackEvent Event, THandlerKey Key, std::function<void()> Work) {
                RegisterHandler(Session, Event, Key, std::move(Work), 5, 4);
            };
            on(ceSessionConnected, hkConnected, [this] { OnConnected(); });
            on(ceSessionConnectFail, hkConnectFail, [this] { SetOIA(); });
            on(ceSessionDisconnected, hkDisconnected, [this] { OnDisconnected(); });
            on(ceKbdLocked, hkKbdLocked, [this] { OnKbdLocked(); });
            on(ceKbdUnLocked, hkKbdUnlocked, [this] { OnKbdUnlocked(); });
            on(ceScreenChanged, hkScreenChanged, [this] { OnScreenChanged(); });
            on(ceSendAid, hkSendAid, [this] { OnSendAidEvent(); });
            on(ceMessageWaitingTurnOn, hkMwOn, [this] {
                FMW = true;
                SetOIA();
            });
            on(ceMessageWaitingTurnOff, hkMwOff, [this] {
                FMW = false;
                SetOIA();
            });
            // The host reads the fields: the typed data goes in first. It runs on the
            // main thread too (the reader raises it before taking any lock), so the
            // cells are never read while the user types.
            on(ceReadFields, hkReadFields, [this] { ReadFields(); });
        }
    }
    if (!Session)
        return;
    // The connection type decides the field rules.
    const QByteArray type = Session->GetConnType();
    // A session that names no connection type is judged by its module name instead. Whatever is
    // not TN3270 is treated as TN5250.
    if (!type.isEmpty())
        SetConnType(SameText(type, "TN3270") ? "TN3270" : "TN5250");
    else
        SetConnType(Session->GetConnMod().contains("TN3270") ? "TN3270" : "TN5250");
    SetRowCount(Session->GetRows());
    SetColCount(Session->GetCols());
    // Hot spots may have been assigned before there was a session; this hands them over late.
    if (FHotSpots)
        Session->SetQvnHotSpots(FHotSpots);
}

// Registers Work under this object and Key, wrapped in a check made at delivery time, so a handler
// does nothing once the session is forgotten or is being destroyed.
void TQvnCustomEmulator::RegisterHandler(TQvnComApi *Session, TCallBackEvent Event, THandlerKey Key,
                                         std::function<void()> Work, int Priority, std::uint32_t Group)
{
    Session->RegisterNotification(
        this, Event, Key,
        [this, Work = std::move(Work)](QObject *) {
            if (FQvnCom && !FQvnCom->HasState(csDestroying))
                Guarded("session event", Work);
        },
        true, Priority, Group);
}

// The value is also kept in FHotSpots for a session set later. A null is stored but not handed to
// the current session.
void TQvnCustomEmulator::SetQvnHotSpot(TQvnHotspots *Value)
{
    TQvnScreen::SetQvnHotSpot(Value);
    FHotSpots = Value;
    if (FQvnCom && Value)
        FQvnCom->SetQvnHotSpots(Value);
}

void TQvnCustomEmulator::SetQvnAidHook(TQvnAidHook *Hook)
{
    if (Hook == FQvnAidHook)
        return;
    if (FQvnAidHook) {
        FQvnAidHook->SetSink(nullptr);
        // A hook that has meanwhile been given another widget as its control keeps it.
        if (FQvnAidHook->GetControl() == this)
            FQvnAidHook->SetControl(nullptr);
    }
    FQvnAidHook = Hook;
    if (Hook) {
        Hook->SetSink(this);
        Hook->SetControl(this);
        // The session may be null here; SetQvnCom passes a later one on to the hook.
        Hook->SetQvnCom(FQvnCom);
    }
}

bool TQvnCustomEmulator::InternalAidKey(const QString &Name)
{
    // The answer leaves the lambda through this variable and stays false unless AidKeyPressed
    // returns a result.
    bool result = false;
    Guarded("aid key", [&] { result = AidKeyPressed(Name.toLatin1()); });
    return result;
}

bool TQvnCustomEmulator::InternalLocalKey(const QString &Name)
{
    bool result = false;
    Guarded("local key", [&] { result = LocalKeyPressed(Name.toLatin1()); });
    return result;
}

bool TQvnCustomEmulator::InternalProcessChar(QChar Ch)
{
    // The screen holds one byte a position: a character outside Latin-1 cannot be typed.
    if (Ch.unicode() > 0xFF)
        return false;
    bool result = false;
    Guarded("character", [&] { result = ProcessChar(char(Ch.unicode())); });
    return result;
}

bool TQvnCustomEmulator::IsConnected() { return FQvnCom && FQvnCom->IsConnected(); }

void TQvnCustomEmulator::OnConnected() { SetOIA(); }

void TQvnCustomEmulator::OnDisconnected()
{
    SetOIA();
    SetBlinkingTimer();
}

void TQvnCustomEmulator::OnKbdLocked()
{
    // On 5250 the text is left as it was, such as the "X SYSTEM" set when an attention key was
    // sent.
    if (GetConnType() == "TN3270")
        FLockStr = "X []";
    SetOIA();
}

void TQvnCustomEmulator::OnKbdUnlocked()
{
    // From here on ReadFields collects the cells again when the host asks for them.
    FAidSent = false;
    SetOIA();
}

void TQvnCustomEmulator::OnScreenChanged()
{
    // The copy kept for UndoPaste describes the fields of the previous screen and must not be
    // written into the new ones.
    FBeforePasteFields.reset();
    SetOIA();
}

void TQvnCustomEmulator::OnSendAidEvent()
{
    FLockStr = "X SYSTEM";
    // Until the keyboard unlocks, ReadFields now leaves the fields as they were when the key was
    // sent, so typing done since does not slip into them.
    FAidSent = true;
    SetOIA();
}

void TQvnCustomEmulator::ReadFields()
{
    if (!FAidSent)
        PutFields();
}

// ====================================================================== input inhibit

void TQvnCustomEmulator::SetInputInhibitMsg(const QString &Msg, int Code)
{
    // With the inhibit switched off the whole call is a no-op: a refused key still returns false
    // to its caller, but nothing locks and no text is shown.
    if (!FInputInhibitEnabled)
        return;
    SetCaret(false);
    // A code of 0 or more marks an operator error on 5250 and takes precedence over the test for
    // an empty message.
    if (Code >= 0 && Is5250())
        FLockStr = "X ||";
    else
        FLockStr = Msg.isEmpty() ? QByteArray() : QByteArray("X <-o->");
    FInputInhibitMsg = Msg;
    FInputInhibitCode = Msg.isEmpty() ? -1 : Code;
    if (!Msg.isEmpty()) {
        FInputInhibit = true;
        // "X-LOCK" is the one message that also sets FInErrorState, which keeps the inhibit in
        // place until it is reset. Any other message sets FInputInhibit alone.
        if (SameText(Msg, QStringLiteral("X-LOCK"))) {
            if (Code >= 0 && FQvnCom && Is5250()) {
                FQvnCom->SetErrorString(ErrorText(Code).toLatin1());
                THostFields *fields = GetQvnFields();
                // The message text goes into the host's error field. The field is widened if the
                // text is longer, and a field without a position is put at column 2 of the last
                // row.
                if (THostBasicField *err = fields ? fields->GetErrorField() : nullptr) {
                    err->SetRawData(ErrorText(Code).toLatin1());
                    if (err->GetLen() < err->GetRawData().size())
                        err->SetLen(int(err->GetRawData().size()));
                    if (err->GetRow() == 0)
                        err->SetRow(GetRowCount());
                    if (err->GetCol() == 0)
                        err->SetCol(2);
                    err->SetEab('P');
                    PutErrorField(err);
                }
            }
            FInErrorState = true;
        }
    } else {
        // An empty message asks for release, but an error state withstands it once the session has
        // reached ssLuLu. Below that state the error is dropped first, so the release succeeds.
        if (FQvnCom && FQvnCom->GetSessionState() < ssLuLu)
            FInErrorState = false;
        if (!FInErrorState) {
            FInputInhibit = false;
            CleanErrorField();
        }
    }
    SetOIA();
    if (OnInputInhibitChange)
        OnInputInhibitChange(this);
    SetCaret(true);
}

void TQvnCustomEmulator::SetInputInhibitByHost(bool Value)
{
    FInputInhibitByHost = Value;
    // When the host lifts its lock, an operator error that is still standing keeps the input
    // inhibited.
    FInputInhibit = Value || FInErrorState;
    SetOIA();
}

void TQvnCustomEmulator::ProcessResetKey()
{
    if (!FPCInsertMode)
        SetInsertMode(false);
    // Reset throws away whatever was typed ahead, before it is decided whether the host or this
    // side does the rest.
    FKeyBuffer = TKeyInputBuffer();
    if (!FQvnCom)
        return;
    FUseBuffer = FQvnCom->IsLocked();
    // A locked 3270 session gets the reset as an attention key. The return leaves the local error
    // state and lock text untouched in that case.
    if (FQvnCom->IsLocked() && FQvnCom->GetSessionState() >= ssLuLu && GetConnType() == "TN3270") {
        FQvnCom->SendAid(QByteArrayLiteral("RESET"));
        return;
    }
    // This must come before the empty message, which does not release the inhibit while
    // FInErrorState is set.
    FInErrorState = false;
    SetInputInhibitMsg(QString(), -1);
}

void TQvnCustomEmulator::SetInsertMode(bool Value)
{
    // An unchanged mode ends here, so OnInsertModeChange fires on real changes alone.
    if (Value == FInsertMode)
        return;
    FInsertMode = Value;
    SetOIA();
    if (OnInsertModeChange)
        OnInsertModeChange(this);
}

// ====================================================================== typing

void TQvnCustomEmulator::AppendKey(std::uint8_t Kind, const QByteArray &Data, int Shift)
{
    // Count is the writing end and Next the reading end of the buffer, so the keys are replayed in
    // the order typed. Shift is kept because the modifiers may differ by the time of the replay.
    TKeyInput &k = FKeyBuffer.Keys[std::size_t(FKeyBuffer.Count++)];
    k.Kind = Kind;
    k.Data = Data;
    k.Shift = Shift;
}

// True means that the character went to DoKeyPressLocal, not that a cell changed: an inhibited or
// refused character also gives true. A buffered one gives false.
bool TQvnCustomEmulator::ProcessChar(char Key)
{
    if (!IsConnected())
        return false;
    if (OnKeyPressed)
        OnKeyPressed(this, Key);
    if (BufferKeys()) {
        AppendKey(TKeyInput::Char, QByteArray(1, Key));
        return false;
    }
    DoKeyPressLocal(Key);
    return true;
}

void TQvnCustomEmulator::ClearHexa()
{
    FIsHexaKey = false;
    fHexaCount = 0;
    fHexaKey0 = fHexaKey1 = 0;
}

void TQvnCustomEmulator::KeyPress(char &Key)
{
    // The byte is a host code: it is typed as the character it shows as.
    TAEATable asc2ebc{}, ebc2asc{};
    // The session's code page decides the translation when its table is known; otherwise the
    // global tables do.
    if (FQvnCom && TableKnown(QString::fromLatin1(FQvnCom->GetCodePage())))
        LoadTable(QString::fromLatin1(FQvnCom->GetCodePage()), asc2ebc, ebc2asc);
    else
        GetGlobalTables(asc2ebc, ebc2asc);
    char c = char(ebc2asc[std::uint8_t(Key)]);
    // Goes back into DoKeyPressLocal as an ordinary character, so hex entry has to be switched off
    // before KeyPress is called.
    DoKeyPressLocal(c);
}

bool TQvnCustomEmulator::AcceptedInNumeric(char c, bool NumericOnly)
{
    if (c == ' ' || c == ',' || c == '.' || (c >= '0' && c <= '9'))
        return true;
    // The signs are for numeric-only fields; a plain numeric field takes digits, blank, comma and
    // period.
    return NumericOnly && (c == '+' || c == '-');
}

// Tells whether a cell holds a fixed character of an input mask, such as the '/' in 12/31, which
// the cursor passes over and typing leaves alone. It applies to numeric fields on 5250 with the
// screen option on. A '-' is a mask in a plain numeric field but valid input in a numeric-only
// one.
bool TQvnCustomEmulator::MaskedCell(int Col, int Row, TQvnField *Field)
{
    if (!Field || !Is5250() || !ScreenProps().FUseInvalidCharsAsMask)
        return false;
    const bool numOnly = Field->GetAttr().Has(attNumericOnly);
    if (!numOnly && !Field->GetAttr().Has(attNumeric))
        return false;
    const auto b = Cells().Buf(Col, Row);
    // Values below 32, such as the null of an empty cell or the 1 of an attribute cell, are not
    // mask characters.
    return b >= 32 && !AcceptedInNumeric(char(b), numOnly);
}

void TQvnCustomEmulator::DoKeyPressLocal(char &Key)
{
    // The flag swallows exactly one character, and the caller sees it as 0.
    if (bNumProc) {
        bNumProc = false;
        Key = 0;
        return;
    }
    HideRuler();
    SetCaret(false);
    // The destructor shows the caret again on every way out, including the exceptions thrown for
    // bad hex digits.
    struct CaretBack {
        TQvnCustomEmulator *E;
        ~CaretBack() { E->SetCaret(true); }
    } caretBack{this};
    if (FInputInhibit || std::uint8_t(Key) < 32)
        return;
    if (FIsHexaKey) {
        // The first hex digit must be 4 or higher, which keeps the byte at 0x40 or above. A wrong
        // digit ends hex entry before the exception leaves, so the next key is typed normally.
        if (fHexaCount == 0) {
            if (!((Key >= '4' && Key <= '9') || (Key >= 'A' && Key <= 'F') || (Key >= 'a' && Key <= 'f'))) {
                ClearHexa();
                throw Exception(_(SInvalidHexaKey4));
            }
            fHexaKey0 = Key;
            fHexaCount = 1;
            return;
        }
        if (!HexDigit(Key)) {
            ClearHexa();
            throw Exception(_(SInvalidHexaKey0));
        }
        // 'C' followed by '1' gives 12 * 16 + 1 = 193, a host code that KeyPress translates.
        char byte = char(HexValue(fHexaKey0) * 16 + HexValue(Key));
        // KeyPress comes back into this method; with hex entry still on, the translated character
        // would be taken for a new first digit.
        ClearHexa();
        KeyPress(byte);
        return;
    }
    const int cols = Cols();
    if (cols <= 0)
        return;
    const int col = FCursorPos % cols, row = FCursorPos / cols;
    // Room is made before the character is written. When the field is full, InsertBlank has
    // already raised the error and nothing is typed.
    if (FInsertMode && !InsertBlank(col, row))
        return;
    const std::int16_t typedIndex = Cells().Field(col, row);
    TQvnField *typed = GetHostField(col, row);
    // SetChar may also succeed and leave the input inhibited, for instance through an event
    // handler; the cursor does not move then either.
    if (!SetChar(Key, col, row) || FInputInhibit) {
        RequestPaint();
        return;
    }
    // The next cell, wrapping within the viewport.
    const TScreenViewport &vp = Viewport();
    int nc = col + 1, nr = row;
    auto step = [&] {
        if (nc > vp.GetRightCol() - 1) {
            nc = vp.GetLeftCol() - 1;
            if (++nr > vp.GetBottomRow() - 1)
                nr = vp.GetTopRow() - 1;
        }
    };
    step();
    // Passes over mask characters within the same field: after the 2 of 12/31 the cursor lands on
    // the 3. The comparison with the starting cell stops the loop if it comes full circle.
    while (MaskedCell(nc, nr, typed) && Cells().Field(nc, nr) == typedIndex && !(nc == col && nr == row)) {
        ++nc;
        step();
    }
    if (Cells().Field(nc, nr) == typedIndex && !IsAttrCell(nc, nr)) {
        TryCursorPos(nr * cols + nc, true);
        // The position is read back because the cursor handlers have run by now and may have moved
        // it.
        const int c2 = FCursorPos % cols, r2 = FCursorPos / cols;
        TQvnField *f = GetHostField(c2, r2);
        if (!f || !f->GetEditable() || IsAttrCell(c2, r2))
            NextField(true);
    } else if (typed) {
        const TQVNFieldAttribute a = typed->GetAttr();
        // In a continued field only the last part, whose next link is -1, holds the cursor; the
        // earlier parts let it run on.
        const bool exitRequired = typed->GetSameFieldNext() == -1 && a.Has(attFieldExitRequired);
        const bool rightAdjusted = (a.Has(attNumericOnly) || a.Has(attSignedNumeric)) &&
                                   (a.Has(attRightZero) || a.Has(attRightBlank));
        if (exitRequired || rightAdjusted) {
            // The cursor stays on the field's last cell until a field exit key.
            if (FPrevCursorPos == FCursorPos && typed->GetLen() > 1 &&
                GetModifiedData(typed).size() >= typed->GetLen())
                SetInputInhibitMsg(QStringLiteral("X-LOCK"), 18);
            // Records that the last cell has been typed in. The next character at this spot finds
            // both positions equal and, if the data already fills a field longer than one cell,
            // raises error 18.
            FPrevCursorPos = FCursorPos;
            RequestPaint();
            return;
        }
        NextCol();
        const int c2 = FCursorPos % cols, r2 = FCursorPos / cols;
        // On 3270 the cell after a field is the next field's attribute. If that field takes input,
        // the cursor steps over the attribute; if it is protected and numeric, or skipping is
        // forced, the cursor goes on to the next input field. Otherwise it stays on the attribute.
        if (GetConnType() == "TN3270") {
            if (IsAttrCell(c2, r2)) {
                TQvnField *f = GetHostField(c2, r2);
                if (f && f->GetEditable())
                    NextCol();
                else if ((f && f->GetAttr().Has(attNumeric)) || FForceAutoSkip)
                    NextField(true);
            }
        } else if (Cells().Field(c2, r2) != typedIndex) {
            TQvnField *f = GetHostField(c2, r2);
            if (!f || IsAttrCell(c2, r2) || !f->GetEditable())
                NextField(true);
        }
    }
    RequestPaint();
}

// A cell value of 1 marks a field attribute; it is neither text nor typable.
bool TQvnCustomEmulator::IsAttrCell(int Col, int Row) { return Cells().Buf(Col, Row) == 1; }

int TQvnCustomEmulator::Cols() { return GetColCount(); }

bool TQvnCustomEmulator::CheckWriteAllowed(int Col, int Row, bool ShowError)
{
    // A negative field index means the cell belongs to no field, and such a cell is refused like a
    // protected one, with error 5. With ShowError off the method merely answers.
    TQvnField *f = Cells().Field(Col, Row) >= 0 ? GetHostField(Col, Row) : nullptr;
    const bool ok = f && !f->GetAttr().Has(attProtected) && !IsAttrCell(Col, Row);
    if (!ok && ShowError)
        SetInputInhibitMsg(QStringLiteral("X-LOCK"), 5);
    return ok;
}

// Checks and writes one character. False means that nothing was written, and only some refusals
// raise an error code. The order counts: folding to upper case comes before the type checks, and
// these come before the cell is touched.
bool TQvnCustomEmulator::SetChar(char Key, int Col, int Row)
{
    if (!CheckWriteAllowed(Col, Row, true) || FInputInhibit)
        return false;
    TQvnField *f = GetHostField(Col, Row);
    if (!f)
        return false;
    if (GetAreaSelected())
        ClearSelection();
    const TQVNFieldAttribute a = f->GetAttr();
    if (a.Has(attMonoCase))
        Key = UpCase(Key);
    if (Is5250()) {
        auto refuse = [this](int Code) {
            SetInputInhibitMsg(QStringLiteral("X-LOCK"), Code);
            return false;
        };
        const bool digit = Key >= '0' && Key <= '9';
        const int cols = Cols();
        // Distance from the field's first cell. For a field at row 5, column 10, length 6, on 80
        // columns, cell column 14 in cell row 4 gives 334 - 329 = 5 = length - 1: the last cell,
        // which holds the sign of a signed numeric field and refuses typing with error 11.
        const int offset = Row * cols + Col - ((f->GetRow() - 1) * cols + f->GetCol() - 1);
        if (a.Has(attSignedNumeric) && offset == f->GetLen() - 1)
            return refuse(11);
        // A blank is accepted by each field type below, so a cell can be wiped with the space bar.
        if (Key != ' ') {
            if (a.Has(attNumericOnly)) {
                if (!AcceptedInNumeric(Key, true))
                    return refuse(9);
                // A mask character is left in place silently; this is not an operator error.
                if (MaskedCell(Col, Row, f))
                    return false;
            } else if (a.Has(attDigits) && !digit) {
                return refuse(10);
            } else if (a.Has(attNumeric) && !(digit || Key == ',' || Key == '.')) {
                return refuse(10);
            } else if (a.Has(attSignedNumeric) && !digit) {
                return refuse(10);
            } else if (a.Has(attAlphabeticOnly) &&
                       !(Key == '\'' || Key == ',' || Key == '-' || Key == '.' || (UpCase(Key) >= 'A' && UpCase(Key) <= 'Z'))) {
                return refuse(8);
            }
        }
    }
    // Such fields ignore the keyboard on both terminal types, without an error.
    if (a.Has(attMagneticStripe))
        return false;
    EditCells().SetBuf(Col, Row, std::uint8_t(Key));
    PaintCell(Col, Row);
    FLastKeyedCursorPos = Row * Cols() + Col;
    // The field is marked before the event, so that a handler of OnFieldModified already finds it
    // changed.
    MarkKeyed(f);
    DoFieldModified(f);
    // When the cell after the one just written belongs to another field, the field is full and
    // ENTER is pressed on the user's behalf.
    if (a.Has(attAutoEnter)) {
        const int p = Row * Cols() + Col + 1;
        if (Cells().Field(p % Cols(), p / Cols()) != Cells().Field(Col, Row))
            AidKeyPressed(QByteArrayLiteral("ENTER"));
    }
    return true;
}

void TQvnCustomEmulator::DoFieldModified(TQvnField *Field)
{
    // Field may be null, as Paste and UndoPaste pass it for a change that concerns the screen as a
    // whole.
    FModified = true;
    if (OnFieldModified)
        OnFieldModified(this, Field);
}

// The linear cells from Pos up to (not including) the next attribute cell or the
// cell where the walk wrapped back to Pos.
static std::vector<int> RunToAttribute(const TScreenCells &Cells, int Pos, int Cols, int Total)
{
    std::vector<int> run;
    for (int k = 0; k < Total; ++k) {
        const int p = (Pos + k) % Total;
        // A cell without a field ends the run as well, and the run is empty when Pos itself is
        // such a cell.
        if (Cells.Buf(p % Cols, p / Cols) == 1 || Cells.Field(p % Cols, p / Cols) < 0)
            break;
        run.push_back(p);
    }
    return run;
}

// Opens a place for a character by moving the text right into the first null cell; blanks count as
// text and give no room. "AB" and a null become "AAB": the first cell keeps its old character
// until SetChar overwrites it. Without a null before the next attribute the key is refused with
// error 12.
bool TQvnCustomEmulator::InsertBlank(int Col, int Row)
{
    const int cols = Cols();
    const std::vector<int> run = RunToAttribute(Cells(), Row * cols + Col, cols, cols * GetRowCount());
    std::size_t hole = 0;
    while (hole < run.size() && Cells().Buf(run[hole] % cols, run[hole] / cols) != 0)
        ++hole;
    if (hole >= run.size()) {
        SetInputInhibitMsg(QStringLiteral("X-LOCK"), 12);
        return false;
    }
    // Copies from right to left, so that a character is moved on before its cell is overwritten.
    for (std::size_t k = hole; k > 0; --k) {
        const int to = run[k], from = run[k - 1];
        EditCells().SetBuf(to % cols, to / cols, Cells().Buf(from % cols, from / cols));
        PaintCell(to % cols, to / cols);
    }
    return true;
}

void TQvnCustomEmulator::DeleteChar(int Col, int Row)
{
    if (!CheckWriteAllowed(Col, Row, true) || FInputInhibit)
        return;
    const int cols = Cols();
    TQvnField *f = GetHostField(Col, Row);
    std::vector<int> run;
    // Mask characters are left out of the run, so the text closes up around them: deleting the 1
    // in 12/34 gives 23/4 and a null, with the slash where it was.
    for (int p : RunToAttribute(Cells(), Row * cols + Col, cols, cols * GetRowCount()))
        if (!MaskedCell(p % cols, p / cols, GetHostField(p % cols, p / cols)))
            run.push_back(p);
    for (std::size_t k = 0; k < run.size(); ++k) {
        const int to = run[k];
        // The last cell becomes null and not blank, which gives InsertBlank its room back.
        const std::uint8_t b = k + 1 < run.size() ? Cells().Buf(run[k + 1] % cols, run[k + 1] / cols) : 0;
        EditCells().SetBuf(to % cols, to / cols, b);
        PaintCell(to % cols, to / cols);
        MarkKeyed(GetHostField(to % cols, to / cols));
    }
    MarkKeyed(f);
    DoFieldModified(f);
    RequestPaint();
}

// ====================================================================== type-ahead and attention keys

void TQvnCustomEmulator::DoProcessKbdBuffer()
{
    if (FQvnCom && FQvnCom->IsLocked())
        return;
    // Keys replayed from here must be processed and not put back into the buffer.
    FUseBuffer = false;
    while (FKeyBuffer.Next < FKeyBuffer.Count) {
        // A copy, because handling the key can replace the whole buffer, as ProcessResetKey does.
        const TKeyInput k = FKeyBuffer.Keys[std::size_t(FKeyBuffer.Next)];
        if (k.Kind == TKeyInput::Aid) {
            // The lock is tested before Next moves on, so an attention key that has to wait stays
            // in the queue. An earlier key in this loop may have caused the lock.
            if (FQvnCom && FQvnCom->IsLocked())
                return;
            ++FKeyBuffer.Next;
            if (AidKeyPressed(k.Data))
                return; // the rest waits for the next unlock
            continue;
        }
        ++FKeyBuffer.Next;
        if (k.Kind == TKeyInput::Local) {
            // Uses the modifiers stored with the key, while LocalKeyPressed asks for those held at
            // the moment.
            DoKeyDownLocal(k.Data, Qt::KeyboardModifiers(k.Shift));
        } else if (k.Kind == TKeyInput::Char && !k.Data.isEmpty()) {
            char c = k.Data[0];
            DoKeyPressLocal(c);
        }
    }
    FUseBuffer = false;
    FKeyBuffer.Count = 0;
    FKeyBuffer.Next = 0;
}

// Returns true when the key has passed each check and the fields hold the typed data. A key that
// was vetoed, buffered, refused or already dealt with here gives false.
bool TQvnCustomEmulator::AidKeyPressed(const QByteArray &AidKey)
{
    if (!Connected() || !isEnabled())
        return false;
    bool process = true;
    // The handler can clear process to suppress the key; this comes before any effect on buffer or
    // fields.
    if (OnAidKeyPressed)
        OnAidKeyPressed(this, AidKey, process);
    if (!process)
        return false;
    if (SameText(AidKey, "Restore"))
        DoKeyDownLocal("Restore", QGuiApplication::queryKeyboardModifiers());
    // The local part of Reset runs first, and the key then goes on through the checks below like
    // any other.
    if (SameText(AidKey, "Reset"))
        ProcessResetKey();
    // Handled ahead of the buffering, so that it works while the keyboard is locked. Keys typed
    // ahead are dropped.
    if (SameText(AidKey, "SYSREQ") && Is5250()) {
        FUseBuffer = false;
        FKeyBuffer = TKeyInputBuffer();
        SysReqKeyPressed();
        return false;
    }
    if (BufferKeys()) {
        AppendKey(TKeyInput::Aid, AidKey);
        return false;
    }
    // Help is let through while the input is inhibited, as it can be asked for about the very
    // error.
    if (!(SameText(AidKey, "Help") || !FInputInhibit))
        return false;
    if (SameText(AidKey, "HOME") || SameText(AidKey, "END"))
        return false;
    if (!FPCInsertMode)
        SetInsertMode(false);
    // The checks below read the fields' data, so the cells have to be copied into them first.
    PutFields();
    bool result = true;
    THostFields *edit = GetEditFields();
    if (edit && (SameText(AidKey, "ENTER") || SameText(AidKey.left(2), "PF"))) {
        int failCode = -1, failPos = -1;
        for (int i = 0; i < edit->GetCount(); ++i) {
            TQvnField *f = edit->GetItems(i);
            if (!f)
                continue;
            // A continued field counts as filled in when one of its parts is, so the mandatory
            // test looks at the whole chain and fails only if each part is empty.
            const std::vector<TQvnField *> chain = Chain(edit, f);
            int code = -1;
            if (f->GetAttr().Has(attMandatory) &&
                std::all_of(chain.begin(), chain.end(), [this](TQvnField *g) {
                    return Trim(GetModifiedData(g)).isEmpty() && Trim(g->GetData()).isEmpty();
                }))
                code = 21;
            if (f->GetAttr().Has(attMandatoryFill) && std::any_of(chain.begin(), chain.end(), [](TQvnField *g) {
                    const QByteArray d = Trim(g->GetData());
                    // Of six cells, "1234" is incomplete, while an empty field passes: mandatory
                    // fill demands all or nothing.
                    return !d.isEmpty() && d.size() < g->GetLen();
                }))
                code = 14;
            if (code < 0)
                continue;
            failCode = code;
            // Keeps the lowest position, so the cursor goes to the failing field nearest the top,
            // whatever order the collection has.
            if (failPos < 0 || f->GetPos() < failPos)
                failPos = f->GetPos();
        }
        if (failCode >= 0) {
            // The field's position counts from 1, the cursor from 0.
            SetCursorPos(failPos - 1);
            SetInputInhibitMsg(QStringLiteral("X-LOCK"), failCode);
            result = false;
        }
    }
    return result;
}

bool TQvnCustomEmulator::SysReqKeyPressed()
{
    if (!FQvnCom)
        return false;
    auto *s5250 = dynamic_cast<TQvn5250 *>(FQvnCom);
    // Without the dialog option, or on a session that is not 5250, the request goes out at once
    // with no command. Cancelling the dialog sends nothing and gives false; an empty command is
    // still sent.
    if (!s5250 || !s5250->GetSysReqDialog()) {
        FQvnCom->SendSysReq({});
        return true;
    }
    bool ok = false;
    const QString command =
        QInputDialog::getText(this, _(SSystemRequest), _(SCommand), QLineEdit::Normal, QString(), &ok);
    if (!ok)
        return false;
    // The error text is emptied and wiped from the screen before the request goes out.
    if (THostFields *fields = GetQvnFields(); fields && fields->GetErrorField()) {
        fields->GetErrorField()->SetRawData({});
        CleanErrorField();
    }
    update();
    FQvnCom->SendSysReq(command.toLatin1());
    return true;
}

bool TQvnCustomEmulator::LocalKeyPressed(const QByteArray &Name)
{
    // Unlike an attention key, a local function needs no connection, merely an enabled and visible
    // widget.
    if (!isEnabled() || !isVisible())
        return false;
    DoKeyDownLocal(Name, QGuiApplication::queryKeyboardModifiers());
    return true;
}

void TQvnCustomEmulator::SetQvnAidKey(TQvnAidKey Key)
{
    // The typed data and the cursor have to be in the edit fields before the session gets the key.
    PutFields();
    if (THostFields *edit = GetEditFields())
        edit->SetCursorPos(FCursorPos + 1);
    if (FQvnCom)
        FQvnCom->SetAidKey(Key);
}

TQvnAidKey TQvnCustomEmulator::GetQvnAidKey() { return FQvnCom ? FQvnCom->GetAidKey() : akNoOp; }

void TQvnCustomEmulator::PutFields()
{
    if (!Connected())
        return;
    if (OnPutFields)
        OnPutFields(this);
    THostFields *edit = GetEditFields();
    // While the edit fields are locked the typed text stays in the cells alone.
    if (!edit || edit->GetLocked())
        return;
    // The reader thread may be interpreting a record meanwhile: the fields change under the screen lock.
    const ScreenGuard screen(FQvnCom);
    for (int i = 0; i < edit->GetCount(); ++i) {
        TQvnField *f = edit->GetItems(i);
        if (!f || !IsFieldModified(f))
            continue;
        f->SetModified(true);
        f->SetData(GetModifiedData(f));
    }
    THostFields *host = GetQvnFields();
    // The cursor is filled in only while both collections agree on it; a position that was set in
    // the edit fields separately is kept.
    if (host && edit->GetCursorPos() == host->GetCursorPos())
        edit->SetCursorPos(FCursorPos + 1);
}

// Fills a separate collection: each editable field gets its cell text whether modified or not,
// with no event and no modified flags. Paste uses it for the copy that UndoPaste restores.
void TQvnCustomEmulator::PutFields(THostFields *Fields)
{
    if (!Fields)
        return;
    for (int i = 0; i < Fields->GetCount(); ++i)
        if (TQvnField *f = Fields->GetItems(i); f && f->GetEditable())
            f->SetData(GetModifiedData(f));
    Fields->SetCursorPos(FCursorPos + 1);
}

// ====================================================================== cursor

bool TQvnCustomEmulator::InViewport(int Col, int Row)
{
    const TScreenViewport &v = Viewport();
    return Col >= v.GetLeftCol() - 1 && Col <= v.GetRightCol() - 1 && Row >= v.GetTopRow() - 1 &&
           Row <= v.GetBottomRow() - 1;
}

int TQvnCustomEmulator::GetCursorRow() { return Cols() > 0 ? FCursorPos / Cols() + 1 : 1; }
int TQvnCustomEmulator::GetCursorCol() { return Cols() > 0 ? FCursorPos % Cols() + 1 : 1; }
void TQvnCustomEmulator::SetCursorRow(int Row) { SetCursorPos((Row - 1) * Cols() + GetCursorCol() - 1); }
void TQvnCustomEmulator::SetCursorCol(int Col) { SetCursorPos((GetCursorRow() - 1) * Cols() + Col - 1); }

void TQvnCustomEmulator::RepaintCursorCell()
{
    const int cols = Cols();
    if (cols <= 0)
        return;
    const int c = FCursorPos % cols - (Viewport().GetLeftCol() - 1);
    const int r = FCursorPos / cols - (Viewport().GetTopRow() - 1);
    // The two extra pixels on each side cover the one-pixel shifts that paintEvent gives some
    // caret shapes.
    update(CellRect(c, r).adjusted(-2, -2, 2, 2));
}

void TQvnCustomEmulator::SetCursorPos(int Pos)
{
    // Recorded even when the cursor does not move, since DoKeyPressLocal compares both positions
    // to notice a second character on the same cell.
    FPrevCursorPos = FCursorPos;
    const int cols = Cols();
    if (cols <= 0)
        return;
    Pos = std::max(0, Pos);
    const int col = Pos % cols, row = Pos / cols;
    if (InViewport(col, row)) {
        // The caret is painted into its cell, so both the old and the new cell need repainting.
        if (bCaret)
            RepaintCursorCell();
        FCursorPos = row * cols + col;
        SetRulerCell({col, row});
        ShowRuler(true);
        if (bCaret)
            RepaintCursorCell();
    } else {
        // A target outside the viewport is given up: the search for an input field starts again at
        // the first cell, and the cursor stays there if none is found.
        FCursorPos = 0;
        NextField(true);
    }
    CursorMoved();
}

void TQvnCustomEmulator::CursorMoved()
{
    // The status line comes first, so the handlers read an OIA that already shows the new
    // position.
    SetOIA();
    if (FOnInternalCursorPos)
        FOnInternalCursorPos(this);
    if (OnCursorPos)
        OnCursorPos(this);
}

void TQvnCustomEmulator::TryCursorPos(int Pos, bool Wrap)
{
    int ignored = 0;
    TryCursorPos(Pos, ignored, Wrap);
}

// Moves the cursor to a position that may lie off the screen, by wrapping or by clamping. On a
// full 24 by 80 viewport, -1 splits into row -1 and column 79; wrapping gives row 23 and position
// 1919, clamping gives row 0 and position 79. NewPos is untouched when there are no columns.
void TQvnCustomEmulator::TryCursorPos(int Pos, int &NewPos, bool Wrap)
{
    const int cols = Cols();
    if (cols <= 0)
        return;
    int row = FloorDiv(Pos, cols), col = Pos - row * cols;
    const TScreenViewport &v = Viewport();
    const int left = v.GetLeftCol() - 1, right = v.GetRightCol() - 1, top = v.GetTopRow() - 1,
              bottom = v.GetBottomRow() - 1;
    if (Wrap) {
        if (col > right)
            col = left;
        else if (col < left)
            col = right;
        if (row > bottom)
            row = top;
        else if (row < top)
            row = bottom;
    } else {
        // std::clamp needs its upper bound not below the lower one; the std::max keeps that true
        // for an empty viewport.
        col = std::clamp(col, left, std::max(left, right));
        row = std::clamp(row, top, std::max(top, bottom));
    }
    NewPos = row * cols + col;
    SetCursorPos(NewPos);
}

TQvnField *TQvnCustomEmulator::GetCursorField()
{
    const int cols = Cols();
    return cols > 0 ? GetHostField(FCursorPos % cols, FCursorPos / cols) : nullptr;
}

bool TQvnCustomEmulator::MoveCursorWithClick() { return FQvnCom && TQvnScreen::MoveCursorWithClick(); }

bool TQvnCustomEmulator::SelectCell(int Col, int Row)
{
    SetCursorPos(Row * Cols() + Col);
    return true;
}

// ====================================================================== field movement

bool TQvnCustomEmulator::MandatoryFillIncomplete(TQvnField *Field)
{
    // An unmodified field is not held against the user, so the cursor can pass through it freely.
    if (!Field || !Field->GetAttr().Has(attMandatoryFill) || !IsFieldModified(Field))
        return false;
    const int cols = Cols();
    const int start = (Field->GetRow() - 1) * cols + Field->GetCol() - 1;
    QByteArray text;
    for (int k = 0; k < Field->GetLen(); ++k) {
        const int p = start + k;
        std::uint8_t b = Cells().Buf(p % cols, p / cols);
        if (b == 0) {
            // Nulls turn into blanks in the cells themselves, so the check changes the screen as
            // well as reading it.
            b = ' ';
            EditCells().SetBuf(p % cols, p / cols, b);
            PaintCell(p % cols, p / cols);
        }
        text += char(b);
    }
    const QByteArray t = Trim(text);
    // With a length of 5, "AB" is incomplete and raises error 14; five blanks or five characters
    // pass.
    if (t.isEmpty() || t.size() >= Field->GetLen())
        return false;
    SetInputInhibitMsg(QStringLiteral("X-LOCK"), 14);
    return true;
}

void TQvnCustomEmulator::NextField(bool Wrap)
{
    TQvnField *cur = GetCursorField();
    // The cursor does not leave a mandatory-fill field that is partly filled; the check has raised
    // the error.
    if (MandatoryFillIncomplete(cur))
        return;
    const int cols = Cols();
    if (cols <= 0)
        return;
    THostFields *edit = GetEditFields();
    // An explicit tab order takes precedence over screen position. The target is the field with
    // the smallest order above the current one, or after the last the topmost field of order 0.
    // With neither, the scan by position below takes over. Wrap has no influence on this branch.
    if (MaxTabOrder() > 1 && cur && cur->GetTabOrder() >= 0 && edit) {
        TQvnField *next = nullptr, *first0 = nullptr;
        for (int i = 0; i < edit->GetCount(); ++i) {
            TQvnField *f = edit->GetItems(i);
            if (!f || !f->GetEditable())
                continue;
            if (f->GetTabOrder() > cur->GetTabOrder() && (!next || f->GetTabOrder() < next->GetTabOrder()))
                next = f;
            if (f->GetTabOrder() == 0 && (!first0 || f->GetPos() < first0->GetPos()))
                first0 = f;
        }
        if (TQvnField *to = next ? next : first0) {
            SetCursorPos(to->GetPos() - 1);
            return;
        }
    }
    const int total = cols * GetRowCount();
    // Tries each cell once, starting after the cursor, so a screen without input fields ends the
    // loop and leaves the cursor alone.
    for (int k = 1; k <= total; ++k) {
        int p = FCursorPos + k;
        if (p >= total) {
            if (!Wrap)
                return;
            p -= total;
        }
        const int c = p % cols, r = p / cols;
        if (!InViewport(c, r) || IsAttrCell(c, r))
            continue;
        const int q = (p + total - 1) % total;
        // A field starts after an attribute cell. Column 0 counts as a start too, so the cursor
        // also stops there in a field that runs on from the row above.
        if (!(c == 0 || IsAttrCell(q % cols, q / cols)))
            continue;
        TQvnField *f = Cells().Field(c, r) >= 0 ? GetHostField(c, r) : nullptr;
        if (f && f->GetEditable()) {
            SetCursorPos(p);
            return;
        }
    }
}

void TQvnCustomEmulator::PrevField()
{
    TQvnField *cur = GetCursorField();
    if (cur && cur->GetAttr().Has(attMandatoryFill) && IsFieldModified(cur)) {
        const QByteArray t = Trim(GetModifiedData(cur));
        // Stays put like NextField does, but silently and without turning nulls into blanks.
        if (!t.isEmpty() && t.size() < cur->GetLen())
            return;
    }
    const int cols = Cols();
    if (cols <= 0)
        return;
    const int total = cols * GetRowCount();
    for (int k = 1; k <= total; ++k) {
        // The second addition keeps the remainder from going negative: on 1920 cells, one step
        // back from 0 gives 1919.
        const int p = ((FCursorPos - k) % total + total) % total;
        if (!IsAttrCell(p % cols, p / cols))
            continue;
        const int d = (p + 1) % total;
        TQvnField *f = Cells().Field(d % cols, d / cols) >= 0 ? GetHostField(d % cols, d / cols) : nullptr;
        // The current field is passed over, so from the middle of a field the cursor goes to the
        // one before it and not to its own start.
        if (!f || !f->GetEditable() || f == cur)
            continue;
        // The parts of a continued field count as one stop.
        if (cur && cur->GetSameFieldGroup() >= 0 && f->GetSameFieldGroup() == cur->GetSameFieldGroup())
            continue;
        SetCursorPos(d);
        return;
    }
}

void TQvnCustomEmulator::FirstField(bool Editable)
{
    THostFields *fields = GetQvnFields();
    // Takes the first match in collection order from the viewport's top row down. Without a match
    // the cursor does not move.
    for (int i = 0; fields && i < fields->GetCount(); ++i) {
        TQvnField *f = fields->GetItems(i);
        if (f && f->GetEditable() == Editable && f->GetRow() >= Viewport().GetTopRow() && f->GetLen() > 0) {
            SetCursorPos(f->GetPos() - 1);
            return;
        }
    }
}

void TQvnCustomEmulator::NextLineCmd()
{
    const int cols = Cols();
    if (cols <= 0)
        return;
    const int total = cols * GetRowCount();
    // First cell of the next row, wrapping to the top: from 1850 on 24 by 80, (23 + 1) * 80 = 1920
    // becomes 0.
    const int start = ((FCursorPos / cols + 1) * cols) % total;
    for (int k = 0; k < total; ++k) {
        const int p = (start + k) % total, q = (p + total - 1) % total;
        const int c = p % cols, r = p / cols;
        if (IsAttrCell(c, r) || !(c == 0 || IsAttrCell(q % cols, q / cols)))
            continue;
        TQvnField *f = Cells().Field(c, r) >= 0 ? GetHostField(c, r) : nullptr;
        if (f && f->GetEditable() && !f->GetAttr().Has(attByPass) && f->GetLen() > 0) {
            SetCursorPos(p);
            return;
        }
    }
    // With no input field anywhere the cursor still moves to the start of the next row.
    SetCursorPos(start);
}

// ====================================================================== screens

void TQvnCustomEmulator::ShowScreen()
{
    HideRuler();
    FInputInhibit = false;
    FLastKeyedCursorPos = 0;
    if (!FQvnCom) {
        ClearSelection();
        ClearScreen();
        return;
    }
    const QByteArray type = FQvnCom->GetConnType();
    if (!type.isEmpty() && type != GetConnType())
        SetConnType(SameText(type, "TN3270") ? "TN3270" : "TN5250");
    // On 5250 the screen keeps one row more than the session reports, so 24 session rows match a
    // row count of 25 and must not cause a resize each time.
    if (FQvnCom->GetRows() > 0 && FQvnCom->GetCols() > 0 &&
        (FQvnCom->GetRows() + (Is5250() ? 1 : 0) != GetRowCount() || FQvnCom->GetCols() != GetColCount())) {
        ClearSelection();
        SetRowCount(FQvnCom->GetRows());
        SetColCount(FQvnCom->GetCols());
    }
    TQvnScreen::ShowScreen();
    // An inhibit left from the previous screen ends here unless the host holds one; an error text
    // on the new screen can set it again just below.
    FInputInhibit = FInputInhibitByHost;
    THostFields *fields = GetQvnFields();
    THostBasicField *err = fields ? fields->GetErrorField() : nullptr;
    // The code is -1, so the host's own error text stays in the field and is not replaced by a
    // local one.
    if (!FDisableKbdLockOnError && err && !Trim(err->GetData()).isEmpty())
        SetInputInhibitMsg(QStringLiteral("X-LOCK"), -1);
    if (FInsertMode && !FPCInsertMode) {
        THostFields *edit = GetEditFields();
        // A 5250 screen without input fields leaves insert mode on.
        if (!Is5250() || (edit && edit->GetCount() > 0))
            SetInsertMode(false);
    }
    // A bad pending key string ends here: dropped and reported, never thrown out of a screen update.
    Guarded("key string", [this] {
        try {
            // Comes after the fields and the inhibit state are those of the new screen, as the
            // pending keys act on them.
            ProcessSendKeyList();
        } catch (...) {
            // Emptied before the exception goes on, or the same bad string would be tried again at
            // the next screen.
            FSendKeyList.clear();
            throw;
        }
    });
    ShowRuler(false);
    FModified = false;
}

// ====================================================================== paste and selection

void TQvnCustomEmulator::SelectAll() { SelectArea(QRect(0, 0, Cols(), GetRowCount())); }

// Steps to the next cell of the area, left to right and then down. Past the last row it starts
// over at the top, except when protected cells are skipped: there the position is left below the
// area, which is how Paste knows that it is done.
void TQvnCustomEmulator::AdvancePastePos(QPoint &Pos, const QRect &Area)
{
    Pos.rx()++;
    if (Pos.x() > Area.right()) {
        Pos.setX(Area.left());
        Pos.ry()++;
        if (Pos.y() > Area.bottom() && !FSkipPasteOnProtectedFields)
            Pos.setY(Area.top());
    }
}

void TQvnCustomEmulator::Paste(QClipboard::Mode Mode)
{
    FTextToPaste = QGuiApplication::clipboard()->text(Mode);
    FBeforePasteFields.reset();
    if (THostFields *fields = GetQvnFields(); fields && fields->GetCount() > 0) {
        // The snapshot takes the text in the cells, so characters typed before the paste and not
        // yet put into the fields survive an undo.
        FBeforePasteFields = std::make_unique<TQVNFields>();
        FBeforePasteFields->Assign(fields);
        PutFields(FBeforePasteFields.get());
        DoFieldModified(nullptr);
    }
    if (OnBeforePaste)
        OnBeforePaste(this);
    const int cols = Cols();
    if (cols <= 0)
        return;
    QRect area;
    if (GetAreaSelected()) {
        area = GetSelectionRect().normalized();
        ClearSelection();
    } else {
        // Without a selection the area runs from the cursor to the bottom right corner, so later
        // lines begin under the cursor's column and not at column 0.
        area = QRect(QPoint(FCursorPos % cols, FCursorPos / cols), QPoint(cols - 1, GetRowCount() - 1));
    }
    // Nulls of the input fields in the first row become blanks, so the text lands where it is seen.
    for (int c = area.left(); c <= area.right(); ++c) {
        TQvnField *f = Cells().Field(c, area.top()) >= 0 ? GetHostField(c, area.top()) : nullptr;
        if (f && f->GetEditable() && !IsAttrCell(c, area.top()) && Cells().Buf(c, area.top()) == 0)
            EditCells().SetBuf(c, area.top(), ' ');
    }
    // FTextToPaste is converted after OnBeforePaste has run, so a change the handler makes to it
    // takes effect.
    const QByteArray text = UnicodeToAnsi(FTextToPaste, FQvnCom ? FQvnCom->GetAnsiCodePage() : 1252);
    const QList<QByteArray> lines = text.split('\n');
    QPoint pos = area.topLeft();
    auto writable = [this](QPoint p) {
        TQvnField *f = Cells().Field(p.x(), p.y()) >= 0 ? GetHostField(p.x(), p.y()) : nullptr;
        return f && f->GetEditable() && !IsAttrCell(p.x(), p.y());
    };
    for (int li = 0; li < lines.size() && pos.y() <= area.bottom(); ++li) {
        QByteArray line = lines[li];
        // Splitting at the line feed leaves the carriage return of a CR LF pair behind.
        if (line.endsWith('\r'))
            line.chop(1);
        const int rowStart = pos.y();
        for (char ch : line) {
            if (pos.y() > area.bottom())
                break;
            if (FSkipPasteOnProtectedFields) {
                // Moves on to the next input cell before using up the character, so no text is
                // lost over protected cells.
                while (pos.y() <= area.bottom() && !writable(pos))
                    AdvancePastePos(pos, area);
                if (pos.y() > area.bottom())
                    break;
            }
            // Without skipping, a character that falls on a protected cell is dropped but still
            // uses up its place, which keeps columns aligned. A control character does the same.
            if (writable(pos) && std::uint8_t(ch) >= 32) {
                EditCells().SetBuf(pos.x(), pos.y(), std::uint8_t(ch));
                TQvnField *f = GetHostField(pos.x(), pos.y());
                MarkKeyed(f);
                DoFieldModified(f);
                FLastModifiedCellOnPaste = pos;
            }
            AdvancePastePos(pos, area);
        }
        // The next line starts on the row after this one.
        if (pos.y() == rowStart) {
            pos = QPoint(area.left(), pos.y() + 1);
        } else if (pos.x() != area.left()) {
            // Reached when the line wrapped onto a further row. One that filled the width exactly
            // has already left the position at the start of a fresh row, and moving again would
            // skip that row.
            pos = QPoint(area.left(), pos.y() + 1);
        }
    }
    update();
    if (OnAfterPaste)
        OnAfterPaste(this);
}

void TQvnCustomEmulator::UndoPaste()
{
    if (!FBeforePasteFields)
        return;
    if (THostFields *fields = GetQvnFields()) {
        // Fields are paired by index up to the shorter of the two counts. Nulls pad the saved
        // text: three saved characters in a field of eight get five nulls, which erases what the
        // paste had put behind them.
        for (int i = 0; i < fields->GetCount() && i < FBeforePasteFields->GetCount(); ++i) {
            TQvnField *f = fields->GetItems(i), *g = FBeforePasteFields->GetItems(i);
            if (f && g && f->GetEditable()) {
                // The saved text goes back into the cells the paste wrote.
                SetText(f, g->GetData() + QByteArray(std::max(0, f->GetLen() - int(g->GetData().size())), '\0'));
                const ScreenGuard screen(FQvnCom);
                f->SetTemplate(g->GetTemplate());
            }
        }
    }
    SetCursorPos(FBeforePasteFields->GetCursorPos() - 1);
    // The copy serves one undo; a second call does nothing.
    FBeforePasteFields.reset();
    update();
    DoFieldModified(nullptr);
}

QByteArray TQvnCustomEmulator::GetSelectedText()
{
    QStringList rows;
    const int cols = Cols();
    if (GetAreaSelected()) {
        const QRect s = GetSelectionRect().normalized();
        for (int r = s.top(); r <= s.bottom(); ++r)
            rows << QString::fromLatin1(GetText(r + 1, s.left() + 1, s.right() - s.left(), false, false, false));
    } else if (FQvnCom) {
        for (int r = 1; r <= FQvnCom->GetRows(); ++r)
            rows << QString::fromLatin1(FQvnCom->GetText(r, 1, cols - 1, false, false));
    }
    // Each row ends with a line break, the last one too; no rows at all give an empty result.
    return rows.isEmpty() ? QByteArray() : (rows.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1();
}

// With a selection, its text is returned whole if the pattern occurs anywhere in it. Otherwise the
// result is the one match in the row that covers Col. An invalid pattern gives an empty result.
QByteArray TQvnCustomEmulator::TextFromPosOrSelection(int Row, int Col, const QString &Pattern)
{
    const QRegularExpression re(Pattern, QRegularExpression::CaseInsensitiveOption);
    if (!re.isValid())
        return {};
    if (GetAreaSelected()) {
        const QRect s = GetSelectionRect().normalized();
        QStringList rows;
        for (int r = s.top(); r <= s.bottom(); ++r)
            rows << QString::fromLatin1(GetText(r + 1, s.left() + 1, s.width(), false, false, false));
        const QString joined = rows.join(QStringLiteral("\r\n"));
        return re.match(joined).hasMatch() ? joined.toLatin1() : QByteArray();
    }
    const QString row = QString::fromLatin1(Trim(GetScreenRow(Row)));
    for (auto it = re.globalMatch(row); it.hasNext();) {
        const auto m = it.next();
        // Match offsets count from 0 and the end is exclusive, so a match from 4 to 9 covers Col 5
        // to 9.
        if (m.capturedStart() + 1 <= Col && Col <= m.capturedEnd())
            return m.captured().toLatin1();
    }
    return {};
}

QByteArray TQvnCustomEmulator::GetFieldCaption(TQvnField *Field)
{
    if (!Field)
        return {};
    THostFields *fields = GetQvnFields();
    if (!fields)
        return {};
    // Looks three columns to the left, past the gap before the field: for an input field at column
    // 20 the caption is the protected text found at column 17.
    if (Field->GetCol() > 4) {
        TQvnField *f = fields->FindFieldInXY(Field->GetRow(), Field->GetCol() - 3, false);
        if (f && !f->GetEditable())
            return Trim(f->GetData());
    }
    // A field of one cell may have its label on the right instead, as a choice mark does: at
    // column 20 it is looked up at column 22.
    if (Field->GetLen() == 1) {
        TQvnField *f = fields->FindFieldInXY(Field->GetRow(), Field->GetCol() + 2, false);
        if (f && !f->GetEditable())
            return Trim(f->GetData());
    }
    return {};
}

char TQvnCustomEmulator::GetCharAt(int Col, int Row) { return char(Cells().Buf(Col, Row)); }

void TQvnCustomEmulator::GlobalChangeChar(char A, char B)
{
    // Swaps both characters in a single pass, so a cell already changed is not changed back. The
    // fields are not marked as keyed, so this alone sends nothing to the host.
    for (int r = 0; r < GetRowCount(); ++r)
        for (int c = 0; c < Cols(); ++c) {
            const char b = char(Cells().Buf(c, r));
            if (b != A && b != B)
                continue;
            EditCells().SetBuf(c, r, std::uint8_t(b == A ? B : A));
            PaintCell(c, r);
        }
    RequestPaint();
}

// ====================================================================== caret, focus, mouse

void TQvnCustomEmulator::SetCaret(bool Show)
{
    // Without the focus the caret is still shown, hollow (see paintEvent).
    if (Show == bCaret || !isEnabled())
        return;
    bCaret = Show;
    RepaintCursorCell();
}

void TQvnCustomEmulator::paintEvent(QPaintEvent *Event)
{
    TQvnScreen::paintEvent(Event);
    const int cols = Cols();
    if (!bCaret || cols <= 0)
        return;
    const int c = FCursorPos % cols - (Viewport().GetLeftCol() - 1);
    const int r = FCursorPos / cols - (Viewport().GetTopRow() - 1);
    QRect cell = CellRect(c, r);
    // Shape 1 is a bar two pixels wide, shape 2 the bottom fifth of the cell, anything else the
    // full cell.
    switch (ScreenProps().FCursor) {
    case 1:
        cell.setWidth(2);
        break;
    case 2:
        cell.setTop(cell.bottom() - cell.height() / 5);
        cell.translate(-1, 0);
        break;
    default:
        break;
    }
    if (ScreenProps().FCursorBlinking)
        cell.translate(0, 1);
    QPainter p(this);
    // Combining with white inverts the pixels, so the character under the caret stays readable.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    if (hasFocus()) {
        p.fillRect(cell, Qt::white);
        return;
    }
    // Another window has the keyboard: the cell's outline only, so that the
    // cursor is still found and the character under it still read.
    const QRect box = CellRect(c, r);
    p.fillRect(QRect(box.topLeft(), QSize(box.width(), 1)), Qt::white);
    p.fillRect(QRect(box.left(), box.bottom(), box.width(), 1), Qt::white);
    // The sides leave out the corner pixels, which the top and bottom lines have inverted already;
    // a second pass would turn them back.
    p.fillRect(QRect(box.left(), box.top() + 1, 1, box.height() - 2), Qt::white);
    p.fillRect(QRect(box.right(), box.top() + 1, 1, box.height() - 2), Qt::white);
}

void TQvnCustomEmulator::focusInEvent(QFocusEvent *Event)
{
    TQvnScreen::focusInEvent(Event);
    SetCaret(true);
    // SetCaret repaints on a change alone, but the caret was shown before, hollow, and must now be
    // drawn solid.
    RepaintCursorCell();
}

void TQvnCustomEmulator::focusOutEvent(QFocusEvent *Event)
{
    TQvnScreen::focusOutEvent(Event);
    RepaintCursorCell();
}

void TQvnCustomEmulator::changeEvent(QEvent *Event)
{
    TQvnScreen::changeEvent(Event);
    // Enabled again, or the application activated: the control takes the focus.
    const bool wake = (Event->type() == QEvent::EnabledChange && isEnabled()) ||
                      (Event->type() == QEvent::ActivationChange && isActiveWindow());
    if (wake && FocusOnPaint())
        setFocus();
}

void TQvnCustomEmulator::keyPressEvent(QKeyEvent *Event)
{
    // Keys reach the emulator through its keyboard hook; only the clipboard shortcuts are its own.
    Guarded("key", [&] {
        // Without a hook, or while hex digits are expected, the base class gets every key.
        if (!FQvnAidHook || FIsHexaKey || !(Event->modifiers() & Qt::ControlModifier)) {
            TQvnScreen::keyPressEvent(Event);
            return;
        }
        switch (Event->key()) {
        case Qt::Key_A: SelectAll(); break;
        case Qt::Key_C: Copy(); break;
        case Qt::Key_N: Append(); break;
        case Qt::Key_X: Cut(); break;
        case Qt::Key_V: Paste(); break;
        case Qt::Key_Z: UndoPaste(); break;
        case Qt::Key_P: Print(); break;
        // Returns without the accept below, leaving the event's state to the base class.
        default: TQvnScreen::keyPressEvent(Event); return;
        }
        Event->accept();
    });
}

void TQvnCustomEmulator::mousePressEvent(QMouseEvent *Event)
{
    const QPoint pt = Event->position().toPoint();
    const QPoint cell = MouseCoord(pt.x(), pt.y());
    auto *hot = Event->button() == Qt::LeftButton ? dynamic_cast<TQvnHotSpotField *>(GetHostField(cell.x(), cell.y()))
                                                   : nullptr;
    if (!hot) {
        TQvnScreen::mousePressEvent(Event);
        return;
    }
    Guarded("hotspot press", [&] {
        SetButtonClicking(true);
        SetButtonField(hot);
        FHotspotField = hot;
        if (hot->GetViewAs() == hsButton) {
            // A button at column 10, row 5, length 6 has its text in cells 9 to 14 of row 4; cells
            // (8, 3) and (16, 4), outside the text, are repainted for the pressed look. The
            // std::max holds the first one on the screen at the edges.
            PaintCell(std::max(0, hot->GetCol() - 2), std::max(0, hot->GetRow() - 2));
            PaintCell(hot->GetCol() + hot->GetLen(), hot->GetRow() - 1);
            RequestPaint();
        }
    });
}

void TQvnCustomEmulator::mouseReleaseEvent(QMouseEvent *Event)
{
    if (Event->button() == Qt::MiddleButton && IsConnected() && QGuiApplication::clipboard()->supportsSelection()) {
        Guarded("middle-click paste", [&] { Paste(QClipboard::Selection); });
        return;
    }
    if (Event->button() != Qt::LeftButton || !ButtonClicking()) {
        TQvnScreen::mouseReleaseEvent(Event);
        return;
    }
    Guarded("hotspot click", [&] {
        SetButtonClicking(false);
        TQvnHotSpotField *field = FHotspotField;
        // Forgotten before the click is carried out, since the action may bring a new screen and
        // with it new fields.
        FHotspotField = nullptr;
        if (field) {
            PaintCell(std::max(0, field->GetCol() - 2), std::max(0, field->GetRow() - 2));
            PaintCell(field->GetCol() + field->GetLen(), field->GetRow() - 1);
            RequestPaint();
        }
        const QPoint pt = Event->position().toPoint();
        const QPoint cell = MouseCoord(pt.x(), pt.y());
        // The click counts only when the button is released over the field it was pressed on;
        // dragging away cancels it.
        if (field && GetHostField(cell.x(), cell.y()) == field)
            HotspotClicked(field);
    });
}

void TQvnCustomEmulator::mouseDoubleClickEvent(QMouseEvent *Event)
{
    TQvnScreen::mouseDoubleClickEvent(Event);
    Guarded("double click", [&] {
        if (DblClkAction() == acSendAid && IsConnected() && Event->button() == Qt::LeftButton)
            AidKeyPressed(FDblClkAidKey);
    });
}

void TQvnCustomEmulator::HotspotClicked(TQvnHotSpotField *Field) { ExecuteHotspotAction(this, Field); }

// ====================================================================== operator information area

void TQvnCustomEmulator::SetOIA()
{
    FOIAStr = QByteArray(80, ' ');
    FOIA = QByteArray(104, '\0');
    if (!FQvnCom)
        return;
    const bool connected = FQvnCom->IsConnected();
    const TSessionState state = FQvnCom->GetSessionState();
    if (connected)
        FOIAStr[0] = 'M';
    FOIAStr[1] = 'A';
    FOIAStr[2] = state == ssSscpLu ? '*' : state == ssLuLu ? '#' : '?';
    if (auto *telnet = dynamic_cast<TQvnTelnet *>(FQvnCom); telnet && telnet->GetSSL())
        FOIAStr[3] = '+';
    FOIAStr[6] = FShortName;
    // The lock text takes at most positions 8 to 24, which leaves 25 and 26 for the
    // message-waiting letters.
    FOIAStr.replace(8, std::min<int>(int(FLockStr.size()), 17), FLockStr.left(17));
    if (FMW) {
        FOIAStr[25] = 'M';
        FOIAStr[26] = 'W';
    }
    if (FInsertMode)
        FOIAStr[51] = '^';
    // Row 5 and column 12 show as "05/012". The cut to seven characters keeps the text within
    // positions 73 to 79 and the line at 80 characters.
    const QByteArray cursor = Format("%.2d/%.3d", GetCursorRow(), GetCursorCol()).toLatin1().left(7);
    FOIAStr.replace(73, cursor.size(), cursor);
    const QByteArray type = GetConnType();
    FOIA[0] = type == "TN3270" ? char(0x1F) : type == "TN5250" ? char(0x27) : '#';
    // The finished text is copied into bytes 1 to 80, so it must be complete by now; the status
    // bytes start at 81.
    FOIA.replace(1, 80, FOIAStr);
    // Without a connection the status bytes stay zero and OnOIAChanged is not raised.
    if (!connected)
        return;
    FOIA[81] = char(state == ssSscpLu ? 128 : state == ssLuLu ? 64 : 1);
    FOIA[82] = '@';
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    std::uint8_t keys = 0;
    if (mods & Qt::ShiftModifier)
        keys |= 16;
    FOIA[83] = char(keys);
    if (FInsertMode)
        FOIA[87] = char(128);
    if (FQvnCom->IsLocked()) {
        FOIA[89] = char(64);
        FOIA[91] = char(32);
    }
    if (FMW)
        FOIA[96] = char(1);
    if (OnOIAChanged)
        OnOIAChanged(this);
}

} // namespace qvn
