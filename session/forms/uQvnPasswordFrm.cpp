/*
 * Asks for a password in a small modal window and hands it back as UTF-8 bytes. The constructor
 * builds the fields and ties the buttons to accept and reject, and InputPassword runs the form and
 * reads the result.
 */
#include "session/forms/uQvnPasswordFrm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvn {

TQvnPasswordForm::TQvnPasswordForm(QWidget *Parent) : QDialog(Parent, Qt::Tool)
{
    setWindowTitle(QStringLiteral("Client Certificate"));
    lblPassword = new QLabel(QStringLiteral("Password:"), this);
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    edPassword->setMinimumWidth(220);
    lblPassword->setBuddy(edPassword);
    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblPassword);
    layout->addWidget(edPassword);
    layout->addLayout(buttons);
}

bool TQvnPasswordForm::InputPassword(QByteArray &password)
{
    // The form can be shown repeatedly, so text left from an earlier call is removed first.
    edPassword->clear();
    edPassword->setFocus();
    if (exec() != QDialog::Accepted)
        return false;
    // Reached on OK alone; after Cancel the caller's password keeps its value. An empty entry
    // still counts as accepted.
    password = edPassword->text().toUtf8();
    return true;
}

} // namespace qvn
