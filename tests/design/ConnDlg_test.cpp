// The connection settings dialog, offscreen: connection strings built from its
// controls, the controls each kind of session gets, OK and Cancel on a session
// with a profile store, the profile buttons, and the session's ShowEditor.

#include "design/DesignForms.h"
#include "design/uQvnTelnetEd.h"
#include "foundation/uQvnEncryption.h"
#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnProfiles.h"
#include "printing/uQvn3287.h"
#include "printing/uQvn3812.h"
#include "protocols/uQvn3270e.h"
#include "protocols/uQvn5250.h"
#include "runtime/StringList.h"
#include "support/TempFiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "support/WidgetApp.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <ostream>


// Readable failures: texts as text.
static void PrintTo(const QString &Text, std::ostream *Out) { *Out << '"' << Text.toStdString() << '"'; }
// Joined with " | " so that a failed list comparison reads as one line. Both overloads stand in
// the global namespace, beside Qt's own types, because argument-dependent lookup is how GoogleTest
// finds a PrintTo; inside qvn they would not be picked up.
static void PrintTo(const QStringList &List, std::ostream *Out) { *Out << List.join(QStringLiteral(" | ")).toStdString(); }

namespace qvn {
namespace {

using Kind = ConnectionDialog::TSessionKind;

// Qt needs a QApplication before the first QWidget is constructed, so the fixture calls this from
// SetUp, ahead of the test bodies.
void EnsureApp() { test::WidgetApp(); }

// Returned as the base type so that one table can drive all four kinds through the same steps.
// Kind::None gives nullptr, and the callers use the result unchecked, so a table row must name a
// real kind.
std::unique_ptr<TQvnTelnet> NewSession(Kind K)
{
    switch (K) {
    case Kind::Tn3270: return std::make_unique<TQvn3270E>();
    case Kind::Tn5250: return std::make_unique<TQvn5250>();
    case Kind::Tn3287: return std::make_unique<TQvn3287>();
    case Kind::Tn3812: return std::make_unique<TQvn3812>();
    // Listed instead of a default label, so a compiler that warns about unhandled enumerators
    // points here when a kind is added.
    case Kind::None: break;
    }
    return nullptr;
}

// Answers the dialog's questions from a script and records what it asked and told.
class ScriptedPrompts : public ConnDlgPrompts {
public:
    // Log entries are the arguments joined by '|', for example "Connection Setting|Invalid input
    // value". Tests compare the whole log, so an unexpected extra message fails them too.
    void Tell(const QString &Caption, const QString &Text) override { Log << Caption + '|' + Text; }
    bool Confirm(const QString &Caption, const QString &Text) override
    {
        Log << Caption + '|' + Text;
        return Yes;
    }
    // The value offered by the dialog is logged before it is replaced: renaming Prod leaves an
    // entry ending in "|Prod", saving under a new name one ending in a bare "|". With no answer
    // left the question counts as cancelled and Value stays as it was.
    bool AskText(const QString &Caption, const QString &Prompt, QString &Value) override
    {
        Log << Caption + '|' + Prompt + '|' + Value;
        if (Answers.empty())
            return false;
        Value = Answers.front();
        Answers.pop_front();
        return true;
    }
    // Accepts whatever is offered and logs just the user id, which is enough to show that the
    // dialog passed in its current one.
    bool AskSecurity(QString &Userid, QString &Password) override
    {
        Log << "Security|" + Userid;
        Userid = QStringLiteral("newuser");
        Password = QStringLiteral("newpass");
        return true;
    }
    // Logs the last part of the folder alone, since the path before it depends on where the tests
    // run.
    QString ChooseTableFile(const QString &Folder) override
    {
        Log << "File|" + Folder.section('/', -1);
        return QStringLiteral("/t/Spanish.ebc");
    }

    // Taken from the front, one per AskText call; an empty queue plays the user who cancels.
    std::deque<QString> Answers;
    // The reply to every Confirm, until a test changes it.
    bool Yes = true;
    // Grows over the whole test, so a test that loops over rows clears it before each one.
    QStringList Log;
};

class ConnDlg : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }

    // A dialog bound to a session of kind K whose connection string is ConnString.
    std::unique_ptr<ConnectionDialog> Bind(TQvnTelnet &Session, const QByteArray &ConnString = "host")
    {
        // The string goes in before SetTelnet because the dialog fills its controls from the
        // session it is given. The prompts are set first as well, so that anything the dialog has
        // to say from then on lands in the log.
        Session.SetConnString(ConnString);
        auto dlg = std::make_unique<ConnectionDialog>();
        dlg->SetPrompts(&Prompts);
        dlg->SetTelnet(&Session);
        return dlg;
    }

    // A member of the fixture because dialogs hold a pointer to it: it outlives both the dialogs
    // local to a test and the one kept by the derived fixture.
    ScriptedPrompts Prompts;
};

