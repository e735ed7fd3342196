/*
 * Edits a session's start file and its named connection profiles through one file name edit.
 * Binding a session fills the edit and the profile list; choosing a profile loads it into the
 * session and copies the session's connection string back into the edit. Saving runs the other
 * way, from the edit to the session and then to the profile named by FCurrentProfile. That field
 * therefore has to name the profile whose file the edit shows, and picking another one from the
 * list writes the old one first. OK ends in done, which applies the changes before the dialog
 * closes.
 */
#include "access/forms/uQvnXmlVirtualEd.h"

#include "access/uQvnXmlVirtual.h"
#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnProfiles.h"
#include "runtime/Rtl.h"
#include "runtime/StringList.h"
#include "session/forms/EmbeddedForm.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace qvn {

namespace {
const QString VirtualType = QStringLiteral("XMLVirtual");
}

// Every widget is given a parent that deletes it, so the raw pointers need no cleanup here.
TQvnXmlVirtualEd::TQvnXmlVirtualEd(QWidget *Parent) : QDialog(Parent)
{
    setWindowTitle(QStringLiteral("XML Virtual Session"));
    auto *top = new QVBoxLayout(this);

    auto *gbHost = new QGroupBox(QStringLiteral("Host "), this);
    auto *hostRow = new QHBoxLayout(gbHost);
    hostRow->addWidget(new QLabel(QStringLiteral("File Name:"), gbHost));
    eAddress = new QLineEdit(gbHost);
    eAddress->setMinimumWidth(260);
    hostRow->addWidget(eAddress, 1);
    bOpenDlg = new QPushButton(QStringLiteral("..."), gbHost);
    hostRow->addWidget(bOpenDlg);
    top->addWidget(gbHost);

    gbProfiles = new QGroupBox(QStringLiteral("Defined connections"), this);
    auto *profRow = new QHBoxLayout(gbProfiles);
    cbProfiles = new QComboBox(gbProfiles);
    profRow->addWidget(cbProfiles, 1);
    bNew = new QPushButton(QStringLiteral("Save &As"), gbProfiles);
    bDelete = new QPushButton(QStringLiteral("&Delete"), gbProfiles);
    bRename = new QPushButton(QStringLiteral("&Rename"), gbProfiles);
    profRow->addWidget(bNew);
    profRow->addWidget(bDelete);
    profRow->addWidget(bRename);
    top->addWidget(gbProfiles);

    pnlButtons = new QWidget(this);
    auto *buttons = new QHBoxLayout(pnlButtons);
    buttons->addStretch(1);
    btnOk = new QPushButton(QStringLiteral("&Ok"), pnlButtons);
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), pnlButtons);
    btnOk->setDefault(true);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    top->addWidget(pnlButtons);

    AskName = [this](const QString &Title, const QString &Prompt, QString &Value) {
        bool ok = false;
        // Value goes in as the initial text; on cancel getText returns a null string, so callers
        // use Value only after a true result.
        Value = QInputDialog::getText(this, Title, Prompt, QLineEdit::Normal, Value, &ok);
        return ok;
    };
    Confirm = [this](const QString &Title, const QString &Question) {
        return QMessageBox::question(this, Title, Question) == QMessageBox::Yes;
    };
    Tell = [this](const QString &Title, const QString &Message) { QMessageBox::warning(this, Title, Message); };
    ChooseFile = [this] {
        return QFileDialog::getOpenFileName(this, QString(), eAddress->text(),
                                            QStringLiteral("Quolvane Screen Files (*.xml)"));
    };

    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(bNew, &QPushButton::clicked, this, [this] { Guarded([this] { bNewClick(); }); });
    connect(bRename, &QPushButton::clicked, this, [this] { Guarded([this] { bRenameClick(); }); });
    connect(bDelete, &QPushButton::clicked, this, [this] { Guarded([this] { bDeleteClick(); }); });
    connect(bOpenDlg, &QPushButton::clicked, this, [this] { Guarded([this] { bOpenDlgClick(); }); });
    // activated fires for the user's choice only, so the setCurrentIndex calls in this class do
    // not come back into cbProfilesClick.
    connect(cbProfiles, &QComboBox::activated, this, [this](int i) { Guarded([this, i] { cbProfilesClick(i); }); });
}

void TQvnXmlVirtualEd::Guarded(const std::function<void()> &Work)
{
    try {
        Work();
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        MsgLog(1, windowTitle() + QStringLiteral(": ") + text);
        Tell(windowTitle(), text);
    }
}

