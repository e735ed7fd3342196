#pragma once
// TQvnCustomEmulator: the screen control made interactive. It binds itself to a
// host session through the session's notification list, keeps the cursor and
// the input-inhibit state, types characters into the cells under the 3270 and
// 5250 field rules, keeps keystrokes typed while the host holds the keyboard
// (type-ahead), checks attention keys, runs the named local editing functions,
// plays key strings, pastes, writes the typed data back into the session's
// fields before an attention key leaves, and keeps the operator information
// area (OIA) as text and as a binary image. TQvnEmulator (uQvnEmulator.h)
// derives from it and sends the attention keys.
//
// It is the sink of its keyboard hook (TQvnAidHook, attached by SetQvnAidHook),
// which reaches it through three entry points only: AidKeyPressed,
// LocalKeyPressed and ProcessChar; and the emulator a clicked hotspot plays its
// action through (IQvnEmulator). Everything runs on the main thread; the
// session's handlers are registered synchronized.
//
// Sources: uQvnCustomEmulator.cpp (binding, typing, attention keys, cursor,
// paste, caret, OIA), uQvnCustomEmulator_Local.cpp (local editing functions),
// uQvnCustomEmulator_Keys.cpp (key strings).

#include "foundation/uQvnConsts.h"
#include "screen/uQvnAidHook.h"
#include "screen/uQvnScreen.h"
#include "session/uQvnEmulatorIntf.h"

#include <QByteArray>
#include <QClipboard>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <array>
#include <functional>
#include <memory>

Q_MOC_INCLUDE("session/uQvnComApi.h")

namespace qvn {

class TQvnField;
class SessionLink;

// One keystroke kept while the keyboard is locked.
struct TKeyInput {
    enum Kind : std::uint8_t { Local = 1, Char = 2, Aid = 4 };
    std::uint8_t Kind = 0;
    QByteArray Data;
    int Shift = 0; // Qt::KeyboardModifiers of a local function
};

// The type-ahead buffer: at most 20 entries; Next is the next one to replay.
struct TKeyInputBuffer {
    static constexpr int Capacity = 20;
    int Count = 0;
    int Next = 0;
    std::array<TKeyInput, Capacity> Keys{};
};

class TQvnCustomEmulator : public TQvnScreen, public IQvnEmulator, public TQvnAidHookSink {
    Q_OBJECT
    Q_PROPERTY(TQvnComApi *QvnCom READ GetQvnCom WRITE SetQvnCom DESIGNABLE false)
public:
    explicit TQvnCustomEmulator(QWidget *Parent = nullptr);
    ~TQvnCustomEmulator() override;

    // ------------------------------------------------ events
    TNotifyEvent OnInputInhibitChange;
    TNotifyEvent OnInsertModeChange;
    TNotifyEvent OnCursorPos;
    TNotifyEvent OnBeforePaste;
    TNotifyEvent OnAfterPaste;
    TNotifyEvent OnPutFields;
    TNotifyEvent OnOIAChanged;
    // Every typed character, before it is processed.
    std::function<void(QObject *Sender, char Key)> OnKeyPressed;
    // Every attention key before it is handled; Process := false stops it.
    std::function<void(QObject *Sender, const QByteArray &AidKey, bool &Process)> OnAidKeyPressed;
    // Every local function name before it runs.
    std::function<void(QObject *Sender, const QByteArray &Name)> OnKeyDownLocal;
    // A field's cells were typed into (nullptr: many fields at once).
    std::function<void(QObject *Sender, TQvnField *Field)> OnFieldModified;
    // The status bar's cursor hook.
    TNotifyEvent FOnInternalCursorPos;

    // ------------------------------------------------ session and hook
    void SetQvnCom(TQvnComApi *Session) override;
    TQvnComApi *GetQvnCom() const { return FQvnCom; }
    bool IsConnected() override;
    virtual bool Connected() { return false; }
    // The hook reports its keys here while this control (or a window inside it)
    // has the focus; it follows the session. nullptr detaches it.
    void SetQvnAidHook(TQvnAidHook *Hook);
    TQvnAidHook *GetQvnAidHook() const { return FQvnAidHook; }
    void SetQvnHotSpot(TQvnHotspots *Value) override;

    // ------------------------------------------------ the keyboard's entry points
    virtual bool AidKeyPressed(const QByteArray &AidKey);
    virtual bool LocalKeyPressed(const QByteArray &Name);
    // A typed character; false when it went to the type-ahead buffer or no session is connected.
    bool ProcessChar(char Key);
    // Runs the local function Name (see uQvnCustomEmulator_Local.cpp).
    void DoKeyDownLocal(const QByteArray &Name, Qt::KeyboardModifiers Shift);
    // Types Key at the cursor under the field rules.
    void DoKeyPressLocal(char &Key);
    virtual void ProcessResetKey();
    virtual bool SysReqKeyPressed();
    // The hexadecimal entry's byte; types it (the session's host-to-ANSI character).
    virtual void KeyPress(char &Key);

