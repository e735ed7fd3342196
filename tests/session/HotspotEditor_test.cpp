// The hotspot editor, offscreen, driven through its controls.
#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnProfiles.h"
#include "session/forms/uQvnHotSpotEd.h"
#include "support/TempFiles.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace qvn {
namespace {

using namespace qvn::test;

// Drives the dialog by filling its controls and calling its click handlers directly, then reads
// labels, lists and the working copy back. Prepare replaces the question and error hooks, so no
// message box waits for a user and reported errors collect in Errors; refusals that are thrown
// instead are caught by ThrownBy. Edits go to a working copy, and the caller's set changes when
// ApplyChanges runs. Widgets need a QApplication, so the suite makes one before the first dialog.
class HotspotEditor : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // If an application already exists, FApp stays null and the delete in TearDownTestSuite
        // does nothing, so an application made elsewhere is left alone.
        if (QApplication::instance() == nullptr)
            FApp = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete FApp;
        FApp = nullptr;
    }
    // Every question answered yes; errors collected.
    void Prepare(TQvnHotSpotsDlg &dlg)
    {
        dlg.Confirm = [](const QString &, const QString &) { return true; };
        // The hook captures the fixture, so a prepared dialog must not outlive it; the tests keep
        // theirs as locals.
        dlg.ShowError = [this](const QString &, const QString &Text) { Errors << Text; };
    }
    // Returns the message of an EQvnException, or an empty string when the step finishes, so empty
    // stands for "accepted" in the case table. Other exception types pass through and fail the
    // test.
    static QString ThrownBy(const std::function<void()> &Step)
    {
        try {
            Step();
        } catch (const EQvnException &e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    }
    QStringList Errors;
    // QApplication keeps references to argc and argv, so they are static and outlive it.
    static inline int argc = 1;
    static inline char arg0[] = "test_session";
    static inline char *argv[] = {arg0, nullptr};
    static inline QApplication *FApp = nullptr;
};

TEST_F(HotspotEditor, AddModifyDeleteTestAndExportWithoutStore)
{
    TempFiles tmp;
    TQvnHotspots set;
    TQvnHotspot *hover = set.GetItems().Add();
    hover->SetDescription(QStringLiteral("hover"));
    hover->SetViewAs(hsHover);
    TQvnHotSpotsDlg dlg;
    Prepare(dlg);
    dlg.SetQvnHotSpots(&set);
    dlg.FormShow();
    // This set has no profile store, so the profile group is hidden. The import test sets a store
    // and expects the group shown.
    EXPECT_TRUE(dlg.gbProfiles->isHidden());
    EXPECT_EQ(dlg.cmbHotSpots->currentText(), QStringLiteral("hover"));
    EXPECT_EQ(dlg.cmbViewAs->currentIndex(), -1); // Hover has no entry
    EXPECT_FALSE(dlg.bOk->isEnabled());

    // A hover hotspot keeps its style when modified while the style list shows none.
    dlg.edtPattern->setText(QStringLiteral("PF(\\d+)"));
    dlg.btnModifyClick();
    EXPECT_EQ(dlg.WorkingCopy()->GetItems().Items(0)->GetViewAs(), hsHover);
    EXPECT_TRUE(dlg.bOk->isEnabled());

    struct Case {
        const char *description;
        const char *error; // empty: accepted
    };
    // Blanks around a description do not count: three blanks are refused as empty, and " menu " is
    // accepted and listed as "menu" below.
    for (const Case &c : {Case{"   ", "The description can not be empty"}, Case{"hover", "The description already exists"},
                          Case{" menu ", ""}}) {
        SCOPED_TRACE(c.description);
        dlg.edtDescription->setText(QString::fromLatin1(c.description));
        EXPECT_EQ(ThrownBy([&] { dlg.btnAddClick(); }), QString::fromLatin1(c.error));
    }
    ASSERT_EQ(dlg.WorkingCopy()->GetItems().Count(), 2);
    EXPECT_EQ(dlg.cmbHotSpots->currentText(), QStringLiteral("menu"));

    // The style list sets the colours; Modify takes them, and may keep its own description only.
    dlg.cmbViewAs->setCurrentIndex(hsButton);
    // hsButton was used directly as the list index, so the entries must keep the order of the
    // enum. This handler fills the colour boxes that Modify reads.
    dlg.cmbViewAsChange();
    EXPECT_EQ(TQvnHotSpotsDlg::SelectedColor(dlg.colFg), 0);
    EXPECT_EQ(TQvnHotSpotsDlg::SelectedColor(dlg.colBg), TColor(0xFF00000F));
    dlg.udStartRow->setValue(3);
    dlg.edtActionData->setText(QStringLiteral("{PF$1}"));
    dlg.edtDescription->setText(QStringLiteral("hover"));
    // The refused Modify leaves the controls as they were, so the next one, under the hotspot's
    // own name, still carries row 3 and the action {PF$1}.
    EXPECT_EQ(ThrownBy([&] { dlg.btnModifyClick(); }), QStringLiteral("The description already exists"));
    dlg.edtDescription->setText(QStringLiteral("menu"));
    dlg.btnModifyClick();
    const TQvnHotspot *menu = dlg.WorkingCopy()->GetItems().Items(1);
    EXPECT_EQ(menu->GetViewAs(), hsButton);
    EXPECT_EQ(menu->GetStartRow(), 3);
    EXPECT_EQ(menu->GetBackground(), TColor(0xFF00000F));

    // Test: the first occurrence and the action it would send; a bad expression's message.
    dlg.edtTestString->setText(QStringLiteral("press PF12 now"));
    // The pattern box still holds PF(\d+). In "press PF12 now" it finds PF12, group 1 is 12, and
    // {PF$1} becomes {PF12}.
    dlg.btnTestRegExpClick();
    EXPECT_EQ(dlg.lblErrorText->text(), QStringLiteral("No Errors. The result is {PF12}"));
    dlg.edtPattern->setText(QStringLiteral("(PF"));
    dlg.btnTestRegExpClick();
    EXPECT_FALSE(dlg.lblErrorText->text().contains(QLatin1String("):")));
    EXPECT_FALSE(dlg.lblErrorText->text().isEmpty());
    EXPECT_EQ(dlg.lblErrorText->palette().color(QPalette::WindowText), QColor(0xFF, 0, 0));

    // Export writes the working copy as shown.
    dlg.ChooseFile = [&](bool) { return tmp.File(QStringLiteral("out.qvh")); };
    dlg.File1Click();
    TQvnHotspots exported;
    exported.LoadFromFile(tmp.File(QStringLiteral("out.qvh")));
    ASSERT_EQ(exported.GetItems().Count(), 2);
    EXPECT_EQ(exported.GetItems().Items(1)->GetStartRow(), 3);

    // Delete both; the list ends empty with no selection; an export then needs a selection.
    dlg.btnDeleteClick();
    // This works without choosing an entry again, so the first delete must leave the remaining
    // hotspot selected.
    dlg.btnDeleteClick();
    EXPECT_EQ(dlg.cmbHotSpots->count(), 0);
    EXPECT_EQ(dlg.cmbHotSpots->currentIndex(), -1);
    dlg.File1Click();
    // Errors is compared whole, so this also shows that no earlier step reported through
    // ShowError.
    EXPECT_EQ(Errors, QStringList{QStringLiteral("One hot spot must be selected.")});

    // Only OK reaches the edited set.
    EXPECT_EQ(set.GetItems().Count(), 1);
    dlg.ApplyChanges();
    EXPECT_EQ(set.GetItems().Count(), 0);
}

