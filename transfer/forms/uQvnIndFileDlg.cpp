/*
 * Lets the user edit a transfer component's settings and keep a queue of saved transfers.
 * ShowSettings copies the component into the widgets and ApplyChanges copies them back; between
 * the two, edits live only in the widgets, so code that saves or starts a transfer applies them
 * first. The queue's rows mirror entries in the profile store, and a row changes only after the
 * store has accepted the change. The component and the filter must be set before the dialog is
 * shown, because showing it loads everything.
 */
#include "transfer/forms/uQvnIndFileDlg.h"

#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnProfiles.h"
#include "runtime/StringList.h"
#include "transfer/uQvnIndfile_xml.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qvn {

namespace {

// The range also limits values set from code: a spin box clamps, so 40000 with a Max of 32767
// becomes 32767, and ApplyChanges would store that. Step affects only the arrows and keys; a typed
// value need not be a multiple of it.
QSpinBox *UpDown(QWidget *Parent, int Max, int Step)
{
    auto *box = new QSpinBox(Parent);
    box->setRange(0, Max);
    box->setSingleStep(Step);
    return box;
}

} // namespace

TQvnIndFileSettings::TQvnIndFileSettings(QWidget *Parent) : QDialog(Parent)
{
    setWindowTitle(QStringLiteral("File Transfer Settings"));
    resize(496, 367);
    ShowMessage = [this](const QString &Text) { QMessageBox::warning(this, windowTitle(), Text); };
    ChooseFile = [this](bool Open) {
        return Open ? QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("All Files (*.*)"))
                    : QFileDialog::getSaveFileName(this, QString(), QString(), QStringLiteral("All Files (*.*)"));
    };

    auto *main = new QVBoxLayout(this);
    TabControl1 = new QTabBar(this);
    TabControl1->addTab(QStringLiteral("Transfers"));
    TabControl1->addTab(QStringLiteral("Advanced"));
    Pages = new QStackedWidget(this);
    pnlTransfers = new QWidget(Pages);
    pnlAdvanced = new QWidget(Pages);
    Pages->addWidget(pnlTransfers);
    Pages->addWidget(pnlAdvanced);
    main->addWidget(TabControl1);
    main->addWidget(Pages);

    // Transfers.
    auto *t = new QGridLayout(pnlTransfers);
    t->addWidget(new QLabel(QStringLiteral("Host Type:"), pnlTransfers), 0, 0);
    cbHostKind = new QComboBox(pnlTransfers);
    // The order matters: the index is cast to THostKind and compared with its values, and
    // SetListItem's prefixes use the same order.
    cbHostKind->addItems({QStringLiteral("VM/CMS"), QStringLiteral("TSO"), QStringLiteral("CICS")});
    t->addWidget(cbHostKind, 0, 1);
    // These two need no button group, since radio buttons with the same parent exclude each other
    // by default.
    rbSend = new QRadioButton(QStringLiteral("&Send"), pnlTransfers);
    rbReceive = new QRadioButton(QStringLiteral("&Receive"), pnlTransfers);
    t->addWidget(rbSend, 0, 2);
    t->addWidget(rbReceive, 0, 3);
    auto *transfer = new QGroupBox(QStringLiteral("Transfer"), pnlTransfers);
    auto *g = new QGridLayout(transfer);
    g->addWidget(new QLabel(QStringLiteral("&Host File Name:"), transfer), 0, 0);
    eHostFileName = new QLineEdit(transfer);
    g->addWidget(eHostFileName, 0, 1, 1, 2);
    g->addWidget(new QLabel(QStringLiteral("&PC File Name:"), transfer), 1, 0);
    eLocalFileName = new QLineEdit(transfer);
    g->addWidget(eLocalFileName, 1, 1);
    bOpenDlg = new QPushButton(QStringLiteral("..."), transfer);
    g->addWidget(bOpenDlg, 1, 2);
    chAscii = new QCheckBox(QStringLiteral("Ascii"), transfer);
    chCrLf = new QCheckBox(QStringLiteral("CrLf"), transfer);
    chAppend = new QCheckBox(QStringLiteral("Append"), transfer);
    g->addWidget(chAscii, 2, 0);
    g->addWidget(chCrLf, 2, 1);
    g->addWidget(chAppend, 2, 2);
    t->addWidget(transfer, 1, 0, 1, 4);
    lvFiles = new QTreeWidget(pnlTransfers);
    lvFiles->setRootIsDecorated(false);
    lvFiles->setHeaderLabels({QString(), QStringLiteral("PC File"), QStringLiteral("Dir"), QStringLiteral("Host File")});
    // The hidden column holds the profile name, the key by which an entry is loaded, replaced or
    // deleted.
    lvFiles->setColumnHidden(0, true);
    lvFiles->setColumnWidth(1, 200);
    lvFiles->setColumnWidth(2, 30);
    lvFiles->setColumnWidth(3, 200);
    t->addWidget(lvFiles, 2, 0, 1, 4);
    bAdd = new QPushButton(QStringLiteral("&Add"), pnlTransfers);
    bReplace = new QPushButton(QStringLiteral("&Replace"), pnlTransfers);
    bDelete = new QPushButton(QStringLiteral("&Delete"), pnlTransfers);
    t->addWidget(bAdd, 3, 1);
    t->addWidget(bReplace, 3, 2);
    t->addWidget(bDelete, 3, 3);

    // Advanced.
    auto *a = new QGridLayout(pnlAdvanced);
    gbRecord = new QGroupBox(QStringLiteral("Record"), pnlAdvanced);
    auto *r = new QGridLayout(gbRecord);
    rbDefault = new QRadioButton(QStringLiteral("Default"), gbRecord);
    rbFixed = new QRadioButton(QStringLiteral("Fixed:"), gbRecord);
    udFixed = UpDown(gbRecord, 32767, 10);
    rbVariable = new QRadioButton(QStringLiteral("Variable"), gbRecord);
    rbUndefined = new QRadioButton(QStringLiteral("Undefined"), gbRecord);
    // An explicit group, unlike the built-in exclusion between siblings, lets ShowSettings suspend
    // the exclusion and clear all the buttons.
    FRecordGroup = new QButtonGroup(this);
    for (QRadioButton *b : {rbDefault, rbFixed, rbVariable, rbUndefined})
        FRecordGroup->addButton(b);
    r->addWidget(rbDefault, 0, 0);
    r->addWidget(rbFixed, 1, 0);
    r->addWidget(udFixed, 1, 1);
    r->addWidget(rbVariable, 2, 0);
    r->addWidget(rbUndefined, 3, 0);
    a->addWidget(gbRecord, 0, 0, 2, 1);
    lblBlockSize = new QLabel(QStringLiteral("&Block Size:"), pnlAdvanced);
    udBlockSize = UpDown(pnlAdvanced, 32767, 10);
    a->addWidget(lblBlockSize, 2, 0);
    a->addWidget(udBlockSize, 2, 1);
    gbSpaceAlloc = new QGroupBox(QStringLiteral("Space Allocation"), pnlAdvanced);
    auto *s = new QGridLayout(gbSpaceAlloc);
    s->addWidget(new QLabel(QStringLiteral("&Space:"), gbSpaceAlloc), 0, 0);
    udSpace = UpDown(gbSpaceAlloc, 32767, 1);
    s->addWidget(udSpace, 0, 1);
    s->addWidget(new QLabel(QStringLiteral("&Increment:"), gbSpaceAlloc), 1, 0);
    udIncrement = UpDown(gbSpaceAlloc, 32767, 1);
    s->addWidget(udIncrement, 1, 1);
    rbBlocks = new QRadioButton(QStringLiteral("Blocks"), gbSpaceAlloc);
    rbTracks = new QRadioButton(QStringLiteral("Tracks"), gbSpaceAlloc);
    rbCylinders = new QRadioButton(QStringLiteral("Cylinders"), gbSpaceAlloc);
    FUnitGroup = new QButtonGroup(this);
    for (QRadioButton *b : {rbBlocks, rbTracks, rbCylinders})
        FUnitGroup->addButton(b);
    s->addWidget(rbBlocks, 2, 0);
    s->addWidget(rbTracks, 2, 1);
    s->addWidget(rbCylinders, 2, 2);
    a->addWidget(gbSpaceAlloc, 0, 1, 2, 1);
    auto *program = new QGroupBox(QStringLiteral("Host Program"), pnlAdvanced);
    auto *p = new QGridLayout(program);
    p->addWidget(new QLabel(QStringLiteral("Transfer &Program Name:"), program), 0, 0);
    eFtProgram = new QLineEdit(QStringLiteral("IND$FILE"), program);
    p->addWidget(eFtProgram, 0, 1);
    p->addWidget(new QLabel(QStringLiteral("&Timeout"), program), 1, 0);
    udTimeout = UpDown(program, 240, 10);
    // Raises the lower limit of 0 that UpDown sets, so the arrows go 10, 20, 30 and so on up to
    // 240. The value 30 stands only until ShowSettings loads the component's own.
    udTimeout->setMinimum(10);
    udTimeout->setValue(30);
    p->addWidget(udTimeout, 1, 1);
    a->addWidget(program, 3, 0, 1, 2);

    auto *bottom = new QHBoxLayout;
    bCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    bOk = new QPushButton(QStringLiteral("&Start"), this);
    bOk->setDefault(true);
    bottom->addStretch();
    bottom->addWidget(bCancel);
    bottom->addWidget(bOk);
    main->addLayout(bottom);

    // Signals are connected last on purpose. Adding the first tab or the first combo box item
    // already changes the current index, and cbHostKindChange would then use widgets of the
    // Advanced page that do not exist yet.
    connect(TabControl1, &QTabBar::currentChanged, this, &TQvnIndFileSettings::TabControl1Change);
    connect(cbHostKind, &QComboBox::currentIndexChanged, this, &TQvnIndFileSettings::cbHostKindChange);
    connect(bOk, &QPushButton::clicked, this, &TQvnIndFileSettings::bOkClick);
    connect(bCancel, &QPushButton::clicked, this, &TQvnIndFileSettings::bCancelClick);
    connect(bAdd, &QPushButton::clicked, this, &TQvnIndFileSettings::bAddClick);
    connect(bReplace, &QPushButton::clicked, this, &TQvnIndFileSettings::bReplaceClick);
    connect(bDelete, &QPushButton::clicked, this, &TQvnIndFileSettings::bDeleteClick);
    connect(bOpenDlg, &QPushButton::clicked, this, &TQvnIndFileSettings::bOpenDlgClick);
    connect(lvFiles, &QTreeWidget::itemDoubleClicked, this, &TQvnIndFileSettings::lvFilesDblClick);
}

