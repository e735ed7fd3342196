/*
 * Edits keyboard mappings in FKeyboards, to which SetKeyboardMap assigns the keyboards of the map.
 * Selection runs downwards: the combo box picks a keyboard, cmbListNamesChange fills the function
 * list, vwFuncListClick fills the list of mapped keys, and DrawMap presses the keys of the current
 * entry on the picture. SetEditable switches between browsing and choosing a combination; while
 * choosing, the pressed buttons are the only record of it until OK writes them to the entry.
 * FDefaultIndex keeps the active keyboard apart from the one being viewed, and done selects it on
 * closing.
 */
#include "screen/uQvnKbdDlg.h"

#include "runtime/Exception.h"
#include "runtime/Keyboard.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUuid>

#include <algorithm>

namespace qvn {

namespace {

constexpr int ClientWidth = 601;
constexpr int KeyCaptionPoints = 7;
// With the picture hidden the dialog ends exactly where the keyboard panel begins. The panel gets
// the difference, 425 - 248 = 177 pixels.
constexpr int HeightHidden = 248;
constexpr int HeightShown = 425;
constexpr int KeyUnit = 24; // one key; positions below are in quarters of it

struct KeyPlace {
    int Scan;
    int X, Y, W, H; // quarter units; rows are 4 quarters high
};

// A PC keyboard with 102 keys: function row, main block, navigation block, keypad.
std::vector<KeyPlace> KeyboardLayout()
{
    std::vector<KeyPlace> keys;
    // Lays out one row from left to right. A scan code of 0 is a gap that only moves x on: in the
    // first row, key 1 takes quarters 0 to 4, the gap 4 to 8, and key 59 starts at 8.
    auto row = [&keys](int y, int x, std::initializer_list<std::pair<int, int>> list) {
        for (const auto &[scan, w] : list) {
            if (scan > 0)
                keys.push_back({scan, x, y, w, 4});
            x += w;
        }
    };
    row(0, 0, {{1, 4}, {0, 4}, {59, 4}, {60, 4}, {61, 4}, {62, 4}, {0, 2}, {63, 4}, {64, 4}, {65, 4}, {66, 4},
               {0, 2}, {67, 4}, {68, 4}, {87, 4}, {88, 4}, {0, 2}, {311, 4}, {70, 4}, {69, 4}});
    row(5, 0, {{41, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {7, 4}, {8, 4}, {9, 4}, {10, 4}, {11, 4},
               {12, 4}, {13, 4}, {14, 8}, {0, 2}, {338, 4}, {327, 4}, {329, 4}, {0, 2}, {325, 4}, {309, 4},
               {55, 4}, {74, 4}});
    row(9, 0, {{15, 6}, {16, 4}, {17, 4}, {18, 4}, {19, 4}, {20, 4}, {21, 4}, {22, 4}, {23, 4}, {24, 4}, {25, 4},
               {26, 4}, {27, 4}, {43, 6}, {0, 2}, {339, 4}, {335, 4}, {337, 4}, {0, 2}, {71, 4}, {72, 4},
               {73, 4}});
    row(13, 0, {{58, 7}, {30, 4}, {31, 4}, {32, 4}, {33, 4}, {34, 4}, {35, 4}, {36, 4}, {37, 4}, {38, 4},
                {39, 4}, {40, 4}, {28, 9}, {0, 16}, {75, 4}, {76, 4}, {77, 4}});
    row(17, 0, {{42, 5}, {86, 4}, {44, 4}, {45, 4}, {46, 4}, {47, 4}, {48, 4}, {49, 4}, {50, 4}, {51, 4},
                {52, 4}, {53, 4}, {54, 11}, {0, 6}, {328, 4}, {0, 6}, {79, 4}, {80, 4}, {81, 4}});
    row(21, 0, {{29, 6}, {0, 5}, {56, 6}, {57, 25}, {312, 6}, {0, 6}, {285, 6}, {0, 2}, {331, 4}, {336, 4},
                {333, 4}, {0, 2}, {82, 8}, {83, 4}});
    // The two keys two rows high.
    keys.push_back({78, 88, 9, 4, 8});
    // Both stand right of the three keypad columns, which cover quarters 76 to 88. One spans 9 to
    // 17, the other 17 to 25, so they meet without overlapping.
    keys.push_back({284, 88, 17, 4, 8});
    return keys;
}

// Keys whose caption is the character they type, so it changes with Shift, Caps Lock and Alt Gr.
// The remaining keys show their name.
constexpr int CharacterKeys[] = {41, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                 26, 27, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 43, 86, 44, 45, 46, 47, 48, 49,
                                 50, 51, 52, 53};
constexpr int UpperCaseKeys[] = {338, 339, 327, 335, 329, 337};
// These can be held together with another key, and their state is stored as separate flags of a
// map entry. Each must also be in KeyboardLayout, because the code that reads the flags expects
// KeyButton to find it.
constexpr int ModifierKeys[] = {42, 29, 56, 312, 54, 285, 325};
constexpr int RelabelKeys[] = {42, 29, 56, 312, 54, 285, 325, 58};

template <std::size_t N>
bool In(const int (&List)[N], int Scan)
{
    return std::find(std::begin(List), std::end(List), Scan) != std::end(List);
}

bool IsModifierKeyCode(int Scan) { return In(ModifierKeys, Scan); }
// Caps Lock toggles like a modifier but has no flag in a map entry. It serves to show the captions
// in its other state, so DrawMap does not release it.
bool IsToggleKey(int Scan) { return IsModifierKeyCode(Scan) || Scan == SC_CAPSLOCK; }

int Tag(const QToolButton *B) { return B->property("tag").toInt(); }

void Paint(QToolButton *B, bool Blue) { B->setStyleSheet(Blue ? QStringLiteral("color: blue") : QStringLiteral("color: black")); }

QPushButton *Button(QWidget *Parent, const QString &Caption, int X, int Y, int W = 80)
{
    auto *b = new QPushButton(Caption, Parent);
    b->setGeometry(X, Y, W, 25);
    return b;
}

// The caption one word a line, in the largest font up to the picture's own that
// lets it fit inside the key.
void FitCaption(QToolButton *Key, QString Text)
{
    // One or two characters stay as they are, which keeps a caption that is itself a space from
    // turning into a line break.
    if (Text.size() > 2)
        Text.replace(QLatin1Char(' '), QLatin1Char('\n'));
    const QRect room = Key->rect().adjusted(1, 1, -1, -1);
    QFont f = Key->font();
    // Tries 7 points down to 2 and stops at the first size that fits. When none fits, the caption
    // is set in 2 points. An ordinary key is 23 pixels wide, which leaves 21 for the text.
    for (int size = KeyCaptionPoints; size > 1; --size) {
        f.setPointSize(size);
        const QRect needed = QFontMetrics(f).boundingRect(room, Qt::AlignCenter | Qt::TextShowMnemonic, Text);
        if (needed.width() <= room.width() && needed.height() <= room.height())
            break;
    }
    Key->setFont(f);
    Key->setText(Text);
}

} // namespace

TKeyboardEditor::TKeyboardEditor(QWidget *Parent) : QDialog(Parent), FKeyboards(std::make_unique<TQvnKeyboards>(nullptr))
{
    setWindowTitle(QStringLiteral("Keyboard Mapping"));
    // The prompts are function members, so the click handlers do not depend on these particular
    // dialogs. A replacement has to keep the same results, such as an empty file name for a
    // cancelled file choice.
    Confirm = [this](const QString &Caption, const QString &Text) {
        return QMessageBox::question(this, Caption, Text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    ShowMessage = [this](const QString &Text) { QMessageBox::information(this, windowTitle(), Text); };
    InputQuery = [this](const QString &Caption, const QString &Prompt, QString &Value) {
        bool ok = false;
        // Value serves as the initial text and is changed only when the user accepts, so a
        // caller's string survives a cancel.
        const QString v = QInputDialog::getText(this, Caption, Prompt, QLineEdit::Normal, Value, &ok);
        if (ok)
            Value = v;
        return ok;
    };
    ChooseFile = [this](bool Save, int &FilterIndex) {
        const QStringList filters = {QStringLiteral("XML (*.xml)"), QStringLiteral("Quolvane keyboard files (*.kbd)"),
                                     QStringLiteral("All files (*.*)")};
        // FilterIndex counts from 1: 1 is XML, 2 the keyboard files, 3 all files. Other values are
        // clamped before they index the list.
        QString selected = filters[std::clamp(FilterIndex, 1, 3) - 1];
        const QString joined = filters.join(QStringLiteral(";;"));
        const QString file = Save ? QFileDialog::getSaveFileName(this, QString(), QString(), joined, &selected)
                                  : QFileDialog::getOpenFileName(this, QString(), QString(), joined, &selected);
        // Hands the filter used back to the caller, again counted from 1. A filter text that is
        // not in the list gives 0, which callers treat like any choice other than XML.
        FilterIndex = int(filters.indexOf(selected)) + 1;
        return file;
    };

    // Tool bar with the File menu.
    auto *bar = new QToolBar(this);
    bar->setGeometry(0, 0, ClientWidth, 26);
    btnFile = new QToolButton(bar);
    btnFile->setText(QStringLiteral("&File"));
    btnFile->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(btnFile);
    Import1 = menu->addAction(QStringLiteral("&Import"));
    Export1 = menu->addAction(QStringLiteral("&Export"));
    menu->addSeparator();
    Exit1 = menu->addAction(QStringLiteral("E&xit"));
    btnFile->setMenu(menu);
    bar->addWidget(btnFile);
    connect(Import1, &QAction::triggered, this, &TKeyboardEditor::Import1Click);
    connect(Export1, &QAction::triggered, this, &TKeyboardEditor::Export1Click);
    connect(Exit1, &QAction::triggered, this, &TKeyboardEditor::Exit1Click);

    // Edit panel.
    auto *label = new QLabel(QStringLiteral("Mapping Name:"), this);
    label->setGeometry(8, 34, 100, 20);
    cmbListNames = new QComboBox(this);
    cmbListNames->setGeometry(110, 32, 222, 24);
    chkEnabled = new QCheckBox(QStringLiteral("Enabled"), this);
    chkEnabled->setGeometry(340, 34, 80, 20);
    chkViewAll = new QCheckBox(QStringLiteral("View all mapped keys"), this);
    chkViewAll->setGeometry(425, 34, 170, 20);
    vwFuncList = new QTreeWidget(this);
    vwFuncList->setGeometry(8, 62, 345, 148);
    vwFuncList->setHeaderLabels({QStringLiteral("FUNCTION"), QStringLiteral("MAPPED KEYS")});
    vwFuncList->setColumnWidth(0, 120);
    vwFuncList->setColumnWidth(1, 221);
    vwMapList = new QTreeWidget(this);
    vwMapList->setGeometry(360, 62, 233, 86);
    vwMapList->setHeaderLabels({QStringLiteral("MAPPED KEYS")});
    for (QTreeWidget *list : {vwFuncList, vwMapList}) {
        list->setRootIsDecorated(false);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
    }
    btnNewMap = Button(this, QStringLiteral("&New"), 360, 152, 75);
    btnEditMap = Button(this, QStringLiteral("&Edit"), 439, 152, 75);
    btnRemoveMap = Button(this, QStringLiteral("&Remove"), 518, 152, 75);
    btnViewKeyb = Button(this, QStringLiteral("&Keyboard >>"), 360, 184, 233);
    btnCopyAs = Button(this, QStringLiteral("&Copy As"), 8, 216);
    btnDelete = Button(this, QStringLiteral("&Delete"), 92, 216);
    btnRename = Button(this, QStringLiteral("Rena&me"), 176, 216);
    btnSetDefault = Button(this, QStringLiteral("&Active"), 260, 216);
    btnClose = Button(this, QStringLiteral("C&lose"), 518, 216, 75);

    // The signal comes only when the index changes. Code that refills or moves the combo box
    // therefore blocks it and calls cmbListNamesChange itself where the lists must follow.
    connect(cmbListNames, &QComboBox::currentIndexChanged, this, [this] { cmbListNamesChange(); });
    connect(vwFuncList, &QTreeWidget::itemSelectionChanged, this, &TKeyboardEditor::vwFuncListClick);
    connect(vwMapList, &QTreeWidget::itemSelectionChanged, this, &TKeyboardEditor::vwMapListClick);
    // The clicked signal is used because it reports only the user's clicks: setChecked in
    // cmbListNamesChange must not write back to the keyboard.
    connect(chkEnabled, &QCheckBox::clicked, this, &TKeyboardEditor::chkEnabledClick);
    connect(btnViewKeyb, &QPushButton::clicked, this, &TKeyboardEditor::btnViewKeybClick);
    connect(btnNewMap, &QPushButton::clicked, this, &TKeyboardEditor::btnNewMapClick);
    connect(btnEditMap, &QPushButton::clicked, this, &TKeyboardEditor::btnEditMapClick);
    connect(btnRemoveMap, &QPushButton::clicked, this, &TKeyboardEditor::btnRemoveMapClick);
    connect(btnCopyAs, &QPushButton::clicked, this, &TKeyboardEditor::btnCopyAsClick);
    connect(btnDelete, &QPushButton::clicked, this, &TKeyboardEditor::btnDeleteClick);
    connect(btnRename, &QPushButton::clicked, this, &TKeyboardEditor::btnRenameClick);
    connect(btnSetDefault, &QPushButton::clicked, this, &TKeyboardEditor::btnSetDefaultClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);

    // The panel has to exist before the picture is shown below, since drawing it looks the keys up
    // in FKeys.
    BuildKeyboardPanel();
    setFixedWidth(ClientWidth);
    // Opens with the picture shown.
    btnViewKeybClick();
    FDefaultIndex = FKeyboards->GetKeyboardIndex();
    SetEditable(etNone);
}

TKeyboardEditor::~TKeyboardEditor() = default;

void TKeyboardEditor::BuildKeyboardPanel()
{
    pnlKeyboard = new QWidget(this);
    pnlKeyboard->setGeometry(0, HeightHidden, ClientWidth, HeightShown - HeightHidden);
    // A quarter is 6 pixels. Key 28 stands at quarter 51 of row 13 and is 9 wide, so it is placed
    // at x = 12 + 306 = 318, y = 4 + 78 = 82, with a width of 54 - 1 = 53. The pixel taken off
    // separates neighbouring keys.
    const int quarter = KeyUnit / 4, left = 12, top = 4;
    for (const KeyPlace &k : KeyboardLayout()) {
        auto *b = new QToolButton(pnlKeyboard);
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setProperty("tag", k.Scan);
        b->setGeometry(left + k.X * quarter, top + k.Y * quarter, k.W * quarter - 1, k.H * quarter - 1);
        connect(b, &QToolButton::clicked, this, [this, b] { KeyboardClick(b); });
        FKeys[k.Scan] = b;
        if (k.Scan == 338)
            b->installEventFilter(this);
    }
    btnKbdAccept = Button(pnlKeyboard, QStringLiteral("OK"), 420, 150, 80);
    btnKbdCancel = Button(pnlKeyboard, QStringLiteral("Cancel"), 506, 150, 80);
    connect(btnKbdAccept, &QPushButton::clicked, this, &TKeyboardEditor::btnKbdAcceptClick);
    connect(btnKbdCancel, &QPushButton::clicked, this, &TKeyboardEditor::btnKbdCancelClick);
    // Outside editing a transparent cover takes the clicks meant for the picture.
    lblCover = new QLabel(pnlKeyboard);
    // The cover ends at 146, above the OK and Cancel buttons at 150, so it does not take their
    // clicks. It is created after the keys and thus lies over them until SetEditable lowers it.
    lblCover->setGeometry(0, 0, ClientWidth, 146);
    lblCover->setAttribute(Qt::WA_NoSystemBackground);
}

QToolButton *TKeyboardEditor::KeyButton(int ScanCode) const
{
    const auto it = FKeys.find(ScanCode);
    return it == FKeys.end() ? nullptr : it->second;
}

// Catches a double click on key 338, where BuildKeyboardPanel installed this filter, and swallows
// it so that the button does not handle it as well.
bool TKeyboardEditor::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Event->type() == QEvent::MouseButtonDblClick && Watched == KeyButton(338)) {
        KeyInsertDblClick();
        return true;
    }
    return QDialog::eventFilter(Watched, Event);
}

void TKeyboardEditor::SetKeyboardMap(TQvnCustomKeyboardMap *Map)
{
    FKeyboardMap = Map;
    FKeyboards->Assign(Map->Keyboards());
    FDefaultIndex = FKeyboards->GetKeyboardIndex();
    // UpdateListNames fills the combo box with its signals blocked, so the lists below it have to
    // be refilled by an explicit call.
    UpdateListNames();
    cmbListNamesChange();
    setWindowTitle(Map->GetKind() == QLatin1String("3270") ? QStringLiteral("3270 Keyboard Mapping")
                                                          : QStringLiteral("5250 Keyboard Mapping"));
}

QString TKeyboardEditor::SelectedName() const { return cmbListNames->currentText(); }

TQvnKeyboard *TKeyboardEditor::GetCurrentKbd() const
{
    // Before SetKeyboardMap was called there is no current keyboard, and the handlers that ask for
    // one do nothing.
    if (!FKeyboardMap || FKeyboards->GetKeyboardIndex() < 0)
        return nullptr;
    return FKeyboards->Items(FKeyboards->GetKeyboardIndex());
}

TQvnKeybFunction *TKeyboardEditor::GetCurrentFnc() const
{
    TQvnKeyboard *k = GetCurrentKbd();
    const QTreeWidgetItem *row = vwFuncList->currentItem();
    // The row number serves as the index into the keyboard's functions. The list must therefore
    // keep the order of the keyboard and may not be sorted; the same holds for vwMapList in
    // GetCurrentMap.
    return k && row ? k->Items(vwFuncList->indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(row))) : nullptr;
}

TQvnKeybMap *TKeyboardEditor::GetCurrentMap() const
{
    TQvnKeybFunction *f = GetCurrentFnc();
    const QTreeWidgetItem *row = vwMapList->currentItem();
    return f && row ? f->KeyMaps().Items(vwMapList->indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(row))) : nullptr;
}

