#pragma once
// The connection editor of the XML virtual session: the start file and the
// session's named connection profiles. Shown modally, or embedded without its
// frame and OK/Cancel panel into a parent window.

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace qvn {

class TQvnXmlVirtual;

class TQvnXmlVirtualEd : public QDialog {
    Q_OBJECT
public:
    explicit TQvnXmlVirtualEd(QWidget *Parent = nullptr);

    // How the editor asks and tells; tests replace them.
    std::function<bool(const QString &Title, const QString &Prompt, QString &Value)> AskName;
    std::function<bool(const QString &Title, const QString &Question)> Confirm;
    std::function<void(const QString &Title, const QString &Message)> Tell;
    std::function<QString()> ChooseFile;

    void SetTelnet(TQvnXmlVirtual *Session);
    // "CONNSTRING=<file>&..." or "<file>;..." into the file name edit.
    void SetConnParam(const QString &Text);
    // The trimmed file name; EQvnException "Invalid input value" when empty.
    QString GetConnParam();
    void SetCurrentProfile(const QString &Name);
    QString GetCurrentProfile() const { return FCurrentProfile; }
    void ApplyChanges();
    // Modal without a parent; else embedded into ParentHandle's window.
    void Edit(std::uintptr_t ParentHandle);

    void bNewClick();
    void bRenameClick();
    void bDeleteClick();
    void cbProfilesClick(int Index);
    void bOpenDlgClick();

    QLineEdit *eAddress;
    QPushButton *bOpenDlg;
    QGroupBox *gbProfiles;
    QComboBox *cbProfiles;
    QPushButton *bNew;
    QPushButton *bDelete;
    QPushButton *bRename;
    QPushButton *btnOk;
    QPushButton *btnCancel;
    QWidget *pnlButtons;

    // Applies the changes first when Result is Accepted (staying open when they are not sound).
    void done(int Result) override;

private:
    // A control's work: what it throws is logged and told, never raised into Qt.
    void Guarded(const std::function<void()> &Work);
    void GetProfiles();
    void ReadProfile(const QString &Name);
    void WriteProfile(const QString &Name);
    QString Section() const;

    TQvnXmlVirtual *FTelnet = nullptr;
    QString FConnParam;
    QString FCurrentProfile;
};

} // namespace qvn
