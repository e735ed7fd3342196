/*
 * Turns session notifications and emulator callbacks into the text and bevel of seven labels.
 * SetQvnCom and SetQvnEmulator each detach from the old source, hook the new one and paint its
 * present state; after that the handlers repaint single panels as events arrive. The labels
 * themselves hold the state: KbdUnLock reads panel 2 back to decide whether to clear it. Session
 * and emulator both write panels 2 and 6, so the latest event wins there, and FErrorShown tells
 * whose text panel 6 holds.
 */
#include "screen/uQvnStatusBar.h"

#include "runtime/Rtl.h"
#include "screen/SessionLink.h"
#include "screen/uQvnEmulator.h"
#include "session/uQvnComApi.h"
#include "session/uQvnTelnet.h"

#include <QLabel>

#include <algorithm>

namespace qvn {

namespace {

const QString NotConnected = QStringLiteral("X Not Connected");
constexpr int LockPanelWidth = 80;

enum : THandlerKey { hkUnlock = 1, hkLock, hkScreen, hkConnect, hkDisconnect, hkFail, hkState, hkSendAid, hkMwOn, hkMwOff };

} // namespace

TQvnStatusBar::TQvnStatusBar(QWidget *Parent) : QStatusBar(Parent)
{
    // The link's callback only clears the pointer, without unregistering, so handlers and
    // SetQvnCom then see no session.
    FSessionLink = std::make_unique<SessionLink>([this] { FQvnCom = nullptr; });
    setSizeGripEnabled(false);
    struct Spec {
        const char *Text;
        int Width;
        bool Centred;
    };
    static const Spec specs[PanelCount] = {{"OFF-LINE", 80, false}, {"", 30, true}, {"", 80, true},
                                           {"Insert", 60, true},    {"", 50, true}, {"", 28, true},
                                           {"", 200, false}};
    for (int i = 0; i < PanelCount; ++i) {
        auto *label = new QLabel(QString::fromLatin1(specs[i].Text), this);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setMinimumWidth(specs[i].Width);
        // Equal minimum and maximum widths fix a panel's size. Panel 2 has no maximum because
        // SetPanelText widens it, and the last panel takes the remaining space through its stretch
        // of 1.
        if (i < PanelCount - 1 && i != 2)
            label->setMaximumWidth(specs[i].Width);
        label->setAlignment((specs[i].Centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
        FPanels[std::size_t(i)] = label;
        addWidget(label, i == PanelCount - 1 ? 1 : 0);
    }
}

TQvnStatusBar::~TQvnStatusBar()
{
    // The callbacks capture this object, so both sources must be detached while the bar and its
    // link still exist.
    SetQvnEmulator(nullptr);
    SetQvnCom(nullptr);
}

QString TQvnStatusBar::PanelText(int Index) const
{
    // A bad index gives the same empty text as a blank panel.
    return Index >= 0 && Index < PanelCount ? FPanels[std::size_t(Index)]->text() : QString();
}

TStatusPanelBevel TQvnStatusBar::PanelBevel(int Index) const
{
    return Index >= 0 && Index < PanelCount && FPanels[std::size_t(Index)]->frameShadow() == QFrame::Raised
               ? pbRaised
               : pbLowered;
}

int TQvnStatusBar::PanelWidth(int Index) const
{
    // This is the minimum width set on the panel, not its current width on screen.
    return Index >= 0 && Index < PanelCount ? FPanels[std::size_t(Index)]->minimumWidth() : 0;
}

void TQvnStatusBar::SetPanelText(int Index, const QString &Text)
{
    // The index is not checked here, unlike in the public readers; callers must pass 0 to 6. For
    // panel 2 the width is worked out anew on each call: text 100 pixels wide gives 112, while
    // text of 60 gives 72 and so falls back to 80.
    QLabel *panel = FPanels[std::size_t(Index)];
    panel->setText(Text);
    // The lock panel grows to its longest reason ("X Not Connected").
    if (Index == 2)
        panel->setMinimumWidth(std::max(LockPanelWidth, panel->fontMetrics().horizontalAdvance(Text) + 12));
}

void TQvnStatusBar::SetPanelBevel(int Index, TStatusPanelBevel Bevel)
{
    FPanels[std::size_t(Index)]->setFrameShadow(Bevel == pbRaised ? QFrame::Raised : QFrame::Sunken);
}

void TQvnStatusBar::SetPanel(int Index, const QString &Text, TStatusPanelBevel Bevel)
{
    SetPanelText(Index, Text);
    SetPanelBevel(Index, Bevel);
}

void TQvnStatusBar::SetQvnCom(TQvnComApi *Session)
{
    // Setting the same session again must not register the handlers twice.
    if (Session == FQvnCom)
        return;
    if (FQvnCom) {
        FQvnCom->UnRegisterNotificator(this);
        FSessionLink->Unlink();
    }
    // Set before the painting below, because Connect, SessionState and the other handlers read the
    // session from this field.
    FQvnCom = Session;
    if (!Session)
        return;
    FSessionLink->Link(Session);
    // Wraps a parameterless member function as a notification handler for one event under its own
    // key.
    auto on = [this, Session](TCallBackEvent Event, THandlerKey Key, void (TQvnStatusBar::*Handler)()) {
        Session->RegisterNotification(
            this, Event, Key,
            [this, Handler](QObject *) {
                // The handlers use FQvnCom without checking it, so a notification that comes after
                // the pointer was cleared, or while the session is being destroyed, has to stop
                // here.
                if (FQvnCom && !FQvnCom->HasState(csDestroying))
                    (this->*Handler)();
            },
            true, 10, 2);
    };
    on(ceKbdUnLocked, hkUnlock, &TQvnStatusBar::KbdUnLock);
    on(ceKbdLocked, hkLock, &TQvnStatusBar::KbdLock);
    on(ceSessionConnected, hkConnect, &TQvnStatusBar::Connect);
    on(ceSessionDisconnected, hkDisconnect, &TQvnStatusBar::Disconnect);
    on(ceSessionConnectFail, hkFail, &TQvnStatusBar::ConnectFail);
    on(ceSessionState, hkState, &TQvnStatusBar::SessionState);
    on(ceSendAid, hkSendAid, &TQvnStatusBar::SendAid);
    on(ceMessageWaitingTurnOn, hkMwOn, &TQvnStatusBar::MessageWaitingOn);
    on(ceMessageWaitingTurnOff, hkMwOff, &TQvnStatusBar::MessageWaitingOff);
    // A session may already be connected when it is attached, so the current state is painted
    // without waiting for an event.
    if (Session->IsConnected())
        Connect();
    else
        SetPanel(2, NotConnected, pbLowered);
    // Must follow Connect, which writes "ON LINE" to panel 0; this refines it to "SSCP" or "IN
    // SESSION" where that applies.
    SessionState();
    // Comes last because Connect blanks the lock panel and would wipe out "X-WAIT".
    if (Session->IsLocked())
        KbdLock();
}

void TQvnStatusBar::KbdUnLock()
{
    // Only the texts set by KbdLock and SendAid are cleared; "X Not Connected" or an operator
    // error stays. The match is on the exact text, so a change to those literals must be made here
    // too.
    const QString t = PanelText(2);
    if (t == QLatin1String("X-SYSTEM") || t == QLatin1String("X-WAIT"))
        SetPanel(2, QString(), pbLowered);
}

void TQvnStatusBar::KbdLock() { SetPanel(2, QStringLiteral("X-WAIT"), pbRaised); }

void TQvnStatusBar::Connect()
{
    SetPanel(0, QStringLiteral("ON LINE"), pbRaised);
    // Only a telnet session can report SSL; for another kind of session the cast gives null and
    // the panel stays blank.
    auto *telnet = dynamic_cast<TQvnTelnet *>(FQvnCom);
    SetPanelText(1, telnet && telnet->GetSSL() ? QStringLiteral("SSL") : QString());
    SetPanelText(2, QString());
    SetPanel(5, QString(), pbLowered);
    SetPanelText(6, QString());
    FErrorShown = false;
}

void TQvnStatusBar::Disconnect()
{
    SetPanel(0, QStringLiteral("OFF LINE"), pbLowered);
    SetPanelText(1, QString());
    SetPanel(2, NotConnected, pbLowered);
    SetPanel(5, QString(), pbLowered);
    SetPanelText(6, QString());
}

void TQvnStatusBar::ConnectFail()
{
    SetPanel(0, QStringLiteral("OFF LINE"), pbLowered);
    SetPanelText(1, QString());
    SetPanel(2, NotConnected, pbLowered);
    SetPanel(5, QString(), pbLowered);
    SetPanelText(6, QString::fromLatin1(FQvnCom->GetLastErrMsg()));
    // Panel 6 now holds the connection failure, not an operator error, so InputInhibitChange must
    // not clear it when the keyboard is released.
    FErrorShown = false;
}

void TQvnStatusBar::SessionState()
{
    // Changes the text only; the bevel stays as Connect or Disconnect left it.
    switch (FQvnCom->GetSessionState()) {
    case ssSscpLu: SetPanelText(0, QStringLiteral("SSCP")); break;
    case ssLuLu: SetPanelText(0, QStringLiteral("IN SESSION")); break;
    default: SetPanelText(0, FQvnCom->IsConnected() ? QStringLiteral("ON LINE") : QStringLiteral("OFF LINE")); break;
    }
}

void TQvnStatusBar::SendAid()
{
    // A "RESET" or blank aid leaves the lock panel as it is, even while the keyboard is locked.
    // Another key, such as "ENTER", shows "X-SYSTEM" if the session is still locked.
    const QByteArray aid = FQvnCom->GetAidString();
    // The handler runs after the key was sent: a key that leaves the keyboard
    // unlocked (Clear), or a host that already answered, brings no unlock to clear it.
    if (SameText(aid, "RESET") || Trim(aid).isEmpty() || !FQvnCom->IsLocked())
        return;
    SetPanel(2, QStringLiteral("X-SYSTEM"), pbRaised);
}

void TQvnStatusBar::MessageWaitingOn() { SetPanel(5, QStringLiteral("MW"), pbRaised); }

void TQvnStatusBar::MessageWaitingOff() { SetPanel(5, QString(), pbLowered); }

// Out of line: the guarded pointer converts only where the emulator is a complete type.
TQvnEmulator *TQvnStatusBar::GetQvnEmulator() const { return FQvnEmulator; }

void TQvnStatusBar::SetQvnEmulator(TQvnEmulator *Emulator)
{
    // Unhooks the former emulator so that it no longer calls into this bar. The guarded pointer is
    // null if that emulator was already deleted, and then there is nothing to unhook.
    if (FQvnEmulator) {
        FQvnEmulator->OnInputInhibitChange = nullptr;
        FQvnEmulator->OnInsertModeChange = nullptr;
        FQvnEmulator->FOnInternalCursorPos = nullptr;
    }
    FQvnEmulator = Emulator;
    if (!Emulator)
        return;
    Emulator->OnInputInhibitChange = [this](QObject *) { InputInhibitChange(); };
    Emulator->OnInsertModeChange = [this](QObject *) { InsertModeChange(); };
    Emulator->FOnInternalCursorPos = [this](QObject *) { CursorPosChange(); };
    // Insert mode and cursor position are painted now, since the callbacks report only later
    // changes.
    InsertModeChange();
    CursorPosChange();
}

void TQvnStatusBar::InputInhibitChange()
{
    // An empty message means input is no longer inhibited. Panel 6 is then blanked only if
    // FErrorShown says the text came from here, which keeps a connection failure readable.
    if (FQvnEmulator->GetInputInhibitMsg().isEmpty()) {
        SetPanel(2, QString(), pbLowered);
        FPanels[2]->setToolTip(QString());
        if (FErrorShown)
            SetPanelText(6, QString());
        FErrorShown = false;
        return;
    }
    // The symbol the operator information area shows, and the error's text beside it.
    const QByteArray symbol = FQvnEmulator->GetLockStr();
    // "X-LOCK" stands in when the emulator has no symbol for the lock.
    SetPanel(2, symbol.isEmpty() ? QStringLiteral("X-LOCK") : QString::fromLatin1(symbol), pbLowered);
    const QString reason = TQvnCustomEmulator::ErrorText(FQvnEmulator->GetInputInhibitCode());
    FPanels[2]->setToolTip(reason);
    if (!reason.isEmpty()) {
        SetPanelText(6, reason);
        FErrorShown = true;
    }
}

void TQvnStatusBar::InsertModeChange()
{
    if (FQvnEmulator->GetInsertMode())
        SetPanel(3, QStringLiteral("Insert"), pbRaised);
    else
        SetPanel(3, QStringLiteral("Overwrite"), pbLowered);
}

void TQvnStatusBar::CursorPosChange()
{
    // With no columns there is no position to show, so the panel reads "00,00".
    const bool none = FQvnEmulator->GetColCount() == 0;
    const int row = none ? 0 : FQvnEmulator->GetCursorRow();
    const int col = none ? 0 : FQvnEmulator->GetCursorCol();
    // Pads to at least two digits: row 5, column 12 gives "05,12", and column 132 keeps its three
    // digits.
    SetPanelText(4, Format("%.2d,%.2d", row, col));
}

} // namespace qvn
