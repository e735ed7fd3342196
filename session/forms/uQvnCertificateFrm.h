#pragma once
// TQvnCertificateForm: the "SSL Certificate Information" dialog a session shows
// before an SSL connection goes on: who the certificate was issued to and by,
// its dates, the problems found with it and, when the session asks, the
// negotiated cipher. "Proceed" accepts this connection only, "Cancel" refuses it.

#include "session/uQvnCertificateFrm.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTreeWidget;

namespace qvn {

class TQvnCertificateForm : public QDialog, public TQvnCertificateFrm {
    Q_OBJECT
public:
    explicit TQvnCertificateForm(QWidget *Parent = nullptr);

    // Shows the stored values, then runs modally: mrOk for "Proceed", else mrCancel.
    int ShowModal() override;
    // Puts the stored values into the controls (ShowModal does it first).
    void ShowValues();

    QTabBar *tsInformation;
    QStackedWidget *pages;
    QWidget *pnlCertificate;
    QPlainTextEdit *meIssuedTo;
    QPlainTextEdit *meIssuedBy;
    QLabel *lblValidFrom;
    QLabel *lblValidTo;
    QTreeWidget *lvwErrors;
    QWidget *pnlCipher;
    QLabel *lblCipherName;
    QLabel *lblCipherDescription;
    QLabel *lblCipherVersion;
    QLabel *lblCipherBits;
    QPushButton *btnProceed;
    QPushButton *btnCancel;
};

} // namespace qvn