void TQvnIndFileSettings::showEvent(QShowEvent *Event)
{
    QDialog::showEvent(Event);
    FormShow();
}

// Loads the component's settings first and the queue after them. Without a component the dialog
// still opens, with the constructor's values and no queue.
void TQvnIndFileSettings::FormShow()
{
    if (Filter == fiSend) {
        rbSend->setChecked(true);
        rbReceive->setEnabled(false);
    } else if (Filter == fiReceive) {
        rbReceive->setChecked(true);
        rbSend->setEnabled(false);
    }
    ShowSettings();
    ShowProfiles();
    // Needed when no component is set, as ShowSettings then returns before it adjusts the widgets
    // to the host type.
    cbHostKindChange();
}

void TQvnIndFileSettings::ShowSettings()
{
    if (QvnIndFile == nullptr)
        return;
    TQvnIndFile &c = *QvnIndFile;
    cbHostKind->setCurrentIndex(c.GetHostKind());
    eFtProgram->setText(c.GetFtCommand());
    udBlockSize->setValue(c.GetBlkSize());
    // Exclusive groups cannot show "none checked" while exclusive.
    FRecordGroup->setExclusive(false);
    for (QRadioButton *b : {rbDefault, rbFixed, rbVariable, rbUndefined})
        b->setChecked(false);
    FRecordGroup->setExclusive(true);
    // The array is indexed by the record format, so its order must follow the enum's values.
    QRadioButton *const formats[] = {rbDefault, rbFixed, rbVariable, rbUndefined};
    formats[c.GetRecfm()]->setChecked(true);
    udFixed->setValue(c.GetLRecl());
    udSpace->setValue(c.GetPrimSpace());
    udIncrement->setValue(c.GetSecSpace());
    FUnitGroup->setExclusive(false);
    for (QRadioButton *b : {rbBlocks, rbTracks, rbCylinders})
        b->setChecked(false);
    FUnitGroup->setExclusive(true);
    // The unit without a button has a null slot and leaves the whole group unchecked. ApplyChanges
    // reads an unchecked group as uAvBlock, so such a setting survives being shown and applied
    // again.
    QRadioButton *const units[] = {rbBlocks, rbTracks, rbCylinders, nullptr};
    if (units[c.GetUnits()] != nullptr)
        units[c.GetUnits()]->setChecked(true);
    eHostFileName->setText(c.GetHostFileName());
    eLocalFileName->setText(c.GetLocalFilename());
    (c.GetDirection() == ftSend ? rbSend : rbReceive)->setChecked(true);
    udTimeout->setValue(c.GetTimeOut());
    chAppend->setChecked(c.GetAppend());
    chCrLf->setChecked(c.GetCrLf());
    chAscii->setChecked(c.GetAscii());
    // Called directly because the combo box signals only a change of index: loading a second TSO
    // entry after a first one would raise no signal.
    cbHostKindChange();
}