void TKeyboardEditor::showEvent(QShowEvent *Event)
{
    // The keyboard index found when the dialog opens counts as the active one; done left it there
    // at the previous closing.
    FDefaultIndex = FKeyboards->GetKeyboardIndex();
    btnSetDefault->setEnabled(cmbListNames->currentIndex() != FDefaultIndex);
    QDialog::showEvent(Event);
}

// An open edit is settled before the keyboard index moves, because OK and Cancel both work on the
// current entry, and that is found through this index.
void TKeyboardEditor::done(int Result)
{
    // A key combination still being made is kept or dropped, as the user says.
    if (FKeybEditType != etNone) {
        if (!Confirm(windowTitle(), QStringLiteral("Keep the key combination being edited?")))
            btnKbdCancelClick();
        else if (btnKbdAcceptClick(); FKeybEditType != etNone)
            return; // no key chosen yet: the dialog stays
    }
    // Closing selects the active keyboard: that is what the map takes over.
    FKeyboards->SetKeyboardIndex(FDefaultIndex);
    const QSignalBlocker block(cmbListNames);
    cmbListNames->setCurrentIndex(FDefaultIndex);
    QDialog::done(Result);
}

void TKeyboardEditor::UpdateListNames()
{
    // Clearing and adding change the current index several times; without the block each change
    // would refill the lists from a half-built combo box.
    const QSignalBlocker block(cmbListNames);
    cmbListNames->clear();
    for (int i = 0; i < FKeyboards->Count(); ++i)
        cmbListNames->addItem(FKeyboards->Items(i)->GetKeyboardName());
    cmbListNames->setCurrentIndex(FKeyboards->GetKeyboardIndex());
    const bool any = cmbListNames->count() > 0;
    btnCopyAs->setEnabled(any);
    btnDelete->setEnabled(any);
    btnRename->setEnabled(any);
}