// The code page item expected wherever a string names no other page. It carries its own ';' so
// that rows can append it directly.
const QString Cp = QStringLiteral(";CP=United States [CP037/2]");

// ---------------------------------------------------------------- strings

TEST_F(ConnDlg, BuildsTheConnectionStringFromTheControls)
{
    struct Row {
        Kind K;
        QStringList Given; // loaded one after the other; only the last one may show
        QString Built;
        bool ReadsBack = true; // an emptied printer item reads back as its default
    };
    const Row rows[] = {
        // Port 23 and the default terminal are not written.
        {Kind::Tn3270, {"host;PORT=23;TRM=IBM-3278-2-E;KA=Y;EXT=Y"}, "host;KA=Y;EXT=Y" + Cp},
        {Kind::Tn3270,
         {"host;port=992;trm=IBM-3278-4;dev=lu01;DBG=9;SSL=1;TBL=my.ebc"},
         "host;PORT=992;TRM=IBM-3278-4;DEV=LU01;KA=N;DBG=9;EXT=N;SSL=1" + Cp + ";TBL=my.ebc"},
        // Nothing of an earlier string stays in the controls.
        {Kind::Tn3270, {"host;DBG=9;DEV=X;TBL=t.ebc;SSL=1;KA=Y;GWIP=gw", "other"}, "other;KA=N;EXT=N" + Cp},
        {Kind::Tn3270, {"host;CP=CP273"}, "host;KA=N;EXT=N;CP=Austria [CP273]"},
        {Kind::Tn3270, {"host;CP=Germany [CP273]"}, "host;KA=N;EXT=N;CP=Germany [CP273]"},
        {Kind::Tn3270,
         {"host;GWIP=10.0.0.1;GWPORT=1080;GWUSR=gu;GWPWD=gp"},
         "host;KA=N;EXT=N;GWUSR=gu;GWPWD=gp;GWIP=10.0.0.1;GWPORT=1080" + Cp},
        // An HTTP gateway string stays one.
        {Kind::Tn3270,
         {"HTTP://gw:8080/tn?CONNSTRING=mvs&ConnType=TN3270&ConnParam=;PORT=2323;KA=Y"},
         "HTTP://gw:8080/tn?CONNSTRING=mvs&ConnType=TN3270&ConnParam=;PORT=2323;KA=Y;EXT=N" + Cp},
        // A terminal the 5250 list lacks selects the default, which is not written.
        {Kind::Tn5250, {"as400;TRM=IBM-3278-2;USR=bob;PWD=pw"}, "as400;KA=N;EXT=N;USR=bob;PWD=pw" + Cp},
        {Kind::Tn5250, {"as400;TRM=IBM-3477-FC;EXT=Y"}, "as400;TRM=IBM-3477-FC;KA=N;EXT=Y" + Cp},
        {Kind::Tn3287, {"prt;EXT=Y;TRM=IBM-3287-1;DEV=PRT1"}, "prt;DEV=PRT1;KA=N;EXT=Y" + Cp},
        // Items without a control come back after the others, as they were.
        {Kind::Tn5250,
         {"as400;ScreenStyle=Blue;SSLMethod=2;junk;HOTSPOTLIST=hs;KA=Y"},
         "as400;KA=Y;EXT=N" + Cp + ";ScreenStyle=Blue;SSLMethod=2;HOTSPOTLIST=hs"},
        // A 3812 always has KA, EXT and CP; its printer items only when filled.
        {Kind::Tn3812,
         {"prt;MSGQLIB=;WSCSTLIB= ;MFRTYPMDL=;PPRSRC1=;ENVELOPE="},
         "prt;KA=N;EXT=N" + Cp,
         false},
        {Kind::Tn3812,
         {"prt"},
         "prt;KA=N;EXT=N;MSGQLIB=*LIBL;WSCSTLIB=*NONE;MFRTYPMDL=*NONE;PPRSRC1=*NONE;ENVELOPE=*NONE" + Cp},
        {Kind::Tn3812,
         {"prt;KA=Y;MSGQNAME=QSYSOPR;MSGQLIB=QGPL;PPRSRC1=*A4;ENVELOPE=*DL;TBL=x.ebc"},
         "prt;KA=Y;EXT=N;MSGQNAME=QSYSOPR;MSGQLIB=QGPL;WSCSTLIB=*NONE;MFRTYPMDL=*NONE;PPRSRC1=*A4;ENVELOPE=*DL" + Cp +
             ";TBL=x.ebc"},
    };
    // A new session and dialog per row keep the rows independent. Bind has already loaded "host",
    // so even a row with a single string checks that the later string replaces an earlier one.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Given.join(" -> ").toStdString());
        auto session = NewSession(row.K);
        auto dlg = Bind(*session);
        for (const QString &text : row.Given)
            dlg->SetConnParam(text);
        // The built string is normalised. In the second row "port=992" and "dev=lu01" come back as
        // "PORT=992" and "DEV=LU01", and the missing KA and EXT are written out as N. A bare CP273
        // selects the Austria entry, whereas "Germany [CP273]" keeps Germany.
        EXPECT_EQ(dlg->GetConnParam(), row.Built);
        // What is built reads back to itself.
        dlg->SetConnParam(row.Built);
        // The row with emptied printer items builds just "prt;KA=N;EXT=N" and the code page. Read
        // again, that string lacks those items, so they take defaults such as MSGQLIB=*LIBL, as
        // the plain "prt" row shows, and the second result is longer than the first.
        if (row.ReadsBack) {
            EXPECT_EQ(dlg->GetConnParam(), row.Built);
        }
    }
}

