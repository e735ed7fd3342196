#pragma once
// ConnectionDialog: the dialog "Connection Setting" that edits the connection of
// a 3270, 5250, 3287 printer or 3812 printer session and the session's named
// connection profiles. It is the engine's TQvnConnDlg (what ShowEditor opens).
//
// While open it never touches the session: it works on a scratch session of
// the same class (the proxy) that shares the session's profile store, builds a
// connection string from its controls and hands the result to the session only
// when the user confirms (OK writes the current profile, makes it the store's
// current one, commits the store, and gives the session that profile and the
// connection string).
//
// Cancel, and an OK whose input is refused when the session closes the dialog
// itself (CloseEditor), roll the store back. The store's documents are shared
// by every store of the same file, so this also drops what other components
// changed in that file and did not commit yet.
//
// Messages, name questions, the user and password dialog and the file dialog go
// through a ConnDlgPrompts sink, which tests replace. No exception leaves a Qt
// handler: a refused step shows its message and leaves the dialog open.

#include "session/uQvnConnDlgIntf.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qvn {

class TQvnTelnet;

// How the dialog asks and tells.
class ConnDlgPrompts {
public:
    virtual ~ConnDlgPrompts() = default;
    virtual void Tell(const QString &Caption, const QString &Text) = 0;
    // True for Yes.
    virtual bool Confirm(const QString &Caption, const QString &Text) = 0;
    // Asks for a text, Value preset; false when cancelled.
    virtual bool AskText(const QString &Caption, const QString &Prompt, QString &Value) = 0;
    // The user and password dialog, preset with Userid; false when cancelled.
    virtual bool AskSecurity(QString &Userid, QString &Password) = 0;
    // A translation-table file chosen in Folder; empty when cancelled.
    virtual QString ChooseTableFile(const QString &Folder) = 0;
};

class ConnectionDialog : public QDialog, public TQvnConnDlg {
    Q_OBJECT
public:
    // The kinds of session the dialog edits, by the session's class.
    enum class TSessionKind { None, Tn3270, Tn5250, Tn3287, Tn3812 };
    static TSessionKind KindOf(const TQvnTelnet *Session);

    explicit ConnectionDialog(QWidget *Parent = nullptr);
    ~ConnectionDialog() override;

    // ---- TQvnConnDlg
    // Binds the dialog to Session (nothing when it is the bound one already).
    void SetTelnet(TQvnTelnet *Session) override;
    // Modal without HandleParent and parent widget; otherwise embedded and shown.
    void Edit() override;
    int GetModalResult() const override { return FModalResult; }
    void SetModalResult(int Result) override { FModalResult = Result; }
    // Closes with the modal result: OK applies the changes, anything else (or an
    // OK that cannot be applied) rolls the store back.
    void Close() override;

    // Replaces the prompts (not owned); null restores the message boxes.
    void SetPrompts(ConnDlgPrompts *Prompts);

    // The connection string of the controls; EQvnException "Invalid input value"
    // (the offending field focused) for an empty address or a port that is not
    // all digits, and EQvnException naming the field for a value holding ';',
    // which the string (it has no escaping) would cut.
    QString GetConnParam();
    // The controls reset to the defaults of the session's kind, then filled from
    // Text; items they do not show are kept and built again after the others.
    void SetConnParam(const QString &Text);
    void ReadProfile(const QString &Name);
    void WriteProfile(const QString &Name);
    void SetCurrentProfile(const QString &Name);
    QString GetCurrentProfile() const { return FCurrentProfile; }
    void GetProfiles();
    // Throws what the controls or the store refuse.
    void ApplyChanges();
    void InitControls();
    // Focuses Control and raises "Invalid input value".
    [[noreturn]] void DoErrorControl(QWidget *Control);

    // The buttons' actions (also what the tests press).
    void bNewClick();
    void bRenameClick();
    void bDeleteClick();
    void cbProfilesChange(int Index);
    void bOpenDlgClick();
    void bDefaultClick();
    void bSecurityClick();

    // Controls, named as the form declares them.
    QGroupBox *gbHost;
    QLineEdit *eAddress;
    QLineEdit *ePort;
    QCheckBox *chkDebug;
    QCheckBox *chkHTTP;
    QPushButton *bHttpParams;
    QCheckBox *chkSSL;
    QPushButton *bGWParams;
    QCheckBox *chkKeepalive;
    QGroupBox *gbTerminal;
    QComboBox *cbTermType;
    QLineEdit *eLUName;
    QPushButton *bSecurity;
    QCheckBox *chExtended;
    QGroupBox *gbTable;
    QLineEdit *eTableName;
    QPushButton *bOpenDlg;
    QPushButton *bDefault;
    QComboBox *cbKbdCP;
    QGroupBox *gbMsgQueue;
    QLineEdit *edMsgQueueName;
    QLineEdit *edMsgQueueLib;
    QLineEdit *edWSCSTLib;
    QGroupBox *gbPrinter;
    QLineEdit *edPrinterType;
    QComboBox *cbPaper;
    QComboBox *cbEnvelop;
    QWidget *pnlButtons;
    QPushButton *btnOk;
    QPushButton *btnCancel;
    QGroupBox *gbProfiles;
    QComboBox *cbProfiles;
    QPushButton *bNew;
    QPushButton *bDelete;
    QPushButton *bRename;

    // Accepted applies the changes first and stays open when they are refused;
    // anything else rolls the store back.
    void done(int Result) override;

protected:
    void showEvent(QShowEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    QString ConnType() const;
    QString DefaultTerminal() const;
    QString ProfileSection() const;
    QString ProfileKind() const;
    bool UsesStore() const;
    void ShowForKind();
    void ParseConnParam(const QString &Text);
    void SelectCodePage(const QString &Value);
    void InsertProfileName(const QString &Name);
    int FindProfile(const QString &Name) const;
    // Applies the changes; false (message shown) when they were refused.
    bool ApplyGuarded();
    void RollBack();
    // Runs Work; an exception is shown under Caption and ends only this step.
    bool Guarded(const QString &Caption, const std::function<void()> &Work);
    // The string of the controls; without Secrets it leaves out the values that go
    // to the session directly (PutSecrets).
    QString ConnParam(bool Secrets);
    // Passwords and the gateway user: a string would cut them at a ';' or trim
    // them, so they pass between the dialog and a session directly.
    void TakeSecrets(TQvnTelnet &Session);
    void PutSecrets(TQvnTelnet &Session) const;
    // The string of the controls into Session, with the values it cannot carry.
    void ApplyTo(TQvnTelnet &Session);
    QString FromSession(const QByteArray &Text) const;
    QByteArray ToSession(const QString &Text) const;

    QPointer<TQvnTelnet> FTelnet;
    TSessionKind FKind = TSessionKind::None;
    std::unique_ptr<TQvnTelnet> FProxyTelnet;
    QString FCurrentProfile;
    // The security user and password (from the string or the security dialog).
    QString FUserid, FPassword;
    // The gateway address of an HTTP gateway string, and the gateway settings.
    QString FHttpParams, FGwIp, FGwPort, FGwUserId, FGwPassword;
    // The client certificate's pass phrase, which no control shows.
    QByteArray FSSLPassword;
    // Items of the string the controls do not show ("KEY=value"), written back as they came.
    QStringList FOtherItems;
    int FModalResult = 0;
    std::unique_ptr<ConnDlgPrompts> FOwnPrompts;
    ConnDlgPrompts *FPrompts;
};

} // namespace qvn
