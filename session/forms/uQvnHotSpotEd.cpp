/*
 * Edits a private copy of a hotspot set through a tabbed dialog. FormShow fills the controls from
 * the copy, the click steps check the fields and change the copy, and when a usable profile store
 * exists they also write the change to the store at once. OK runs ApplyChanges, which copies the
 * result to the original set and commits the store; Cancel rolls the store back. The combo boxes
 * mirror the data by row, so the item list, the box rows and FCurrentProfile have to change
 * together. FormShow has to run before Edit, as the registered editor does.
 */
#include "session/forms/uQvnHotSpotEd.h"

#include "foundation/RegExpr.h"
#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnProfiles.h"
#include "runtime/Rtl.h"
#include "runtime/StringList.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace qvn {

namespace {

// The colour boxes' entries: standard, extended and system colours, then "none" and "default".
constexpr const char *ColorNames[] = {"Black",  "Maroon", "Green",      "Olive",   "Navy",   "Purple",
                                      "Teal",   "Gray",   "Silver",     "Red",     "Lime",   "Yellow",
                                      "Blue",   "Fuchsia", "Aqua",      "White",   "MoneyGreen", "SkyBlue",
                                      "Cream",  "MedGray", "BtnFace",   "WindowText", "Window", "Highlight",
                                      "None",   "Default"};

// Each entry carries its colour as item data, looked up under the name with "cl" in front, so
// "Navy" is resolved as "clNavy". SelectedColor and SelectColor work on that data and not on the
// text.
QComboBox *NewColorBox(QWidget *Parent)
{
    auto *box = new QComboBox(Parent);
    for (const char *name : ColorNames)
        box->addItem(QString::fromLatin1(name), GetColor(QByteArray("cl") + name));
    return box;
}

// The range also clamps values set from code: with Max 43, a stored row of 50 is shown as 43, and
// TakeValues would then read back 43.
QSpinBox *NewUpDown(QWidget *Parent, int Max)
{
    auto *s = new QSpinBox(Parent);
    s->setRange(0, Max);
    s->setValue(0);
    return s;
}

QString FileFilter() { return QStringLiteral("HotSpots file (*.qvh)"); }

} // namespace