    // ------------------------------------------------ key strings
    // Text with {NAME} tokens (played across host screens) or with mnemonics
    // after the escape character (played at once).
    void SendKeys(const QByteArray &Keys) override;
    void SendKeys(const char *Keys) { SendKeys(QByteArray(Keys)); }
    // The text in the bound session's code page (one byte a screen position).
    void SendKeys(const QString &Keys);
    char GetSendKeyEscChar() const { return FSendKeyEscChar; }
    void SetSendKeyEscChar(char Value) { FSendKeyEscChar = Value; }
    // Items still waiting for a host screen.
    QList<QByteArray> PendingKeys() const { return FSendKeyList; }

    // ------------------------------------------------ attention keys and fields
    void SetQvnAidKey(TQvnAidKey Key);
    TQvnAidKey GetQvnAidKey();
    // Writes the typed data into the session's input fields.
    virtual void PutFields();
    void PutFields(THostFields *Fields);
    // Replays the type-ahead buffer (nothing while the session is locked).
    void DoProcessKbdBuffer();
    const TKeyInputBuffer &KeyBuffer() const { return FKeyBuffer; }
    bool GetTypeAhead() const { return FTypeAhead; }
    void SetTypeAhead(bool Value) { FTypeAhead = Value; }
    bool GetUseBuffer() const { return FUseBuffer; }

    // ------------------------------------------------ input inhibit
    void SetInputInhibitMsg(const QString &Msg, int Code);
    QString GetInputInhibitMsg() const { return FInputInhibitMsg; }
    // The operator-error code of the current input inhibit (-1: none, or not an operator error).
    int GetInputInhibitCode() const { return FInputInhibitCode; }
    void SetInputInhibitByHost(bool Value);
    bool GetInputInhibit() const { return FInputInhibit; }
    bool GetInputInhibitByHost() const { return FInputInhibitByHost; }
    bool GetInErrorState() const { return FInErrorState; }
    bool GetInputInhibitEnabled() const { return FInputInhibitEnabled; }
    void SetInputInhibitEnabled(bool Value) { FInputInhibitEnabled = Value; }
    // The operator-error text of a code (0..29; empty otherwise).
    static QString ErrorText(int Code);

    // ------------------------------------------------ modes
    bool GetInsertMode() const { return FInsertMode; }
    void SetInsertMode(bool Value);
    bool GetPCInsertMode() const { return FPCInsertMode; }
    void SetPCInsertMode(bool Value) { FPCInsertMode = Value; }
    bool GetSkipPasteOnProtectedFields() const { return FSkipPasteOnProtectedFields; }
    void SetSkipPasteOnProtectedFields(bool Value) { FSkipPasteOnProtectedFields = Value; }
    bool GetModified() const { return FModified; }
    bool GetAidSent() const { return FAidSent; }
    bool GetEmulateCaret() const { return FEmulateCaret; }

    // ------------------------------------------------ cursor
    int GetCursorPos() const { return FCursorPos; }
    int GetCursorRow();
    int GetCursorCol();
    void SetCursorRow(int Row);
    void SetCursorCol(int Col);
    void SetCursorPos(int Pos);
    void TryCursorPos(int Pos, bool Wrap);
    void TryCursorPos(int Pos, int &NewPos, bool Wrap);
    void NextCol() { TryCursorPos(FCursorPos + 1, true); }
    TQvnField *GetCursorField();
    bool GetCaretShown() const { return bCaret; }
    void SetCaret(bool Show);

    // ------------------------------------------------ clipboard, text
    // Pastes the clipboard's text (Selection: the X11 primary selection, as a
    // middle click pastes it) at the cursor or into the selected area.
    void Paste(QClipboard::Mode Mode = QClipboard::Clipboard);
    void UndoPaste();
    bool GetCanUndoPaste() const { return FBeforePasteFields != nullptr; }
    void SelectAll();
    bool SelectCell(int Col, int Row) override;
    QByteArray GetSelectedText();
    QByteArray TextFromPosOrSelection(int Row, int Col, const QString &Pattern);
    QByteArray GetFieldCaption(TQvnField *Field);
    char GetCharAt(int Col, int Row);
    void GlobalChangeChar(char A, char B);

    // ------------------------------------------------ operator information area
    // 80 characters.
    QByteArray GetOIAStr() const { return FOIAStr; }
    // 104 bytes.
    QByteArray GetOIA() const { return FOIA; }
    QByteArray GetLockStr() const { return FLockStr; }
    bool GetMessageWaiting() const { return FMW; }
    void SetShortName(char Value) { FShortName = Value; }
    void SetOIA();

