/*
 * Builds the certificate dialog once in the constructor and fills it later from the values held by
 * its base class. ShowModal calls ShowValues and then runs the dialog, so the values must be set
 * before that; a later change shows only after another ShowValues. The tab bar and the page stack
 * are separate widgets tied together by index alone. ShowValues may run repeatedly, as it rebuilds
 * the problem list and adds or removes the cipher tab to match the current values.
 */
#include "session/forms/uQvnCertificateFrm.h"

#include <QApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextDocument>
#include <QStyle>
#include <QTabBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qvn {

namespace {

QLabel *BoldLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

QPlainTextEdit *Memo(QWidget *parent)
{
    auto *m = new QPlainTextEdit(parent);
    m->setReadOnly(true);
    // Five lines (CN, O, OU, L, ST) without a scroll bar.
    const int margins = 2 * (m->frameWidth() + int(m->document()->documentMargin())) + 4;
    // With a line spacing of 16, a frame of 1 and a document margin of 4, margins is 2 * 5 + 4 =
    // 14 and the height 94.
    m->setFixedHeight(m->fontMetrics().lineSpacing() * 5 + margins);
    return m;
}

QString ShortDate(const QDateTime &d)
{
    // The time is converted to local before the date is taken, so 23:30 UTC shows as the next day
    // in a zone one hour ahead. An invalid date gives an empty label.
    return d.isValid() ? QLocale::system().toString(d.toLocalTime().date(), QLocale::ShortFormat) : QString();
}

} // namespace

TQvnCertificateForm::TQvnCertificateForm(QWidget *Parent) : QDialog(Parent, Qt::Tool)
{
    setWindowTitle(QStringLiteral("SSL Certificate Information"));
    tsInformation = new QTabBar(this);
    tsInformation->setObjectName(QStringLiteral("tsInformation"));
    // Only this tab is permanent; ShowValues adds the cipher tab on demand, although its page is
    // always in the stack.
    tsInformation->addTab(QStringLiteral("Certificate Information"));
    pages = new QStackedWidget(this);

    pnlCertificate = new QWidget(pages);
    pnlCertificate->setObjectName(QStringLiteral("pnlCertificate"));
    meIssuedTo = Memo(pnlCertificate);
    meIssuedBy = Memo(pnlCertificate);
    lblValidFrom = new QLabel(pnlCertificate);
    lblValidTo = new QLabel(pnlCertificate);
    lvwErrors = new QTreeWidget(pnlCertificate);
    lvwErrors->setObjectName(QStringLiteral("lvwErrors"));
    lvwErrors->setHeaderLabels({QStringLiteral("Description")});
    lvwErrors->setRootIsDecorated(false);
    lvwErrors->setFixedHeight(lvwErrors->fontMetrics().lineSpacing() * 4 + 24);
    // Stays hidden until ShowValues finds problems to list.
    lvwErrors->hide();
    auto *dates = new QHBoxLayout;
    dates->addWidget(BoldLabel(QStringLiteral("Valid from"), pnlCertificate));
    dates->addWidget(lblValidFrom);
    dates->addWidget(BoldLabel(QStringLiteral("to"), pnlCertificate));
    dates->addWidget(lblValidTo);
    dates->addStretch();
    auto *cert = new QVBoxLayout(pnlCertificate);
    cert->addWidget(BoldLabel(QStringLiteral("Certificate Information:"), pnlCertificate));
    cert->addWidget(BoldLabel(QStringLiteral("Issued to:"), pnlCertificate));
    cert->addWidget(meIssuedTo);
    cert->addWidget(BoldLabel(QStringLiteral("Issued by:"), pnlCertificate));
    cert->addWidget(meIssuedBy);
    cert->addLayout(dates);
    cert->addWidget(lvwErrors);

    pnlCipher = new QWidget(pages);
    pnlCipher->setObjectName(QStringLiteral("pnlCipher"));
    lblCipherName = new QLabel(pnlCipher);
    lblCipherDescription = new QLabel(pnlCipher);
    lblCipherDescription->setWordWrap(true);
    lblCipherVersion = new QLabel(pnlCipher);
    lblCipherBits = new QLabel(pnlCipher);
    auto *cipherRows = new QFormLayout;
    cipherRows->addRow(BoldLabel(QStringLiteral("Name:"), pnlCipher), lblCipherName);
    cipherRows->addRow(BoldLabel(QStringLiteral("Description:"), pnlCipher), lblCipherDescription);
    cipherRows->addRow(BoldLabel(QStringLiteral("Version:"), pnlCipher), lblCipherVersion);
    cipherRows->addRow(BoldLabel(QStringLiteral("Bits:"), pnlCipher), lblCipherBits);
    auto *cipher = new QVBoxLayout(pnlCipher);
    cipher->addWidget(BoldLabel(QStringLiteral("Cipher Information:"), pnlCipher));
    cipher->addLayout(cipherRows);
    cipher->addStretch();

    // The pages must be added in tab order, certificate 0 and cipher 1, because the tab index is
    // passed straight on as the page index.
    pages->addWidget(pnlCertificate);
    pages->addWidget(pnlCipher);
    connect(tsInformation, &QTabBar::currentChanged, pages, &QStackedWidget::setCurrentIndex);

    btnProceed = new QPushButton(QStringLiteral("Proceed"), this);
    // Pressing Enter therefore proceeds unless another button has the focus.
    btnProceed->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(btnProceed, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnProceed);
    buttons->addWidget(btnCancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tsInformation);
    layout->addWidget(pages);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    // Brought back to front when the application becomes active again.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // The signal also arrives while the dialog exists but is not shown, and a hidden dialog
        // must not be activated. With this object as context, the connection ends when the dialog
        // is destroyed.
        if (state == Qt::ApplicationActive && isVisible()) {
            raise();
            activateWindow();
        }
    });
}