// Needs a bound session: FTelnet is used unchecked.
QString TQvnXmlVirtualEd::Section() const { return QString::fromLatin1(FTelnet->GetSubKey()); }

void TQvnXmlVirtualEd::SetTelnet(TQvnXmlVirtual *Session)
{
    FTelnet = Session;
    eAddress->clear();
    if (FTelnet != nullptr)
        eAddress->setText(FTelnet->GetStartFilename());
    // Comes after the edit is filled, because a current profile replaces the start file name with
    // its own.
    GetProfiles();
}

void TQvnXmlVirtualEd::SetConnParam(const QString &Text)
{
    FConnParam = Text;
    if (FTelnet == nullptr)
        return;
    QString file;
    // The prefix is 11 characters long and matches in any case. "connstring=a.xml&x=1" leaves
    // "a.xml&x=1" and gives "a.xml"; without the prefix, "a.xml;x" is cut at the semicolon and
    // also gives "a.xml".
    if (Text.left(11).compare(QLatin1String("CONNSTRING="), Qt::CaseInsensitive) == 0)
        file = Text.mid(11).section(QLatin1Char('&'), 0, 0);
    else
        file = Text.section(QLatin1Char(';'), 0, 0);
    eAddress->setText(file);
}

QString TQvnXmlVirtualEd::GetConnParam()
{
    const QString file = eAddress->text().trimmed();
    // An empty name throws before FConnParam is assigned, so the last accepted value stays, and
    // the focus is already on the edit to be corrected.
    if (file.isEmpty()) {
        eAddress->setFocus();
        throw EQvnException(QStringLiteral("Invalid input value"));
    }
    FConnParam = file;
    return FConnParam;
}

void TQvnXmlVirtualEd::GetProfiles()
{
    cbProfiles->clear();
    TQvnProfiles *store = FTelnet != nullptr ? FTelnet->GetQvnProfiles() : nullptr;
    gbProfiles->setVisible(store != nullptr);
    if (store == nullptr || FTelnet->HasState(csDesigning))
        return;
    TStringList names;
    store->Enum(Section(), names, VirtualType, false, true, true);
    for (int i = 0; i < names.Count(); ++i)
        cbProfiles->addItem(names[i]);
    if (cbProfiles->count() == 0)
        return;
    QString current = store->GetCurrent(Section());
    // The store may name a current profile that the list does not hold; the first listed one is
    // taken instead.
    if (cbProfiles->findText(current) < 0)
        current = cbProfiles->itemText(0);
    cbProfiles->setCurrentIndex(cbProfiles->findText(current));
    FCurrentProfile = current;
    ReadProfile(current);
}

void TQvnXmlVirtualEd::ReadProfile(const QString &Name)
{
    if (Name.isEmpty() || FTelnet == nullptr || FTelnet->GetQvnProfiles() == nullptr || FTelnet->HasState(csDesigning))
        return;
    // The profile passes through the session: it is loaded there first, and the edit then shows
    // the connection string the session holds afterwards.
    FTelnet->ReadProfile(Name.toLocal8Bit(), QByteArray());
    SetConnParam(QString::fromLocal8Bit(FTelnet->GetConnString()));
}

void TQvnXmlVirtualEd::WriteProfile(const QString &Name)
{
    // The session takes the edit's file first, since the profile is written from the session by
    // name alone. An empty edit throws here, before anything is written. With an empty Name only
    // the session changes.
    FTelnet->SetConnString(GetConnParam().toLocal8Bit());
    if (!Name.isEmpty() && FTelnet->GetQvnProfiles() != nullptr && !FTelnet->HasState(csDesigning))
        FTelnet->WriteProfile(Name.toLocal8Bit());
}

void TQvnXmlVirtualEd::SetCurrentProfile(const QString &Name)
{
    if (TQvnProfiles *store = FTelnet->GetQvnProfiles())
        store->SetCurrent(Section(), Name, QString(), VirtualType);
    ReadProfile(Name);
    cbProfiles->setCurrentIndex(cbProfiles->findText(Name));
    // Set last: if reading the profile throws, the field still names the previous one.
    FCurrentProfile = Name;
}

