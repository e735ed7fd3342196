// The certificate and pass-phrase forms in a real TLS connect against openssl
// s_server: the session hands them to the main thread, the user answers through
// the widgets, and the connection goes on or fails by that answer.
#include "session/forms/SessionForms.h"
#include "session/forms/uQvnCertificateFrm.h"
#include "session/forms/uQvnPasswordFrm.h"
#include "session/uQvnTelnet.h"

#include "runtime/WaitEvent.h"
#include "support/TlsPeer.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace qvn {
namespace {

bool WaitUntil(const std::function<bool()> &done, int ms = 15000)
{
    return PumpingWait(done, std::chrono::milliseconds(ms));
}

// The first visible top-level form of type Form, or none.
template <typename Form>
Form *ShownForm()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = dynamic_cast<Form *>(w); f != nullptr && f->isVisible())
            return f;
    return nullptr;
}

// Answers each form of type Form that shows up with Answer, counting them.
template <typename Form>
class Answerer {
public:
    explicit Answerer(std::function<void(Form &)> Answer) : FAnswer(std::move(Answer))
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            // Marked on the form itself: a new form may take a freed one's address.
            Form *f = ShownForm<Form>();
            if (f == nullptr || f->property("answered").toBool())
                return;
            f->setProperty("answered", true);
            ++Shown;
            FAnswer(*f);
        });
        FTimer.start(20);
    }
    int Shown = 0;

private:
    std::function<void(Form &)> FAnswer;
    QTimer FTimer;
};

class SessionFormsInterop : public test::TestCertsSuite {
protected:
    static void SetUpTestSuite()
    {
        if (QApplication::instance() == nullptr)
            FApp = new QApplication(argc, argv);
        TestCertsSuite::SetUpTestSuite();
        RegisterSessionForms();
    }
    static void TearDownTestSuite()
    {
        RegisterCertificateFrm(nullptr);
        RegisterPasswordFrm(nullptr);
        TestCertsSuite::TearDownTestSuite();
        delete FApp;
        FApp = nullptr;
    }

    // A session set up for the server, counting connects and failures.
    struct Client {
        Client(quint16 port, const QString &root)
        {
            S.SetHost("localhost");
            S.SetPort(port);
            S.SetSSL(true);
            S.SetSSLRootCertFile(root.toLocal8Bit());
            S.SetConnectTimeout(10000);
            S.RegisterNotification(&S, ceSessionConnected, 1, [this](QObject *) { ++Connects; });
            S.RegisterNotification(&S, ceSessionConnectFail, 2, [this](QObject *) { ++Failures; });
        }
        bool ConnectEnds()
        {
            S.Connect();
            return WaitUntil([this] { return Connects > 0 || Failures > 0; });
        }
        TQvnTelnet S;
        std::atomic<int> Connects{0};
        std::atomic<int> Failures{0};
    };

    void Serve(const QString &name, const QStringList &args = {})
    {
        ASSERT_TRUE(Server.Start(Certs->Path(name + QStringLiteral(".pem")), Certs->Path(name + QStringLiteral(".key")),
                                 args))
            << Server.Output().toStdString();
    }

    test::TlsServer Server;
    static inline int argc = 1;
    static inline char arg0[] = "test_session_interop";
    static inline char *argv[] = {arg0, nullptr};
    static inline QApplication *FApp = nullptr;
};

// sslDisplay shows the form for a good certificate: Proceed connects, Cancel
// refuses with "Invalid certificate".
TEST_F(SessionFormsInterop, CertificateFormProceedAndCancel)
{
    Serve(QStringLiteral("server"));
    for (const bool proceed : {true, false}) {
        SCOPED_TRACE(proceed ? "Proceed" : "Cancel");
        QString issuedTo;
        Answerer<TQvnCertificateForm> user([&](TQvnCertificateForm &f) {
            issuedTo = f.meIssuedTo->toPlainText();
            (proceed ? f.btnProceed : f.btnCancel)->click();
        });
        Client c(Server.Port(), Certs->Path(QStringLiteral("ca.pem")));
        c.S.SetSSLVerifyFlags({sslDisplay});
        ASSERT_TRUE(c.ConnectEnds());
        EXPECT_EQ(user.Shown, 1);
        EXPECT_TRUE(issuedTo.startsWith(test::TestCerts::ServerSubjectCN())) << issuedTo.toStdString();
        if (proceed) {
            EXPECT_EQ(c.Connects, 1) << c.S.GetLastErrMsg().constData();
            c.S.Disconnect();
        } else {
            EXPECT_EQ(c.Failures, 1);
            EXPECT_EQ(c.Connects, 0);
            EXPECT_EQ(c.S.GetLastErrMsg(), "Invalid certificate");
        }
        ASSERT_TRUE(WaitUntil([&] { return !c.S.HasReader(); }));
    }
}