void TKeyboardEditor::cmbListNamesChange()
{
    // The keyboard is found by its name, so two of the same name could not be told apart here.
    // When nothing is found, k stays null, which empties the lists and disables editing.
    const int index = FKeyboards->IndexOf(cmbListNames->currentText());
    FKeyboards->SetKeyboardIndex(index);
    TQvnKeyboard *k = index >= 0 ? GetCurrentKbd() : nullptr;
    {
        const QSignalBlocker block(vwFuncList);
        vwFuncList->clear();
        for (int i = 0; k && i < k->Count(); ++i) {
            const TQvnKeybFunction *f = k->Items(i);
            vwFuncList->addTopLevelItem(new QTreeWidgetItem({f->GetFunctionName(), f->KeyMaps().DisplayName()}));
        }
    }
    // A read-only keyboard cannot be changed, deleted or renamed. Copy As is not in this group,
    // since a copy of such a keyboard can be edited.
    const bool editable = k && !k->GetReadOnly();
    for (QPushButton *b : {btnNewMap, btnEditMap, btnRemoveMap, btnDelete, btnRename})
        b->setEnabled(editable);
    btnSetDefault->setEnabled(cmbListNames->currentIndex() != FDefaultIndex);
    chkEnabled->setChecked(k && k->GetEnabled());
    if (vwFuncList->topLevelItemCount() > 0)
        vwFuncList->setCurrentItem(vwFuncList->topLevelItem(0));
    // The explicit call is needed for a keyboard without functions: no selection signal comes
    // then, and vwMapList would keep the rows of the previous one.
    vwFuncListClick();
}