// The same input is tried on both paths: GetConnParam throws to its caller, while OK turns the
// refusal into a message. Blanks count as empty, and "-1" is refused because the sign is not a
// digit.
TEST_F(ConnDlg, RefusesAnEmptyAddressAndAPortThatIsNotAllDigits)
{
    TQvn3270E session;
    auto dlg = Bind(session, "mvs;PORT=2023");
    dlg->show();
    const struct {
        QString Address, Port;
        const char *Focused;
    } rows[] = {{"", "23", "eAddress"}, {"  ", "23", "eAddress"}, {"mvs", "23a", "ePort"}, {"mvs", " ", "ePort"},
                {"mvs", "-1", "ePort"}};
    for (const auto &row : rows) {
        SCOPED_TRACE((row.Address + '|' + row.Port).toStdString());
        // The log is compared whole below. Clearing it here also shows that the direct
        // GetConnParam call tells the user nothing: the single entry comes from OK.
        Prompts.Log.clear();
        dlg->eAddress->setText(row.Address);
        dlg->ePort->setText(row.Port);
        EXPECT_THROW(dlg->GetConnParam(), EQvnException);
        // OK shows the message and the dialog stays open, the session untouched.
        dlg->btnOk->click();
        EXPECT_EQ(Prompts.Log, QStringList{"Connection Setting|Invalid input value"});
        EXPECT_TRUE(dlg->isVisible());
        // Zero means that no decision has been made; OK and Cancel would leave mrOk or mrCancel.
        EXPECT_EQ(dlg->GetModalResult(), 0);
        // focusWidget() gives the child that last received setFocus, even when the window is not
        // the active one, so this works offscreen.
        EXPECT_EQ(dlg->focusWidget(), dlg->findChild<QWidget *>(row.Focused));
        // KA=Y and EXT=Y are the session's own defaults, which its string spells out; the port is
        // still the one given to Bind.
        EXPECT_EQ(session.GetConnString(), QByteArray("mvs;PORT=2023;KA=Y;EXT=Y"));
    }
}

TEST_F(ConnDlg, EachKindOfSessionGetsItsControls)
{
    const struct {
        Kind K;
        QString Extended; // empty: hidden
        bool Security, Table, Printer;
        QString Terminal;
        int Terminals;
    } rows[] = {
        {Kind::Tn3270, "TN Extended", false, true, false, "IBM-3278-2-E", 8},
        {Kind::Tn5250, "TN Extended", true, true, false, "IBM-3179-2", 8},
        {Kind::Tn3287, "Associate", false, true, false, "IBM-3287-1", 1},
        {Kind::Tn3812, "", false, false, true, "IBM-3812-1", 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Terminal.toStdString());
        auto session = NewSession(row.K);
        auto dlg = Bind(*session);
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Connection Setting"));
        // isHidden() reports whether a control was hidden explicitly, so it can be asked before
        // the form is shown. isVisible() would be false for all of them until then.
        EXPECT_EQ(dlg->chExtended->isHidden(), row.Extended.isEmpty());
        if (!row.Extended.isEmpty()) {
            EXPECT_EQ(dlg->chExtended->text(), row.Extended);
        }
        EXPECT_EQ(!dlg->bSecurity->isHidden(), row.Security);
        EXPECT_EQ(!dlg->gbTable->isHidden(), row.Table);
        EXPECT_EQ(!dlg->gbMsgQueue->isHidden(), row.Printer);
        EXPECT_EQ(!dlg->gbPrinter->isHidden(), row.Printer);
        EXPECT_EQ(dlg->cbTermType->currentText(), row.Terminal);
        EXPECT_EQ(dlg->cbTermType->count(), row.Terminals);
        // The printer row is the one with the wider terminal box; the other three kinds share the
        // narrower width.
        EXPECT_EQ(dlg->cbTermType->width(), row.Printer ? 217 : 154);
        // No store: no profile panel. The SSL box appears with the form.
        EXPECT_TRUE(dlg->gbProfiles->isHidden());
        EXPECT_TRUE(dlg->chkSSL->isHidden());
        dlg->show();
        EXPECT_TRUE(dlg->chkSSL->isVisible());
    }
}

