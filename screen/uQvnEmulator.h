#pragma once
// TQvnEmulator: the terminal screen component placed on forms. It sends the
// attention keys its base has checked, follows the host's keyboard lock with
// type-ahead, repaints on new host screens (with update batching), offers the
// Ctrl clipboard shortcuts while a keyboard hook is attached, and can write a
// debug log. The status bar and macros attach to it.

#include "foundation/uQvnLogg.h"
#include "screen/uQvnCustomEmulator.h"
#include "session/uQvnScreenHistory.h"

#include <QString>

#include <memory>

namespace qvn {

class TQvnEmulator : public TQvnCustomEmulator {
    Q_OBJECT
    Q_PROPERTY(bool EnableSelection READ GetEnableSelection WRITE SetEnableSelecion)
    Q_PROPERTY(TQvnAidHook *QvnAidHook READ GetQvnAidHook WRITE SetQvnAidHook DESIGNABLE false)
public:
    explicit TQvnEmulator(QWidget *Parent = nullptr);
    ~TQvnEmulator() override;

    // Called after a new host screen was shown.
    TNotifyEvent OnScreenChanged;

    void SetQvnCom(TQvnComApi *Session) override;
    THostFields *GetQvnFields() override;
    THostFields *GetEditFields() override;
    bool AidKeyPressed(const QByteArray &AidKey) override;
    bool Connected() override;
    void KeyPress(char &Key) override;

    bool CustomSendKeys(const QByteArray &Keys);
    // Host screens arriving between these are shown once, at the end.
    void BeginUpdate();
    void EndUpdate();
    // Shows the session's current screen and its cursor.
    void Refresh();
    void SetKbdActive(bool Value);
    // Connects the bound session again once it is no longer connected (the host
    // closed it, or connecting failed); false when there is none or it is connected.
    // The key Enter and the context menu's "Reconnect" run it while disconnected.
    bool Reconnect();
    bool GetDebug() const { return FDebug; }
    void SetDebug(bool Value);
    void SetDebugDir(const QString &Value) { FDebugDir = Value; }
    void DebugArgs(const QString &Caption, const QStringList &Names, const QVariantList &Args);

protected:
    // A new host screen is there: shown unless an update is in progress.
    virtual void OnScreenAvailable();
    // Shows the session's screen and replays the type-ahead.
    void CMScreenChanged();
    void RestoreScreen() override { CMScreenChanged(); }
    void keyPressEvent(QKeyEvent *Event) override;
    void contextMenuEvent(QContextMenuEvent *Event) override;

private:
    void OnSendAid();
    void OnLock();
    void OnUnlock();
    void OnDisconnect();

    int FUpdate = 0;
    int FPrevScreenid = 0;
    bool FLocalSendAid = false;
    bool FWasProcessed = false;
    IQvnFieldsInfoPtr FQvnFieldsInfo;
    QString FDebugDir = QStringLiteral("./");
    std::unique_ptr<CFechaLogg> FLogObj;
    bool FDebug = false;
};

} // namespace qvn