void TKeyboardEditor::vwFuncListClick()
{
    {
        // Blocked so that the picture is drawn once at the end and not for each change of the
        // selection.
        const QSignalBlocker block(vwMapList);
        vwMapList->clear();
        if (const TQvnKeybFunction *f = GetCurrentFnc()) {
            for (int i = 0; i < f->KeyMaps().Count(); ++i)
                vwMapList->addTopLevelItem(new QTreeWidgetItem({f->KeyMaps().Items(i)->GetDisplayName()}));
            if (vwMapList->topLevelItemCount() > 0)
                vwMapList->setCurrentItem(vwMapList->topLevelItem(0));
        }
    }
    DrawMap();
}

void TKeyboardEditor::vwMapListClick() { DrawMap(); }

void TKeyboardEditor::chkEnabledClick()
{
    if (TQvnKeyboard *k = GetCurrentKbd())
        k->SetEnabled(chkEnabled->isChecked());
}

void TKeyboardEditor::ShowKeyboardPanel(bool Show)
{
    FPictureShown = Show;
    pnlKeyboard->setVisible(Show);
    if (Show) {
        btnViewKeyb->setText(QStringLiteral("<< &Keyboard"));
        DrawKeyboard();
        setFixedHeight(HeightShown);
        // Keep the bottom at least 30 pixels above the bottom of the screen.
        if (const QScreen *s = screen(); s && isVisible()) {
            // With a usable bottom of 1079 the limit is 1049; a window ending at 1100 moves up by
            // 51. The new y is never below 0, so the title bar stays reachable even if the window
            // is too tall.
            const int bottom = s->availableGeometry().bottom() - 30;
            if (frameGeometry().bottom() > bottom)
                move(x(), std::max(0, y() - (frameGeometry().bottom() - bottom)));
        }
    } else {
        btnViewKeyb->setText(QStringLiteral("&Keyboard >>"));
        setFixedHeight(HeightHidden);
    }
}

