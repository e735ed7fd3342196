// The TN3270E display session against the embedded demo host through TLS (a
// TLS-terminating relay in front of the host), through real SOCKS 5 proxies
// (microsocks) and through both at once.
#include "examples/DemoHost.h"
#include "protocols/uQvn3270e.h"
#include "runtime/WaitEvent.h"
#include "support/GlobalLog.h"
#include "support/SessionCheck.h"
#include "support/ScriptedHost.h"
#include "support/SocksPeer.h"
#include "support/TlsPeer.h"
#include "support/TlsRelay.h"
#include "support/Tn3270eScript.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace qvn {
namespace {

using test::ScreenText;

bool WaitUntil(const std::function<bool()> &done, int ms = 10000)
{
    return PumpingWait(done, std::chrono::milliseconds(ms));
}

// A session bound to a demo host port, counting what its reader reports.
struct DemoClient {
    explicit DemoClient(quint16 port)
    {
        S.SetHost("127.0.0.1");
        S.SetPort(port);
        S.SetExtended(true);
        S.SetConnectTimeout(10000);
        S.RegisterNotification(&S, ceScreenChanged, 1, [this](QObject *) { ++Screens; });
        S.RegisterNotification(&S, ceSessionConnected, 2, [this](QObject *) { ++Connects; });
        S.RegisterNotification(&S, ceSessionConnectFail, 3, [this](QObject *) { ++Failures; });
        S.RegisterNotification(&S, ceSessionDisconnected, 4, [this](QObject *) { ++Disconnects; });
    }
    void UseSocks(quint16 proxyPort, const QString &user = QString(), const QString &pass = QString())
    {
        SocksSettings &socks = S.GetSocksInfo();
        socks.Version = SocksVersion::Socks5;
        socks.Host = QStringLiteral("127.0.0.1");
        socks.Port = proxyPort;
        socks.Authentication = !user.isEmpty();
        socks.UserName = user;
        socks.Password = pass;
    }
    // Connects and waits for the connection to be made or refused.
    bool ConnectEnds()
    {
        S.Connect();
        return WaitUntil([this] { return Connects > 0 || Failures > 0; });
    }
    // The logon screen, then the welcome screen for User after Enter.
    void ExpectLogon(const QByteArray &User)
    {
        ASSERT_TRUE(WaitUntil([this] { return Screens > 0 && S.GetScreenRow(7).contains("USERID"); }))
            << ScreenText(S).toStdString() << S.GetLastErrMsg().constData();
        const int before = Screens;
        S.SendKeys(User);
        EXPECT_TRUE(S.SendAid("ENTER"));
        ASSERT_TRUE(WaitUntil([&] { return Screens > before && S.GetScreenRow(3).contains("Welcome, " + User + "."); }))
            << ScreenText(S).toStdString();
    }
    void Disconnect()
    {
        S.Disconnect();
        EXPECT_TRUE(WaitUntil([this] { return !S.HasReader(); }));
    }
    // A connection refused before it was made: one failure event, no disconnect.
    void ExpectRefused(const QByteArray &error)
    {
        EXPECT_EQ(Failures, 1);
        EXPECT_EQ(Connects, 0);
        EXPECT_EQ(S.GetLastErrMsg(), error);
        EXPECT_TRUE(WaitUntil([this] { return !S.HasReader(); }));
        EXPECT_FALSE(S.IsConnected());
        EXPECT_EQ(Disconnects, 0);
    }

    TQvn3270E S;
    std::atomic<int> Screens{0}, Connects{0}, Failures{0}, Disconnects{0};
};

class DemoHostTls : public test::TestCertsSuite {
protected:
    void SetUp() override
    {
        TestCertsSuite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(Host.Start());
    }
    // Starts the relay with the named certificate in front of the demo host.
    void Relay(const QString &cert)
    {
        ASSERT_TRUE(Tls.Start(Certs->Path(cert + QStringLiteral(".pem")), Certs->Path(cert + QStringLiteral(".key")),
                              Host.Port()))
            << Tls.Error().toStdString();
    }
    void UseTls(DemoClient &c, const QString &root = QStringLiteral("ca.pem"))
    {
        c.S.SetSSL(true);
        c.S.SetSSLRootCertFile(QFile::encodeName(Certs->Path(root)));
    }