    void ShowScreen() override;
    bool MoveCursorWithClick() override;

protected:
    // Tells the status line and the program that the cursor moved (FCursorPos is
    // the one position both show).
    void CursorMoved();
    // Subscribes Work (synchronized, guarded, skipped while the session is going) to Event.
    void RegisterHandler(TQvnComApi *Session, TCallBackEvent Event, THandlerKey Key, std::function<void()> Work,
                         int Priority, std::uint32_t Group);
    // The session's events as the base binding handles them.
    void OnConnected();
    void OnDisconnected();
    void OnKbdLocked();
    void OnKbdUnlocked();
    void OnScreenChanged();
    void OnSendAidEvent();
    // Writes the typed data into the session's fields before the host reads them.
    void ReadFields();

    // Typing and deleting under the field rules.
    bool SetChar(char Key, int Col, int Row);
    bool CheckWriteAllowed(int Col, int Row, bool ShowError);
    void DeleteChar(int Col, int Row);
    bool InsertBlank(int Col, int Row);
    void DoFieldModified(TQvnField *Field);

    // Field movement.
    void NextField(bool Wrap);
    void PrevField();
    void FirstField(bool Editable);
    void NextLineCmd();
    void EraseEof();
    void FieldExit(TQvnField *Field, char Sign, bool Negative);
    // True when the field is mandatory-fill, keyed and partly filled (X-LOCK 14 raised).
    bool MandatoryFillIncomplete(TQvnField *Field);

    // Key strings.
    void ProcessSendKeyList();
    // A hotspot field was clicked: its set decides, and its action comes back through SendKeys.
    virtual void HotspotClicked(TQvnHotSpotField *Field);
    // "Restore": the current host screen is shown again.
    virtual void RestoreScreen() { ShowScreen(); }

    void paintEvent(QPaintEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    void focusInEvent(QFocusEvent *Event) override;
    void focusOutEvent(QFocusEvent *Event) override;
    void mousePressEvent(QMouseEvent *Event) override;
    void mouseReleaseEvent(QMouseEvent *Event) override;
    void mouseDoubleClickEvent(QMouseEvent *Event) override;
    void changeEvent(QEvent *Event) override;

    bool InViewport(int Col, int Row);
    // The cell's byte and field, and whether it is an attribute cell.
    bool IsAttrCell(int Col, int Row);
    // Characters a 5250 numeric-only (or numeric) field accepts.
    static bool AcceptedInNumeric(char c, bool NumericOnly);
    // The cell the invalid-character mask lets typing and deleting skip.
    bool MaskedCell(int Col, int Row, TQvnField *Field);
    bool Is5250() { return GetConnType() == "TN5250"; }
    void RepaintCursorCell();
    int Cols();

    // The keyboard hook's reports, on the main thread.
    bool InternalAidKey(const QString &Name) override;
    bool InternalLocalKey(const QString &Name) override;
    bool InternalProcessChar(QChar Ch) override;

    QPointer<TQvnAidHook> FQvnAidHook;
    bool FInsertMode = false;
    bool FPCInsertMode = false;
    bool bCaret = false;
    QString FInputInhibitMsg;
    int FInputInhibitCode = -1;
    int fHexaCount = 0;
    char fHexaKey0 = 0, fHexaKey1 = 0;
    bool bNumProc = false;
    int FLastKeyedCursorPos = 0;
    QList<QByteArray> FSendKeyList;
    bool FForcedFocus = false;
    bool FTypeAhead = true;
    bool FModified = false;
    bool FSkipPasteOnProtectedFields = false;
    QByteArray FOIA;
    QByteArray FOIAStr;
    QByteArray FLockStr;
    char FShortName = ' ';
    bool FMW = false;
    char FSendKeyEscChar = '@';
    bool FAidSent = false;
    std::unique_ptr<TQVNFields> FBeforePasteFields;
    QPoint FLastModifiedCellOnPaste{1, 1};
    QString FTextToPaste;
    bool FIsHexaKey = false;
    int FCursorPos = 0;
    int FPrevCursorPos = 0;
    bool FInputInhibitByHost = false;
    bool FInputInhibit = false;
    bool FInputInhibitEnabled = true;
    TKeyInputBuffer FKeyBuffer;
    bool FUseBuffer = false;
    bool FInErrorState = false;
    bool FEmulateCaret = true;
    TQvnHotSpotField *FHotspotField = nullptr;
    TQvnHotspots *FHotSpots = nullptr;
    std::unique_ptr<SessionLink> FSessionLink;

private:
    void AppendKey(std::uint8_t Kind, const QByteArray &Data, int Shift = 0);
    bool BufferKeys() const { return FTypeAhead && FUseBuffer && FKeyBuffer.Count < TKeyInputBuffer::Capacity; }
    void AdvancePastePos(QPoint &Pos, const QRect &Area);
    void ClearHexa();
    void RunLocal(const QByteArray &Name, Qt::KeyboardModifiers Shift);
};

} // namespace qvn