void TKeyboardEditor::btnViewKeybClick() { ShowKeyboardPanel(!FPictureShown); }

void TKeyboardEditor::RefreshFunctionCell()
{
    if (QTreeWidgetItem *row = vwFuncList->currentItem(); row && GetCurrentFnc())
        row->setText(1, GetCurrentFnc()->KeyMaps().DisplayName());
}

void TKeyboardEditor::btnNewMapClick()
{
    TQvnKeybFunction *f = GetCurrentFnc();
    if (!f)
        return;
    // The entry joins the function at once, before a key is chosen, because OK writes into the
    // current entry. Cancel takes it out again.
    TQvnKeybMap *m = f->KeyMaps().Add();
    RefreshFunctionCell();
    auto *row = new QTreeWidgetItem({m->GetDisplayName()});
    {
        const QSignalBlocker block(vwMapList);
        vwMapList->addTopLevelItem(row);
        vwMapList->setCurrentItem(row);
    }
    DrawMap();
    SetEditable(etInsert);
}

void TKeyboardEditor::btnEditMapClick()
{
    if (GetCurrentMap())
        SetEditable(etModify);
}

void TKeyboardEditor::btnRemoveMapClick()
{
    if (GetCurrentMap() && Confirm(QStringLiteral("Confirm"), QStringLiteral("Delete Map?")))
        RemovingMap();
}

