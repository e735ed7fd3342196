// The session's forms offscreen, driven through their widgets: the certificate
// form, the pass-phrase form and the user/password form.
#include "session/forms/SessionForms.h"
#include "session/forms/uQvnCertificateFrm.h"
#include "session/forms/uQvnPasswordFrm.h"
#include "session/forms/uQvnUsrPwd.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace qvn {
namespace {

// Qt widgets need a QApplication, so one is shared by the whole suite instead of being built for
// each test. The modal loops also run on it.
class SessionForms : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // An application that already exists is used as it is. FApp then stays null, which marks
        // it as not ours to delete.
        if (QApplication::instance() == nullptr)
            FApp = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        // Deleting null does nothing, so an application found at set-up survives. Resetting the
        // pointer lets the suite be set up again in the same process.
        delete FApp;
        FApp = nullptr;
    }
    // Runs Step once the modal loop that follows has started.
    static void WhenShown(std::function<void()> Step) { QTimer::singleShot(0, qApp, std::move(Step)); }

    // QApplication keeps a reference to argc and uses argv for its whole life, so both must
    // outlive it. Locals of SetUpTestSuite would dangle as soon as it returned.
    static inline int argc = 1;
    static inline char arg0[] = "test_session";
    // The array ends in a null pointer that argc doesn't count, as the arguments of main do.
    static inline char *argv[] = {arg0, nullptr};
    static inline QApplication *FApp = nullptr;
};

// Collects the captions in tab order, so one comparison covers their number, order and text.
QStringList Tabs(const QTabBar *bar)
{
    QStringList out;
    for (int i = 0; i < bar->count(); ++i)
        out << bar->tabText(i);
    return out;
}

TEST_F(SessionForms, CertificateShowsWhatTheSessionSet)
{
    TQvnCertificateForm f;
    // The parts are given from country down to name, but the form lists them the other way round:
    // CN, O, OU, L, then ST with C in brackets, as in "Region (XX)".
    f.SetSubject(QStringLiteral("/C=XX/ST=Region/L=City/O=Org/OU=Unit/CN=host"));
    // An issuer with just O and CN must give two lines, with no blank ones for the absent parts.
    f.SetIssuer(QStringLiteral("/O=Test CA/CN=ca"));
    // The two dates differ by one year and nothing else. The labels are checked for being filled
    // and different, which leaves the date format open.
    f.SetValidFrom(QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC));
    f.SetValidTo(QDateTime(QDate(2027, 1, 2), QTime(3, 4), Qt::UTC));
    f.AddError(QStringLiteral("self-signed certificate"), cetError);
    f.AddError(QStringLiteral("certificate has expired"), cetWarning);
    f.SetCipherName(QStringLiteral("TLS_AES_256_GCM_SHA384"));
    f.SetCipherVersion(QStringLiteral("TLSv1.3"));
    f.SetCipherBits(256);
    // The setters come first and ShowValues after them; the widgets are read once it has run.
    // Later changes to the cipher option are followed by another call for the same reason.
    f.ShowValues();

    EXPECT_EQ(f.windowTitle(), QStringLiteral("SSL Certificate Information"));
    EXPECT_EQ(f.meIssuedTo->toPlainText(), QStringLiteral("host\nOrg\nUnit\nCity\nRegion (XX)"));
    EXPECT_EQ(f.meIssuedBy->toPlainText(), QStringLiteral("ca\nTest CA"));
    EXPECT_FALSE(f.lblValidFrom->text().isEmpty());
    EXPECT_NE(f.lblValidFrom->text(), f.lblValidTo->text());
    // This one is an ASSERT because topLevelItem(1) returns null when there are fewer than two
    // items, and the test would crash below.
    ASSERT_EQ(f.lvwErrors->topLevelItemCount(), 2);
    EXPECT_FALSE(f.lvwErrors->isHidden());
    EXPECT_EQ(f.lvwErrors->headerItem()->text(0), QStringLiteral("Description"));
    EXPECT_EQ(f.lvwErrors->topLevelItem(1)->text(0), QStringLiteral("certificate has expired"));
    EXPECT_EQ(f.btnProceed->text(), QStringLiteral("Proceed"));
    EXPECT_TRUE(f.btnProceed->isDefault());
    EXPECT_EQ(f.btnCancel->text(), QStringLiteral("Cancel"));

    // The cipher page only when the session asks for it.
    EXPECT_EQ(Tabs(f.tsInformation), QStringList{QStringLiteral("Certificate Information")});
    f.SetShowCipherInfo(true);
    f.ShowValues();
    EXPECT_EQ(Tabs(f.tsInformation),
              (QStringList{QStringLiteral("Certificate Information"), QStringLiteral("Cipher Information")}));
    EXPECT_EQ(f.tsInformation->currentIndex(), 0);
    // Picking a tab must also switch the page stack; the tab bar and the stack are separate
    // widgets, so both directions are tried.
    f.tsInformation->setCurrentIndex(1);
    EXPECT_EQ(f.pages->currentWidget(), f.pnlCipher);
    EXPECT_EQ(f.lblCipherName->text(), QStringLiteral("TLS_AES_256_GCM_SHA384"));
    EXPECT_EQ(f.lblCipherBits->text(), QStringLiteral("256"));
    f.tsInformation->setCurrentIndex(0);
    EXPECT_EQ(f.pages->currentWidget(), f.pnlCertificate);
    f.SetShowCipherInfo(false);
    f.ShowValues();
    EXPECT_EQ(f.tsInformation->count(), 1);

    // No problems: the list stays hidden.
    TQvnCertificateForm clean;
    clean.ShowValues();
    EXPECT_TRUE(clean.lvwErrors->isHidden());
}

