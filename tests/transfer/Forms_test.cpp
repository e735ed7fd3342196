// The settings dialog and the progress form, offscreen.
#include "foundation/uQvnProfiles.h"
#include "runtime/StringList.h"
#include "transfer/IndFileForms.h"
#include "transfer/forms/TransferForms.h"
#include "transfer/forms/uQvnIndFileDlg.h"
#include "transfer/forms/uQvnIndFileRun.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace qvn {
namespace {

// Widgets can be built only while a QApplication exists, so all tests of the suite share one, made
// before the first test and destroyed after the last.
class Forms : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // FApp is set only when the application is made here. If one already exists it stays null,
        // and the delete in TearDownTestSuite then does nothing and leaves that instance to its
        // owner.
        if (QApplication::instance() == nullptr)
            FApp = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete FApp;
        FApp = nullptr;
    }
    // QApplication holds on to argc by reference and to argv for its whole life, so both are
    // static rather than locals of SetUpTestSuite. The null entry ends argv as in main.
    static inline int argc = 1;
    static inline char arg0[] = "test_transfer";
    static inline char *argv[] = {arg0, nullptr};
    static inline QApplication *FApp = nullptr;
};

TEST_F(Forms, SettingsShowAndApply)
{
    TQvnIndFile ft;
    ft.SetHostKind(hTSO);
    ft.SetHostFileName(QStringLiteral("'A.B'"));
    ft.SetLocalFilename(QStringLiteral("/tmp/a.b"));
    ft.SetUnits(uDefault);
    ft.SetTimeOut(60);
    TQvnIndFileSettings dlg;
    dlg.QvnIndFile = &ft;
    dlg.FormShow();
    // The combo box lists the host kinds in the order of the enum, so an index and a kind convert
    // by a plain cast. Reordering either one breaks this.
    EXPECT_EQ(dlg.cbHostKind->currentIndex(), int(hTSO));
    EXPECT_TRUE(dlg.rbBlocks->isChecked()); // the default unit shows as blocks
    EXPECT_TRUE(dlg.rbFixed->isChecked());
    EXPECT_TRUE(dlg.gbSpaceAlloc->isEnabled());
    // isHidden asks whether the box itself was hidden. isVisible would be false for every child of
    // a dialog that is not on screen, and would prove nothing here.
    EXPECT_FALSE(dlg.chAppend->isHidden());
    EXPECT_EQ(dlg.udTimeout->value(), 60);
    EXPECT_TRUE(dlg.lvFiles->isHidden()); // no store, no queue

    // A unit the radios do not show leaves them all unchecked and comes back as it was.
    ft.SetUnits(uAvBlock);
    ft.SetRecfm(rfUndefined);
    dlg.ShowSettings();
    EXPECT_FALSE(dlg.rbBlocks->isChecked() || dlg.rbTracks->isChecked() || dlg.rbCylinders->isChecked());
    dlg.chAscii->setChecked(true);
    dlg.eHostFileName->setText(QStringLiteral("'C.D'"));
    dlg.bCancelClick(); // cancel keeps the edits
    EXPECT_EQ(ft.GetRecfm(), rfUndefined);
    // With no unit radio checked, writing the edits back must leave the units alone. Falling back
    // to blocks would silently change uAvBlock.
    EXPECT_EQ(ft.GetUnits(), uAvBlock);
    EXPECT_EQ(ft.GetHostFileName(), QStringLiteral("'C.D'"));
    EXPECT_EQ(dlg.result(), QDialog::Rejected);

    // No FormShow or ShowSettings follows: the change of index alone has to update which groups
    // are enabled or hidden.
    dlg.cbHostKind->setCurrentIndex(int(hVM));
    EXPECT_FALSE(dlg.gbSpaceAlloc->isEnabled());
    EXPECT_FALSE(dlg.rbUndefined->isEnabled());
    EXPECT_TRUE(dlg.chAppend->isHidden());
    dlg.cbHostKind->setCurrentIndex(int(hCics));
    EXPECT_FALSE(dlg.gbRecord->isEnabled());
}