void TQvnCertificateForm::ShowValues()
{
    meIssuedTo->setPlainText(fSubjectLines.join(QLatin1Char('\n')));
    meIssuedBy->setPlainText(fIssuerLines.join(QLatin1Char('\n')));
    lblValidFrom->setText(ShortDate(fValidFrom));
    lblValidTo->setText(ShortDate(fValidTo));
    // Without this, showing the form again would list the earlier problems twice.
    lvwErrors->clear();
    for (const TCertProblem &p : fProblems) {
        // Passing the tree as parent both appends the item and gives the tree ownership of it.
        auto *item = new QTreeWidgetItem(lvwErrors, QStringList{p.Text});
        item->setIcon(0, style()->standardIcon(p.Kind == cetError ? QStyle::SP_MessageBoxCritical
                                                                  : QStyle::SP_MessageBoxWarning));
    }
    lvwErrors->setVisible(!fProblems.empty());
    lblCipherName->setText(fCipherName);
    lblCipherDescription->setText(fCipherDescription);
    lblCipherVersion->setText(fCipherVersion);
    lblCipherBits->setText(QString::number(fCipherBits));
    // The tab count tells whether the cipher tab is there. If the cipher is wanted and the count
    // is 1, the tab is added; if it is not wanted and the count is 2, tab 1 is removed; otherwise
    // nothing changes.
    const bool cipherTab = tsInformation->count() > 1;
    if (fShowCipherInfo && !cipherTab)
        tsInformation->addTab(QStringLiteral("Cipher Information"));
    else if (!fShowCipherInfo && cipherTab)
        tsInformation->removeTab(1);
    // Each showing starts on the certificate. The page is set as well because the tab bar sends no
    // change signal when tab 0 is already current.
    tsInformation->setCurrentIndex(0);
    pages->setCurrentIndex(0);
}

int TQvnCertificateForm::ShowModal()
{
    ShowValues();
    // Closing the dialog by Escape or its close button also counts as a rejection, so it gives
    // mrCancel.
    return exec() == QDialog::Accepted ? mrOk : mrCancel;
}

} // namespace qvn