void TKeyboardEditor::RemovingMap()
{
    TQvnKeybMap *m = GetCurrentMap();
    if (!m)
        return;
    // The row is read before anything is removed. Entry and row then go together, as the row
    // number is the entry's index.
    const int row = vwMapList->indexOfTopLevelItem(vwMapList->currentItem());
    m->GetCollection()->Remove(m);
    RefreshFunctionCell();
    {
        const QSignalBlocker block(vwMapList);
        delete vwMapList->takeTopLevelItem(row);
        // The row that moves up is selected next: removing row 0 of three selects the new row 0,
        // removing row 2 leaves two and selects min(2, 1) = 1.
        const int count = vwMapList->topLevelItemCount();
        if (count > 0)
            vwMapList->setCurrentItem(vwMapList->topLevelItem(std::min(row, count - 1)));
    }
    DrawMap();
}

// Finds the scan code for the entry. An ordinary key wins over modifiers: with 42 and 30 pressed
// the result is 30, with 42 alone it is 42. Nothing pressed gives 0, which is no key of the
// picture.
int TKeyboardEditor::FindPressedKeyButton() const
{
    int first = 0;
    for (const auto &[scan, b] : FKeys) {
        if (!b->isChecked())
            continue;
        if (!IsModifierKeyCode(scan))
            return scan;
        if (!first)
            first = scan;
    }
    return first;
}

void TKeyboardEditor::btnKbdAcceptClick()
{
    TQvnKeybMap *m = GetCurrentMap();
    if (!m)
        return;
    auto down = [this](int scan) { return KeyButton(scan)->isChecked(); };
    const int scan = FindPressedKeyButton();
    // Leaves the dialog in editing mode, which done checks to keep it open.
    if (scan == 0) {
        ShowMessage(QStringLiteral("The mapped key is not selected"));
        return;
    }
    // The flags record each modifier button by itself, left and right apart. A modifier pressed
    // alone is stored twice, as its flag and as the scan code.
    m->SetLShift(down(SC_LSHIFT));
    m->SetRShift(down(SC_RSHIFT));
    m->SetLControl(down(SC_LCONTROL));
    m->SetRControl(down(SC_RCONTROL));
    m->SetLMenu(down(SC_LMENU));
    m->SetRMenu(down(SC_RMENU));
    m->SetNumLock(down(SC_NUMLOCK));
    m->SetScanCode(scan);
    RefreshFunctionCell();
    if (QTreeWidgetItem *row = vwMapList->currentItem())
        row->setText(0, m->GetDisplayName());
    SetEditable(etNone);
    DrawMap();
}

void TKeyboardEditor::btnKbdCancelClick()
{
    // An entry still captioned "New map" was added by the New button and never accepted, so it is
    // removed. An existing entry has not been touched yet; DrawMap simply presses its stored keys
    // again.
    if (const QTreeWidgetItem *row = vwMapList->currentItem(); row && row->text(0) == QLatin1String("New map"))
        RemovingMap();
    SetEditable(etNone);
    DrawMap();
}