TEST_F(Forms, SettingsValidation)
{
    TQvnIndFile ft;
    TQvnIndFileSettings dlg;
    dlg.QvnIndFile = &ft;
    QString shown;
    // Messages go to this hook, so the test can compare the text without anybody having to close a
    // box.
    dlg.ShowMessage = [&](const QString &Text) { shown = Text; };
    dlg.FormShow();
    // A new component already has a transfer program name, so the field must be emptied to get the
    // third complaint.
    dlg.eFtProgram->clear();
    dlg.bOkClick();
    // All faults are gathered into one message, one per line, in the order host file, local file,
    // program.
    EXPECT_EQ(shown, QStringLiteral("The host file name can't be empty\r\nThe local file name can't be empty\r\n"
                                    "The Transfer program name can't be empty"));
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    dlg.eHostFileName->setText(QStringLiteral("X"));
    dlg.eLocalFileName->setText(QStringLiteral("Y"));
    dlg.eFtProgram->setText(QStringLiteral("IND$FILE"));
    dlg.bOkClick();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(ft.GetHostFileName(), QStringLiteral("X"));
}

TEST_F(Forms, SettingsQueueFilteredBySend)
{
    QTemporaryDir dir;
    TQvnProfiles store;
    store.SetFileName(dir.filePath(QStringLiteral("queue.xml")));
    TQvnIndFile ft;
    ft.SetQvnProfiles(&store);
    ft.SetHostFileName(QStringLiteral("UP"));
    ft.SetLocalFilename(QStringLiteral("/x/up.txt"));
    ft.WriteProfile(QStringLiteral("p1"));
    // The second entry needs an Id of its own. The local file name is not set again and carries
    // over from the first.
    ft.NewID();
    ft.SetDirection(ftReceive);
    ft.SetHostFileName(QStringLiteral("DOWN"));
    ft.WriteProfile(QStringLiteral("p2"));
    store.Commit();

    TQvnIndFileSettings dlg;
    dlg.QvnIndFile = &ft;
    // The filter works in two places: it disables the receive radio and keeps p2, a download, out
    // of the list.
    dlg.Filter = fiSend;
    dlg.FormShow();
    EXPECT_FALSE(dlg.rbReceive->isEnabled());
    ASSERT_EQ(dlg.lvFiles->topLevelItemCount(), 1);
    const QTreeWidgetItem *item = dlg.lvFiles->topLevelItem(0);
    EXPECT_EQ(item->text(0), QStringLiteral("p1"));
    // Only the last part of /x/up.txt is listed. The arrow stands for sending, and CMS is how the
    // default host kind shows, as none was set.
    EXPECT_EQ(item->text(1), QStringLiteral("up.txt"));
    EXPECT_EQ(item->text(2), QStringLiteral("-->"));
    EXPECT_EQ(item->text(3), QStringLiteral("CMS: UP"));

    // Two additions are two entries of the queue.
    QString shown;
    dlg.ShowMessage = [&](const QString &Text) { shown = Text; };
    // The component was left receiving by the setup above, so sending is chosen before anything is
    // added.
    dlg.rbSend->setChecked(true);
    dlg.bAddClick();
    dlg.eHostFileName->setText(QStringLiteral("UP2"));
    dlg.bAddClick();
    EXPECT_TRUE(shown.isEmpty()) << shown.toStdString();
    dlg.Filter = fiNone;
    // The filter takes effect when the list is rebuilt. Without it the count is p1 and p2 plus the
    // two additions, 4.
    dlg.ShowProfiles();
    EXPECT_EQ(dlg.lvFiles->topLevelItemCount(), 4);
}

