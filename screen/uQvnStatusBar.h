#pragma once
// TQvnStatusBar: a status bar of seven panels bound to a session and to an
// emulator, showing in words the connection (0), security (1), keyboard lock
// (2), insert mode (3), cursor position (4) and message-waiting (5) states;
// panel 6 shows the reason of a failed connection or of an operator error.
// The lock panel says why the keyboard is locked: X-WAIT (the host holds it),
// X-SYSTEM (an attention key went out), the emulator's operator-error symbol
// ("X <-o->", "X ||") with the error's text beside it, X Not Connected.

#include "foundation/uQvnConsts.h"

#include <QPointer>
#include <QStatusBar>

#include <array>
#include <memory>

Q_MOC_INCLUDE("screen/uQvnEmulator.h")
Q_MOC_INCLUDE("session/uQvnComApi.h")

class QLabel;

namespace qvn {

class TQvnComApi;
class TQvnEmulator;
class SessionLink;

enum TStatusPanelBevel { pbLowered, pbRaised };

class TQvnStatusBar : public QStatusBar {
    Q_OBJECT
    Q_PROPERTY(TQvnEmulator *QvnEmulator READ GetQvnEmulator WRITE SetQvnEmulator DESIGNABLE false)
    Q_PROPERTY(TQvnComApi *QvnCom READ GetQvnCom WRITE SetQvnCom DESIGNABLE false)
public:
    static constexpr int PanelCount = 7;

    explicit TQvnStatusBar(QWidget *Parent = nullptr);
    ~TQvnStatusBar() override;

    void SetQvnCom(TQvnComApi *Session);
    TQvnComApi *GetQvnCom() const { return FQvnCom; }
    void SetQvnEmulator(TQvnEmulator *Emulator);
    TQvnEmulator *GetQvnEmulator() const;

    QString PanelText(int Index) const;
    TStatusPanelBevel PanelBevel(int Index) const;
    int PanelWidth(int Index) const;

private:
    void SetPanel(int Index, const QString &Text, TStatusPanelBevel Bevel);
    void SetPanelText(int Index, const QString &Text);
    void SetPanelBevel(int Index, TStatusPanelBevel Bevel);
    void KbdUnLock();
    void KbdLock();
    void Connect();
    void Disconnect();
    void ConnectFail();
    void SessionState();
    void SendAid();
    void MessageWaitingOn();
    void MessageWaitingOff();
    void InputInhibitChange();
    void InsertModeChange();
    void CursorPosChange();

    TQvnComApi *FQvnCom = nullptr;
    QPointer<TQvnEmulator> FQvnEmulator;
    std::array<QLabel *, PanelCount> FPanels{};
    std::unique_ptr<SessionLink> FSessionLink;
    // Panel 6 holds an operator error's text (cleared with the error).
    bool FErrorShown = false;
};

} // namespace qvn
