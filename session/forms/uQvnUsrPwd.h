#pragma once
// TfrmSecurity: a user-id and password dialog offered to applications (the
// library itself never shows it).

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qvn {

class TfrmSecurity : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSecurity(QWidget *Parent = nullptr);

    // Modal, centred on the screen; on OK both texts are returned and the result is true.
    bool Execute(QString &Userid, QString &Password);

    QLabel *lblUserid;
    QLabel *lblPassword;
    QLineEdit *eUserid;
    QLineEdit *ePassword;
    QPushButton *btnOk;
    QPushButton *btnCancel;
};

} // namespace qvn
