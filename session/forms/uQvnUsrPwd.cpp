/*
 * Asks for a user id and password in one modal dialog. The constructor builds the form, and
 * Execute fills it, centres it, runs it and copies the entries back on OK.
 */
#include "session/forms/uQvnUsrPwd.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace qvn {

TfrmSecurity::TfrmSecurity(QWidget *Parent) : QDialog(Parent)
{
    lblUserid = new QLabel(QStringLiteral("Userid:"), this);
    lblPassword = new QLabel(QStringLiteral("Password:"), this);
    eUserid = new QLineEdit(this);
    eUserid->setObjectName(QStringLiteral("eUserid"));
    ePassword = new QLineEdit(this);
    ePassword->setObjectName(QStringLiteral("ePassword"));
    ePassword->setEchoMode(QLineEdit::Password);
    lblUserid->setBuddy(eUserid);
    lblPassword->setBuddy(ePassword);
    btnOk = new QPushButton(QStringLiteral("&Ok"), this);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *grid = new QGridLayout;
    grid->addWidget(lblUserid, 0, 0);
    grid->addWidget(eUserid, 0, 1);
    grid->addWidget(lblPassword, 1, 0);
    grid->addWidget(ePassword, 1, 1);
    grid->setColumnMinimumWidth(1, 180);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
}

bool TfrmSecurity::Execute(QString &Userid, QString &Password)
{
    // The caller's user id is offered for editing, while the password always starts empty,
    // whatever was passed in.
    eUserid->setText(Userid);
    ePassword->clear();
    // The size must be settled before centring, as rect() is used below. With the screen's centre
    // at (960, 540) and the dialog's own at (150, 60), the window moves to (810, 480).
    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    eUserid->setFocus();
    if (exec() != QDialog::Accepted)
        return false;
    // Both arguments are written together and only after OK, so Cancel leaves them unchanged.
    Userid = eUserid->text();
    Password = ePassword->text();
    return true;
}

} // namespace qvn
