/*
 * Edits the style of a terminal screen in a modal dialog, together with the named style profiles
 * of the store behind that screen. The first show copies the screen's style into a working style,
 * FStyle; GetStyle moves that style into the controls and SetStyle moves the controls back into
 * it. Choosing, adding or importing a profile works on FStyle, and the profile actions write to
 * the store as they happen, while the style values reach the screen when Ok applies them. Store
 * and file work runs inside Guarded, which turns an exception into a message and a false result.
 * RegisterScreenForms at the end makes this dialog and the keyboard and macro editors available
 * through their registration points.
 */
#include "screen/uQvnScreenEd.h"

#include "foundation/uQvnProfiles.h"
#include "runtime/Rtl.h"
#include "runtime/StringList.h"
#include "screen/DrawCommands.h"
#include "screen/uQvnKbdDlg.h"
#include "screen/uQvnMacroEd.h"
#include "screen/uQvnScreen.h"
#include "screen/uQvnScreen_xml.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace qvn {

using namespace screenstyle;

// Shared by all instances and read once per dialog, when BuildFaces fills the font list at the
// first show; a change after that has no effect on a dialog already open.
bool TScrSettings::FixedPitchOnly = false;

namespace {

// These names serve both as rows of the profile list and as keys: ReadCurrentProfile picks the
// built-in style by comparing the profile name with them.
const QString Standard = QStringLiteral("[Standard]");
const QString Gui = QStringLiteral("[GUI]");
const QString Tarvix = QStringLiteral("[Tarvix]");

// Character sets by the writing systems a face covers.
struct TCharsetName {
    // A face offers a charset when QFontDatabase lists System among its writing systems; Charset
    // is the number kept in the style and Name is what the user sees.
    QFontDatabase::WritingSystem System;
    int Charset;
    const char *Name;
};
constexpr TCharsetName Charsets[] = {
    {QFontDatabase::Latin, 0, "Western"},           {QFontDatabase::Symbol, 2, "Symbol"},
    {QFontDatabase::Japanese, 128, "Japanese"},     {QFontDatabase::Korean, 129, "Hangul"},
    {QFontDatabase::SimplifiedChinese, 134, "GB2312"}, {QFontDatabase::TraditionalChinese, 136, "Big5"},
    {QFontDatabase::Greek, 161, "Greek"},           {QFontDatabase::Vietnamese, 163, "Vietnamese"},
    {QFontDatabase::Hebrew, 177, "Hebrew"},         {QFontDatabase::Arabic, 178, "Arabic"},
    {QFontDatabase::Cyrillic, 204, "Cyrillic"},     {QFontDatabase::Thai, 222, "Thai"},
};

// Sizes offered for a smoothly scalable face, which has no fixed list of its own; other faces
// offer the point sizes that the font database reports.
const QList<int> ScalableSizes{8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};

// An entry with a swatch of its colour.
void AddColour(QComboBox *Box, const QString &Text, std::uint32_t Colour)
{
    // The colour value itself is the entry's data, stored as an unsigned 32-bit value, so findData
    // can match it and SetStyle can read it back with toUInt.
    QPixmap swatch(12, 12);
    swatch.fill(ToQColor(Colour));
    Box->addItem(QIcon(swatch), Text, QVariant(Colour));
}

void SelectData(QComboBox *Box, const QVariant &Data, const QString &Text)
{
    // A value the box does not offer is appended rather than dropped, so loading a style and
    // storing it again keeps the value. Text is used for such an appended entry alone.
    int i = Box->findData(Data);
    if (i < 0) {
        Box->addItem(Text, Data);
        i = Box->count() - 1;
    }
    Box->setCurrentIndex(i);
}

} // namespace

