// The keyboard map editor, offscreen: buttons clicked as a user would, the
// dialog's questions answered by the test.

#include "ScreenTestSupport.h"
#include "screen/uQvnKbdDlg.h"
#include "screen/uQvnScreenEd.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace qvn;
using namespace qvn::test;

namespace {

// Google Test builds a new fixture object for each test, so the dialog, its messages and the
// answer start fresh every time. Bases are constructed before members, so what WithApp sets up is
// there before Dlg, a widget that cannot exist without a QApplication.
class KbdDlgTest : public ::testing::Test, public WithApp {
protected:
    void SetUp() override
    {
        // Says yes to every question by default; a test that cares about the question replaces
        // Confirm itself.
        Dlg.Confirm = [](const QString &, const QString &) { return true; };
        Dlg.ShowMessage = [this](const QString &Text) { Messages << Text; };
        // Reads Answer at the moment the dialog asks, so a test must set Answer before the click
        // that leads to the question. Returning true means the name was accepted.
        Dlg.InputQuery = [this](const QString &, const QString &, QString &Value) {
            Value = Answer;
            return true;
        };
    }
    // Selects the row of a function by its caption.
    void SelectFunction(const QString &Caption)
    {
        // A failed ASSERT in this helper leaves the helper only; the test goes on with the old
        // selection.
        const auto rows = Dlg.vwFuncList->findItems(Caption, Qt::MatchExactly, 0);
        ASSERT_EQ(rows.size(), 1);
        Dlg.vwFuncList->setCurrentItem(rows[0]);
    }
    // A user copy of the built-in keyboard, selected.
    void CopyBuiltIn()
    {
        // The click runs the whole copy before it returns, so the name has to be in place first.
        // Answer keeps "Mine" afterwards until a test sets another.
        Answer = QStringLiteral("Mine");
        Dlg.btnCopyAs->click();
    }

    TKeyboardEditor Dlg;
    // Texts in the order they were shown. Nothing clears the list, so checks on it count from the
    // start of the test.
    QStringList Messages;
    QString Answer;
};

} // namespace

TEST_F(KbdDlgTest, BuiltInKeyboardIsReadOnly)
{
    TQvn5250KeyboardMap map;
    Dlg.SetKeyboardMap(&map);
    EXPECT_EQ(Dlg.windowTitle(), QStringLiteral("5250 Keyboard Mapping"));
    EXPECT_EQ(Dlg.cmbListNames->currentText(), QStringLiteral("[Standard]"));
    EXPECT_EQ(Dlg.KeyButtonCount(), 102);
    // With only the built-in keyboard listed, whatever would change it is off; copying is the way
    // to get one that can be edited.
    for (QPushButton *b : {Dlg.btnNewMap, Dlg.btnEditMap, Dlg.btnRemoveMap, Dlg.btnDelete, Dlg.btnRename})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_TRUE(Dlg.btnCopyAs->isEnabled());
    EXPECT_EQ(Dlg.vwFuncList->topLevelItem(0)->text(0), QStringLiteral("Help"));
}

TEST_F(KbdDlgTest, NewChordsFromThePicture)
{
    TQvn3270KeyboardMap map;
    Dlg.SetKeyboardMap(&map);
    CopyBuiltIn();
    ASSERT_EQ(Dlg.cmbListNames->currentText(), QStringLiteral("Mine"));
    ASSERT_TRUE(Dlg.btnNewMap->isEnabled());
    SelectFunction(QStringLiteral("PF5"));
    // The caption before the edits, so that the checks below hold whatever the built-in chord of
    // PF5 is called.
    const QString before = Dlg.vwFuncList->currentItem()->text(1);

    // New, then cancel: nothing changes.
    Dlg.btnNewMap->click();
    EXPECT_EQ(Dlg.EditType(), etInsert);
    EXPECT_EQ(Dlg.vwMapList->currentItem()->text(0), QStringLiteral("New map"));
    Dlg.btnKbdCancel->click();
    EXPECT_EQ(Dlg.EditType(), etNone);
    EXPECT_EQ(Dlg.GetCurrentFnc()->KeyMaps().Count(), 1);
    EXPECT_EQ(Dlg.vwFuncList->currentItem()->text(1), before);

    // Accept without a key: a message, still editing.
    Dlg.btnNewMap->click();
    Dlg.btnKbdAccept->click();
    // Comparing the whole list also proves that the copying and the cancelled edit before it
    // showed no message.
    EXPECT_EQ(Messages, QStringList({"The mapped key is not selected"}));
    EXPECT_EQ(Dlg.EditType(), etInsert);

    // F5 and left Shift.
    Dlg.KeyButton(63)->click();
    // The modifier is clicked after the key, yet the caption below still puts it first.
    Dlg.KeyButton(42)->click();
    Dlg.btnKbdAccept->click();
    EXPECT_EQ(Dlg.EditType(), etNone);
    EXPECT_EQ(Dlg.vwMapList->currentItem()->text(0), QStringLiteral("Left Shift + F5"));
    EXPECT_EQ(Dlg.vwFuncList->currentItem()->text(1), before + QStringLiteral(" or Left Shift + F5"));

    // Left Ctrl alone makes a chord of the left Ctrl key.
    SelectFunction(QStringLiteral("Dup"));
    Dlg.btnNewMap->click();
    // Scan code 29 is the left Ctrl key itself. Its chord needs the LControl flag as well, because
    // the key counts as down in the key state while it is pressed.
    Dlg.KeyButton(29)->click();
    Dlg.btnKbdAccept->click();
    const TQvnKeybMap *m = Dlg.GetCurrentMap();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetScanCode(), 29);
    EXPECT_TRUE(m->GetLControl());

    // Only one ordinary key is down at a time.
    Dlg.btnEditMap->click();
    Dlg.KeyButton(30)->click();
    // Key 31 releases key 30, while Shift above stayed down together with F5: only the ordinary
    // keys exclude each other.
    Dlg.KeyButton(31)->click();
    EXPECT_FALSE(Dlg.KeyButton(30)->isChecked());
    EXPECT_TRUE(Dlg.KeyButton(31)->isChecked());
    Dlg.btnKbdCancel->click();

    // Remove the chord made above.
    const int chords = Dlg.GetCurrentFnc()->KeyMaps().Count();
    Dlg.btnRemoveMap->click();
    EXPECT_EQ(Dlg.GetCurrentFnc()->KeyMaps().Count(), chords - 1);
}