// Copies the widgets as they are, without validation; callers that need the names filled in run
// ValidarForm first. Widgets that are disabled or hidden for the host type are stored as well.
void TQvnIndFileSettings::ApplyChanges()
{
    if (QvnIndFile == nullptr)
        return;
    TQvnIndFile &c = *QvnIndFile;
    // A combo box without a selection reports -1, which becomes the first host type.
    c.SetHostKind(THostKind(std::max(0, cbHostKind->currentIndex())));
    c.SetFtCommand(eFtProgram->text());
    c.SetBlkSize(udBlockSize->value());
    c.SetTimeOut(udTimeout->value());
    // The last branch also covers the case that no button is checked.
    c.SetRecfm(rbDefault->isChecked()    ? rfDefault
               : rbFixed->isChecked()    ? rfFixed
               : rbVariable->isChecked() ? rfVariable
                                         : rfUndefined);
    c.SetLRecl(udFixed->value());
    c.SetPrimSpace(udSpace->value());
    c.SetSecSpace(udIncrement->value());
    // Blocks stands for uDefault here, while uAvBlock is what remains when none of the three
    // buttons is checked.
    c.SetUnits(rbBlocks->isChecked() ? uDefault : rbTracks->isChecked() ? uTracks : rbCylinders->isChecked() ? uCylinders : uAvBlock);
    c.SetDirection(rbSend->isChecked() ? ftSend : ftReceive);
    c.SetHostFileName(eHostFileName->text());
    c.SetLocalFilename(eLocalFileName->text());
    c.SetAppend(chAppend->isChecked());
    c.SetCrLf(chCrLf->isChecked());
    c.SetAscii(chAscii->isChecked());
}