// The working copy is created here and lives as long as the dialog. The four callbacks get Qt
// dialogs as defaults, and the steps go through them for questions and errors, so replacing one
// changes every step that uses it.
TQvnHotSpotsDlg::TQvnHotSpotsDlg(QWidget *Parent) : QDialog(Parent), FQvnHotSpots(new TQvnHotspots)
{
    setWindowTitle(QStringLiteral("Hot Spots Settings"));
    Confirm = [this](const QString &Title, const QString &Text) {
        return QMessageBox::question(this, Title, Text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    AskText = [this](const QString &Title, const QString &Prompt, const QString &Default) {
        bool ok = false;
        const QString text = QInputDialog::getText(this, Title, Prompt, QLineEdit::Normal, Default, &ok);
        // A cancelled prompt and an empty entry both satisfy isEmpty(), so the callers handle them
        // alike, as nothing to do.
        return ok ? text : QString();
    };
    ShowError = [this](const QString &Title, const QString &Text) { QMessageBox::critical(this, Title, Text); };
    ChooseFile = [this](bool Open) {
        const QString dir = QCoreApplication::applicationDirPath();
        QFileDialog dialog(this, QString(), dir, FileFilter());
        dialog.setDefaultSuffix(QStringLiteral("qvh"));
        dialog.setAcceptMode(Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                       : QString();
    };

    auto *main = new QVBoxLayout(this);
    ToolButton1 = new QToolButton(this);
    ToolButton1->setText(QStringLiteral("&File"));
    ToolButton1->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(ToolButton1);
    File1 = menu->addAction(QStringLiteral("&Export"));
    Import1 = menu->addAction(QStringLiteral("&Import"));
    ToolButton1->setMenu(menu);
    main->addWidget(ToolButton1);

    gbProfiles = new QGroupBox(QStringLiteral("Profiles"), this);
    auto *pl = new QHBoxLayout(gbProfiles);
    cbProfiles = new QComboBox(gbProfiles);
    cbProfiles->setMinimumWidth(180);
    bAdd = new QPushButton(QStringLiteral("&Add"), gbProfiles);
    bRename = new QPushButton(QStringLiteral("&Rename"), gbProfiles);
    bDelete = new QPushButton(QStringLiteral("&Delete"), gbProfiles);
    pl->addWidget(cbProfiles, 1);
    pl->addWidget(bAdd);
    pl->addWidget(bRename);
    pl->addWidget(bDelete);
    main->addWidget(gbProfiles);

    auto *hl = new QHBoxLayout;
    hl->addWidget(new QLabel(QStringLiteral("Hot Spots:"), this));
    cmbHotSpots = new QComboBox(this);
    cmbHotSpots->setMinimumWidth(180);
    btnAdd = new QPushButton(QStringLiteral("Add"), this);
    btnModify = new QPushButton(QStringLiteral("Modify"), this);
    btnDelete = new QPushButton(QStringLiteral("Delete"), this);
    // These stay off until UpdateButtons finds a profile or, without a store, a description.
    for (QPushButton *b : {btnAdd, btnModify, btnDelete})
        b->setEnabled(false);
    hl->addWidget(cmbHotSpots, 1);
    hl->addWidget(btnAdd);
    hl->addWidget(btnModify);
    hl->addWidget(btnDelete);
    main->addLayout(hl);

    // The tab bar and the stacked pages are linked by index alone, so tabs and pages must be added
    // in the same order: General 0, Style 1, Colors 2.
    PageControl1 = new QTabBar(this);
    PageControl1->setDocumentMode(true);
    PageControl1->addTab(QStringLiteral("General"));
    PageControl1->addTab(QStringLiteral("Style"));
    PageControl1->addTab(QStringLiteral("Colors"));
    main->addWidget(PageControl1);
    Pages = new QStackedWidget(this);
    main->addWidget(Pages);

    auto *general = new QWidget(Pages);
    auto *gl = new QFormLayout(general);
    edtDescription = new QLineEdit(general);
    edtPattern = new QLineEdit(general);
    edtActionData = new QLineEdit(general);
    edtTestString = new QLineEdit(general);
    btnTestRegExp = new QPushButton(QStringLiteral("..."), general);
    btnTestRegExp->setToolTip(QStringLiteral("Evaluate the first occurrence"));
    lblErrorText = new QLabel(QStringLiteral("No Errors"), general);
    gl->addRow(QStringLiteral("Description:"), edtDescription);
    gl->addRow(QStringLiteral("Pattern:"), edtPattern);
    gl->addRow(QStringLiteral("Action Data:"), edtActionData);
    auto *tl = new QHBoxLayout;
    tl->addWidget(edtTestString, 1);
    tl->addWidget(btnTestRegExp);
    gl->addRow(QStringLiteral("Test String:"), tl);
    gl->addRow(QString(), lblErrorText);
    Pages->addWidget(general);

    auto *style = new QWidget(Pages);
    auto *sl = new QVBoxLayout(style);
    auto *gbStyle = new QGroupBox(QStringLiteral(" S&tyle "), style);
    auto *stl = new QFormLayout(gbStyle);
    cmbViewAs = new QComboBox(gbStyle);
    // The row number is used directly as the TQvnHotspotViewAs value in ShowArea, TakeValues and
    // cmbViewAsChange, so these entries must keep the order of that enum.
    cmbViewAs->addItems({QStringLiteral("None"), QStringLiteral("Plain"), QStringLiteral("Link"),
                         QStringLiteral("Button")});
    stl->addRow(QStringLiteral("Display format:"), cmbViewAs);
    sl->addWidget(gbStyle);
    auto *gbPosition = new QGroupBox(QStringLiteral(" Position "), style);
    auto *pgl = new QFormLayout(gbPosition);
    udStartRow = NewUpDown(gbPosition, 43);
    udStartCol = NewUpDown(gbPosition, 132);
    udEndRow = NewUpDown(gbPosition, 43);
    udEndCol = NewUpDown(gbPosition, 132);
    pgl->addRow(QStringLiteral("Start row:"), udStartRow);
    pgl->addRow(QStringLiteral("Start col:"), udStartCol);
    pgl->addRow(QStringLiteral("End row:"), udEndRow);
    pgl->addRow(QStringLiteral("End col:"), udEndCol);
    sl->addWidget(gbPosition);
    btnSetAsDefault = new QPushButton(QStringLiteral("Set as default"), style);
    sl->addWidget(btnSetAsDefault);
    Pages->addWidget(style);

    auto *colors = new QWidget(Pages);
    auto *cl = new QFormLayout(colors);
    colFg = NewColorBox(colors);
    colBg = NewColorBox(colors);
    cl->addRow(QStringLiteral("Foreground:"), colFg);
    cl->addRow(QStringLiteral("Background:"), colBg);
    Pages->addWidget(colors);

    FClosePanel = new QWidget(this);
    auto *bl = new QHBoxLayout(FClosePanel);
    bl->addStretch();
    bOk = new QPushButton(QStringLiteral("O&k"), FClosePanel);
    // OK stays disabled until a step has changed the hotspots, the defaults or the profile list;
    // showing another row does not enable it.
    bOk->setEnabled(false);
    btnClose = new QPushButton(QStringLiteral("&Cancel"), FClosePanel);
    bl->addWidget(bOk);
    bl->addWidget(btnClose);
    main->addWidget(FClosePanel);

    connect(PageControl1, &QTabBar::currentChanged, Pages, &QStackedWidget::setCurrentIndex);
    // The activated signal comes from a user's choice and not from setCurrentIndex. Code can
    // therefore select rows without starting these steps again, but has to call cbProfilesChange
    // or cmbHotSpotsChange itself when it wants their effect.
    connect(cbProfiles, &QComboBox::activated, this, [this] { Guarded([this] { cbProfilesChange(); }); });
    connect(cmbHotSpots, &QComboBox::activated, this, [this] { Guarded([this] { cmbHotSpotsChange(); }); });
    connect(cmbViewAs, &QComboBox::activated, this, [this] { cmbViewAsChange(); });
    // Unlike activated, textChanged also fires when code sets a different text, so loading a
    // hotspot's description refreshes the buttons too.
    connect(edtDescription, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { Guarded([this] { btnAddClick(); }); });
    connect(btnModify, &QPushButton::clicked, this, [this] { Guarded([this] { btnModifyClick(); }); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { Guarded([this] { btnDeleteClick(); }); });
    connect(btnSetAsDefault, &QPushButton::clicked, this, [this] { Guarded([this] { btnSetAsDefaultClick(); }); });
    connect(btnTestRegExp, &QPushButton::clicked, this, [this] { btnTestRegExpClick(); });
    connect(bAdd, &QPushButton::clicked, this, [this] { Guarded([this] { bAddClick(); }); });
    connect(bRename, &QPushButton::clicked, this, [this] { Guarded([this] { bRenameClick(); }); });
    connect(bDelete, &QPushButton::clicked, this, [this] { Guarded([this] { bDeleteClick(); }); });
    connect(File1, &QAction::triggered, this, [this] { Guarded([this] { File1Click(); }); });
    connect(Import1, &QAction::triggered, this, [this] { Guarded([this] { Import1Click(); }); });
    // Accepting just ends the modal loop; Edit sees the result and applies the changes.
    connect(bOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

// The working copy belongs to the dialog. The original set is merely referenced and is not deleted
// here.
TQvnHotSpotsDlg::~TQvnHotSpotsDlg() { delete FQvnHotSpots; }

// Qt does not support exceptions leaving a slot, so the steps wired through here end in an error
// box instead. Code that calls a step directly gets the exception itself.
void TQvnHotSpotsDlg::Guarded(const std::function<void()> &Step)
{
    try {
        Step();
    } catch (const std::exception &e) {
        ShowError(windowTitle(), QString::fromUtf8(e.what()));
    }
}

// With no row selected the data is an invalid QVariant, which converts to 0.
TColor TQvnHotSpotsDlg::SelectedColor(QComboBox *Box) { return TColor(Box->currentData().toUInt()); }

// A colour that is not in the list gets a row of its own, named by ColorToString. Without it the
// box could not show the value, and the next TakeValues would store a different colour. When
// several rows hold the same value, the first one is selected.
void TQvnHotSpotsDlg::SelectColor(QComboBox *Box, TColor Color)
{
    int index = Box->findData(Color);
    if (index < 0) {
        Box->addItem(ColorToString(Color), Color);
        index = Box->count() - 1;
    }
    Box->setCurrentIndex(index);
}

void TQvnHotSpotsDlg::SetQvnHotSpots(TQvnHotspots *Value)
{
    FOriginalHotSpots = Value;
    // A null set leaves the working copy as it is, and ApplyChanges then has no original to copy
    // back to.
    if (Value != nullptr)
        FQvnHotSpots->Assign(Value);
}

// A store in design state counts as no store: the profile group is hidden and the read and write
// helpers do nothing.
bool TQvnHotSpotsDlg::StoreUsable() const
{
    return FQvnHotSpots->GetQvnProfiles() != nullptr && !FQvnHotSpots->GetQvnProfiles()->HasState(csDesigning);
}

bool TQvnHotSpotsDlg::ProfileMode() const { return StoreUsable(); }

void TQvnHotSpotsDlg::Edit()
{
    if (HandleParent == 0 && parentWidget() == nullptr) {
        // Steps may already have written, renamed or deleted profiles in the store while the
        // dialog was open. Rollback undoes that on Cancel, in the same way that ApplyChanges
        // commits it on OK.
        if (exec() == QDialog::Accepted)
            ApplyChanges();
        else if (FOriginalHotSpots && FOriginalHotSpots->GetQvnProfiles())
            FOriginalHotSpots->GetQvnProfiles()->Rollback();
        return;
    }
    // Embedded mode: the dialog becomes a plain frameless child without its file menu and its OK
    // and Cancel row. Nothing here calls ApplyChanges in this mode, so the host has to do it.
    // Changing window flags hides a widget, which is one reason for the show() at the end.
    setWindowFlags(Qt::Widget | Qt::FramelessWindowHint);
    FClosePanel->hide();
    ToolButton1->hide();
    move(0, 0);
    if (HandleParent != 0) {
        // Asking for winId() forces the native window to be created; before that windowHandle()
        // can be null and could not be given a foreign parent.
        winId();
        windowHandle()->setParent(QWindow::fromWinId(WId(HandleParent)));
    }
    show();
}

// The order matters: the profile is written first, then recorded as current, then the set is
// copied to the original, and the commit comes last so that it covers both store changes. In
// design state nothing is applied at all.
void TQvnHotSpotsDlg::ApplyChanges()
{
    if (FQvnHotSpots->HasState(csDesigning))
        return;
    TQvnProfiles *store = FQvnHotSpots->GetQvnProfiles();
    if (store != nullptr) {
        // A compound-file set is one profile and needs its name; an XML set writes its hotspots.
        if (store->GetStreamingType() == stXML || !FQvnHotSpots->GetHotspotName().isEmpty())
            FQvnHotSpots->WriteProfile(FQvnHotSpots->GetHotspotName());
        // The profile chosen in the dialog becomes the store's current one, and the working copy
        // takes its name before being assigned, so the original set ends up naming the same
        // profile.
        store->SetCurrent(FQvnHotSpots->GetSubKey(), FCurrentProfile, QString(), QString());
        FQvnHotSpots->SetHotspotName(FCurrentProfile);
    }
    if (FOriginalHotSpots != nullptr)
        FOriginalHotSpots->Assign(FQvnHotSpots);
    if (store != nullptr)
        store->Commit();
}

// Selecting the style from code does not emit activated, so cmbViewAsChange does not run and a
// hotspot's own colours are not replaced by the defaults of its style.
void TQvnHotSpotsDlg::ShowArea(int StartRow, int StartCol, int EndRow, int EndCol, TQvnHotspotViewAs ViewAs)
{
    udStartRow->setValue(StartRow);
    udStartCol->setValue(StartCol);
    udEndRow->setValue(EndRow);
    udEndCol->setValue(EndCol);
    // Hover has no entry: the list then shows no selection and the style is kept.
    cmbViewAs->setCurrentIndex(ViewAs <= hsButton ? int(ViewAs) : -1);
}

void TQvnHotSpotsDlg::FormShow()
{
    PageControl1->setCurrentIndex(0);
    cmbViewAs->setCurrentIndex(0);
    if (ProfileMode()) {
        gbProfiles->show();
    } else if (!gbProfiles->isHidden()) {
        FProfilesHeight = gbProfiles->sizeHint().height();
        gbProfiles->hide();
        resize(width(), std::max(0, height() - FProfilesHeight));
    }
    // A starting value: with a profile store, FillLists replaces it by the store's current
    // profile.
    FCurrentProfile = FQvnHotSpots->GetHotspotName();
    ShowArea(FQvnHotSpots->GetStartRow(), FQvnHotSpots->GetStartCol(), FQvnHotSpots->GetEndRow(),
             FQvnHotSpots->GetEndCol(), FQvnHotSpots->GetViewAs());
    // These colours serve a first hotspot in an empty set. If a hotspot gets selected,
    // cmbHotSpotsChange overwrites them with its own.
    SelectColor(colFg, HotspotDefaultFg(FQvnHotSpots->GetViewAs()));
    SelectColor(colBg, HotspotDefaultBg(FQvnHotSpots->GetViewAs()));
    FillLists();
}

// Without a store the working copy already holds the hotspots, so they are listed directly. With
// one, the profile names are read anew and the selected profile decides what is listed.
void TQvnHotSpotsDlg::FillLists()
{
    if (!ProfileMode()) {
        FillHotspotList();
        cmbHotSpotsChange();
        UpdateButtons();
        return;
    }
    TQvnProfiles *store = FQvnHotSpots->GetQvnProfiles();
    TStringList names;
    store->Enum(FQvnHotSpots->GetSubKey(), names, QString(), false, true, false);
    cbProfiles->clear();
    for (int i = 0; i < names.Count(); ++i)
        cbProfiles->addItem(names.Strings(i));
    if (cbProfiles->count() > 0) {
        FCurrentProfile = store->GetCurrent(FQvnHotSpots->GetSubKey());
        // The store's current profile may no longer be listed. If it says "A" while the list holds
        // "B" and "C", findText gives -1 and "B" at index 0 is taken for both the box and
        // FCurrentProfile.
        int index = cbProfiles->findText(FCurrentProfile);
        if (index < 0) {
            index = 0;
            FCurrentProfile = cbProfiles->itemText(0);
        }
        cbProfiles->setCurrentIndex(index);
        ReadWorkingCopy(FCurrentProfile);
    }
    // Called for an empty profile list as well: it then clears the hotspots and disables the
    // buttons.
    cbProfilesChange();
}

// Row i stands for item i, and SelectedHotspot depends on that, so this box must not be sorted the
// way the profile box is.
void TQvnHotSpotsDlg::FillHotspotList()
{
    cmbHotSpots->clear();
    TQvnHotspotItems &items = FQvnHotSpots->GetItems();
    for (int i = 0; i < items.Count(); ++i)
        cmbHotSpots->addItem(items.Items(i)->GetDescription());
    cmbHotSpots->setCurrentIndex(cmbHotSpots->count() > 0 ? 0 : -1);
}

void TQvnHotSpotsDlg::UpdateButtons()
{
    // With profiles, a hotspot needs a profile to go into. Without them, a non-empty description
    // is enough; a single blank enables the buttons, but CheckDescription later rejects it because
    // it is trimmed to nothing.
    const bool on = ProfileMode() ? cbProfiles->count() > 0 : !edtDescription->text().isEmpty();
    for (QPushButton *b : {btnAdd, btnModify, btnDelete})
        b->setEnabled(on);
}

// Does nothing without a usable store or a name, so callers need not test for either.
void TQvnHotSpotsDlg::ReadWorkingCopy(const QString &Name)
{
    if (StoreUsable() && !Name.isEmpty())
        FQvnHotSpots->ReadProfile(Name);
}

// Saves under FCurrentProfile, which must already name the intended profile. Without a store or a
// name the change stays in the working copy until ApplyChanges.
void TQvnHotSpotsDlg::WriteWorkingCopy()
{
    if (StoreUsable() && !FCurrentProfile.isEmpty())
        FQvnHotSpots->WriteProfile(FCurrentProfile);
}

void TQvnHotSpotsDlg::cbProfilesChange()
{
    cmbHotSpots->clear();
    // The old items go first, so that an empty selection leaves no hotspots of the former profile
    // behind.
    FQvnHotSpots->GetItems().Clear();
    const QString name = cbProfiles->currentText();
    if (!name.isEmpty()) {
        FCurrentProfile = name;
        ReadWorkingCopy(name);
        FillHotspotList();
        cmbHotSpotsChange();
    }
    UpdateButtons();
}

// The box index is passed on unchecked, and it is -1 when nothing is selected; callers test the
// result for null before using it.
TQvnHotspot *TQvnHotSpotsDlg::SelectedHotspot() const
{
    return FQvnHotSpots->GetItems().Items(cmbHotSpots->currentIndex());
}

void TQvnHotSpotsDlg::cmbHotSpotsChange()
{
    const TQvnHotspot *h = SelectedHotspot();
    // With no hotspot selected, the set's default area and style are shown. Pattern, action data,
    // description and colours keep their present contents, so they can still be used for a new
    // hotspot.
    if (h == nullptr) {
        ShowArea(FQvnHotSpots->GetStartRow(), FQvnHotSpots->GetStartCol(), FQvnHotSpots->GetEndRow(),
                 FQvnHotSpots->GetEndCol(), FQvnHotSpots->GetViewAs());
        return;
    }
    ShowArea(h->GetStartRow(), h->GetStartCol(), h->GetEndRow(), h->GetEndCol(), h->GetViewAs());
    edtPattern->setText(h->GetPattern());
    edtActionData->setText(h->GetActionFieldData());
    edtDescription->setText(h->GetDescription());
    SelectColor(colFg, h->GetColor());
    SelectColor(colBg, h->GetBackground());
}

// A newly chosen style brings its default colours and replaces any picked by hand. An index of -1
// is raised to 0 and treated as the first style.
void TQvnHotSpotsDlg::cmbViewAsChange()
{
    const auto style = TQvnHotspotViewAs(std::max(0, cmbViewAs->currentIndex()));
    SelectColor(colFg, HotspotDefaultFg(style));
    SelectColor(colBg, HotspotDefaultBg(style));
}

// Own is the row that may keep its description, or -1 for a new hotspot. When row 2 is modified
// and still reads "Login", findText returns 2 and passes; if row 0 also reads "Login", it returns
// 0 and the check throws. The comparison is case-sensitive, so "login" is a different description.
// The page with the description field is brought up before throwing.
void TQvnHotSpotsDlg::CheckDescription(const QString &Description, int Own)
{
    QString error;
    if (Description.isEmpty())
        error = QStringLiteral("The description can not be empty");
    else if (const int at = cmbHotSpots->findText(Description); at >= 0 && at != Own)
        error = QStringLiteral("The description already exists");
    if (!error.isEmpty()) {
        PageControl1->setCurrentIndex(0);
        throw EQvnException(error);
    }
}

// Overwrites the hotspot without checking, so callers run CheckDescription first. The description
// is trimmed here just as the callers trim it for the list, which keeps both texts equal.
void TQvnHotSpotsDlg::TakeValues(TQvnHotspot &H)
{
    H.SetStartRow(udStartRow->value());
    H.SetStartCol(udStartCol->value());
    H.SetEndRow(udEndRow->value());
    H.SetEndCol(udEndCol->value());
    if (cmbViewAs->currentIndex() >= 0)
        H.SetViewAs(TQvnHotspotViewAs(cmbViewAs->currentIndex()));
    H.SetPattern(edtPattern->text());
    H.SetActionFieldData(edtActionData->text());
    H.SetDescription(Trim(edtDescription->text()));
    H.SetColor(SelectedColor(colFg));
    H.SetBackground(SelectedColor(colBg));
}

void TQvnHotSpotsDlg::btnAddClick()
{
    const QString description = Trim(edtDescription->text());
    CheckDescription(description, -1);
    TQvnHotspot *h = FQvnHotSpots->GetItems().Add();
    // If storing fails, the new item is taken out again. Its row is added to the box only after
    // success, so items and rows stay matched.
    try {
        TakeValues(*h);
        if (ProfileMode())
            WriteWorkingCopy();
    } catch (...) {
        FQvnHotSpots->GetItems().Remove(h);
        throw;
    }
    cmbHotSpots->addItem(description);
    cmbHotSpots->setCurrentIndex(cmbHotSpots->count() - 1);
    bOk->setEnabled(true);
}

void TQvnHotSpotsDlg::btnModifyClick()
{
    TQvnHotspot *h = SelectedHotspot();
    if (h == nullptr)
        return;
    const QString description = Trim(edtDescription->text());
    // Checked before TakeValues, so a rejected description leaves the hotspot unchanged.
    CheckDescription(description, cmbHotSpots->currentIndex());
    TakeValues(*h);
    if (ProfileMode())
        WriteWorkingCopy();
    cmbHotSpots->setItemText(cmbHotSpots->currentIndex(), description);
    bOk->setEnabled(true);
}

void TQvnHotSpotsDlg::btnDeleteClick()
{
    TQvnHotspot *h = SelectedHotspot();
    if (h == nullptr || !Confirm(windowTitle(), QStringLiteral("Are you sure?")))
        return;
    // The row is noted before anything is removed, as item and row have to go together to keep the
    // indexes aligned.
    const int index = cmbHotSpots->currentIndex();
    FQvnHotSpots->GetItems().Remove(h);
    cmbHotSpots->removeItem(index);
    if (ProfileMode())
        WriteWorkingCopy();
    if (cmbHotSpots->count() > 0) {
        cmbHotSpots->setCurrentIndex(0);
    } else {
        cmbHotSpots->setCurrentIndex(-1);
        cmbHotSpots->setEditText(QString());
    }
    // Selecting row 0 from code does not load its fields, so this is called by hand; after the
    // last deletion it shows the set's defaults.
    cmbHotSpotsChange();
    bOk->setEnabled(true);
}

// Copies the shown area and style to the set's defaults and to all its hotspots. Patterns, action
// data, descriptions and colours are not touched.
void TQvnHotSpotsDlg::btnSetAsDefaultClick()
{
    if (!Confirm(windowTitle(), QStringLiteral("All HotSpots of the selected profile will be changed\r\rContinue?")))
        return;
    FQvnHotSpots->SetStartRow(udStartRow->value());
    FQvnHotSpots->SetStartCol(udStartCol->value());
    FQvnHotSpots->SetEndRow(udEndRow->value());
    FQvnHotSpots->SetEndCol(udEndCol->value());
    if (cmbViewAs->currentIndex() >= 0)
        FQvnHotSpots->SetViewAs(TQvnHotspotViewAs(cmbViewAs->currentIndex()));
    TQvnHotspotItems &items = FQvnHotSpots->GetItems();
    for (int i = 0; i < items.Count(); ++i) {
        TQvnHotspot *h = items.Items(i);
        h->SetStartRow(udStartRow->value());
        h->SetStartCol(udStartCol->value());
        h->SetEndRow(udEndRow->value());
        h->SetEndCol(udEndCol->value());
        // The style comes from the set and not from the box: with no style selected there, the set
        // keeps its former one and the hotspots receive that.
        h->SetViewAs(FQvnHotSpots->GetViewAs());
    }
    if (!cbProfiles->currentText().isEmpty())
        WriteWorkingCopy();
    bOk->setEnabled(true);
}

// Tries the pattern on the test string without changing the set. Exec returns false for a mere
// mismatch as well as for an error, so both end in the red branch; on a match, the action data is
// used as the template filled from the matched groups.
void TQvnHotSpotsDlg::btnTestRegExpClick()
{
    TRegExpr regex;
    regex.SetExpression(edtPattern->text());
    QPalette palette = lblErrorText->palette();
    if (regex.Exec(edtTestString->text())) {
        palette.setColor(QPalette::WindowText, QColor(0, 0, 0x80));
        lblErrorText->setText(QStringLiteral("No Errors. The result is ") + regex.Substitute(edtActionData->text()));
    } else {
        palette.setColor(QPalette::WindowText, QColor(0xFF, 0, 0));
        QString message = regex.ErrorMsg(regex.LastError());
        // Drops everything up to and including the first "):". For "a(b): c" the mark is found at
        // 3, mid(5) gives " c" and trimming leaves "c". A message without the mark is shown whole.
        if (const qsizetype at = message.indexOf(QLatin1String("):")); at >= 0)
            message = message.mid(at + 2).trimmed();
        lblErrorText->setText(message);
    }
    lblErrorText->setPalette(palette);
}

void TQvnHotSpotsDlg::bAddClick()
{
    const QString name = Trim(AskText(QStringLiteral("New Hot Spot Profile"), QStringLiteral("Enter profile name:"),
                                      QString()));
    if (name.isEmpty())
        return;
    cbProfiles->addItem(name);
    cbProfiles->model()->sort(0);
    cmbHotSpots->clear();
    FQvnHotSpots->GetItems().Clear();
    // Sorting may have moved the new row, so its index is looked up by name.
    cbProfiles->setCurrentIndex(cbProfiles->findText(name));
    // This must precede the write: the items have just been cleared, and under the old name
    // WriteWorkingCopy would replace the former profile with an empty one.
    FCurrentProfile = name;
    WriteWorkingCopy();
    UpdateButtons();
    bOk->setEnabled(true);
}

void TQvnHotSpotsDlg::bRenameClick()
{
    const QString old = cbProfiles->currentText();
    if (old.isEmpty())
        return;
    const QString name = AskText(QStringLiteral("Renaming a Screen Profile"),
                                 QStringLiteral("Enter the new profile name:"), old);
    if (name.isEmpty() || name == old)
        return;
    if (cbProfiles->findText(name) >= 0) {
        ShowError(QStringLiteral("Renaming profile"), QStringLiteral("Profile name already exists!"));
        return;
    }
    // The store pointer is used without a test because this button sits in the profile group,
    // which FormShow hides when no store is usable.
    TQvnProfiles *store = FQvnHotSpots->GetQvnProfiles();
    store->Rename(FQvnHotSpots->GetSubKey(), old, name, QString(), QString());
    store->SetCurrent(FQvnHotSpots->GetSubKey(), name, QString(), QString());
    cbProfiles->setItemText(cbProfiles->currentIndex(), name);
    FCurrentProfile = name;
    // ApplyChanges writes the profile under the working copy's name, so a stale name here would
    // bring the old profile back on OK.
    FQvnHotSpots->SetHotspotName(name);
    cbProfiles->model()->sort(0);
    cbProfiles->setCurrentIndex(cbProfiles->findText(name));
    bOk->setEnabled(true);
}

void TQvnHotSpotsDlg::bDeleteClick()
{
    const QString name = cbProfiles->currentText();
    if (name.isEmpty() ||
        !Confirm(QStringLiteral("Deleting profile \"%1\"").arg(name), QStringLiteral("Continue?")))
        return;
    FQvnHotSpots->GetItems().Clear();
    // The deleted name is dropped so that the working copy is not written back under it; FillLists
    // then loads the store's current profile or the first one left.
    FQvnHotSpots->SetHotspotName(QString());
    FQvnHotSpots->GetQvnProfiles()->Delete(FQvnHotSpots->GetSubKey(), name, QString(), QString());
    cbProfiles->removeItem(cbProfiles->currentIndex());
    cmbHotSpots->clear();
    FillLists();
    bOk->setEnabled(true);
}

void TQvnHotSpotsDlg::File1Click()
{
    // A selection is required as a sign that there is something to export, but the file receives
    // the whole set and not just that hotspot.
    if (SelectedHotspot() == nullptr) {
        ShowError(windowTitle(), QStringLiteral("One hot spot must be selected."));
        return;
    }
    const QString file = ChooseFile(false);
    // The working copy as shown: edits not yet written to the store go too.
    if (!file.isEmpty())
        FQvnHotSpots->SaveToFile(file);
}

void TQvnHotSpotsDlg::Import1Click()
{
    const QString file = ChooseFile(true);
    if (file.isEmpty())
        return;
    const QFileInfo info(file);
    try {
        FQvnHotSpots->LoadFromFile(file);
        if (StoreUsable()) {
            // The profile is named after the file without its last suffix, so "work.v2.qvh"
            // becomes "work.v2".
            FQvnHotSpots->WriteProfile(info.completeBaseName());
            if (cbProfiles->findText(info.completeBaseName()) < 0)
                cbProfiles->addItem(info.completeBaseName());
        }
    } catch (const std::exception &) {
        ShowError(windowTitle(), QStringLiteral("Error importing macro file."));
        return;
    }
    // The imported set also replaces the contents of the current profile. If there is none, one is
    // created with the file's name in its title.
    if (ProfileMode()) {
        const bool unnamed = FCurrentProfile.isEmpty();
        if (unnamed)
            FCurrentProfile = QStringLiteral("Imported from \"%1\"").arg(info.fileName());
        // Has to come before cbProfilesChange, which clears the items and reads them back from the
        // store; otherwise the import would vanish from the working copy.
        FQvnHotSpots->WriteProfile(FCurrentProfile);
        if (unnamed) {
            cbProfiles->addItem(FCurrentProfile);
            cbProfiles->model()->sort(0);
        }
        cbProfiles->setCurrentIndex(cbProfiles->findText(FCurrentProfile));
        cbProfilesChange();
    } else {
        FillHotspotList();
        cmbHotSpotsChange();
    }
    bOk->setEnabled(true);
}

void RegisterHotspotEditor()
{
    // The factory returns a new editor on each call, with its own dialog that has no parent
    // widget. Whether Edit runs modally or embedded therefore depends on the handle alone.
    THotspotEditorRegistry::Point().Register([]() -> std::unique_ptr<THotspotEditor> {
        class Editor : public THotspotEditor {
        public:
            void SetQvnHotSpots(TQvnHotspots *Value) override { FDialog.SetQvnHotSpots(Value); }
            void SetHandleParent(quintptr Value) override { FDialog.HandleParent = Value; }
            void Edit() override
            {
                // FormShow is an ordinary method that Qt does not call when the dialog appears, so
                // it is run here, after the set has been given.
                FDialog.FormShow();
                FDialog.Edit();
            }

        private:
            TQvnHotSpotsDlg FDialog;
        };
        return std::make_unique<Editor>();
    });
}

} // namespace qvn