// Guards against a dialog that writes the session's string back when it is merely shown or
// cancelled: the address would look right, but the verify flags would be gone.
TEST_F(ConnDlg, ShowingAndCancellingLeavesTheSessionAlone)
{
    // The 5250 string carries no SSL flags: reading it again would drop them.
    TQvn5250 session;
    auto dlg = Bind(session, "as400;SSL=1");
    // Set after Bind, because Bind assigns a connection string and that would drop the flags
    // again.
    session.SetSSLVerifyFlags({sslAcceptSelfSigned});
    dlg->show();
    dlg->eAddress->setText(QStringLiteral("elsewhere"));
    dlg->btnCancel->click();
    EXPECT_EQ(dlg->GetModalResult(), TQvnConnDlg::mrCancel);
    EXPECT_TRUE(session.GetSSLVerifyFlags().testFlag(sslAcceptSelfSigned));
    EXPECT_EQ(session.GetHost(), QByteArray("as400"));
}

// One visible control is changed and the rest of the string must survive. The SSL method, the
// self-signed flag and the two style names have no control of their own, so the dialog has to
// carry them through to the session.
TEST_F(ConnDlg, OkKeepsWhatTheControlsDoNotShow)
{
    TQvn3270E session;
    auto dlg = Bind(session, "mvs;SSL=1;SSLMethod=1;SSLSelfSigned=1;SCREENSTYLE=Blue;KBDPROFILE=kb");
    dlg->ePort->setText(QStringLiteral("992"));
    dlg->accept();
    EXPECT_EQ(session.GetPort(), 992);
    EXPECT_TRUE(session.GetSSL());
    EXPECT_EQ(session.GetSSLMethod(), metSSL3);
    EXPECT_TRUE(session.GetSSLVerifyFlags().testFlag(sslAcceptSelfSigned));
    EXPECT_EQ(session.GetScreenStyle(), QByteArray("Blue"));
    EXPECT_EQ(session.GetKbdProfile(), QByteArray("kb"));
}

// Values holding ';' (or blanks at their ends) pass between the session and the
// dialog directly; a connection string that would cut a value is refused, naming it.
TEST_F(ConnDlg, OkKeepsValuesAStringWouldCut)
{
    // Bind is not used in this loop: it assigns the connection string and attaches the dialog in
    // one go, and the values with ';' must be set between those two steps.
    for (const Kind k : {Kind::Tn3270, Kind::Tn5250}) {
        SCOPED_TRACE(int(k));
        auto session = NewSession(k);
        // Null for the 3270 session, which has no user password to set; the password steps below
        // then run for the 5250 alone.
        auto *as400 = qobject_cast<TQvn5250 *>(session.get());
        session->SetConnString("host;SSL=1");
        // Passed through a connection string this would end at "pa", with "ss" read as an item of
        // its own.
        session->SetSSLCertPassword("pa;ss");
        session->SetGwUserId("u;1");
        session->SetGwPassword(" p;w ");
        if (as400 != nullptr)
            as400->SetPassword("Se;cret");
        ConnectionDialog dlg;
        dlg.SetPrompts(&Prompts);
        dlg.SetTelnet(session.get());
        dlg.ePort->setText(QStringLiteral("992"));
        dlg.accept();
        // Refused input is reported through the prompts, so an empty log means that OK accepted
        // the values.
        EXPECT_TRUE(Prompts.Log.isEmpty()) << Prompts.Log.join('\n').toStdString();
        EXPECT_EQ(session->GetPort(), 992);
        EXPECT_EQ(session->GetSSLCertPassword(), QByteArray("pa;ss"));
        EXPECT_EQ(session->GetGwUserId(), QByteArray("u;1"));
        EXPECT_EQ(session->GetGwPassword(), QByteArray(" p;w "));
        if (as400 != nullptr) {
            EXPECT_EQ(as400->GetPassword(), QByteArray("Se;cret"));
        }
    }

    TQvn5250 session;
    const struct {
        const char *Control, *Named;
    } rows[] = {{"eAddress", "Address"}, {"eLUName", "DEV"}, {"eTableName", "TBL"}};
    // The session is shared, but Bind resets its string and makes a new dialog for each row, so
    // one bad control is tested at a time.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Named);
        auto fresh = Bind(session, "as400");
        auto *control = fresh->findChild<QLineEdit *>(QLatin1String(row.Control));
        ASSERT_NE(control, nullptr);
        control->setText(QStringLiteral("a;b"));
        // Caught by hand instead of with EXPECT_THROW because the message matters too: it must
        // begin with the name of the item that would be cut.
        try {
            fresh->GetConnParam();
            ADD_FAILURE() << "a string that cuts the value";
        } catch (const EQvnException &e) {
            EXPECT_TRUE(e.Message().startsWith(QLatin1String(row.Named))) << e.Message().toStdString();
        }
    }
}