void TQvnXmlVirtualEd::ApplyChanges()
{
    if (FTelnet == nullptr)
        return;
    // Checks the file name as well, so an empty edit throws before the store's current profile is
    // changed or committed.
    WriteProfile(FCurrentProfile);
    if (TQvnProfiles *store = FTelnet->GetQvnProfiles()) {
        store->SetCurrent(Section(), FCurrentProfile, QString(), VirtualType);
        store->Commit();
    }
    FTelnet->SetConnString(GetConnParam().toLocal8Bit());
}

void TQvnXmlVirtualEd::bNewClick()
{
    // Called for its check alone: an empty file name throws before the user is asked for a
    // connection name.
    GetConnParam();
    QString name;
    if (!AskName(QStringLiteral("Save connection parameters"), QStringLiteral("Enter connection name:"), name) ||
        name.trimmed().isEmpty())
        return;
    // MatchFixedString ignores case, so "test" clashes with an existing "Test".
    if (cbProfiles->findText(name, Qt::MatchFixedString) >= 0) {
        Tell(QStringLiteral("Saving connection"), QStringLiteral("The specified connection already exists!"));
        return;
    }
    // A profile of its own, not a new name for the one the session came from.
    FTelnet->NewID();
    // The profile has to be written before SetCurrentProfile, which reads it back by name.
    WriteProfile(name);
    cbProfiles->addItem(name);
    SetCurrentProfile(name);
}

void TQvnXmlVirtualEd::bRenameClick()
{
    QString name = FCurrentProfile;
    if (FCurrentProfile.isEmpty() ||
        !AskName(QStringLiteral("Rename connection"), QStringLiteral("Enter connection name:"), name))
        return;
    if (name.trimmed().isEmpty() || SameText(name, FCurrentProfile))
        return;
    if (cbProfiles->findText(name, Qt::MatchFixedString) >= 0) {
        Tell(QStringLiteral("Renaming connection"), QStringLiteral("The connection name already exists!"));
        return;
    }
    FTelnet->RenameProfile(FCurrentProfile.toLocal8Bit(), name.toLocal8Bit());
    // FCurrentProfile still holds the old name here, which is how the list entry is found;
    // SetCurrentProfile replaces it afterwards.
    cbProfiles->setItemText(cbProfiles->findText(FCurrentProfile), name);
    SetCurrentProfile(name);
}

void TQvnXmlVirtualEd::bDeleteClick()
{
    if (FCurrentProfile.isEmpty() ||
        !Confirm(QStringLiteral("Deleting connection"), QStringLiteral("Do you wish to delete the connection?")))
        return;
    FTelnet->DeleteProfile(FCurrentProfile.toLocal8Bit());
    cbProfiles->removeItem(cbProfiles->findText(FCurrentProfile));
    // Cleared so that no later write uses the deleted name. When no profile is left it stays
    // empty, and OK then sets the session's connection string without writing a profile.
    FCurrentProfile.clear();
    if (cbProfiles->count() > 0)
        SetCurrentProfile(cbProfiles->itemText(0));
}

void TQvnXmlVirtualEd::cbProfilesClick(int Index)
{
    // The list already shows the new choice, but FCurrentProfile and the edit still belong to the
    // profile being left. It is saved now, before SetCurrentProfile overwrites the edit.
    if (!FCurrentProfile.isEmpty())
        WriteProfile(FCurrentProfile);
    SetCurrentProfile(cbProfiles->itemText(Index));
}

void TQvnXmlVirtualEd::bOpenDlgClick()
{
    const QString file = ChooseFile();
    // An empty result means the choice was cancelled; the present name stays.
    if (!file.isEmpty())
        eAddress->setText(file);
}

void TQvnXmlVirtualEd::Edit(std::uintptr_t ParentHandle)
{
    // The modal exec returns once the dialog is closed, while the embedded form is only shown and
    // Edit returns at once; its owner ends it later through done.
    if (!PrepareEmbedded(*this, *pnlButtons, ParentHandle)) {
        exec();
        return;
    }
    show();
}

void TQvnXmlVirtualEd::done(int Result)
{
    // The changes are kept only when the user confirmed them, and only when sound.
    if (Result == QDialog::Accepted) {
        // OK is connected straight to accept and so does not pass through Guarded; exceptions have
        // to be caught here. Returning without QDialog::done keeps the dialog open for a
        // correction.
        try {
            ApplyChanges();
        } catch (const std::exception &e) {
            Tell(windowTitle(), QString::fromUtf8(e.what()));
            return;
        }
    }
    QDialog::done(Result);
}

} // namespace qvn