void TQvnIndFileSettings::ShowProfiles()
{
    lvFiles->clear();
    TQvnProfiles *store = QvnIndFile != nullptr ? QvnIndFile->GetQvnProfiles() : nullptr;
    // The queue is hidden without a profile store and while the component is being designed; the
    // rest of the dialog works without it.
    const bool queue = store != nullptr && !QvnIndFile->HasState(csDesigning);
    for (QWidget *w : std::initializer_list<QWidget *>{lvFiles, bAdd, bReplace, bDelete})
        w->setVisible(queue);
    if (!queue)
        return;
    TStringList names;
    store->Enum(QvnIndFile->GetSubKey(), names, QString(), false, true, false);
    // Each entry is read into a component of its own: the edited one keeps its settings.
    TQvnIndFile entry;
    entry.SetQvnProfiles(store);
    // The names were listed under this subkey, so the scratch component must read from the same
    // one.
    entry.SetSubKey(QvnIndFile->GetSubKey());
    for (int i = 0; i < names.Count(); ++i) {
        const QString name = names[i];
        // The try is inside the loop so that one unreadable profile is reported and left out while
        // the others are still listed.
        try {
            entry.ReadProfile(name);
        } catch (const std::exception &e) {
            ShowMessage(QString::fromUtf8(e.what()));
            continue;
        }
        const TFtDirection d = entry.GetDirection();
        // With fiSend a receive entry is read but gets no row; fiNone lists both directions.
        if (Filter == fiNone || (Filter == fiSend && d == ftSend) || (Filter == fiReceive && d == ftReceive))
            SetListItem(new QTreeWidgetItem(lvFiles), name, entry);
    }
}

