/*
 * Shows a modal list of a store's macros and lets the user rename, delete, export or import them.
 * Each action works through the macro component given to Execute: rename and delete go straight to
 * its profile store, while export and import pass the macro through the component between store
 * and file. Actions that change the store then reload the list from it, so the widget keeps no
 * separate copy to synchronise. Prompts and file choices go through function members set in the
 * constructor.
 */
#include "screen/uQvnMacroEd.h"

#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnProfiles.h"
#include "runtime/StringList.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qvn {

namespace {

const QString MacroFilter = QStringLiteral("Macros file (*.qvm)");

// Appends ".qvm" only when the name has no suffix: "daily" becomes "daily.qvm", while "daily.txt"
// stays as it is. An empty name stays empty so that callers can still recognise a cancelled
// dialog.
QString WithExtension(QString Name)
{
    if (!Name.isEmpty() && QFileInfo(Name).suffix().isEmpty())
        Name += QStringLiteral(".qvm");
    return Name;
}

} // namespace

TfrmMacros::TfrmMacros(QWidget *Parent) : QDialog(Parent)
{
    setWindowTitle(QStringLiteral("Macros"));
    lvMacros = new QListWidget(this);
    eMacroName = new QLineEdit(this);
    auto *rename = new QPushButton(QStringLiteral("&Rename"), this);
    auto *remove = new QPushButton(QStringLiteral("&Delete"), this);
    auto *close = new QPushButton(QStringLiteral("&Close"), this);
    auto *file = new QToolButton(this);
    file->setText(QStringLiteral("&File"));
    file->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(file);
    connect(menu->addAction(QStringLiteral("Rename")), &QAction::triggered, this, &TfrmMacros::RenameClick);
    connect(menu->addAction(QStringLiteral("Delete")), &QAction::triggered, this, &TfrmMacros::DeleteClick);
    connect(menu->addAction(QStringLiteral("&Export")), &QAction::triggered, this, &TfrmMacros::ExportClick);
    connect(menu->addAction(QStringLiteral("&Import")), &QAction::triggered, this, &TfrmMacros::ImportClick);
    file->setMenu(menu);
    connect(rename, &QPushButton::clicked, this, &TfrmMacros::RenameClick);
    connect(remove, &QPushButton::clicked, this, &TfrmMacros::DeleteClick);
    // Close accepts the dialog, so Execute returns true; dismissing it with Escape rejects it and
    // returns false.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Selecting a macro copies its name into the edit, so a rename starts from the current name.
    connect(lvMacros, &QListWidget::currentTextChanged, eMacroName, &QLineEdit::setText);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(file);
    buttons->addStretch();
    buttons->addWidget(rename);
    buttons->addWidget(remove);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lvMacros);
    layout->addWidget(eMacroName);
    layout->addLayout(buttons);

    ShowMessage = [this](const QString &Text) { QMessageBox::warning(this, windowTitle(), Text); };
    Confirm = [this](const QString &Text) {
        return QMessageBox::question(this, windowTitle(), Text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    AskSaveFile = [this] { return WithExtension(QFileDialog::getSaveFileName(this, QString(), QString(), MacroFilter)); };
    AskOpenFile = [this] { return QFileDialog::getOpenFileName(this, QString(), QString(), MacroFilter); };
}

bool TfrmMacros::Execute(TQvnMacro &Macro)
{
    SetMacro(&Macro);
    return exec() == QDialog::Accepted;
}

void TfrmMacros::SetMacro(TQvnMacro *Macro)
{
    FMacro = Macro;
    Fill();
}

void TfrmMacros::Fill()
{
    // Clearing comes before the null check, so without a macro component the list is empty.
    // Rename, delete and export then stop at their empty-selection test before they use FMacro.
    lvMacros->clear();
    if (!FMacro)
        return;
    TStringList names;
    FMacro->EnumMacros(names);
    for (int i = 0; i < names.Count(); ++i)
        lvMacros->addItem(names[i]);
}

// Runs Work at once, so the callers' lambdas may capture locals by reference. A std::exception is
// logged and shown, not passed on, and the caller continues with its refresh.
void TfrmMacros::Guarded(const QString &Action, const std::function<void()> &Work)
{
    try {
        Work();
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        MsgLog(1, QStringLiteral("Macros %1: %2").arg(Action, text));
        ShowMessage(text);
    }
}

QString TfrmMacros::Selected() const { return lvMacros->currentItem() ? lvMacros->currentItem()->text() : QString(); }

void TfrmMacros::RenameClick()
{
    const QString old = Selected();
    const QString name = eMacroName->text().trimmed();
    if (old.isEmpty())
        return;
    // MatchFixedString ignores case, so with "Login" listed, both "Login" and "LOGIN" are refused.
    if (name.isEmpty() || !lvMacros->findItems(name, Qt::MatchFixedString).isEmpty()) {
        ShowMessage(QStringLiteral("Invalid macro name or the name already exist!"));
        return;
    }
    Guarded(QStringLiteral("rename"), [&] { FMacro->GetQvnProfiles()->Rename(FMacro->GetSubKey(), old, name, QString(), QString()); });
    Fill();
}

void TfrmMacros::DeleteClick()
{
    const QString name = Selected();
    if (name.isEmpty() || !Confirm(QStringLiteral("Are you sure?")))
        return;
    Guarded(QStringLiteral("delete"), [&] { FMacro->GetQvnProfiles()->Delete(FMacro->GetSubKey(), name, QString(), QString()); });
    Fill();
}

void TfrmMacros::ExportClick()
{
    const QString name = Selected();
    if (name.isEmpty()) {
        ShowMessage(QStringLiteral("One macro must be selected."));
        return;
    }
    const QString file = AskSaveFile();
    if (file.isEmpty())
        return;
    Guarded(QStringLiteral("export"), [&] {
        // Reading must come first, because SaveToFile takes no macro name. If the read throws, the
        // save is skipped.
        FMacro->ReadProfile(name);
        FMacro->SaveToFile(file);
    });
}

void TfrmMacros::ImportClick()
{
    const QString file = AskOpenFile();
    if (file.isEmpty())
        return;
    try {
        FMacro->LoadFromFile(file);
        // The profile is named after the file, minus only its last suffix: "host.daily.qvm" is
        // stored as "host.daily". A load that throws skips this write.
        FMacro->WriteProfile(QFileInfo(file).completeBaseName());
    } catch (const std::exception &) {
        ShowMessage(QStringLiteral("Error importing macro file."));
    }
    Fill();
}

} // namespace qvn