TEST_F(KbdDlgTest, KeyCaptionsFitTheirKeys)
{
    TQvn3270KeyboardMap map;
    Dlg.SetKeyboardMap(&map);
    int keys = 0;
    // Extended keys have 256 added to their scan code, as the Up arrow, 328, has against keypad 8,
    // 72. The range up to 511 covers both halves, and codes without a button give null.
    for (int scan = 0; scan < 512; ++scan) {
        QToolButton *b = Dlg.KeyButton(scan);
        if (!b)
            continue;
        ++keys;
        SCOPED_TRACE(b->toolTip().toStdString());
        // Leaves one pixel free on each side: a key 30 pixels wide has 28 for its caption.
        const QRect room = b->rect().adjusted(1, 1, -1, -1);
        // The rectangle returned may be larger than the room given, which is how a caption that
        // does not fit shows up. TextShowMnemonic measures an ampersand as the button draws it,
        // not as a character.
        const QRect needed = QFontMetrics(b->font()).boundingRect(room, Qt::AlignCenter | Qt::TextShowMnemonic, b->text());
        EXPECT_LE(needed.width(), room.width());
        EXPECT_LE(needed.height(), room.height());
    }
    // Fails if a button has a code outside the loop or is reached by two codes, so no key escapes
    // the measuring.
    EXPECT_EQ(keys, Dlg.KeyButtonCount());
}

// Close and Esc close it as any dialog; a key combination still being made is
// kept or dropped as the user answers.
TEST_F(KbdDlgTest, ClosesLikeAnyDialogAndAsksAboutAnEditInProgress)
{
    TQvn3270KeyboardMap map;
    Dlg.SetKeyboardMap(&map);
    CopyBuiltIn();
    Dlg.show();
    Dlg.btnClose->click();
    EXPECT_FALSE(Dlg.isVisible());

    Dlg.show();
    // The key goes straight to the dialog, so the test does not depend on which window has the
    // focus.
    QTest::keyClick(&Dlg, Qt::Key_Escape);
    EXPECT_FALSE(Dlg.isVisible());

    struct Case {
        bool Keep;
        int ChordsAfter; // more than before
    };
    // Dropping comes first and leaves PF5 with its one chord; keeping then makes two. The count is
    // read anew in each round, so the rounds do not depend on each other.
    for (const Case c : {Case{false, 0}, Case{true, 1}}) {
        SCOPED_TRACE(c.Keep ? "kept" : "dropped");
        Dlg.show();
        SelectFunction(QStringLiteral("PF5"));
        const int before = Dlg.GetCurrentFnc()->KeyMaps().Count();
        Dlg.btnNewMap->click();
        Dlg.KeyButton(63)->click();
        QStringList asked;
        // Refers to asked and c, which live for one round, so each round puts in its own answer
        // before it clicks Close.
        Dlg.Confirm = [&](const QString &, const QString &Text) {
            asked << Text;
            return c.Keep;
        };
        Dlg.btnClose->click();
        EXPECT_EQ(asked.size(), 1);
        EXPECT_FALSE(Dlg.isVisible());
        EXPECT_EQ(Dlg.EditType(), etNone);
        // Selects PF5 again so that the count is that of PF5, whatever row closing and reopening
        // left current.
        SelectFunction(QStringLiteral("PF5"));
        EXPECT_EQ(Dlg.GetCurrentFnc()->KeyMaps().Count(), before + c.ChordsAfter);
    }
}