    demo::DemoHost Host;
    test::TlsRelay Tls;
};

TEST_F(DemoHostTls, LogonThroughTlsReportsThePeerCertificateAndCipher)
{
    Relay(QStringLiteral("server"));
    DemoClient c(Tls.Port());
    UseTls(c);
    EXPECT_FALSE(c.S.GetSSLCipherInfo().has_value()); // none before a handshake
    EXPECT_TRUE(c.S.GetSSLCipherInfoStr().isEmpty());

    ASSERT_TRUE(c.ConnectEnds());
    ASSERT_EQ(c.Connects, 1) << c.S.GetLastErrMsg().constData();
    c.ExpectLogon("alice");
    EXPECT_TRUE(c.S.GetIsExtended()); // TN3270E runs inside the tunnel
    EXPECT_EQ(Tls.Handshakes(), 1);

    EXPECT_EQ(c.S.GetSSLCertificateSubject(), QByteArray("/C=XX/ST=Region/L=City/O=Org/OU=Unit/CN=localhost"));
    EXPECT_EQ(c.S.GetSSLCertificateIssuer(), QByteArray("/C=XX/O=Test Authority/CN=Test Root CA"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_LE(c.S.GetSSLCertificateValidFrom(), now.addSecs(60));
    EXPECT_GT(c.S.GetSSLCertificateValidTo(), now.addDays(29));
    EXPECT_EQ(c.S.GetSSLInfo().MsgErrorCount, 0);
    EXPECT_TRUE(c.S.GetSSLInfo().MsgList.empty());
    EXPECT_TRUE(c.S.GetSSLInfo().Msg.contains("SSL handshake done")) << c.S.GetSSLInfo().Msg.constData();

    const std::optional<CipherInfo> cipher = c.S.GetSSLCipherInfo();
    ASSERT_TRUE(cipher.has_value());
    EXPECT_GE(cipher->Bits, 128);
    EXPECT_FALSE(cipher->Name.isEmpty());
    EXPECT_EQ(c.S.GetSSLCipherInfoStr(), QStringLiteral("SSL - %1 bit").arg(cipher->Bits));
    c.Disconnect();
    EXPECT_EQ(c.Disconnects, 1);
}

// SSL 2 and 3 no longer exist: a session set to them negotiates the version
// instead, connects, and says so in the log a program's LogLevel=4 shows.
TEST_F(DemoHostTls, Ssl2And3NegotiateTheVersionAndSaySo)
{
    Relay(QStringLiteral("server"));
    const std::pair<TQvnSSLMethod, QString> methods[] = {{metSSL2, QStringLiteral("SSL2")},
                                                         {metSSL3, QStringLiteral("SSL3")}};
    for (const auto &[method, name] : methods) {
        SCOPED_TRACE(name.toStdString());
        test::GlobalLog log(4);
        DemoClient c(Tls.Port());
        UseTls(c);
        c.S.SetSSLMethod(method);
        ASSERT_TRUE(c.ConnectEnds());
        ASSERT_EQ(c.Connects, 1) << c.S.GetLastErrMsg().constData();
        c.ExpectLogon("carol");
        c.Disconnect();
        const QString line = QStringLiteral("TQvnTelnet.SSLStatusInfo --> ") + name +
                             QStringLiteral(" is not available; negotiating the protocol version instead");
        EXPECT_EQ(log.Lines().filter(line).size(), 1) << log.Lines().join(QLatin1Char('\n')).toStdString();
    }
}

// Headless (no certificate dialog): a problem whose accept flag is off refuses
// the connection after the handshake; with the flag on it is a warning only.
TEST_F(DemoHostTls, CertificateProblemsRefusedHeadlessUnlessAccepted)
{
    struct Case {
        const char *name;
        QString cert;
        QString root;
        TQvnSSLVerifyFlags accept;
        const char *subjectEnd;
    };
    const Case cases[] = {
        {"host name does not match", QStringLiteral("wronghost"), QStringLiteral("ca.pem"), sslAcceptInvalid,
         "CN=wrong.invalid"},
        {"expired", QStringLiteral("expired"), QStringLiteral("ca.pem"), sslAcceptExpired, "CN=localhost"},
        {"issuer not trusted", QStringLiteral("server"), QStringLiteral("selfsigned.pem"), sslAcceptInvalidCA,
         "CN=localhost"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Relay(k.cert);
        {
            DemoClient refused(Tls.Port());
            UseTls(refused, k.root);
            // sslDisplay without a dialog to show changes nothing.
            refused.S.SetSSLVerifyFlags({sslDisplay});
            ASSERT_TRUE(refused.ConnectEnds());
            refused.ExpectRefused("Invalid certificate");
            EXPECT_GE(refused.S.GetSSLInfo().MsgErrorCount, 1);
            ASSERT_FALSE(refused.S.GetSSLInfo().MsgList.empty());
            EXPECT_TRUE(refused.S.GetSSLInfo().MsgList.front().second); // an error, not a warning
            EXPECT_TRUE(refused.S.GetSSLCertificateSubject().endsWith(k.subjectEnd))
                << refused.S.GetSSLCertificateSubject().constData();
            EXPECT_EQ(refused.Screens, 0);
        }
        {
            DemoClient accepted(Tls.Port());
            UseTls(accepted, k.root);
            accepted.S.SetSSLVerifyFlags({k.accept});
            ASSERT_TRUE(accepted.ConnectEnds());
            ASSERT_EQ(accepted.Connects, 1) << accepted.S.GetLastErrMsg().constData();
            accepted.ExpectLogon("bob");
            EXPECT_EQ(accepted.S.GetSSLInfo().MsgErrorCount, 0);
            ASSERT_FALSE(accepted.S.GetSSLInfo().MsgList.empty());
            EXPECT_FALSE(accepted.S.GetSSLInfo().MsgList.front().second); // kept as a warning
            accepted.Disconnect();
        }
        Tls.Stop();
    }
}

// Each way a connection fails keeps its own reason beside the fixed message, so
// that a program (and the log) can tell a wrong host name from a refused port,
// a host that hung up early from one that cut a record, and a TLS alert from a
// certificate the checks refused.
TEST_F(DemoHostTls, EachConnectionFailureKeepsItsReason)
{
    const QByteArray cantConnect = "The connection could not be established.";
    const QByteArray cutRecord = "Connection closed by the host in the middle of a record";
    // A loopback port nobody listens on.
    const auto unusedPort = [] {
        test::ScriptedHost probe;
        EXPECT_TRUE(probe.Start());
        const quint16 port = probe.Port();
        probe.Stop();
        return port;
    };
    test::ScriptedHost negotiation;
    negotiation.Send(test::Hex("FF FD 18")).Delay(100).Close();
    test::ScriptedHost midRecord;
    test::Tn3270eWithResponsesAndSysReq(midRecord, test::Hex("01") + "LU9")
        .Send(test::Hex("00 00 00 00 01 F5 C2 11 40 40 1D 60 C1 C2 FF EF"))
        .Send(test::Hex("00 00 00 00 01 F5 C2 11 40"))
        .Delay(200)
        .Close();
    test::TlsServer wantsClientCert;
    struct Row {
        const char *Name;
        std::function<void(DemoClient &)> Point;
        QByteArray Message;
        QStringList Reason; // each must be in the reason
    };
    const Row rows[] = {
        {"WrongHostName", [](DemoClient &c) { c.S.SetHost("no-such-host.invalid"); }, cantConnect,
         {QStringLiteral("no-such-host.invalid"), QStringLiteral("could not be resolved")}},
        {"RefusedPort", [&](DemoClient &c) { c.S.SetPort(unusedPort()); }, cantConnect,
         {QStringLiteral("Connection refused")}},
        {"ClosedDuringNegotiation",
         [&](DemoClient &c) {
             ASSERT_TRUE(negotiation.Start());
             c.S.SetPort(negotiation.Port());
         },
         cantConnect, {QStringLiteral("Connection closed by the host during negotiation")}},
        {"ClosedMidRecord",
         [&](DemoClient &c) {
             ASSERT_TRUE(midRecord.Start());
             c.S.SetPort(midRecord.Port());
         },
         cutRecord, {QString::fromLatin1(cutRecord)}},
        {"ClientCertificateRequired",
         [&](DemoClient &c) {
             ASSERT_TRUE(wantsClientCert.Start(Certs->Path(QStringLiteral("server.pem")),
                                               Certs->Path(QStringLiteral("server.key")),
                                               {QStringLiteral("-tls1_3"), QStringLiteral("-Verify"), QStringLiteral("1")}));
             c.S.SetPort(wantsClientCert.Port());
             UseTls(c);
         },
         cantConnect, {QStringLiteral("certificate required")}},
        {"RefusedCertificate",
         [&](DemoClient &c) {
             Relay(QStringLiteral("expired"));
             c.S.SetPort(Tls.Port());
             UseTls(c);
         },
         "Invalid certificate", {QStringLiteral("Certificate refused: "), QStringLiteral("expired")}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.Name);
        test::GlobalLog log(3);
        DemoClient c(Host.Port());
        r.Point(c);
        if (HasFatalFailure())
            return;
        c.S.Connect();
        ASSERT_TRUE(WaitUntil([&] { return (c.Failures > 0 || c.Disconnects > 0) && !c.S.HasReader(); }));
        EXPECT_EQ(c.S.GetLastErrMsg(), r.Message);
        const QString reason = c.S.GetLastErrReason();
        for (const QString &part : r.Reason)
            EXPECT_TRUE(reason.contains(part)) << reason.toStdString();
        // The log says it too.
        EXPECT_FALSE(log.Lines().filter(reason).isEmpty()) << log.Lines().join(QLatin1Char('\n')).toStdString();
    }
}

// ---------------------------------------------------------------- SOCKS 5

class DemoHostSocks : public DemoHostTls {
protected:
    void SetUp() override
    {
        if (test::FindProgram(QStringLiteral("microsocks")).isEmpty())
            GTEST_SKIP() << "microsocks is not installed";
        DemoHostTls::SetUp();
    }
};

TEST_F(DemoHostSocks, ThroughMicrosocksWithoutAndWithPassword)
{
    {
        test::SocksPeer proxy;
        ASSERT_TRUE(proxy.StartMicrosocks()) << proxy.Process.Output().toStdString();
        DemoClient c(Host.Port());
        c.UseSocks(proxy.Port);
        ASSERT_TRUE(c.ConnectEnds());
        ASSERT_EQ(c.Connects, 1) << c.S.GetLastErrMsg().constData();
        c.ExpectLogon("carol");
        c.Disconnect();

        // Without the proxy the same settings cannot connect: the traffic went through it.
        proxy.Process.Stop();
        DemoClient gone(Host.Port());
        gone.UseSocks(proxy.Port);
        ASSERT_TRUE(gone.ConnectEnds());
        gone.ExpectRefused("The connection could not be established.");
    }

    test::SocksPeer proxy;
    ASSERT_TRUE(proxy.StartMicrosocks(QStringLiteral("tester"), QStringLiteral("pa55")))
        << proxy.Process.Output().toStdString();
    DemoClient c(Host.Port());
    c.UseSocks(proxy.Port, QStringLiteral("tester"), QStringLiteral("pa55"));
    ASSERT_TRUE(c.ConnectEnds());
    ASSERT_EQ(c.Connects, 1) << c.S.GetLastErrMsg().constData();
    c.ExpectLogon("dave");
    c.Disconnect();

    DemoClient wrong(Host.Port());
    wrong.UseSocks(proxy.Port, QStringLiteral("tester"), QStringLiteral("wrong"));
    ASSERT_TRUE(wrong.ConnectEnds());
    wrong.ExpectRefused("The connection could not be established.");
}

// TLS runs inside the tunnel: the proxy carries only ciphertext to the relay,
// and the certificate is checked against the real host.
TEST_F(DemoHostSocks, TlsInsideTheSocksTunnel)
{
    Relay(QStringLiteral("server"));
    test::SocksPeer proxy;
    ASSERT_TRUE(proxy.StartMicrosocks()) << proxy.Process.Output().toStdString();
    DemoClient c(Tls.Port());
    UseTls(c);
    c.UseSocks(proxy.Port);
    ASSERT_TRUE(c.ConnectEnds());
    ASSERT_EQ(c.Connects, 1) << c.S.GetLastErrMsg().constData();
    c.ExpectLogon("erin");
    EXPECT_EQ(Tls.Handshakes(), 1);
    EXPECT_EQ(c.S.GetSSLInfo().MsgErrorCount, 0);
    EXPECT_TRUE(c.S.GetSSLCertificateSubject().endsWith("CN=localhost"));
    ASSERT_TRUE(c.S.GetSSLCipherInfo().has_value());
    c.Disconnect();

    proxy.Process.Stop();
    DemoClient gone(Tls.Port());
    UseTls(gone);
    gone.UseSocks(proxy.Port);
    ASSERT_TRUE(gone.ConnectEnds());
    gone.ExpectRefused("The connection could not be established.");
    EXPECT_EQ(Tls.Handshakes(), 1);
}

} // namespace
} // namespace qvn
