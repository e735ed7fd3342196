#pragma once
// TQvnPasswordForm: the "Client Certificate" dialog that asks for the pass
// phrase of the client certificate's key (the session shows it on the main
// thread while its connection waits).

#include "session/uQvnPasswordFrm.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qvn {

class TQvnPasswordForm : public QDialog, public TQvnPasswordFrm {
    Q_OBJECT
public:
    explicit TQvnPasswordForm(QWidget *Parent = nullptr);

    // Modal; on OK the typed text (UTF-8) goes into password and the result is true.
    bool InputPassword(QByteArray &password) override;

    QLabel *lblPassword;
    QLineEdit *edPassword;
    QPushButton *btnOk;
    QPushButton *btnCancel;
};

} // namespace qvn