// Listing the queue leaves the edited component as it was; Replace writes the
// chosen entry under its own Id; a store that cannot be written is reported.
TEST_F(Forms, SettingsQueueLeavesTheComponentAlone)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("queue.xml"));
    TQvnProfiles store;
    store.SetFileName(file);
    {
        TQvnIndFile entry;
        entry.SetQvnProfiles(&store);
        entry.SetHostFileName(QStringLiteral("FIRST"));
        entry.WriteProfile(QStringLiteral("p1"));
        entry.NewID();
        entry.SetAscii(true);
        entry.SetHostFileName(QStringLiteral("SECOND"));
        entry.WriteProfile(QStringLiteral("p2"));
        store.Commit();
    }
    TQvnIndFile ft;
    ft.SetQvnProfiles(&store);
    // The component differs from both entries in mode, host file and Id. Were listing to load an
    // ASCII entry into it, Binary would be cleared, since the two modes exclude each other.
    ft.SetBinary(true);
    ft.SetHostFileName(QStringLiteral("MINE"));
    const QString id = ft.GetID();

    TQvnIndFileSettings dlg;
    dlg.QvnIndFile = &ft;
    QStringList shown;
    dlg.ShowMessage = [&](const QString &Text) { shown << Text; };
    dlg.FormShow();
    ASSERT_EQ(dlg.lvFiles->topLevelItemCount(), 2);
    EXPECT_TRUE(ft.GetBinary());
    EXPECT_EQ(ft.GetHostFileName(), QStringLiteral("MINE"));
    EXPECT_EQ(ft.GetID(), id);

    dlg.lvFiles->setCurrentItem(dlg.lvFiles->topLevelItem(0));
    dlg.eHostFileName->setText(QStringLiteral("FIRST AGAIN"));
    dlg.bReplaceClick();
    // A separate component reads the store back, so the result does not depend on what the dialog
    // or ft holds.
    TQvnIndFile check;
    check.SetQvnProfiles(&store);
    check.ReadProfile(QStringLiteral("p1"));
    EXPECT_EQ(check.GetHostFileName(), QStringLiteral("FIRST AGAIN"));
    check.ReadProfile(QStringLiteral("p2"));
    EXPECT_EQ(check.GetHostFileName(), QStringLiteral("SECOND"));
    TStringList names;
    store.Enum(ft.GetSubKey(), names, QString(), false, true, false);
    // Still two names: Replace overwrote p1 instead of adding a third entry.
    EXPECT_EQ(names.Count(), 2);
    EXPECT_EQ(ft.GetID(), id);
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();

    // A file that cannot be parsed is a store that cannot be written.
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("not a profile file <");
    }
    // The rollback comes after the file is spoilt, so that the store drops what it holds and meets
    // the broken file at its next use.
    store.Rollback();
    // A click handler must not let an exception out into Qt's event loop. Each failed click gives
    // one message instead, hence the counts 1 and then 2.
    EXPECT_NO_THROW(dlg.bReplaceClick());
    EXPECT_EQ(shown.size(), 1);
    EXPECT_NO_THROW(dlg.bDeleteClick());
    EXPECT_EQ(shown.size(), 2);
    // A deletion that failed leaves its row in the list.
    EXPECT_EQ(dlg.lvFiles->topLevelItemCount(), 2);
}

TEST_F(Forms, ProgressFollowsTheTransfer)
{
    TQvnIndFile ft;
    ft.SetDirection(ftReceive);
    {
        // The form lives in an inner scope so that it is destroyed before the component, and the
        // events can be checked afterwards.
        TfrmRun form;
        form.SetQvnIndFile(&ft);
        form.show();
        EXPECT_EQ(form.lblMsg->text(), QStringLiteral("Starting file transfer..."));
        // No transfer runs here; the test fires the component's events by hand. The assertion
        // comes first because calling an empty std::function throws.
        ASSERT_TRUE(ft.OnUpdateLength);
        ft.OnUpdateLength(&ft);
        EXPECT_EQ(form.lblMsg->text(), QStringLiteral("File transfer started: 0 bytes received."));
        EXPECT_EQ(form.pbProgress->maximum(), 0); // size unknown: busy
        form.bAbort->click();
        // The first click disables the button, and click() on a disabled button does nothing, so
        // the abort is requested once.
        form.bAbort->click();
        EXPECT_FALSE(form.bAbort->isEnabled());
        EXPECT_EQ(ft.GetFtState(), stAbortWait);
        EXPECT_EQ(form.lblMsg->text(), QStringLiteral("Aborting file transfer ..."));
        // Aborting only puts the component into a waiting state. The form stays open until
        // completion is reported, and then closes as accepted even after an abort.
        ft.OnComplete(&ft);
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_FALSE(form.isVisible());
    }
    // The form gone, the component's events are free again.
    EXPECT_FALSE(ft.OnUpdateLength);
    EXPECT_FALSE(ft.OnAborting);
}

TEST_F(Forms, RegisteredForms)
{
    // Point() gives access to one shared registry, so this holds only while nothing in the process
    // has registered a progress form before.
    EXPECT_EQ(IndFileProgressForms::Point().New(), nullptr);
    RegisterTransferForms();
    EXPECT_NE(IndFileSettingsForms::Point().New(), nullptr);
    EXPECT_NE(IndFileProgressForms::Point().New(), nullptr);
    // Clearing both registrations puts the shared registry back for tests that run later or are
    // repeated in the same process.
    IndFileSettingsForms::Point().Register(nullptr);
    IndFileProgressForms::Point().Register(nullptr);
}

} // namespace
} // namespace qvn