TEST_F(KbdDlgTest, KeyboardsCopyRenameDeleteAndActivate)
{
    TQvn3270KeyboardMap map;
    Dlg.SetKeyboardMap(&map);
    CopyBuiltIn();
    Answer = QStringLiteral("Second");
    Dlg.btnCopyAs->click();
    // The built-in keyboard, "Mine" and "Second", in that order; the indexes below rely on it.
    ASSERT_EQ(Dlg.cmbListNames->count(), 3);
    Dlg.btnSetDefault->click(); // "Second" is active
    EXPECT_EQ(Dlg.DefaultIndex(), 2);
    EXPECT_FALSE(Dlg.btnSetDefault->isEnabled());
    // Selecting a keyboard in the list does not activate it: index 1 is now shown for editing
    // while index 2 stays the active one.
    Dlg.cmbListNames->setCurrentIndex(1);
    Answer = QStringLiteral("First");
    Dlg.btnRename->click();
    EXPECT_EQ(Dlg.cmbListNames->itemText(1), QStringLiteral("First"));
    // Deleting a keyboard before the active one keeps the same one active.
    Dlg.btnDelete->click();
    // The active "Second" moved from index 2 to 1 when "First" went, so the stored index had to
    // move with it.
    EXPECT_EQ(Dlg.DefaultIndex(), 1);
    Dlg.chkEnabled->click();
    Dlg.close();
    EXPECT_EQ(Dlg.SelectedName(), QStringLiteral("Second"));
    EXPECT_EQ(Dlg.Keyboards().Count(), 2);
    // The check box changed "Second", so the selection had settled there after the deletion. Being
    // disabled did not take away its place as the active keyboard.
    EXPECT_FALSE(Dlg.Keyboards().Items(1)->GetEnabled());
}

TEST_F(KbdDlgTest, ImportAndExport)
{
    TQvn3270KeyboardMap map;
    Dlg.SetKeyboardMap(&map);
    CopyBuiltIn();
    QTemporaryDir dir;
    const QString kbd = dir.filePath(QStringLiteral("mine.kbd"));
    const QString xml = dir.filePath(QStringLiteral("mine.xml"));
    // Filter is written back by the chooser and decides the format: 2 is used with the .kbd file
    // here and 1 with the XML file.
    Dlg.ChooseFile = [&](bool, int &Filter) {
        Filter = 2;
        return kbd;
    };
    Dlg.Export1->trigger();
    Dlg.ChooseFile = [&](bool, int &Filter) {
        Filter = 1;
        return xml;
    };
    Dlg.Export1->trigger();
    // A .kbd file of a name the list has replaces that keyboard.
    Dlg.ChooseFile = [&](bool, int &Filter) {
        Filter = 2;
        return kbd;
    };
    Dlg.Import1->trigger();
    EXPECT_EQ(Dlg.cmbListNames->count(), 2);
    // A file that is not there is refused with its reason; nothing is added.
    Dlg.ChooseFile = [&](bool, int &Filter) {
        Filter = 3;
        return dir.filePath(QStringLiteral("missing.kbd"));
    };
    Dlg.Import1->trigger();
    ASSERT_EQ(Dlg.cmbListNames->count(), 2);
    ASSERT_EQ(Messages.size(), 1);
    // Only the end of the path is compared, since the temporary directory has a different name in
    // every run.
    EXPECT_TRUE(Messages[0].contains(QLatin1String("missing.kbd\" cannot be read"))) << Messages[0].toStdString();
    // An XML document is read with the name it carries.
    Dlg.ChooseFile = [&](bool, int &Filter) {
        Filter = 1;
        return xml;
    };
    Dlg.Import1->trigger();
    // Unlike the .kbd import, this one adds a keyboard although the list already has a "Mine".
    ASSERT_EQ(Dlg.cmbListNames->count(), 3);
    EXPECT_EQ(Dlg.cmbListNames->itemText(2), QStringLiteral("Mine"));
    EXPECT_EQ(Dlg.Keyboards().Items(2)->Count(), Dlg.Keyboards().Items(0)->Count());
    EXPECT_EQ(Messages.size(), 1);
}

TEST(KbdDlg, ShowEditorTakesTheKeyboardsOver)
{
    // This test has no fixture, so it needs the application and the registered editor form before
    // ShowEditor is called.
    App();
    RegisterScreenForms();
    TQvn3270KeyboardMap map;
    // ShowEditor does not return while the dialog is open, so the clicks are queued beforehand and
    // run inside its event loop. The last of them, Exit1, ends that loop.
    QTimer::singleShot(0, [] {
        auto *dlg = qobject_cast<TKeyboardEditor *>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->InputQuery = [](const QString &, const QString &, QString &Value) {
            Value = QStringLiteral("Taken");
            return true;
        };
        dlg->btnCopyAs->click();
        dlg->btnSetDefault->click();
        dlg->Exit1->trigger();
    });
    EXPECT_FALSE(map.ShowEditor()); // no store: nothing written
    // The result false is about the store only: the edited keyboards and the active one have still
    // been taken over into the map.
    EXPECT_EQ(map.Keyboards().Count(), 2);
    EXPECT_EQ(map.GetCurrentProfile(), QStringLiteral("Taken"));
    // The form and the name asker are registered for the whole process, so both are cleared for
    // the tests that run later.
    TQvnKeyboardEditorForms::Point().Register(nullptr);
    SetKeyboardNameAsker(nullptr);
}