void TKeyboardEditor::btnCopyAsClick()
{
    TQvnKeyboard *source = GetCurrentKbd();
    if (!source)
        return;
    QString name = QStringLiteral("Copy of ") + source->GetKeyboardName();
    if (!InputQuery(QStringLiteral("Keyboard Mapping"), QStringLiteral("New name"), name))
        return;
    // The keyboard must be in the list before it gets its name. If naming is aborted, it is taken
    // out and the list is as before.
    TQvnKeyboard *k = FKeyboards->Add();
    try {
        k->SetKeyboardName(name);
    } catch (const EAbort &) {
        FKeyboards->Remove(k);
        return;
    }
    k->Assign(*source);
    // A copy is the user's: a later clash of its name asks instead of replacing.
    k->SetLoading(false);
    // The copy needs an identity of its own, and it must be writable even when its source is
    // read-only.
    k->SetID(QUuid::createUuid().toString(QUuid::WithBraces).toUpper());
    k->SetReadOnly(false);
    // The new keyboard is the last one. Its index is set before UpdateListNames, which selects the
    // combo box row from it.
    FKeyboards->SetKeyboardIndex(FKeyboards->Count() - 1);
    UpdateListNames();
    cmbListNamesChange();
}

void TKeyboardEditor::btnDeleteClick()
{
    const int index = cmbListNames->currentIndex();
    if (index < 0 || !Confirm(QStringLiteral("Confirm"), QStringLiteral("Delete Keyboard?")))
        return;
    FKeyboards->Delete(index);
    // The active keyboard stays the same one; when it was this one, the first becomes active.
    if (index < FDefaultIndex)
        --FDefaultIndex;
    else if (index == FDefaultIndex)
        FDefaultIndex = 0;
    // Shows the keyboard that moved into the gap. Deleting index 3 of four gives min(3, 2) = 2;
    // deleting the only one gives min(0, -1) = -1, meaning none.
    FKeyboards->SetKeyboardIndex(std::min(index, FKeyboards->Count() - 1));
    UpdateListNames();
    cmbListNamesChange();
}

void TKeyboardEditor::btnRenameClick()
{
    TQvnKeyboard *k = GetCurrentKbd();
    if (!k)
        return;
    QString name = k->GetKeyboardName();
    if (!InputQuery(QStringLiteral("Keyboard Mapping"), QStringLiteral("New name"), name))
        return;
    try {
        // An aborted rename leaves before the combo box is touched, so it still shows the name in
        // force.
        k->SetKeyboardName(name);
    } catch (const EAbort &) {
        return;
    }
    FKeyboards->SetKeyboardIndex(FKeyboards->IndexOfItem(k));
    const QSignalBlocker block(cmbListNames);
    cmbListNames->setItemText(cmbListNames->currentIndex(), k->GetKeyboardName());
}

void TKeyboardEditor::btnSetDefaultClick()
{
    // Only notes the choice. The index of FKeyboards keeps following the keyboard being viewed
    // until done sets it to this one.
    FDefaultIndex = cmbListNames->currentIndex();
    btnSetDefault->setEnabled(false);
}

void TKeyboardEditor::Import1Click()
{
    int filter = 2;
    const QString file = ChooseFile(false, filter);
    if (file.isEmpty())
        return;
    TQvnKeyboard *k = FKeyboards->Add();
    try {
        // Only the XML filter selects the XML reader; a file picked under "All files" is read as a
        // keyboard file, whatever its extension.
        if (filter == 1)
            k->LoadFromXMLFile(file);
        else
            k->LoadFromFile(file);
    } catch (const std::exception &e) {
        // Nothing of a file that could not be read stays in the list.
        FKeyboards->Remove(k);
        ShowMessage(QString::fromUtf8(e.what()));
    }
    UpdateListNames();
    cmbListNamesChange();
}

void TKeyboardEditor::Export1Click()
{
    TQvnKeyboard *k = GetCurrentKbd();
    if (!k)
        return;
    int filter = 2;
    const QString file = ChooseFile(true, filter);
    if (file.isEmpty())
        return;
    try {
        // The chosen filter decides the format written, not the extension typed by the user.
        if (filter == 1)
            k->SaveToXMLFile(file);
        else
            k->SaveToFile(file);
    } catch (const std::exception &e) {
        ShowMessage(QString::fromUtf8(e.what()));
    }
}

void TKeyboardEditor::Exit1Click() { close(); }

void TKeyboardEditor::KeyboardClick(QToolButton *Key)
{
    const int scan = Tag(Key);
    // At most one ordinary key remains pressed by clicking: with 30 down, a click on 31 releases
    // 30 while a pressed Shift stays. Releasing a key leaves the others alone.
    if (!IsToggleKey(scan) && Key->isChecked())
        for (const auto &[other, b] : FKeys)
            if (b != Key && !IsToggleKey(other))
                b->setChecked(false);
    if (In(RelabelKeys, scan))
        DrawKeyboard();
}

void TKeyboardEditor::KeyInsertDblClick() { ShowMessage(QString::number(ScanCodeFromVirtualKey(VK_INSERT))); }