// Fills new rows and refreshes existing ones. The Id travels in the hidden column's user data so
// that bReplaceClick can write under it again. A send of /tmp/a.txt to the TSO file MY.DATA shows
// as "a.txt", "-->" and "TSO: MY.DATA".
void TQvnIndFileSettings::SetListItem(QTreeWidgetItem *Item, const QString &Name, TQvnIndFile &Entry)
{
    static const char *const hosts[] = {"CMS: ", "TSO: ", "CICS: "};
    Item->setText(0, Name);
    Item->setData(0, Qt::UserRole, Entry.GetID());
    Item->setText(1, QFileInfo(Entry.GetLocalFilename()).fileName());
    Item->setText(2, Entry.GetDirection() == ftSend ? QStringLiteral("-->") : QStringLiteral("<--"));
    Item->setText(3, QLatin1String(hosts[Entry.GetHostKind()]) + Entry.GetHostFileName());
}

// The result tells the caller whether Change ran to its end, and so whether the list may be
// updated to match the store.
bool TQvnIndFileSettings::Guarded(const std::function<void()> &Change)
{
    try {
        Change();
        return true;
    } catch (const std::exception &e) {
        ShowMessage(QString::fromUtf8(e.what()));
        return false;
    }
}

bool TQvnIndFileSettings::ValidarForm()
{
    // All problems are gathered first, so the user sees them in one message. The widgets are
    // checked, not the component, so this can run before ApplyChanges.
    QStringList problems;
    if (eHostFileName->text().isEmpty())
        problems << QStringLiteral("The host file name can't be empty");
    if (eLocalFileName->text().isEmpty())
        problems << QStringLiteral("The local file name can't be empty");
    if (eFtProgram->text().isEmpty())
        problems << QStringLiteral("The Transfer program name can't be empty");
    if (problems.isEmpty())
        return true;
    ShowMessage(problems.join(QStringLiteral("\r\n")));
    return false;
}

// Runs when the user picks a host type and whenever settings are loaded, since the record, block
// size, space and append options depend on it.
void TQvnIndFileSettings::cbHostKindChange()
{
    const int kind = cbHostKind->currentIndex();
    auto enable = [](QWidget *W, bool On, bool Children) {
        W->setEnabled(true);
        if (Children)
            for (QWidget *child : W->findChildren<QWidget *>())
                child->setEnabled(On);
        W->setEnabled(On);
    };
    const bool record = kind != hCics, tso = kind == hTSO;
    enable(gbRecord, record, !tso);
    // Must come after the call for the record group, which for CMS enables every child, this
    // button included.
    rbUndefined->setEnabled(tso);
    enable(gbSpaceAlloc, tso, !tso);
    for (QWidget *w : std::initializer_list<QWidget *>{lblBlockSize, udBlockSize})
        w->setEnabled(tso);
    // Hiding the box leaves its check mark as it was, and ApplyChanges still stores it.
    chAppend->setVisible(tso);
}

void TQvnIndFileSettings::TabControl1Change() { Pages->setCurrentIndex(TabControl1->currentIndex() == 0 ? 0 : 1); }