TEST_F(HotspotEditor, ImportWithoutProfileNamesItAfterTheFile)
{
    TempFiles tmp;
    TQvnHotspots source;
    source.GetItems().Add()->SetDescription(QStringLiteral("imported"));
    source.SaveToFile(tmp.File(QStringLiteral("menus.qvh")));

    TQvnProfiles store;
    // No p.xml was written before, so the store starts without profiles. That is why the list is
    // empty and Add is disabled until the import makes one.
    store.SetFileName(tmp.File(QStringLiteral("p.xml")));
    TQvnHotspots set;
    set.SetQvnProfiles(&store);
    TQvnHotSpotsDlg dlg;
    Prepare(dlg);
    dlg.SetQvnHotSpots(&set);
    dlg.FormShow();
    EXPECT_FALSE(dlg.gbProfiles->isHidden());
    EXPECT_EQ(dlg.cbProfiles->count(), 0);
    EXPECT_FALSE(dlg.btnAdd->isEnabled());
    dlg.ChooseFile = [&](bool) { return tmp.File(QStringLiteral("menus.qvh")); };
    dlg.Import1Click();
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
    EXPECT_EQ(dlg.cbProfiles->currentText(), QStringLiteral("Imported from \"menus.qvh\""));
    EXPECT_EQ(dlg.cmbHotSpots->currentText(), QStringLiteral("imported"));
    EXPECT_TRUE(dlg.bOk->isEnabled());
    EXPECT_TRUE(dlg.btnAdd->isEnabled());

    // A damaged file: the import error.
    dlg.ChooseFile = [&](bool) { return tmp.File(QStringLiteral("bad.qvh")); };
    ASSERT_TRUE(tmp.Put(QStringLiteral("bad.qvh"), QByteArray("\x02\x01", 2)));
    // The failed load has to end in ShowError; an exception leaving the handler would fail the
    // test.
    dlg.Import1Click();
    EXPECT_EQ(Errors, QStringList{QStringLiteral("Error importing macro file.")});
}

} // namespace
} // namespace qvn