void TKeyboardEditor::DrawKeyboard()
{
    TKeyboardState state{};
    auto down = [this](int scan) { return KeyButton(scan)->isChecked(); };
    if (down(SC_LSHIFT))
        state[VK_LSHIFT] = 0x80;
    if (down(SC_RSHIFT))
        state[VK_RSHIFT] = 0x80;
    // The general Shift state is derived from both sides: left 0x80 and right 0 give 0x80. The
    // high bit means that a key is held down.
    state[VK_SHIFT] = (state[VK_LSHIFT] | state[VK_RSHIFT]) & 0x80;
    if (down(SC_RMENU)) // right Alt is Alt Gr
        state[VK_RMENU] = state[VK_CONTROL] = state[VK_MENU] = 0x80;
    // Caps Lock counts by its low bit, which means switched on, unlike the held-down bit of the
    // others.
    state[VK_CAPITAL] = down(SC_CAPSLOCK) ? 1 : 0;
    for (const auto &[scan, b] : FKeys) {
        QString text;
        if (In(CharacterKeys, scan)) {
            const QChar c = CharFromScanCode(scan, state);
            // A single & would be taken as a shortcut mark and vanish from the caption. FitCaption
            // measures with the same rule, so the doubled one counts as one character.
            text = c == QLatin1Char('&') ? QStringLiteral("&&") : QString(c);
        } else {
            text = KeyNameFromScanCode(scan);
            if (In(UpperCaseKeys, scan))
                text = text.toUpper();
        }
        FitCaption(b, text);
        // The full name stays readable here when the caption on the key is tiny or shows only a
        // character.
        b->setToolTip(KeyNameFromScanCode(scan));
    }
}

void TKeyboardEditor::DrawMap()
{
    for (const auto &[scan, b] : FKeys) {
        // Ordinary keys are released first, so that nothing of the previous entry remains. The
        // modifiers get their state from the entry's flags below.
        if (!IsToggleKey(scan))
            b->setChecked(false);
        Paint(b, false);
    }
    if (const TQvnKeybMap *m = GetCurrentMap()) {
        const std::pair<int, bool> mods[] = {{SC_LSHIFT, m->GetLShift()}, {SC_RSHIFT, m->GetRShift()},
                                             {SC_LCONTROL, m->GetLControl()}, {SC_RCONTROL, m->GetRControl()},
                                             {SC_LMENU, m->GetLMenu()}, {SC_RMENU, m->GetRMenu()},
                                             {SC_NUMLOCK, m->GetNumLock()}};
        for (const auto &[scan, set] : mods) {
            KeyButton(scan)->setChecked(set);
            Paint(KeyButton(scan), set);
        }
        // A modifier as scan code is left to its flag, set just above. The null test covers a scan
        // code that has no key on the picture.
        if (QToolButton *b = KeyButton(m->GetScanCode()); b && !IsModifierKeyCode(m->GetScanCode())) {
            b->setChecked(true);
            Paint(b, true);
        }
    }
    // Captions depend on the modifiers just set, so they are drawn after them. A hidden picture is
    // skipped, as ShowKeyboardPanel draws it when it opens.
    if (FPictureShown)
        DrawKeyboard();
}

void TKeyboardEditor::SetEditable(TKeybEditType Type)
{
    FKeybEditType = Type;
    const bool editing = Type != etNone;
    // The keys and the OK and Cancel buttons are on the panel, so an edit could not be finished
    // with it hidden.
    if (editing && !FPictureShown)
        ShowKeyboardPanel(true);
    // While editing, everything here is disabled, because another selection would change the entry
    // that OK writes to. Otherwise the lists, the combo box and the picture button are enabled,
    // Copy As needs a keyboard, and the rest need one that is not read-only.
    for (QWidget *w : std::initializer_list<QWidget *>{vwFuncList, vwMapList, cmbListNames, btnNewMap, btnEditMap,
                                                         btnRemoveMap, btnCopyAs, btnDelete, btnRename, btnViewKeyb})
        w->setEnabled(!editing && (w == vwFuncList || w == vwMapList || w == cmbListNames || w == btnViewKeyb ||
                                   (w != btnCopyAs && GetCurrentKbd() && !GetCurrentKbd()->GetReadOnly()) ||
                                   (w == btnCopyAs && GetCurrentKbd())));
    Import1->setEnabled(!editing);
    Export1->setEnabled(!editing);
    btnKbdAccept->setEnabled(editing);
    btnKbdCancel->setEnabled(editing);
    // Lowered, the cover lies behind the keys and they take clicks; raised, it catches the clicks
    // and the picture only displays.
    if (editing)
        lblCover->lower();
    else
        lblCover->raise();
}

} // namespace qvn