void TQvnIndFileSettings::bOkClick()
{
    if (!ValidarForm())
        return;
    ApplyChanges();
    accept();
}

void TQvnIndFileSettings::bCancelClick()
{
    // Cancel keeps the edits in the component too, unchecked, so the names may be empty; the
    // rejected result is what tells the caller not to start.
    ApplyChanges();
    reject();
}

void TQvnIndFileSettings::bAddClick()
{
    TQvnProfiles *store = QvnIndFile != nullptr ? QvnIndFile->GetQvnProfiles() : nullptr;
    if (!ValidarForm() || store == nullptr)
        return;
    // WriteProfile saves the component rather than the widgets, so the edits have to be in it
    // first.
    ApplyChanges();
    // The name is the local time from year down to second, in fixed-width digits, so sorting by
    // name also sorts by time.
    const QString name = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    if (store->GetReadOnly()) {
        ShowMessage(QStringLiteral("The transfer queue is read-only"));
        return;
    }
    // A queue entry of its own, not a replacement of the one written last.
    QvnIndFile->NewID();
    // The row is added only once both the write and the commit have succeeded.
    if (Guarded([&] {
            QvnIndFile->WriteProfile(name);
            store->Commit();
        }))
        SetListItem(new QTreeWidgetItem(lvFiles), name, *QvnIndFile);
}

void TQvnIndFileSettings::bReplaceClick()
{
    QTreeWidgetItem *item = lvFiles->currentItem();
    TQvnProfiles *store = QvnIndFile != nullptr ? QvnIndFile->GetQvnProfiles() : nullptr;
    if (item == nullptr || store == nullptr)
        return;
    ApplyChanges();
    // The edited settings under the entry's own name and Id, so that they replace that entry.
    const IXMLINDFILETypePtr node = NewINDFILE();
    // The component supplies the settings, but its own name and Id must then be overwritten, or
    // the entry would be stored under the wrong identity.
    QvnIndFile->WriteToXML(*node);
    node->Set_Name(item->text(0));
    node->Set_Id(item->data(0, Qt::UserRole).toString());
    if (!Guarded([&] {
            store->Write(QvnIndFile->GetSubKey(), node->GetXML());
            store->Commit();
        }))
        return;
    // The row is filled from the stored XML through a separate component, so that it takes the
    // entry's Id while the edited component keeps its own.
    TQvnIndFile written;
    written.ReadXML(node->GetXML().toUtf8());
    SetListItem(item, item->text(0), written);
}

void TQvnIndFileSettings::bDeleteClick()
{
    QTreeWidgetItem *item = lvFiles->currentItem();
    TQvnProfiles *store = QvnIndFile != nullptr ? QvnIndFile->GetQvnProfiles() : nullptr;
    if (item == nullptr || store == nullptr)
        return;
    // An exception from any step skips the commit or follows its failure, and the row stays.
    // Deleting the item on success also takes it out of the tree.
    if (Guarded([&] {
            store->Delete(QvnIndFile->GetSubKey(), item->text(0), QString(), QString());
            // A store that cannot be written keeps the entry without a word.
            if (store->GetReadOnly())
                throw EQvnException(QStringLiteral("The transfer queue is read-only"));
            store->Commit();
        }))
        delete item;
}

void TQvnIndFileSettings::lvFilesDblClick()
{
    QTreeWidgetItem *item = lvFiles->currentItem();
    if (item == nullptr || QvnIndFile == nullptr)
        return;
    // The component takes the name before ShowSettings copies its values into the widgets; edits
    // not yet applied are overwritten.
    QvnIndFile->SetFtName(item->text(0));
    ShowSettings();
}

void TQvnIndFileSettings::bOpenDlgClick()
{
    // Sending needs an existing file, hence the open dialog; receiving asks for a save name. A
    // cancelled choice leaves the field alone.
    const QString name = ChooseFile(rbSend->isChecked());
    if (!name.isEmpty())
        eLocalFileName->setText(name);
}

} // namespace qvn