// The click handlers are called directly, so no window has to be shown. The scripted prompts
// supply the new user, the new password and the table file.
TEST_F(ConnDlg, SecurityTableAndDefaultButtons)
{
    TQvn5250 session;
    auto dlg = Bind(session, "as400;USR=bob;PWD=old;CP=CP273");
    dlg->bSecurityClick();
    dlg->bOpenDlgClick();
    EXPECT_EQ(Prompts.Log, (QStringList{"Security|bob", "File|Languages"}));
    // EXT=Y and AUTOCONNECT=0 were not in the string given to Bind. They come from the session,
    // whose full settings the dialog loads; compare the strings given to SetConnParam above, where
    // a missing EXT turns into N.
    EXPECT_EQ(dlg->GetConnParam(),
              "as400;KA=N;EXT=Y;USR=newuser;PWD=newpass;CP=Austria [CP273];TBL=/t/Spanish.ebc;AUTOCONNECT=0");
    // The default button resets the code page and clears the table file, and leaves the address,
    // user and password alone.
    dlg->bDefaultClick();
    EXPECT_EQ(dlg->GetConnParam(), "as400;KA=N;EXT=Y;USR=newuser;PWD=newpass" + Cp + ";AUTOCONNECT=0");
}

// ---------------------------------------------------------------- profiles, OK and Cancel