// A self-signed certificate is an error the form lists; Proceed accepts this
// connection only: the next one asks again.
TEST_F(SessionFormsInterop, ProceedAcceptsThisConnectionOnly)
{
    Serve(QStringLiteral("selfsigned"));
    Client c(Server.Port(), Certs->Path(QStringLiteral("ca.pem")));
    int problems = 0;
    bool proceed = true;
    Answerer<TQvnCertificateForm> user([&](TQvnCertificateForm &f) {
        problems = f.lvwErrors->topLevelItemCount();
        (proceed ? f.btnProceed : f.btnCancel)->click();
    });
    ASSERT_TRUE(c.ConnectEnds());
    EXPECT_EQ(c.Connects, 1) << c.S.GetLastErrMsg().constData();
    EXPECT_GE(problems, 1);
    c.S.Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !c.S.HasReader(); }));

    proceed = false;
    c.Connects = 0;
    ASSERT_TRUE(c.ConnectEnds());
    EXPECT_EQ(user.Shown, 2);
    EXPECT_EQ(c.Connects, 0);
    EXPECT_EQ(c.S.GetLastErrMsg(), "Invalid certificate");
    ASSERT_TRUE(WaitUntil([&] { return !c.S.HasReader(); }));
}

// The encrypted client key: the pass phrase typed into the form (on the main
// thread) opens it; an empty answer or Cancel fails the connection cleanly.
TEST_F(SessionFormsInterop, PassPhraseFormForTheClientKey)
{
    Serve(QStringLiteral("server"),
          {QStringLiteral("-Verify"), QStringLiteral("1"), QStringLiteral("-CAfile"), Certs->Path(QStringLiteral("ca.pem"))});
    struct Case {
        const char *name;
        QByteArray typed; // empty: Cancel
        bool ok;
        bool connects;
    };
    const Case cases[] = {
        {"right pass phrase", test::TestCerts::ClientPassPhrase(), true, true},
        {"empty answer", QByteArray(), true, false},
        {"cancelled", QByteArray(), false, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::atomic<bool> onMainThread{false};
        Answerer<TQvnPasswordForm> user([&](TQvnPasswordForm &f) {
            onMainThread = QThread::currentThread() == qApp->thread();
            f.edPassword->setText(QString::fromUtf8(k.typed));
            (k.ok ? f.btnOk : f.btnCancel)->click();
        });
        Client c(Server.Port(), Certs->Path(QStringLiteral("ca.pem")));
        c.S.SetSSLCertFile(Certs->Path(QStringLiteral("client.pem")).toLocal8Bit());
        c.S.SetSSLKeyFile(Certs->Path(QStringLiteral("client.key")).toLocal8Bit());
        ASSERT_TRUE(c.ConnectEnds());
        EXPECT_GE(user.Shown, 1);
        EXPECT_TRUE(onMainThread);
        if (k.connects) {
            EXPECT_EQ(c.Connects, 1) << c.S.GetLastErrMsg().constData();
            c.S.Disconnect();
        } else {
            EXPECT_EQ(c.Failures, 1);
            EXPECT_EQ(c.Connects, 0);
            EXPECT_EQ(c.S.GetLastErrMsg(), "The connection could not be established.");
        }
        ASSERT_TRUE(WaitUntil([&] { return !c.S.HasReader(); }));
    }

    // A stored pass phrase never asks.
    Answerer<TQvnPasswordForm> nobody([](TQvnPasswordForm &f) { f.btnCancel->click(); });
    Client c(Server.Port(), Certs->Path(QStringLiteral("ca.pem")));
    c.S.SetSSLCertFile(Certs->Path(QStringLiteral("client.pem")).toLocal8Bit());
    c.S.SetSSLKeyFile(Certs->Path(QStringLiteral("client.key")).toLocal8Bit());
    c.S.SetSSLCertPassword(test::TestCerts::ClientPassPhrase());
    ASSERT_TRUE(c.ConnectEnds());
    EXPECT_EQ(c.Connects, 1) << c.S.GetLastErrMsg().constData();
    EXPECT_EQ(nobody.Shown, 0);
    c.S.Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !c.S.HasReader(); }));
}

} // namespace
} // namespace qvn
