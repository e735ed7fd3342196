/*
 * Connects the terminal widget to a session: session events are turned into resizing, repainting,
 * locking and replay of typed-ahead keys. A new host screen goes from OnScreenAvailable through
 * CMScreenChanged to Refresh, which takes the field data from the session before it paints.
 * FUpdate holds that path back between BeginUpdate and EndUpdate, so these two must be paired.
 * FUseBuffer is raised when an attention key is reported or the host locks the keyboard, and the
 * buffered keys are replayed after a repaint or an unlock.
 */
#include "screen/uQvnEmulator.h"

#include "runtime/Rtl.h"
#include "session/uQvnComApi.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

namespace qvn {

namespace {

// Handler keys of this class (the base's are below 100).
enum : THandlerKey { hkConnect = 100, hkSendAid, hkScreen, hkDisconnect, hkUnlock, hkLock };

} // namespace

TQvnEmulator::TQvnEmulator(QWidget *Parent) : TQvnCustomEmulator(Parent)
{
    SetCaret(false);
}

// The registered handlers capture this, so they must be unregistered before the object goes.
// Inside a destructor the virtual call runs this class's own version.
TQvnEmulator::~TQvnEmulator() { SetQvnCom(nullptr); }

void TQvnEmulator::SetQvnCom(TQvnComApi *Session)
{
    if (Session != FQvnCom) {
        // Each key is tried with each event, which avoids repeating the pairs registered below. A
        // new handler key has to lie between hkConnect and hkLock, and a new event has to join
        // this list, or its handler stays registered.
        if (FQvnCom)
            for (THandlerKey k = hkConnect; k <= hkLock; ++k)
                for (TCallBackEvent e : {ceSessionConnected, ceSendAid, ceScreenChanged, ceSessionDisconnected,
                                         ceKbdUnLocked, ceKbdLocked})
                    FQvnCom->UnRegisterNotification(this, k, e);
        // The cached fields came from the previous session. Until the next Refresh the field
        // getters fall back to the base class.
        FQvnFieldsInfo.reset();
        if (Session) {
            auto on = [this, Session](TCallBackEvent Event, THandlerKey Key, std::function<void()> Work) {
                RegisterHandler(Session, Event, Key, std::move(Work), 0, 1);
            };
            on(ceSessionConnected, hkConnect, [this] { TryResize(0, 0); });
            on(ceSendAid, hkSendAid, [this] { OnSendAid(); });
            on(ceScreenChanged, hkScreen, [this] { OnScreenAvailable(); });
            on(ceSessionDisconnected, hkDisconnect, [this] { OnDisconnect(); });
            on(ceKbdUnLocked, hkUnlock, [this] { OnUnlock(); });
            on(ceKbdLocked, hkLock, [this] { OnLock(); });
        }
    }
    // This comes last because the unregistering above still needs FQvnCom to point to the previous
    // session.
    TQvnCustomEmulator::SetQvnCom(Session);
}

THostFields *TQvnEmulator::GetQvnFields()
{
    return FQvnFieldsInfo ? FQvnFieldsInfo->GetHostFields() : TQvnCustomEmulator::GetQvnFields();
}

THostFields *TQvnEmulator::GetEditFields()
{
    return FQvnFieldsInfo ? FQvnFieldsInfo->GetEditFields() : TQvnCustomEmulator::GetEditFields();
}

bool TQvnEmulator::Connected() { return FQvnCom && FQvnCom->IsConnected(); }

void TQvnEmulator::KeyPress(char &Key)
{
    if (!FWasProcessed)
        TQvnCustomEmulator::KeyPress(Key);
}

bool TQvnEmulator::AidKeyPressed(const QByteArray &AidKey)
{
    // Raised before sending, so that OnSendAid can tell a key sent from here from one sent by
    // other code. OnSendAid lowers it again.
    FLocalSendAid = true;
    if (TQvnCustomEmulator::AidKeyPressed(AidKey) && Connected())
        return FQvnCom->SendAid(AidKey);
    FLocalSendAid = false;
    return false;
}

bool TQvnEmulator::CustomSendKeys(const QByteArray &Keys)
{
    SendKeys(Keys);
    return true;
}

void TQvnEmulator::OnScreenAvailable()
{
    if (FQvnCom && FUpdate < 1)
        CMScreenChanged();
}

void TQvnEmulator::CMScreenChanged()
{
    if (!FQvnCom)
        return;
    // A 5250 screen counts one row more than the session does: 24 host rows match a row count of
    // 25. A size of zero leaves the grid as it is.
    if (FQvnCom->GetRows() > 0 && FQvnCom->GetCols() > 0 &&
        (FQvnCom->GetCols() != GetColCount() || FQvnCom->GetRows() + (Is5250() ? 1 : 0) != GetRowCount())) {
        SetRowCount(FQvnCom->GetRows());
        SetColCount(FQvnCom->GetCols());
        CheckFontSizes();
    }
    Refresh();
    if (OnScreenChanged)
        OnScreenChanged(this);
    // Only now are the new fields in place, so typed-ahead keys land in the new screen.
    DoProcessKbdBuffer();
    SetCursorPos(FCursorPos);
}

void TQvnEmulator::Refresh()
{
    SetCaret(false);
    if (FQvnCom) {
        FQvnCom->RefreshFields();
        FQvnFieldsInfo = FQvnCom->FieldsInfo();
    }
    // The host's cursor first: a key string waiting for this screen goes on from there.
    if (THostFields *host = GetQvnFields()) {
        // The host counts positions from 1, the screen from 0: 81 becomes 80, and 0 would give -1,
        // which is raised to 0.
        const int cursor = host->GetCursorPos() - 1;
        TryCursorPos(cursor < 0 ? 0 : cursor, true);
    }
    ShowScreen();
    SetCaret(true);
}

void TQvnEmulator::BeginUpdate()
{
    // Only the outermost call notes the screen id. With two nested pairs FUpdate runs 1, 2, 1, 0,
    // and the id is compared at the last step.
    if (FUpdate == 0 && FQvnCom)
        FPrevScreenid = FQvnCom->GetScreenId();
    ++FUpdate;
}

void TQvnEmulator::EndUpdate()
{
    if (FUpdate > 0)
        --FUpdate;
    if (FUpdate == 0 && FQvnCom && FQvnCom->GetScreenId() != FPrevScreenid)
        OnScreenAvailable();
}

void TQvnEmulator::OnLock()
{
    SetInputInhibitByHost(true);
    FUseBuffer = true;
}

void TQvnEmulator::OnUnlock()
{
    // The lock is lifted first, so that the replayed keys meet an unlocked screen.
    SetInputInhibitByHost(false);
    DoProcessKbdBuffer();
}

void TQvnEmulator::OnSendAid()
{
    const QByteArray aid = FQvnCom->GetAidString();
    if (!FLocalSendAid && isVisible() && isEnabled()) {
        if (SameText(aid, "RESET"))
            ProcessResetKey();
        else
            PutFields();
    }
    FLocalSendAid = false;
    if (!SameText(aid, "RESET") && !Trim(aid).isEmpty())
        FUseBuffer = true;
}

void TQvnEmulator::OnDisconnect()
{
    // The last screen stays as it was, with its fields, until the next connection
    // brings a new one: what the host said last is still there to read and copy.
    FInputInhibit = false;
    // Locks and buffered keys of the ended connection must not carry over into the next one.
    FInputInhibitByHost = false;
    FUseBuffer = false;
    FKeyBuffer = TKeyInputBuffer();
    CursorMoved();
}

bool TQvnEmulator::Reconnect()
{
    if (!FQvnCom || FQvnCom->IsConnected() || FQvnCom->HasState(csDesigning))
        return false;
    // True means that a connection attempt was started, not that the session is connected.
    FQvnCom->Connect();
    return true;
}

void TQvnEmulator::SetKbdActive(bool Value)
{
    if (FQvnAidHook)
        FQvnAidHook->SetActive(Value);
}

void TQvnEmulator::SetDebug(bool Value)
{
    FDebug = Value;
    // The log takes FDebugDir as it is now; a directory set later counts only after debugging is
    // switched off and on again.
    if (Value && !FLogObj)
        FLogObj = std::make_unique<CFechaLogg>(9, FDebugDir, QStringLiteral("QVE"), QStringLiteral("LOG"));
    else if (!Value)
        FLogObj.reset();
}

void TQvnEmulator::DebugArgs(const QString &Caption, const QStringList &Names, const QVariantList &Args)
{
    if (FLogObj)
        FLogObj->MsgArgs(9, Caption, Names, Args);
}

void TQvnEmulator::keyPressEvent(QKeyEvent *Event)
{
    FWasProcessed = false;
    // The keyboard hook is idle while the session is not connected: Enter comes here.
    const bool enter = Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, which is masked out; Enter with Shift, Ctrl or
    // Alt goes on to the base class.
    if (enter && !(Event->modifiers() & ~Qt::KeypadModifier) && FQvnCom && !Connected()) {
        bool done = false;
        Guarded("reconnect", [&] { done = Reconnect(); });
        if (done) {
            Event->accept();
            return;
        }
    }
    TQvnCustomEmulator::keyPressEvent(Event);
}

void TQvnEmulator::contextMenuEvent(QContextMenuEvent *Event)
{
    // Offered only while there is a session to connect again.
    if (!FQvnCom || Connected()) {
        TQvnCustomEmulator::contextMenuEvent(Event);
        return;
    }
    QMenu menu(this);
    QAction *reconnect = menu.addAction(QStringLiteral("Reconnect"));
    reconnect->setObjectName(QStringLiteral("Reconnect"));
    reconnect->setShortcut(QKeySequence(Qt::Key_Return));
    if (menu.exec(Event->globalPos()) == reconnect)
        Guarded("reconnect", [&] { Reconnect(); });
    Event->accept();
}

} // namespace qvn