class ConnDlgStore : public ConnDlg {
protected:
    void SetUp() override
    {
        ConnDlg::SetUp();
        // A root element with nothing in it: a valid, empty store for the profiles written below.
        ASSERT_TRUE(Files.Put(QStringLiteral("p.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<QUOLVANE/>\n"));
        Store = OpenStore();
        TQvn3270E writer;
        writer.SetQvnProfiles(Store.get());
        writer.SetConnString("other.example;PORT=3023");
        // One session writes both 3270 profiles, so it calls NewID before each write to keep them
        // from sharing an id.
        writer.NewID();
        writer.WriteProfile("Other");
        writer.SetConnString("prod.example;PORT=2023;DEV=LU1");
        writer.NewID();
        writer.WriteProfile("Prod");
        writer.SetCurrentProfile("Prod");
        // A profile of another kind is not listed.
        TQvn5250 as400;
        as400.SetQvnProfiles(Store.get());
        as400.SetConnString("as400");
        as400.WriteProfile("Midrange");
        // Puts the profiles into the file. This is the state that a later Rollback returns to and
        // that a newly opened store reads.
        Store->Commit();
        // Attaching a store loads its current profile into the session, so this comes after Prod
        // has been written and made current. Bind then gets the session's own string back, which
        // keeps its default "host" from replacing the profile's address.
        Session.SetQvnProfiles(Store.get());
        Dlg = Bind(Session, Session.GetConnString());
    }

    // Each call gives an independent store over p.xml, so it sees what was committed and none of
    // the pending changes held by Store. ClearFiles comes first so that the test file is the only
    // one in use.
    std::unique_ptr<TQvnProfiles> OpenStore()
    {
        auto s = std::make_unique<TQvnProfiles>();
        s->ClearFiles();
        s->AddFile(QStringLiteral("ns0"), Files.File(QStringLiteral("p.xml")), false);
        s->SetNamespaceIndex(0);
        return s;
    }
    QStringList Listed() const
    {
        QStringList l;
        for (int i = 0; i < Dlg->cbProfiles->count(); ++i)
            l << Dlg->cbProfiles->itemText(i);
        return l;
    }
    // The 3270 profiles of the file, as a new store reads them.
    QStringList Stored()
    {
        auto fresh = OpenStore();
        TStringList names;
        // The "3270" filter leaves Midrange out. Names come in the order of the file, unlike the
        // sorted list in the dialog: a profile added last stays last here.
        fresh->Enum(QStringLiteral("Connections"), names, QStringLiteral("3270"), false, true, false);
        return names.ToStringList();
    }

    // Members are destroyed in reverse order: the dialog goes before the session it points to, the
    // session before its store, and the files last.
    test::TempFiles Files;
    std::unique_ptr<TQvnProfiles> Store;
    TQvn3270E Session;
    std::unique_ptr<ConnectionDialog> Dlg;
};

TEST_F(ConnDlgStore, ShowsTheStoresCurrentProfile)
{
    EXPECT_FALSE(Dlg->gbProfiles->isHidden());
    EXPECT_EQ(Listed(), (QStringList{"Other", "Prod"}));
    EXPECT_EQ(Dlg->cbProfiles->currentText(), QStringLiteral("Prod"));
    EXPECT_EQ(Dlg->GetConnParam(), "prod.example;PORT=2023;DEV=LU1;KA=Y;EXT=Y" + Cp);
    // Choosing another profile keeps what the controls held in the one left.
    Dlg->ePort->setText(QStringLiteral("2024"));
    // The handler gets the index directly, as if the user had picked that entry.
    Dlg->cbProfilesChange(Dlg->cbProfiles->findText(QStringLiteral("Other")));
    EXPECT_EQ(Dlg->GetCurrentProfile(), QStringLiteral("Other"));
    EXPECT_EQ(Dlg->eAddress->text(), QStringLiteral("other.example"));
    EXPECT_EQ(Dlg->ePort->text(), QStringLiteral("3023"));
    Dlg->cbProfilesChange(Dlg->cbProfiles->findText(QStringLiteral("Prod")));
    EXPECT_EQ(Dlg->ePort->text(), QStringLiteral("2024"));
    // Controls the profile cannot take keep it selected.
    Dlg->ePort->setText(QStringLiteral("x"));
    Dlg->cbProfilesChange(Dlg->cbProfiles->findText(QStringLiteral("Other")));
    EXPECT_EQ(Prompts.Log, QStringList{"Connection Setting|Invalid input value"});
    EXPECT_EQ(Dlg->cbProfiles->currentText(), QStringLiteral("Prod"));
    EXPECT_EQ(Dlg->GetCurrentProfile(), QStringLiteral("Prod"));
}

// Follows an edit all the way: controls, then on OK the profile and the session, then the file.
// The session's string has no CP item, although the one built by the dialog does.
TEST_F(ConnDlgStore, OkWritesTheProfileAndTheSession)
{
    const QByteArray before = Session.GetConnString();
    Dlg->ePort->setText(QStringLiteral("2323"));
    Dlg->eLUName->setText(QStringLiteral("LU9"));
    // Nothing reaches the session while the dialog is open.
    EXPECT_EQ(Session.GetConnString(), before);
    Dlg->show();
    Dlg->btnOk->click();
    EXPECT_TRUE(Prompts.Log.isEmpty()) << Prompts.Log.join('\n').toStdString();
    EXPECT_EQ(Dlg->GetModalResult(), TQvnConnDlg::mrOk);
    EXPECT_FALSE(Dlg->isVisible());
    EXPECT_EQ(Session.GetConnString(), QByteArray("prod.example;PORT=2323;DEV=LU9;KA=Y;EXT=Y"));
    EXPECT_EQ(Session.GetCurrentProfile(), QByteArray("Prod"));
    // Committed: the file holds the new profile.
    auto fresh = OpenStore();
    TQvn3270E reader;
    reader.SetQvnProfiles(fresh.get());
    EXPECT_EQ(reader.GetCurrentProfile(), QByteArray("Prod"));
    EXPECT_EQ(reader.GetPort(), 2323);
    EXPECT_EQ(reader.GetDeviceName(), QByteArray("LU9"));
}

TEST_F(ConnDlgStore, OkMakesTheChosenProfileTheSessions)
{
    Dlg->cbProfilesChange(Dlg->cbProfiles->findText(QStringLiteral("Other")));
    Dlg->accept();
    EXPECT_EQ(Session.GetCurrentProfile(), QByteArray("Other"));
    EXPECT_EQ(Session.GetConnString(), QByteArray("other.example;PORT=3023;KA=Y;EXT=Y"));
    // The temporary store lives until the end of the statement. It reads the file, so the choice
    // of profile was committed as well.
    EXPECT_EQ(OpenStore()->GetCurrent(QStringLiteral("Connections")), QStringLiteral("Other"));
}

TEST_F(ConnDlgStore, CancelRollsTheStoreBack)
{
    const QByteArray before = Session.GetConnString();
    Prompts.Answers = {QStringLiteral("Scratch")};
    Dlg->ePort->setText(QStringLiteral("999"));
    // Saves the controls as "Scratch", which becomes the current profile. Deleting it moves the
    // selection to "Other", so the second delete removes that one and leaves Prod.
    Dlg->bNewClick();
    Dlg->bDeleteClick(); // the new one
    ASSERT_EQ(Listed(), (QStringList{"Other", "Prod"}));
    Dlg->bDeleteClick(); // "Other", now current
    ASSERT_EQ(Listed(), QStringList{"Prod"});
    Dlg->show();
    Dlg->btnCancel->click();
    EXPECT_EQ(Dlg->GetModalResult(), TQvnConnDlg::mrCancel);
    EXPECT_EQ(Session.GetConnString(), before);
    EXPECT_EQ(Session.GetCurrentProfile(), QByteArray("Prod"));
    // The store forgot the changes; the file never had them.
    TStringList names;
    // Asked of the same store the dialog worked on, so this checks the rollback itself; Stored()
    // then checks the file.
    Store->Enum(QStringLiteral("Connections"), names, QStringLiteral("3270"), false, true, false);
    EXPECT_EQ(names.ToStringList(), (QStringList{"Other", "Prod"}));
    EXPECT_EQ(Stored(), (QStringList{"Other", "Prod"}));
}

TEST_F(ConnDlgStore, ProfileButtons)
{
    struct Row {
        const char *Name;
        // The button under test, called on the dialog that the loop has just bound.
        std::function<void(ConnectionDialog &)> Press;
        QStringList Answers;
        bool Yes;
        QStringList Told;   // questions and messages, in order
        QStringList Listed; // afterwards
        QString Current;
    };
    const auto saveAs = [](ConnectionDialog &D) { D.bNewClick(); };
    const auto rename = [](ConnectionDialog &D) { D.bRenameClick(); };
    const auto remove = [](ConnectionDialog &D) { D.bDeleteClick(); };
    const QString askSave = QStringLiteral("Save connection parameters|Enter connection name:|");
    const QString askRename = QStringLiteral("Rename connection|Enter connection name:|Prod");
    const QString askDelete = QStringLiteral("Deleting connection|Do you wish to delete the connection?");
    const Row rows[] = {
        {"save as an existing name", saveAs, {"prod"}, true,
         {askSave, "Saving connection|The specified connection already exists!"}, {"Other", "Prod"}, "Prod"},
        {"save as cancelled", saveAs, {}, true, {askSave}, {"Other", "Prod"}, "Prod"},
        {"save as a new name", saveAs, {"Alpha"}, true, {askSave}, {"Alpha", "Other", "Prod"}, "Alpha"},
        {"rename to another's name", rename, {"OTHER"}, true,
         {askRename, "Renaming connection|The connection name already exists!"}, {"Other", "Prod"}, "Prod"},
        {"rename to its own name", rename, {"pROD"}, true, {askRename}, {"Other", "Prod"}, "Prod"},
        {"rename to an empty name", rename, {""}, true, {askRename}, {"Other", "Prod"}, "Prod"},
        {"rename", rename, {"Main"}, true, {askRename}, {"Main", "Other"}, "Main"},
        {"delete refused", remove, {}, false, {askDelete}, {"Other", "Prod"}, "Prod"},
        {"delete", remove, {}, true, {askDelete}, {"Other"}, "Other"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        // The buttons change the store without committing, so a rollback restores Other and Prod
        // for the next row. The dialog is then rebuilt, since its list still shows the result of
        // the row before.
        Store->Rollback();
        Dlg = Bind(Session, Session.GetConnString());
        Prompts.Log.clear();
        Prompts.Answers.assign(row.Answers.begin(), row.Answers.end());
        Prompts.Yes = row.Yes;
        row.Press(*Dlg);
        // Names are compared without regard to case: "prod" collides with Prod when saving, and
        // "OTHER" with Other when renaming. "pROD" is the profile's own name, so that rename
        // raises no message and changes nothing.
        EXPECT_EQ(Prompts.Log, row.Told);
        EXPECT_EQ(Listed(), row.Listed);
        EXPECT_EQ(Dlg->GetCurrentProfile(), row.Current);
        EXPECT_EQ(Dlg->cbProfiles->currentText(), row.Current);
        // The store holds what the list shows, and its current profile.
        TStringList names;
        Store->Enum(QStringLiteral("Connections"), names, QStringLiteral("3270"), false, true, false);
        QStringList stored = names.ToStringList();
        // The store answers in its own order and the dialog's list is sorted, so the names are
        // sorted without regard to case before the two are compared.
        stored.sort(Qt::CaseInsensitive);
        EXPECT_EQ(stored, row.Listed);
        EXPECT_EQ(Store->GetCurrent(QStringLiteral("Connections")), row.Current);
    }
}

// Port 4000 belongs to the copy alone: Prod keeps 2023 in the file. Choosing another profile in
// the list is different, because that stores the controls in the profile being left.
TEST_F(ConnDlgStore, SaveAsMakesAProfileOfItsOwn)
{
    Prompts.Answers = {QStringLiteral("Copy")};
    Dlg->ePort->setText(QStringLiteral("4000"));
    Dlg->bNewClick();
    Dlg->accept();
    EXPECT_EQ(Stored(), (QStringList{"Other", "Prod", "Copy"}));
    auto fresh = OpenStore();
    const QString prod = fresh->Read(QStringLiteral("Connections"), QStringLiteral("Prod"), QString(), "3270");
    const QString copy = fresh->Read(QStringLiteral("Connections"), QStringLiteral("Copy"), QString(), "3270");
    EXPECT_TRUE(prod.contains(QStringLiteral("2023")));
    EXPECT_TRUE(copy.contains(QStringLiteral("4000")));
    // Takes the text after the first Id=" up to the closing quote, so Id="7" gives 7. Without such
    // an attribute the result is empty, which the next check rules out for the copy.
    const auto id = [](const QString &Xml) { return Xml.section(QStringLiteral("Id=\""), 1).section('"', 0, 0); };
    EXPECT_FALSE(id(copy).isEmpty());
    EXPECT_NE(id(copy), id(prod));
    EXPECT_EQ(Session.GetCurrentProfile(), QByteArray("Copy"));
}

TEST_F(ConnDlgStore, ProfilesAreWrittenWithTheSessionsEncryption)
{
    TQvnEncryption encryption;
    TQvn5250 as400;
    // Attached before the store, so that it is in place whenever the session reads or writes a
    // profile.
    as400.SetQvnEncryption(&encryption);
    as400.SetQvnProfiles(Store.get());
    Prompts.Answers = {QStringLiteral("Secure")};
    auto dlg = Bind(as400);
    dlg->SetConnParam(QStringLiteral("as400;USR=bob;PWD=secret"));
    dlg->bNewClick();
    dlg->accept();
    EXPECT_EQ(as400.GetCurrentProfile(), QByteArray("Secure"));
    // Not in clear text.
    EXPECT_FALSE(Files.Get(QStringLiteral("p.xml")).toUpper().contains("SECRET"));
    TQvn5250 reader;
    // Here the order matters: attaching the store loads the current profile at once, and its
    // password can be read back only if the encryption is already set.
    reader.SetQvnEncryption(&encryption);
    auto fresh = OpenStore();
    reader.SetQvnProfiles(fresh.get());
    EXPECT_EQ(reader.GetCurrentProfile(), QByteArray("Secure"));
    EXPECT_EQ(reader.GetPassword(), QByteArray("secret"));
}

// ---------------------------------------------------------------- through the session

TEST_F(ConnDlg, ShowEditorOpensTheRegisteredDialog)
{
    // ShowEditor makes its dialog through this registration. It is undone at the end of the test
    // so that it does not carry over into later ones.
    RegisterDesignForms();
    // ShowEditor hands back no dialog, so the test looks for a visible one among the top-level
    // widgets. The embedded form is found this way too.
    const auto openDialog = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<ConnectionDialog *>(w); d && d->isVisible())
                return d;
        return static_cast<ConnectionDialog *>(nullptr);
    };
    TQvn3270E session;
    session.SetConnString("mvs;PORT=2023");