TScrSettings::TScrSettings(QWidget *Parent) : QDialog(Parent)
{
    setWindowTitle(QStringLiteral("Screen Properties"));
    setModal(true);
    // The profile and file methods ask through these function members instead of opening the
    // dialogs themselves. Value is written only when the user accepts, so a cancelled question
    // leaves the caller's string as it was.
    InputQuery = [this](const QString &Caption, const QString &Prompt, QString &Value) {
        bool ok = false;
        const QString v = QInputDialog::getText(this, Caption, Prompt, QLineEdit::Normal, Value, &ok);
        if (ok)
            Value = v;
        return ok;
    };
    ShowMessage = [this](const QString &Caption, const QString &Text) { QMessageBox::warning(this, Caption, Text); };
    Confirm = [this](const QString &Caption, const QString &Text) {
        return QMessageBox::question(this, Caption, Text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    // A cancelled file dialog returns an empty name, which ExportStyle and ImportStyle take as the
    // signal to do nothing.
    ChooseFile = [this](bool Open) {
        const QString dir = QCoreApplication::applicationDirPath();
        return Open ? QFileDialog::getOpenFileName(this, QString(), dir) : QFileDialog::getSaveFileName(this, QString(), dir);
    };

    auto *file = new QToolButton;
    file->setObjectName(QStringLiteral("tbFile"));
    file->setText(QStringLiteral("&File"));
    file->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(file);
    menu->addAction(QStringLiteral("&Export"), this, [this] { ExportStyle(); })->setObjectName(QStringLiteral("miExport"));
    menu->addAction(QStringLiteral("&Import"), this, [this] { ImportStyle(); })->setObjectName(QStringLiteral("miImport"));
    file->setMenu(menu);

    auto *pages = new QTabWidget;
    pages->setObjectName(QStringLiteral("pcPages"));
    // The page builders also register their controls in FColours, FBolds and FStyleControls, the
    // lists that GetStyle, SetStyle and EnableStyleControls loop over.
    pages->addTab(BuildBasicColours(), QStringLiteral("Basic Colors"));
    pages->addTab(BuildExtendedColours(), QStringLiteral("Extended Colors"));
    pages->addTab(BuildGeneral(), QStringLiteral("General"));

    auto *side = new QVBoxLayout;
    side->addWidget(BuildProfiles());
    bOk = new QPushButton(QStringLiteral("&Ok"));
    bOk->setObjectName(QStringLiteral("bOk"));
    bOk->setDefault(true);
    bCancel = new QPushButton(QStringLiteral("&Cancel"));
    bCancel->setObjectName(QStringLiteral("bCancel"));
    side->addWidget(bOk);
    side->addWidget(bCancel);
    connect(bOk, &QPushButton::clicked, this, [this] { Ok(); });
    // Cancel drops the working style, but it does not undo profile changes already written to the
    // store by switching, adding, renaming or deleting.
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *body = new QHBoxLayout;
    body->addWidget(pages, 1);
    body->addLayout(side);
    auto *top = new QVBoxLayout(this);
    top->addWidget(file, 0, Qt::AlignLeft);
    top->addLayout(body);
}

TScrSettings::~TScrSettings() = default;

// Makes a colour box and ties it to a style value through Field. The accessor takes the style as a
// parameter because the boxes are built in the constructor, while FStyle is created only when the
// dialog is shown. NoneEntry selects whether the first entry is clNone or the default colour.
QComboBox *TScrSettings::ColourBox(const char *Name, bool NoneEntry,
                                   std::function<std::uint32_t &(TScreenProps &)> Field)
{
    auto *box = new QComboBox;
    box->setObjectName(QLatin1String(Name));
    if (NoneEntry)
        box->addItem(QStringLiteral("None"), QVariant(std::uint32_t(clNone)));
    else
        box->addItem(QStringLiteral("Default"), QVariant(StyleNameToColor(QStringLiteral("Default"))));
    for (const QString &name : StyleColorNames())
        AddColour(box, name, StyleNameToColor(name));
    FColours.push_back({box, std::move(Field)});
    FStyleControls.push_back(box);
    return box;
}

// The counterpart of ColourBox for a style byte: the box is checked when the byte equals fsBold,
// and SetStyle writes back fsBold or 0.
QCheckBox *TScrSettings::BoldBox(const char *Name, std::function<std::uint8_t &(TScreenProps &)> Field)
{
    auto *box = new QCheckBox(QStringLiteral("Bold"));
    box->setObjectName(QLatin1String(Name));
    FBolds.push_back({box, std::move(Field)});
    FStyleControls.push_back(box);
    return box;
}

QWidget *TScrSettings::BuildBasicColours()
{
    auto *page = new QWidget;
    auto *back = new QGroupBox(QStringLiteral("Background"));
    auto *bl = new QGridLayout(back);
    bl->addWidget(new QLabel(QStringLiteral("Protected:")), 0, 0);
    bl->addWidget(ColourBox("cbBackColor", false, [](TScreenProps &p) -> std::uint32_t & { return p.FBackColor; }), 0, 1);
    bl->addWidget(new QLabel(QStringLiteral("Unprotected:")), 1, 0);
    bl->addWidget(
        ColourBox("cbEditBackColor", false, [](TScreenProps &p) -> std::uint32_t & { return p.FEditBackColor; }), 1, 1);

    auto *fore = new QGroupBox(QStringLiteral("Foreground"));
    auto *fl = new QGridLayout(fore);
    // One line of the foreground grid. Plain function pointers are enough here because the lambdas
    // capture nothing; they convert to the std::function parameters of ColourBox and BoldBox.
    struct Row {
        const char *Caption, *Colour, *Bold;
        std::uint32_t &(*Field)(TScreenProps &);
        std::uint8_t &(*Style)(TScreenProps &);
    };
    const Row rows[] = {
        {"Unprotected Normal:", "cbUNColor", "chkUNBold", [](TScreenProps &p) -> std::uint32_t & { return p.FBasicColors.FUNColor; },
         [](TScreenProps &p) -> std::uint8_t & { return p.FBasicColors.FUNStyle; }},
        {"Unprotrected High:", "cbUHColor", "chkUHBold", [](TScreenProps &p) -> std::uint32_t & { return p.FBasicColors.FUHColor; },
         [](TScreenProps &p) -> std::uint8_t & { return p.FBasicColors.FUHStyle; }},
        {"Protected Normal:", "cbPNColor", "chkPNBold", [](TScreenProps &p) -> std::uint32_t & { return p.FBasicColors.FPNColor; },
         [](TScreenProps &p) -> std::uint8_t & { return p.FBasicColors.FPNStyle; }},
        {"Protected High:", "cbPHColor", "chkPHBold", [](TScreenProps &p) -> std::uint32_t & { return p.FBasicColors.FPHColor; },
         [](TScreenProps &p) -> std::uint8_t & { return p.FBasicColors.FPHStyle; }},
    };
    int r = 0;
    for (const Row &row : rows) {
        fl->addWidget(new QLabel(QLatin1String(row.Caption)), r, 0);
        fl->addWidget(ColourBox(row.Colour, false, row.Field), r, 1);
        fl->addWidget(BoldBox(row.Bold, row.Style), r, 2);
        ++r;
    }
    auto *l = new QVBoxLayout(page);
    l->addWidget(back);
    l->addWidget(fore);
    l->addStretch();
    return page;
}

QWidget *TScrSettings::BuildExtendedColours()
{
    auto *page = new QWidget;
    auto *group = new QGroupBox(QStringLiteral("Color Mapping"));
    auto *g = new QGridLayout(group);
    g->addWidget(new QLabel(QStringLiteral("Foreground")), 0, 1);
    g->addWidget(new QLabel(QStringLiteral("Background")), 0, 3);
    // The enum value, not the row position, indexes the style's colour arrays, so these rows can
    // be reordered without changing which colour a box edits.
    const std::pair<THSExtendedColors, const char *> rows[] = {{ecBlue, "Blue"},   {ecRed, "Red"},
                                                               {ecFuchsia, "Fuchsia"}, {ecLime, "Lime"},
                                                               {ecAqua, "Aqua"},   {ecYellow, "Yellow"},
                                                               {ecWhite, "White"}};
    int r = 1;
    for (const auto &[c, name] : rows) {
        // Copied so that the lambdas below can capture the index by value; they are kept in
        // FColours and FBolds and run long after this loop has ended.
        const std::size_t i = c;
        const QByteArray n(name);
        g->addWidget(new QLabel(QLatin1String(name) + QLatin1Char(':')), r, 0);
        // Object names are built from the colour name: "Blue" gives cbExBlue, chkExBlueBold and
        // cbExBlueBack. The temporary byte array lives until the call returns, by which time the
        // name has been copied into the widget.
        g->addWidget(ColourBox(("cbEx" + n).constData(), true,
                               [i](TScreenProps &p) -> std::uint32_t & { return p.FHostExtendedColors.FExColor[i]; }),
                     r, 1);
        g->addWidget(BoldBox(("chkEx" + n + "Bold").constData(),
                             [i](TScreenProps &p) -> std::uint8_t & { return p.FHostExtendedColors.FExColorStyle[i]; }),
                     r, 2);
        g->addWidget(ColourBox(("cbEx" + n + "Back").constData(), true,
                               [i](TScreenProps &p) -> std::uint32_t & { return p.FHostExtendedColors.FExColorBack[i]; }),
                     r, 3);
        ++r;
    }
    auto *l = new QVBoxLayout(page);
    l->addWidget(group);
    l->addStretch();
    return page;
}

QWidget *TScrSettings::BuildGeneral()
{
    auto *page = new QWidget;
    auto *font = new QGroupBox(QStringLiteral("Font"));
    auto *f = new QGridLayout(font);
    cbFontName = new QComboBox;
    cbFontName->setObjectName(QStringLiteral("cbFontName"));
    cbCharset = new QComboBox;
    cbCharset->setObjectName(QStringLiteral("cbCharset"));
    cbFontSize = new QComboBox;
    cbFontSize->setObjectName(QStringLiteral("cbFontSize"));
    chkAuto = new QCheckBox(QStringLiteral("Auto"));
    chkAuto->setObjectName(QStringLiteral("chkAuto"));
    chkMono = new QCheckBox(QStringLiteral("Mono"));
    chkMono->setObjectName(QStringLiteral("chkMono"));
    udSpacing = new QSpinBox;
    udSpacing->setObjectName(QStringLiteral("udSpacing"));
    // A spin box clamps what it is given, so a style spacing of 12 would show as 9 and go back to
    // the style as 9.
    udSpacing->setRange(0, 9);
    udSpacing->setValue(2);
    f->addWidget(new QLabel(QStringLiteral("Name:")), 0, 0);
    f->addWidget(cbFontName, 0, 1, 1, 2);
    f->addWidget(cbCharset, 1, 1, 1, 2);
    f->addWidget(new QLabel(QStringLiteral("Size:")), 2, 0);
    f->addWidget(cbFontSize, 2, 1);
    f->addWidget(chkAuto, 2, 2);
    f->addWidget(chkMono, 3, 1);
    f->addWidget(new QLabel(QStringLiteral("Ch.Spacing.:")), 4, 0);
    f->addWidget(udSpacing, 4, 1);
    // Runs for a choice by the user and also when GetStyle moves the index. BuildFaces blocks the
    // signal while it fills the box.
    connect(cbFontName, &QComboBox::currentIndexChanged, this, [this] { FaceChosen(); });

    // Builds a group of radio buttons whose ids are their positions. These ids are the numbers
    // stored in the style, so the order of Items must not change: "Plain" in second place is 1.
    // Group is a reference to the member pointer, which the call sets.
    auto radios = [&](const char *Name, const QString &Caption, QStringList Items, QButtonGroup *&Group) {
        auto *box = new QGroupBox(Caption);
        box->setObjectName(QLatin1String(Name));
        auto *l = new QVBoxLayout(box);
        Group = new QButtonGroup(box);
        for (int i = 0; i < Items.size(); ++i) {
            auto *b = new QRadioButton(Items[i]);
            Group->addButton(b, i);
            l->addWidget(b);
        }
        FStyleControls.push_back(box);
        return box;
    };
    auto *looks = new QHBoxLayout;
    looks->addWidget(radios("rgReverse", QStringLiteral("Reverse Video"), {"Normal", "Plain", "3D"}, rgReverse));
    looks->addWidget(radios("rgUnprotected", QStringLiteral("Unprotected Field"), {"Normal", "Plain", "3D"}, rgUnprotected));
    looks->addWidget(radios("rgCursor", QStringLiteral("Cursor"), {"Block", "I-Beam", "Underline"}, rgCursor));
    // The group box stands for the font controls inside it, because disabling a parent widget
    // disables its children.
    FStyleControls.insert(FStyleControls.end(), {font});
    auto *l = new QVBoxLayout(page);
    l->addWidget(font);
    l->addLayout(looks);
    l->addStretch();
    return page;
}

QWidget *TScrSettings::BuildProfiles()
{
    auto *group = new QGroupBox(QStringLiteral("Profiles"));
    auto *l = new QVBoxLayout(group);
    lbProfiles = new QListWidget;
    lbProfiles->setObjectName(QStringLiteral("lbProfiles"));
    bAdd = new QPushButton(QStringLiteral("&Add"));
    bAdd->setObjectName(QStringLiteral("bAdd"));
    bRename = new QPushButton(QStringLiteral("&Rename"));
    bRename->setObjectName(QStringLiteral("bRename"));
    bDelete = new QPushButton(QStringLiteral("&Delete"));
    bDelete->setObjectName(QStringLiteral("bDelete"));
    l->addWidget(lbProfiles);
    l->addWidget(bAdd);
    l->addWidget(bRename);
    l->addWidget(bDelete);
    connect(bAdd, &QPushButton::clicked, this, [this] { AddProfile(); });
    connect(bRename, &QPushButton::clicked, this, [this] { RenameProfile(); });
    connect(bDelete, &QPushButton::clicked, this, [this] { DeleteProfile(); });
    // itemClicked comes from the user's click and not from setCurrentRow. The row changes made by
    // ReorderProfiles and ReadCurrentProfile therefore do not run SelectProfile, which would write
    // and reread profiles.
    connect(lbProfiles, &QListWidget::itemClicked, this, [this](QListWidgetItem *Item) { SelectProfile(Item->text()); });
    return group;
}

// Built-in profiles can be chosen, but this dialog refuses to add, rename or delete them, and it
// never writes them to the store.
bool TScrSettings::IsBuiltIn(const QString &Name)
{
    return SameText(Name, Standard) || SameText(Name, Gui) || SameText(Name, Tarvix);
}

// ---------------------------------------------------------------- style and controls

void TScrSettings::GetStyle()
{
    // Loads the controls from the working style, replacing edits not yet taken over by SetStyle.
    // FStyle must exist, which FormShow sees to.
    TScreenProps &p = *FStyle;
    for (const TColourBox &c : FColours) {
        const std::uint32_t colour = c.Field(p);
        // A colour outside the named ones gets its own entry with a swatch first, so SelectData
        // finds it and the empty text passed there is never shown.
        if (c.Box->findData(QVariant(colour)) < 0)
            AddColour(c.Box, ColorToStyleName(colour), colour);
        SelectData(c.Box, QVariant(colour), QString());
    }
    for (const TBoldBox &b : FBolds)
        b.Box->setChecked(b.Field(p) == fsBold);
    // Values other than 1 and 2 select button 0, so a style holding 3 shows as "Normal" and
    // SetStyle then stores 0.
    rgReverse->button(p.FReverseStyle == 1 || p.FReverseStyle == 2 ? p.FReverseStyle : 0)->setChecked(true);
    rgUnprotected->button(p.FEditBorderStyle == 1 || p.FEditBorderStyle == 2 ? p.FEditBorderStyle : 0)->setChecked(true);
    // button() returns null for an id outside the group, in which case the current choice stays.
    if (QAbstractButton *b = rgCursor->button(p.FCursor))
        b->setChecked(true);
    const QString face = p.GetFont().family();
    // The style may name a face that is not installed or was filtered out by FixedPitchOnly; it is
    // added so that it can still be shown and kept.
    if (cbFontName->findText(face, Qt::MatchFixedString) < 0)
        cbFontName->addItem(face);
    cbFontName->setCurrentIndex(cbFontName->findText(face, Qt::MatchFixedString));
    // Called directly because setCurrentIndex sends no signal when the index does not change. It
    // must come before the charset and size are selected, since it clears and refills both boxes.
    FaceChosen();
    SelectData(cbCharset, p.FFontCharset, QStringLiteral("Charset %1").arg(p.FFontCharset));
    const int size = p.GetFont().pointSize();
    SelectData(cbFontSize, size, QString::number(size));
    chkAuto->setChecked(p.FFontAutoSize);
    chkMono->setChecked(p.FMonoSpaced);
    udSpacing->setValue(p.FCharSpacing);
}

// Takes the controls over into the working style. Whatever has no control here keeps its value in
// FStyle.
void TScrSettings::SetStyle()
{
    TScreenProps &p = *FStyle;
    for (const TColourBox &c : FColours)
        c.Field(p) = c.Box->currentIndex() < 0 ? 0 : c.Box->currentData().toUInt();
    for (const TBoldBox &b : FBolds)
        b.Field(p) = b.Box->isChecked() ? fsBold : 0;
    // checkedId is -1 while no button is checked; the maximum turns that into 0, the first choice.
    p.FReverseStyle = TEBStyle(std::max(0, rgReverse->checkedId()));
    p.FEditBorderStyle = TEBStyle(std::max(0, rgUnprotected->checkedId()));
    p.SetCursor(std::max(0, rgCursor->checkedId()));
    QFont font = p.GetFont();
    if (!cbFontName->currentText().isEmpty())
        font.setFamily(cbFontName->currentText());
    // A font set in pixels reports a point size of -1, which GetStyle selects as an entry of its
    // own; the test keeps that value from being set as a size.
    if (cbFontSize->currentData().toInt() > 0)
        font.setPointSize(cbFontSize->currentData().toInt());
    p.SetFont(font);
    if (cbCharset->currentIndex() >= 0)
        p.FFontCharset = cbCharset->currentData().toInt();
    p.FFontAutoSize = chkAuto->isChecked();
    p.FMonoSpaced = chkMono->isChecked();
    p.SetCharSpacing(udSpacing->value());
}

void TScrSettings::BuildFaces()
{
    QStringList faces;
    for (const QString &f : QFontDatabase::families())
        if (!FixedPitchOnly || QFontDatabase::isFixedPitch(f))
            faces << f;
    faces.sort(Qt::CaseInsensitive);
    // Clearing and filling would otherwise run FaceChosen for passing states of the list. The
    // charsets and sizes are filled later, when GetStyle calls FaceChosen for the style's face.
    const QSignalBlocker quiet(cbFontName);
    cbFontName->clear();
    cbFontName->addItems(faces);
}

// Refills the charset and size boxes for the chosen face and then restores the previous choices,
// even if the face does not list them.
void TScrSettings::FaceChosen()
{
    const QString face = cbFontName->currentText();
    // Both choices must be read before the boxes are cleared. -1 stands for no choice, since 0 is
    // a valid charset ("Western").
    const int charset = cbCharset->currentData().isValid() ? cbCharset->currentData().toInt() : -1;
    const int size = cbFontSize->currentData().isValid() ? cbFontSize->currentData().toInt() : -1;
    cbCharset->clear();
    const QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(face);
    for (const TCharsetName &c : Charsets)
        if (systems.contains(c.System))
            cbCharset->addItem(QLatin1String(c.Name), c.Charset);
    cbFontSize->clear();
    QList<int> sizes = QFontDatabase::isSmoothlyScalable(face) ? ScalableSizes : QFontDatabase::pointSizes(face);
    // std::unique removes only neighbouring duplicates, so the sizes have to be sorted first.
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    for (int s : sizes)
        cbFontSize->addItem(QString::number(s), s);
    if (charset >= 0)
        SelectData(cbCharset, charset, QStringLiteral("Charset %1").arg(charset));
    // A size missing from the new list goes to its end: changing from a face at 13 points to a
    // scalable one lists 8 to 72, then 13, with 13 selected.
    if (size > 0)
        SelectData(cbFontSize, size, QString::number(size));
}

// ---------------------------------------------------------------- showing

void TScrSettings::showEvent(QShowEvent *Event)
{
    QDialog::showEvent(Event);
    // A dialog can receive several show events, for example after being hidden; loading only on
    // the first keeps later ones from overwriting the user's edits.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

void TScrSettings::FormShow()
{
    BuildFaces();
    // Created before the test for a screen, so that the controls, export and import have a style
    // to work on even without one.
    FStyle = std::make_unique<TScreenProps>();
    if (!QvnScreen)
        return;
    // A copy, so edits do not touch the screen before ApplyChanges.
    FStyle->Assign(QvnScreen->ScreenProps());
    FProfile = QvnScreen->GetStyleName();
    TQvnProfiles *store = QvnScreen->GetQvnProfiles();
    // A screen without a style name takes the profile that the store marks as current for its
    // section.
    if (FProfile.isEmpty() && store)
        FProfile = store->GetCurrent(QvnScreen->GetSubKey());
    // The list comes first because FillProfiles may change FProfile, the name ReadCurrentProfile
    // then loads and selects.
    FillProfiles();
    ReadCurrentProfile();
}

void TScrSettings::FillProfiles()
{
    lbProfiles->clear();
    TStringList names;
    if (TQvnProfiles *store = QvnScreen->GetQvnProfiles())
        Guarded(windowTitle(), [&] { store->Enum(QvnScreen->GetSubKey(), names, QString(), false, true, false); });
    // Reached without a store, with an empty section or after a failed listing: the built-in
    // profiles are offered and "[Standard]" becomes the current one.
    if (names.IsEmpty()) {
        lbProfiles->addItems({Standard, Gui, Tarvix});
        FProfile = Standard;
        return;
    }
    lbProfiles->addItems(names.ToStringList());
    ReorderProfiles();
}

// Rebuilds the list with the built-in names on top and the others sorted without regard to case:
// "b", "[GUI]", "A" becomes "[Tarvix]", "[Standard]", "[GUI]", "A", "b". It then selects the row
// of FProfile, which must already hold the wanted name.
void TScrSettings::ReorderProfiles()
{
    QStringList names;
    for (int i = 0; i < lbProfiles->count(); ++i)
        if (!IsBuiltIn(lbProfiles->item(i)->text()))
            names << lbProfiles->item(i)->text();
    names.sort(Qt::CaseInsensitive);
    // clear() deletes the items, so an item pointer held by a caller is no longer valid after this
    // method.
    lbProfiles->clear();
    lbProfiles->addItems(QStringList{Tarvix, Standard, Gui} + names);
    for (int i = 0; i < lbProfiles->count(); ++i)
        if (SameText(lbProfiles->item(i)->text(), FProfile))
            lbProfiles->setCurrentRow(i);
    EnableProfileButtons();
}

void TScrSettings::EnableStyleControls(bool Enable)
{
    for (QWidget *w : FStyleControls)
        w->setEnabled(Enable);
}

void TScrSettings::EnableProfileButtons()
{
    // The style controls follow the same rule as the buttons: a built-in profile can be looked at
    // but not edited until its values are added under a new name.
    const bool own = !IsBuiltIn(FProfile);
    bRename->setEnabled(own);
    bDelete->setEnabled(own);
    EnableStyleControls(own);
}

// ---------------------------------------------------------------- profiles

std::unique_ptr<TQvnScreen> TScrSettings::ProfileScreen(const QString &Name)
{
    // Reading and writing profiles are methods of a screen, so a temporary one serves as the
    // carrier and the edited screen stays untouched. The caller owns it.
    auto s = std::make_unique<TQvnScreen>();
    s->BeginLoading(); // no look-up of the store's current style
    s->ScreenProps().Assign(QvnScreen->ScreenProps());
    // The resolved section is copied because an empty sub key falls back to the class name, which
    // can differ between this plain TQvnScreen and a derived control. Section and store must both
    // be set before ReadProfile looks in them.
    s->SetSubKey(QvnScreen->GetSubKey());
    s->SetQvnProfiles(QvnScreen->GetQvnProfiles());
    s->ReadProfile(Name);
    return s;
}

// Replaces the working style by that of FProfile and refreshes list, buttons and controls. Edits
// still in the controls are lost unless the caller has saved them, as SelectProfile does.
void TScrSettings::ReadCurrentProfile()
{
    // The three built-in styles come from the style class by number and need no store; any other
    // name is read through a temporary screen.
    if (SameText(FProfile, Standard))
        FStyle->RevertToFactoryDefault(0);
    else if (SameText(FProfile, Gui))
        FStyle->RevertToFactoryDefault(1);
    else if (SameText(FProfile, Tarvix))
        FStyle->RevertToFactoryDefault(3);
    else
        FStyle->Assign(ProfileScreen(FProfile)->ScreenProps());
    for (int i = 0; i < lbProfiles->count(); ++i)
        if (SameText(lbProfiles->item(i)->text(), FProfile))
            lbProfiles->setCurrentRow(i);
    EnableProfileButtons();
    GetStyle();
}

void TScrSettings::WriteCurrentProfile()
{
    TQvnProfiles *store = QvnScreen->GetQvnProfiles();
    if (IsBuiltIn(FProfile) || !store)
        return;
    // The stored style keeps what this dialog does not show (ruler, 5250 colours).
    std::unique_ptr<TQvnScreen> s = ProfileScreen(FProfile);
    s->ScreenProps().Assign(*FStyle);
    // Writing can give the style its Id, so after a successful write Id and name are copied back;
    // the working style then keeps the same identity the next time it is stored.
    if (Guarded(windowTitle(), [&] { s->WriteProfile(FProfile); })) {
        FStyle->FID = s->ScreenProps().FID;
        FStyle->FIdName = s->ScreenProps().FIdName;
    }
}

void TScrSettings::SelectProfile(const QString &Name)
{
    // Leaving a profile of the user's own stores its edits without asking. This must happen before
    // FProfile changes, because WriteCurrentProfile writes under that name.
    if (!IsBuiltIn(FProfile)) {
        SetStyle();
        WriteCurrentProfile();
    }
    FProfile = Name;
    ReadCurrentProfile();
}

void TScrSettings::AddProfile()
{
    QString name;
    if (!InputQuery(QStringLiteral("New Screen Profile"), QStringLiteral("Enter profile name:"), name))
        return;
    if (IsBuiltIn(name)) {
        ShowMessage(QStringLiteral("Adding profile"), QStringLiteral("Invalid profile name"));
        return;
    }
    if (name.isEmpty())
        return;
    // The new profile starts from what the controls show, also when they show a built-in style;
    // this is how a user derives a style from one.
    SetStyle();
    // MatchFixedString ignores case, so a name differing only in case from a listed one adds no
    // second row.
    if (lbProfiles->findItems(name, Qt::MatchFixedString).isEmpty())
        lbProfiles->addItem(name);
    FProfile = name;
    ReorderProfiles();
    WriteCurrentProfile();
}

void TScrSettings::RenameProfile()
{
    QListWidgetItem *item = lbProfiles->currentItem();
    if (!item || IsBuiltIn(item->text()))
        return;
    const QString old = item->text();
    QString name = old;
    // A cancelled question, an empty name and an unchanged name all leave everything as it is.
    if (!InputQuery(QStringLiteral("Renaming a Screen Profile"), QStringLiteral("Enter the new profile name:"), name) ||
        name.isEmpty() || name == old)
        return;
    for (int i = 0; i < lbProfiles->count(); ++i) {
        // The item's own row is left out of the comparison, so respelling a name is not taken for
        // a clash with itself.
        if (lbProfiles->item(i) != item && SameText(lbProfiles->item(i)->text(), name)) {
            ShowMessage(QStringLiteral("Renaming profile"), QStringLiteral("Profile name already exists!"));
            return;
        }
    }
    if (TQvnProfiles *store = QvnScreen->GetQvnProfiles()) {
        const QString section = QvnScreen->GetSubKey();
        // The store is renamed first: if it refuses, the list, the screen and the working style
        // all keep the old name.
        if (!Guarded(QStringLiteral("Renaming profile"), [&] { store->Rename(section, old, name, QString(), QString()); }))
            return;
        // The screen shows the renamed style: it keeps it under the new name.
        if (SameText(QvnScreen->GetStyleName(), old)) {
            QvnScreen->RenameStyle(name);
            // At design time the store's choice of current profile is left alone.
            if (!QvnScreen->GetDesigning())
                Guarded(QStringLiteral("Renaming profile"),
                        [&] { store->SetCurrent(section, name, QString(), QString()); });
        }
    }
    if (SameText(FStyle->FIdName, old))
        FStyle->FIdName = name;
    // ReorderProfiles rebuilds the rows from their texts and selects by FProfile, so both need the
    // new name before it runs, and item must not be used afterwards.
    item->setText(name);
    FProfile = name;
    ReorderProfiles();
}

void TScrSettings::DeleteProfile()
{
    if (IsBuiltIn(FProfile))
        return;
    if (!Confirm(QStringLiteral("Deleting profile \"%1\"").arg(FProfile), QStringLiteral("Continue?")))
        return;
    // When the store cannot delete the profile, its row stays and the profile remains current.
    if (TQvnProfiles *store = QvnScreen->GetQvnProfiles())
        if (!Guarded(QStringLiteral("Deleting profile"),
                     [&] { store->Delete(QvnScreen->GetSubKey(), FProfile, QString(), QString()); }))
            return;
    // Deleting a QListWidgetItem also takes it out of its list. findItems returns a separate list
    // of pointers, so the loop is not disturbed.
    for (QListWidgetItem *item : lbProfiles->findItems(FProfile, Qt::MatchFixedString))
        delete item;
    lbProfiles->setCurrentRow(-1);
    // With the current profile gone, "[Standard]" takes its place; without this a later
    // SelectProfile would write the deleted profile again.
    FProfile = Standard;
    ReadCurrentProfile();
}

// ---------------------------------------------------------------- files

void TScrSettings::ExportStyle()
{
    const QString file = ChooseFile(false);
    if (file.isEmpty())
        return;
    // Brings edits still in the controls into the working style, so the file gets what the dialog
    // shows.
    SetStyle();
    Guarded(QStringLiteral("Export"), [&] {
        TFileStream out(file, fmCreate);
        FStyle->SaveToStream(out);
    });
}

void TScrSettings::ImportStyle()
{
    const QString file = ChooseFile(true);
    if (file.isEmpty())
        return;
    // A file that does not read leaves the working style as it was.
    TScreenProps read;
    read.Assign(*FStyle);
    if (Guarded(QStringLiteral("Import"), [&] {
            TFileStream in(file, fmOpenRead);
            read.LoadFromStream(in);
        })) {
        // The imported values are now in the dialog only; they reach a profile or the screen
        // through a later profile switch or Ok.
        FStyle->Assign(read);
        GetStyle();
    }
}

// ---------------------------------------------------------------- closing

bool TScrSettings::ApplyChanges()
{
    // Needs a screen, which Ok checks. The result is false when the store fails; the screen has
    // already taken the new style by then.
    SetStyle();
    TQvnScreen &screen = *QvnScreen;
    // The stored style of that name first: the dialog's values go on top of what it does not show.
    screen.SetStyleName(FProfile);
    // Has to follow SetStyleName, which may read the stored profile and would replace the dialog's
    // values if it ran second.
    screen.ScreenProps().Assign(*FStyle);
    screen.RefreshStyle();
    TQvnProfiles *store = screen.GetQvnProfiles();
    if (!store)
        return true;
    return Guarded(windowTitle(), [&] {
        if (!IsBuiltIn(FProfile))
            screen.WriteProfile(FProfile);
        // Outside design time the profile also becomes the store's current one for this section,
        // and the changes are committed.
        if (!screen.GetDesigning()) {
            store->SetCurrent(screen.GetSubKey(), FProfile, QString(), QString());
            store->Commit();
        }
    });
}

void TScrSettings::Ok()
{
    // Without a screen there is nothing to apply and the dialog just closes. After a failed store
    // write it stays open, so the user can try again or cancel.
    if (!QvnScreen || ApplyChanges())
        accept();
}

// Runs Work and reports whether it finished, so callers can skip the steps that depend on it.
// Exceptions not derived from std::exception pass through.
bool TScrSettings::Guarded(const QString &Caption, const std::function<void()> &Work)
{
    try {
        Work();
        return true;
    } catch (const std::exception &e) {
        ShowMessage(Caption, QString::fromUtf8(e.what()));
        return false;
    }
}

namespace {

// Adapts the dialog to the registered interface. Each call builds a new dialog on the stack; its
// plain pointer to Screen is used only while exec runs, and the result is true only when the
// dialog was accepted.
class StyleDialog : public TQvnScreenStyleDialog {
public:
    bool Execute(TQvnScreen &Screen) override
    {
        TScrSettings dialog;
        dialog.QvnScreen = &Screen;
        return dialog.exec() == QDialog::Accepted;
    }
};

} // namespace

// Must run before the forms can be opened through their registration points. Each entry is a
// factory, so every request gets a new object.
void RegisterScreenForms()
{
    TQvnScreenStyleDialogs::Point().Register([] { return std::make_unique<StyleDialog>(); });
    TQvnKeyboardEditorForms::Point().Register([] { return std::make_unique<TKeyboardEditor>(); });
    TQvnMacroEditorForms::Point().Register([] { return std::make_unique<TfrmMacros>(); });
    // The active window is looked up when the question is asked, so the prompt belongs to
    // whichever window is then in use. Name changes only when the user accepts.
    SetKeyboardNameAsker([](const QString &Caption, const QString &Prompt, QString &Name) {
        bool ok = false;
        const QString v = QInputDialog::getText(QApplication::activeWindow(), Caption, Prompt, QLineEdit::Normal, Name, &ok);
        if (ok)
            Name = v;
        return ok;
    });
}

} // namespace qvn
