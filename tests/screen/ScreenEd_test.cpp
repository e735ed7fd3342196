// The screen style dialog, offscreen, on a screen whose store holds two styles:
// the profile list, add, rename, delete, export and import, OK and Cancel.

#include "ScreenTestSupport.h"
#include "foundation/uQvnProfiles.h"
#include "runtime/ModulePath.h"
#include "screen/uQvnScreenEd.h"
#include "support/TempFiles.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>

namespace qvn {
namespace {

// Has to match the section the screen saves its styles under, or the lookups below would find
// nothing.
const QString Section = QStringLiteral("ScreenStyles");

// WithApp is a base class, so what it sets up exists before the screen and dialog members and
// outlasts them.
class ScreenEd : public ::testing::Test, public test::WithApp {
protected:
    void SetUp() override
    {
        SetModulePathOverride(Files.Path());
        // An empty but well-formed store. It has to parse, because a store file that does not is
        // read-only.
        ASSERT_TRUE(Files.Put(QStringLiteral("s.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<QUOLVANE/>\n"));
        Store = OpenStore();
        Screen.SetQvnProfiles(Store.get());
        Screen.ScreenProps().FBackColor = clNavy;
        Screen.ScreenProps().FRulerType = rtVertical; // not on the dialog: must survive its saves
        Screen.WriteProfile(QStringLiteral("Alpha"));
        Screen.ScreenProps().FBackColor = clGreen;
        Screen.WriteProfile(QStringLiteral("Beta"));
        // Goes back from Beta to Alpha and loads it, so the dialog opens on the navy style and the
        // Id read next is Alpha's.
        Screen.SetStyleName(QStringLiteral("Alpha"));
        AlphaId = Screen.ScreenProps().FID;

        Dlg = std::make_unique<TScrSettings>();
        Dlg->QvnScreen = &Screen;
        // Takes the queued answers in order; an empty queue acts as a cancelled prompt. Asked
        // keeps the value offered before it is overwritten, such as "Renaming a Screen
        // Profile|Alpha".
        Dlg->InputQuery = [this](const QString &Caption, const QString &, QString &Value) {
            Asked << Caption + '|' + Value;
            if (Answers.empty())
                return false;
            Value = Answers.front();
            Answers.pop_front();
            return true;
        };
        Dlg->ShowMessage = [this](const QString &Caption, const QString &Text) { Shown << Caption + '|' + Text; };
        // Always agrees, and notes the question in the same list as the messages, so an empty
        // Shown also proves that nothing was asked.
        Dlg->Confirm = [this](const QString &Caption, const QString &Text) {
            Shown << Caption + '|' + Text;
            return true;
        };
        // Ignores whether the file is to be saved or opened: both get the same path, so an import
        // reads the last export.
        Dlg->ChooseFile = [this](bool) { return Files.File(QStringLiteral("style.qss")); };
        Dlg->show();
    }
    void TearDown() override { ClearModulePathOverride(); }

    std::unique_ptr<TQvnProfiles> OpenStore()
    {
        // Each call gives an independent store on the same file, so a second one sees only what
        // was committed. The default files are cleared first, which makes s.xml number 0.
        auto s = std::make_unique<TQvnProfiles>();
        s->ClearFiles();
        s->AddFile(QStringLiteral("ns0"), Files.File(QStringLiteral("s.xml")), false);
        s->SetNamespaceIndex(0);
        return s;
    }
    // Gives null when no child has that object name and type, and the callers use the result
    // unchecked, so the names must match the dialog's.
    template <typename T> T *Find(const char *Name) { return Dlg->findChild<T *>(QLatin1String(Name)); }
    QStringList List()
    {
        QStringList l;
        auto *lb = Find<QListWidget>("lbProfiles");
        for (int i = 0; i < lb->count(); ++i)
            l << lb->item(i)->text();
        return l;
    }
    // Asks the store and not the list box, so the three built-in styles in brackets are not
    // counted.
    QStringList StoredNames(TQvnProfiles &S)
    {
        TStringList list;
        S.Enum(Section, list, QString(), true, true, false);
        return list.ToStringList();
    }
    void Pick(const char *Box, const QString &Colour)
    {
        // findText gives -1 for an unknown colour, which clears the box and fails the check below.
        // That check leaves only this helper, not the test.
        auto *b = Find<QComboBox>(Box);
        b->setCurrentIndex(b->findText(Colour));
        ASSERT_GE(b->currentIndex(), 0) << Colour.toStdString();
    }
    QString Colour(const char *Box) { return Find<QComboBox>(Box)->currentText(); }

    // The order of these members matters, as they are destroyed in reverse: the dialog before the
    // screen it points to, the screen before its store, and the store before the files.
    test::TempFiles Files;
    std::unique_ptr<TQvnProfiles> Store;
    TQvnScreen Screen;
    QString AlphaId;
    std::unique_ptr<TScrSettings> Dlg;
    std::deque<QString> Answers;
    QStringList Asked, Shown;
};

TEST_F(ScreenEd, ShowsTheScreensStyleAmongTheProfiles)
{
    EXPECT_EQ(Dlg->windowTitle(), QStringLiteral("Screen Properties"));
    EXPECT_EQ(List(), (QStringList{"[Tarvix]", "[Standard]", "[GUI]", "Alpha", "Beta"}));
    EXPECT_EQ(Find<QListWidget>("lbProfiles")->currentItem()->text(), QStringLiteral("Alpha"));
    EXPECT_EQ(Colour("cbBackColor"), QStringLiteral("Navy"));
    EXPECT_TRUE(Find<QPushButton>("bDelete")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("bOk")->isDefault());

    // A built-in style: shown, not editable, not deletable.
    Dlg->SelectProfile(QStringLiteral("[GUI]"));
    EXPECT_EQ(Colour("cbBackColor"), QStringLiteral("BtnFace"));
    EXPECT_FALSE(Find<QComboBox>("cbBackColor")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("bRename")->isEnabled());
    // On a built-in style this must do nothing at all: no question is asked, and both stored
    // profiles stay.
    Dlg->DeleteProfile();
    EXPECT_TRUE(Shown.isEmpty());
    EXPECT_EQ(StoredNames(*Store).size(), 2);
    Dlg->SelectProfile(QStringLiteral("Beta"));
    EXPECT_EQ(Colour("cbBackColor"), QStringLiteral("Green"));
    EXPECT_TRUE(Find<QComboBox>("cbBackColor")->isEnabled());
}

TEST_F(ScreenEd, AddSavesThePresentControlsUnderANewProfile)
{
    Pick("cbBackColor", QStringLiteral("Red"));
    // One answer for each AddProfile call: a built-in name in another case is refused, an empty
    // one is ignored, and Gamma is saved.
    Answers = {QStringLiteral("[standard]"), QString(), QStringLiteral("Gamma")};
    Dlg->AddProfile();
    EXPECT_EQ(Shown, (QStringList{"Adding profile|Invalid profile name"}));
    Dlg->AddProfile(); // empty: nothing
    Dlg->AddProfile();
    EXPECT_EQ(Asked.first(), QStringLiteral("New Screen Profile|"));
    EXPECT_EQ(List(), (QStringList{"[Tarvix]", "[Standard]", "[GUI]", "Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(Dlg->CurrentProfile(), QStringLiteral("Gamma"));
    EXPECT_EQ(StoredNames(*Store).size(), 3);

    // A second screen reads the store back. Gamma has the red from the controls and an Id of its
    // own, while Alpha is still navy although red was picked with Alpha selected.
    TQvnScreen probe;
    probe.SetQvnProfiles(Store.get());
    probe.ReadProfile(QStringLiteral("Gamma"));
    EXPECT_EQ(probe.ScreenProps().FBackColor, clRed);
    EXPECT_NE(probe.ScreenProps().FID, AlphaId);
    probe.ReadProfile(QStringLiteral("Alpha"));
    EXPECT_EQ(probe.ScreenProps().FBackColor, clNavy);
}

TEST_F(ScreenEd, RenameKeepsTheIdAndFollowsTheScreen)
{
    // "beta" clashes with Beta because case is ignored, "Alpha" is the present name and changes
    // nothing, and "Delta" goes through.
    Answers = {QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("Delta")};
    Dlg->RenameProfile();
    EXPECT_EQ(Shown, (QStringList{"Renaming profile|Profile name already exists!"}));
    EXPECT_EQ(Asked.first(), QStringLiteral("Renaming a Screen Profile|Alpha"));
    Dlg->RenameProfile(); // unchanged: nothing
    Dlg->RenameProfile();
    EXPECT_EQ(List(), (QStringList{"[Tarvix]", "[Standard]", "[GUI]", "Beta", "Delta"}));
    EXPECT_EQ(Screen.GetStyleName(), QStringLiteral("Delta"));
    EXPECT_EQ(Store->GetCurrent(Section), QStringLiteral("Delta"));
    // Looked up by the old Id, the entry now carries the new name, so the rename changed the
    // profile and did not make another.
    EXPECT_EQ(Store->Read(Section, QString(), AlphaId, QString()).contains(QStringLiteral("Name=\"Delta\"")), true);

    // Saving the renamed style replaces it, under its Id.
    Pick("cbBackColor", QStringLiteral("Maroon"));
    Find<QPushButton>("bOk")->click();
    EXPECT_EQ(StoredNames(*Store).size(), 2);
    EXPECT_EQ(Screen.ScreenProps().FID, AlphaId);
}

TEST_F(ScreenEd, DeleteAsksThenFallsBackToStandard)
{
    Dlg->SelectProfile(QStringLiteral("Beta"));
    Dlg->DeleteProfile();
    EXPECT_EQ(Shown, (QStringList{"Deleting profile \"Beta\"|Continue?"}));
    EXPECT_EQ(List(), (QStringList{"[Tarvix]", "[Standard]", "[GUI]", "Alpha"}));
    // With the current profile gone, the dialog moves to [Standard] and shows its black
    // background.
    EXPECT_EQ(Dlg->CurrentProfile(), QStringLiteral("[Standard]"));
    EXPECT_EQ(Colour("cbBackColor"), QStringLiteral("Black"));
    EXPECT_EQ(StoredNames(*Store).size(), 1);
}

TEST_F(ScreenEd, OkCommitsAndCancelLeavesTheScreen)
{
    // The whole style as text, so that any property changed by a cancelled dialog would show up,
    // not just the colour picked here.
    const QByteArray before = Screen.WriteToXMLStr().toUtf8();
    Pick("cbPHColor", QStringLiteral("Yellow"));
    Answers = {QStringLiteral("Scratch")};
    Dlg->AddProfile();
    Find<QPushButton>("bCancel")->click();
    EXPECT_EQ(Dlg->result(), QDialog::Rejected);
    EXPECT_EQ(Screen.WriteToXMLStr().toUtf8(), before);
    EXPECT_EQ(Screen.GetStyleName(), QStringLiteral("Alpha"));

    // A new dialog without any of the hooks, since picking a colour and pressing OK asks nothing.
    Dlg = std::make_unique<TScrSettings>();
    Dlg->QvnScreen = &Screen;
    Dlg->show();
    Pick("cbPHColor", QStringLiteral("Yellow"));
    Find<QPushButton>("bOk")->click();
    EXPECT_EQ(Dlg->result(), QDialog::Accepted);
    EXPECT_EQ(Screen.ScreenProps().FBasicColors.FPHColor, clYellow);
    // The dialog has no control for the ruler, so its value must pass through the save unchanged.
    EXPECT_EQ(Screen.ScreenProps().FRulerType, rtVertical);
    EXPECT_EQ(Screen.GetStyleName(), QStringLiteral("Alpha"));
    // Committed: a fresh store on the file has it, as the current style.
    auto fresh = OpenStore();
    TQvnScreen other;
    other.SetQvnProfiles(fresh.get());
    EXPECT_EQ(other.GetStyleName(), QStringLiteral("Alpha"));
    EXPECT_EQ(other.ScreenProps().FBasicColors.FPHColor, clYellow);
    EXPECT_EQ(other.ScreenProps().FID, AlphaId);
    EXPECT_EQ(other.ScreenProps().FRulerType, rtVertical);
}

TEST_F(ScreenEd, ExportAndImportChangeOnlyTheWorkingStyle)
{
    Pick("cbEditBackColor", QStringLiteral("Teal"));
    Dlg->ExportStyle();
    // Changed after the export, so finding Teal again proves that the import read the file.
    Pick("cbEditBackColor", QStringLiteral("Silver"));
    Dlg->ImportStyle();
    EXPECT_EQ(Colour("cbEditBackColor"), QStringLiteral("Teal"));
    // Still black: the dialog works on its own copy, and the screen gets the changes only with OK.
    EXPECT_EQ(Screen.ScreenProps().FEditBackColor, clBlack);
    // A file that is no style: the message, and the working style stays.
    ASSERT_TRUE(Files.Put(QStringLiteral("style.qss"), "nonsense"));
    Dlg->ImportStyle();
    ASSERT_EQ(Shown.size(), 1);
    EXPECT_TRUE(Shown[0].startsWith(QStringLiteral("Import|")));
    EXPECT_EQ(Colour("cbEditBackColor"), QStringLiteral("Teal"));
}

TEST_F(ScreenEd, AFailedSaveIsShownAndKeepsTheDialogOpen)
{
    // A store file that does not parse is read-only: nothing can be saved.
    ASSERT_TRUE(Files.Put(QStringLiteral("bad.xml"), "<QUOLVANE><ScreenStyles>"));
    TQvnProfiles bad;
    bad.ClearFiles();
    bad.AddFile(QStringLiteral("bad"), Files.File(QStringLiteral("bad.xml")), false);
    TQvnScreen screen;
    screen.SetQvnProfiles(&bad);
    Dlg = std::make_unique<TScrSettings>();
    Dlg->QvnScreen = &screen;
    Dlg->InputQuery = [](const QString &, const QString &, QString &Value) {
        Value = QStringLiteral("Mine");
        return true;
    };
    Dlg->ShowMessage = [this](const QString &Caption, const QString &Text) { Shown << Caption + '|' + Text; };
    Dlg->show();
    // Adding and pressing OK are two separate attempts to save, so the same message is expected
    // twice.
    Dlg->AddProfile();
    Find<QPushButton>("bOk")->click();
    const QString readOnly = QStringLiteral("Screen Properties|The target configuration file is readonly");
    EXPECT_EQ(Shown, (QStringList{readOnly, readOnly}));
    EXPECT_TRUE(Dlg->isVisible());
    EXPECT_NE(Dlg->result(), QDialog::Accepted);
}

TEST_F(ScreenEd, ShowEditorThroughTheRegistrationPoint)
{
    // The fixture's own dialog goes first, so that the only dialog left is the one ShowEditor
    // opens.
    Dlg.reset();
    // With nothing registered, ShowEditor has no dialog to open and returns false.
    TQvnScreenStyleDialogs::Point().Register(nullptr);
    EXPECT_FALSE(Screen.ShowEditor());
    RegisterScreenForms();
    // Queued before the call because ShowEditor blocks in the dialog's event loop. The timer fires
    // inside that loop and presses OK, which makes the call return true.
    QTimer::singleShot(0, [] {
        if (QWidget *w = QApplication::activeModalWidget())
            w->findChild<QPushButton *>(QStringLiteral("bOk"))->click();
    });
    EXPECT_TRUE(Screen.ShowEditor());
    // The registration outlives the fixture, so it is taken back for the tests that follow.
    TQvnScreenStyleDialogs::Point().Register(nullptr);
}

} // namespace
} // namespace qvn