    // Modal: the answer comes from the user.
    bool seen = false;
    // Queued before ShowEditor(0), which blocks in the dialog's modal loop; the timer fires inside
    // that loop and presses Cancel. Without it the call would wait for a user.
    QTimer::singleShot(0, [&] {
        if (ConnectionDialog *d = openDialog()) {
            seen = d->isModal() && !d->pnlButtons->isHidden();
            d->ePort->setText(QStringLiteral("1"));
            d->btnCancel->click();
        }
    });
    session.ShowEditor(0);
    EXPECT_TRUE(seen);
    EXPECT_EQ(session.GetPort(), 2023);

    // Embedded: the application ends it.
    QWidget host;
    host.show();
    // A window handle other than zero selects the embedded form. This call returns while the
    // dialog is open, and CloseEditor takes the place of the hidden buttons: true keeps the input,
    // false drops it.
    session.ShowEditor(std::uintptr_t(host.winId()));
    ConnectionDialog *d = openDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->pnlButtons->isHidden());
    EXPECT_TRUE(d->windowTitle().isEmpty());
    d->ePort->setText(QStringLiteral("992"));
    session.CloseEditor(true);
    EXPECT_EQ(session.GetPort(), 992);

    session.ShowEditor(std::uintptr_t(host.winId()));
    // Looked up again because CloseEditor ended the earlier dialog, so the old pointer must not be
    // used.
    d = openDialog();
    ASSERT_NE(d, nullptr);
    d->ePort->setText(QStringLiteral("5"));
    session.CloseEditor(false);
    EXPECT_EQ(session.GetPort(), 992);

    RegisterConnDlg(nullptr);
}

TEST_F(ConnDlg, EmbeddedInAParentControlItFillsIt)
{
    TQvn3270E session;
    QWidget parent;
    // The parent owns the dialog and deletes it. It is declared after the session, so both are
    // gone before the session is destroyed.
    auto *dlg = new ConnectionDialog(&parent);
    dlg->SetPrompts(&Prompts);
    dlg->SetTelnet(&session);
    parent.show();
    dlg->Edit();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->isWindow());
    EXPECT_EQ(dlg->geometry(), parent.rect());
    // The dialog must follow later size changes, not just take the size at opening. The parent is
    // already shown at this point, as Qt holds back resize events for hidden widgets.
    parent.resize(parent.width() + 40, parent.height() + 30);
    EXPECT_EQ(dlg->geometry(), parent.rect());
}

} // namespace
} // namespace qvn