TEST_F(SessionForms, CertificateProceedCancelAndClose)
{
    // Closing the window by other means than a button counts as Cancel.
    const std::pair<const char *, int> cases[] = {{"Proceed", TQvnCertificateFrm::mrOk},
                                                  {"Cancel", TQvnCertificateFrm::mrCancel},
                                                  {"close", TQvnCertificateFrm::mrCancel}};
    for (const auto &[how, result] : cases) {
        SCOPED_TRACE(how);
        TQvnCertificateForm f;
        // The step is queued before ShowModal, which blocks until the form closes; queued
        // afterwards it would never run. The name is copied into a QByteArray so that == compares
        // its text and not two pointers.
        WhenShown([&f, how = QByteArray(how)] {
            if (how == "Proceed")
                f.btnProceed->click();
            else if (how == "Cancel")
                f.btnCancel->click();
            else
                f.close();
        });
        EXPECT_EQ(f.ShowModal(), result);
    }
}

TEST_F(SessionForms, PassPhraseOkAndCancel)
{
    TQvnPasswordForm f;
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Client Certificate"));
    EXPECT_EQ(f.lblPassword->text(), QStringLiteral("Password:"));
    EXPECT_EQ(f.edPassword->echoMode(), QLineEdit::Password);
    // The parameter is both input and output. Its starting text must be gone after Ok, which shows
    // that the form really wrote to it.
    QByteArray password = "unchanged";
    WhenShown([&f] {
        f.edPassword->setText(QStringLiteral("s3cret-\u00e9"));
        f.btnOk->click();
    });
    EXPECT_TRUE(f.InputPassword(password));
    // The pass phrase is handed over as UTF-8: the last of its 8 characters takes two bytes, so 9
    // bytes are expected.
    EXPECT_EQ(password, QStringLiteral("s3cret-\u00e9").toUtf8());

    // The edit starts empty each time; Cancel leaves the caller's text alone.
    WhenShown([&f] {
        EXPECT_TRUE(f.edPassword->text().isEmpty());
        f.edPassword->setText(QStringLiteral("typed"));
        f.btnCancel->click();
    });
    EXPECT_FALSE(f.InputPassword(password));
    // The text left by the first dialog must still be there, although "typed" was in the edit when
    // Cancel was clicked.
    EXPECT_EQ(password, QStringLiteral("s3cret-\u00e9").toUtf8());
}

TEST_F(SessionForms, UserAndPasswordOkAndCancel)
{
    TfrmSecurity f;
    EXPECT_EQ(f.lblUserid->text(), QStringLiteral("Userid:"));
    EXPECT_EQ(f.lblPassword->text(), QStringLiteral("Password:"));
    EXPECT_EQ(f.ePassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(f.btnOk->text(), QStringLiteral("&Ok"));
    EXPECT_EQ(f.btnCancel->text(), QStringLiteral("&Cancel"));
    QString user = QStringLiteral("alice"), password;
    WhenShown([&f] {
        EXPECT_EQ(f.eUserid->text(), QStringLiteral("alice")); // the caller's user is shown
        f.eUserid->setText(QStringLiteral("bob"));
        f.ePassword->setText(QStringLiteral("pw"));
        f.btnOk->click();
    });
    EXPECT_TRUE(f.Execute(user, password));
    EXPECT_EQ(user, QStringLiteral("bob"));
    EXPECT_EQ(password, QStringLiteral("pw"));

    // The same form is run a second time, so a leftover Ok result from the first run would show
    // here.
    WhenShown([&f] {
        f.eUserid->setText(QStringLiteral("carol"));
        f.btnCancel->click();
    });
    EXPECT_FALSE(f.Execute(user, password));
    EXPECT_EQ(user, QStringLiteral("bob"));
}

TEST_F(SessionForms, RegisteredAtTheEnginesPoints)
{
    RegisterSessionForms();
    // The cast tells which class the factory built. The temporary form lives until the end of the
    // statement, so its pointer is compared and not kept.
    EXPECT_NE(dynamic_cast<TQvnCertificateForm *>(NewCertificateFrm().get()), nullptr);
    EXPECT_NE(dynamic_cast<TQvnPasswordForm *>(NewPasswordFrm().get()), nullptr);
    // The registration would outlast this test, so both points are set back to null.
    RegisterCertificateFrm(nullptr);
    RegisterPasswordFrm(nullptr);
}

} // namespace
} // namespace qvn
