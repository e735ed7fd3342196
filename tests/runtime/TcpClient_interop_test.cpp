// The transport against real peers: openssl s_server, microsocks, danted.
#include "runtime/TcpClient.h"
#include "support/ChildProcess.h"
#include "support/ScriptedHost.h"
#include "support/SocksPeer.h"
#include "support/TlsPeer.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <chrono>

using namespace qvn;
using namespace qvn::test;
using Clock = std::chrono::steady_clock;

namespace {

// Collects data until want bytes are in, the deadline passes or Read returns a negative number. A
// result of 0 adds nothing and the loop goes on; the short wait of 200 per call lets it look at
// the deadline often. The result can be shorter than want, or longer because Read may fill the
// whole buffer, so callers compare the full content.
QByteArray ReadAtLeast(TcpClient &c, int want, int timeoutMs = 5000)
{
    QByteArray got;
    char buf[1024];
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < want && Clock::now() < deadline) {
        const int n = c.Read(buf, sizeof buf, 200);
        if (n < 0)
            break;
        got.append(buf, n);
    }
    return got;
}

// Certificates are made once for the whole suite.
class TlsInterop : public TestCertsSuite {
protected:
    // Starts s_server with the named certificate and returns client settings for it.
    TcpClientSettings Serve(const QString &name, const QStringList &args = {}, const QString &key = QString())
    {
        // An empty key name means that key and certificate share a base name. EXPECT is used
        // because ASSERT needs a function returning void; after a failed start the settings are
        // still returned and the test goes on.
        EXPECT_TRUE(Server.Start(Certs->Path(name + QStringLiteral(".pem")),
                                 Certs->Path((key.isEmpty() ? name : key) + QStringLiteral(".key")), args))
            << Server.Output().toStdString();
        TcpClientSettings s;
        // The host must match the name in the server certificate, or verification reports a
        // mismatch. Callers adjust the returned settings for their own case.
        s.Host = QStringLiteral("localhost");
        s.Port = Server.Port();
        s.ConnectTimeoutMs = 10000;
        s.Tls.Enabled = true;
        s.Tls.RootCertFile = Certs->Path(QStringLiteral("ca.pem"));
        return s;
    }

    // The peer answers a line with its characters reversed, so the reply cannot be the client's
    // own bytes coming back. A failed ASSERT leaves only this helper; the calling test carries on.
    static void ExpectRoundTrip(TcpClient &c)
    {
        ASSERT_TRUE(c.Write("hello\n", 6, 3000)) << c.LastError().toStdString();
        EXPECT_EQ(ReadAtLeast(c, 6), QByteArray("olleh\n")) << c.LastError().toStdString();
    }

    // Google Test builds a new fixture object for each test, so a server is not shared between
    // tests. Tests that loop over cases stop it at the end of a pass, before Serve starts the next
    // one.
    TlsServer Server;
};

} // namespace

TEST_F(TlsInterop, ProtocolVersionsAndCertificateDetails)
{
    struct Case {
        const char *name;
        QStringList serverArgs;
        TlsMethod method;
        const char *protocol;
    };
    // SSL23 leaves the version open: the same method ends in TLS 1.2 or 1.3 depending on what the
    // server offers. OpenSSL releases with stricter defaults refuse TLS 1.0 at their normal
    // security level, hence level 0 in the first row's cipher string.
    const Case cases[] = {
        {"TLS 1.0", {QStringLiteral("-tls1"), QStringLiteral("-cipher"), QStringLiteral("DEFAULT@SECLEVEL=0")},
         TlsMethod::TLS1, "TLSv1"},
        {"TLS 1.2", {QStringLiteral("-tls1_2")}, TlsMethod::SSL23, "TLSv1.2"},
        {"TLS 1.3", {QStringLiteral("-tls1_3")}, TlsMethod::SSL23, "TLSv1.3"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TcpClientSettings s = Serve(QStringLiteral("server"), k.serverArgs);
        s.Tls.Method = k.method;
        TcpClient c;
        QStringList status;
        c.OnStatus = [&status](const QString &line) { status << line; };
        c.SetSettings(s);
        ASSERT_TRUE(c.Connect()) << c.LastError().toStdString() << "\n" << Server.Output().toStdString();
        EXPECT_EQ(c.ProtocolVersion().toStdString(), k.protocol);
        EXPECT_EQ(c.VerifyProblems(), cpNone);
        const CertInfo peer = c.PeerCertificate();
        EXPECT_EQ(peer.Subject, QStringLiteral("/C=XX/ST=Region/L=City/O=Org/OU=Unit/CN=localhost"));
        EXPECT_EQ(peer.Issuer, QStringLiteral("/C=XX/O=Test Authority/CN=Test Root CA"));
        // The bounds fit a certificate valid for about thirty days from now, with a minute of
        // slack for small time differences at the start.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        EXPECT_LE(peer.NotBefore, now.addSecs(60));
        EXPECT_GT(peer.NotAfter, now.addDays(29));
        EXPECT_LT(peer.NotAfter, now.addDays(31));
        EXPECT_FALSE(peer.Serial.isEmpty());
        ASSERT_TRUE(c.Cipher().has_value());
        EXPECT_GE(c.Cipher()->Bits, 128);
        EXPECT_FALSE(c.Cipher()->Name.isEmpty());
        EXPECT_TRUE(status.contains(QStringLiteral("SSL handshake done"))) << status.join('\n').toStdString();
        ExpectRoundTrip(c);
        c.Close();
        Server.Stop();
    }
}

TEST_F(TlsInterop, UnavailableSsl3FallsBackToNegotiationWithStatusLine)
{
    TcpClientSettings s = Serve(QStringLiteral("server"));
    s.Tls.Method = TlsMethod::SSL3;
    TcpClient c;
    QStringList status;
    c.OnStatus = [&status](const QString &line) { status << line; };
    c.SetSettings(s);
    ASSERT_TRUE(c.Connect()) << c.LastError().toStdString();
    // value(0) gives an empty string for an empty list, so a missing status line fails the
    // comparison instead of reading out of range. Index 0 also requires the notice to come before
    // other status lines.
    EXPECT_EQ(status.value(0), QStringLiteral("SSL3 is not available; negotiating the protocol version instead"));
    ExpectRoundTrip(c);
}

TEST_F(TlsInterop, ClientCertificateWithPassPhrase)
{
    // With a capital V, s_server insists on a client certificate; -verify would only ask for one.
    // A successful round trip therefore shows that the certificate was sent and accepted.
    const QStringList requireClient = {QStringLiteral("-Verify"), QStringLiteral("1"), QStringLiteral("-CAfile"),
                                       Certs->Path(QStringLiteral("ca.pem"))};
    TcpClientSettings s = Serve(QStringLiteral("server"), requireClient);
    s.Tls.CertFile = Certs->Path(QStringLiteral("client.pem"));
    s.Tls.KeyFile = Certs->Path(QStringLiteral("client.key"));

    int asked = 0;
    TcpClient c;
    c.OnPassword = [&asked] {
        ++asked;
        return TestCerts::ClientPassPhrase();
    };
    c.SetSettings(s);
    ASSERT_TRUE(c.Connect()) << c.LastError().toStdString();
    EXPECT_GE(asked, 1);
    ExpectRoundTrip(c);
    c.Close();

    // A wrong pass phrase fails at key loading, before any byte goes out.
    TcpClient wrong;
    wrong.OnPassword = [] { return QByteArray("not-it"); };
    wrong.SetSettings(s);
    EXPECT_FALSE(wrong.Connect());
    EXPECT_TRUE(wrong.LastError().startsWith(QStringLiteral("Key file \"%1\" could not be loaded").arg(s.Tls.KeyFile)))
        << wrong.LastError().toStdString();
    // No pass-phrase hook: an empty pass phrase, same failure.
    TcpClient none;
    none.SetSettings(s);
    EXPECT_FALSE(none.Connect());
    EXPECT_TRUE(none.LastError().startsWith(QStringLiteral("Key file"))) << none.LastError().toStdString();
}

TEST_F(TlsInterop, CertificateProblemsRefusedUnlessAccepted)
{
    struct Case {
        const char *name;
        QString cert;
        bool withRoot;
        CertProblem problem;
    };
    const Case cases[] = {
        {"expired", QStringLiteral("expired"), true, cpExpired},
        {"wrong host", QStringLiteral("wronghost"), true, cpHostMismatch},
        {"self-signed", QStringLiteral("selfsigned"), false, cpSelfSigned},
        {"unknown issuer", QStringLiteral("server"), false, cpInvalidCA},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TcpClientSettings s = Serve(k.cert);
        // The second test overrides the first, so their order matters. The server certificate is
        // checked against an unrelated root and ends as cpInvalidCA. For the self-signed case that
        // root would be the certificate itself and make it trusted, so ca.pem is put back and the
        // result is cpSelfSigned.
        if (!k.withRoot)
            s.Tls.RootCertFile = Certs->Path(QStringLiteral("selfsigned.pem")); // trusts nothing relevant
        if (k.cert == QStringLiteral("selfsigned"))
            s.Tls.RootCertFile = Certs->Path(QStringLiteral("ca.pem"));

        TcpClient refused;
        refused.SetSettings(s);
        EXPECT_FALSE(refused.Connect());
        EXPECT_EQ(refused.LastError(), QStringLiteral("Invalid certificate"));
        // Exact equality: a further problem bit fails the test too. The certificate and the issue
        // list must stay readable after a refused connection.
        EXPECT_EQ(refused.VerifyProblems(), CertProblems(k.problem));
        EXPECT_FALSE(refused.PeerCertificate().IsEmpty());
        ASSERT_FALSE(refused.VerifyIssues().empty());
        EXPECT_FALSE(refused.VerifyIssues().front().Text.isEmpty());

        // Accepting just this one flag must be enough. The same server instance takes the second
        // connection, so it has to survive the refused one.
        s.Tls.Accept = k.problem;
        TcpClient accepted;
        accepted.SetSettings(s);
        ASSERT_TRUE(accepted.Connect()) << accepted.LastError().toStdString();
        ExpectRoundTrip(accepted);
        Server.Stop();
    }
}

TEST_F(TlsInterop, VerifyHookDecidesAndSeesTheCertificate)
{
    for (const bool answer : {false, true}) {
        TcpClientSettings s = Serve(QStringLiteral("expired"));
        TcpClient c;
        // Both are filled from inside the hook. problems starts as cpNone, so the later comparison
        // with cpExpired also shows that the hook ran.
        CertInfo seen;
        CertProblems problems = cpNone;
        c.OnVerify = [&](const CertInfo &info, CertProblems p) {
            seen = info;
            problems = p;
            return answer;
        };
        c.SetSettings(s);
        // The hook has the last word: true connects in spite of the expired certificate, false
        // ends like an ordinary refusal.
        EXPECT_EQ(c.Connect(), answer) << c.LastError().toStdString();
        EXPECT_EQ(problems, CertProblems(cpExpired));
        EXPECT_TRUE(seen.Subject.endsWith(QStringLiteral("CN=localhost")));
        EXPECT_LT(seen.NotAfter, QDateTime::currentDateTimeUtc());
        if (!answer) {
            EXPECT_EQ(c.LastError(), QStringLiteral("Invalid certificate"));
        }
        Server.Stop();
    }
}

// ---- SOCKS through real proxies --------------------------------------------

namespace {

// Host and Port name the target, the Socks fields the proxy on loopback. Callers that hand the
// result to ExpectEcho pass port 0, since it fills in the real one.
TcpClientSettings Through(const SocksPeer &proxy, SocksVersion v, const QString &host, quint16 port)
{
    TcpClientSettings s;
    s.Host = host;
    s.Port = port;
    s.ConnectTimeoutMs = 10000;
    s.Socks.Version = v;
    s.Socks.Host = QStringLiteral("127.0.0.1");
    s.Socks.Port = proxy.Port;
    return s;
}

// Runs an echo target, connects to it with the given proxy settings and compares the reply. The
// settings come by value, so the port written here does not reach the caller's copy. The target is
// started first because its port is read afterwards.
void ExpectEcho(TcpClientSettings s, const char *what, const std::function<void(TcpClient &)> &prepare = {})
{
    ScriptedHost target;
    target.Echo(5000);
    ASSERT_TRUE(target.Start());
    s.Port = target.Port();
    TcpClient c;
    if (prepare)
        prepare(c);
    c.SetSettings(s);
    ASSERT_TRUE(c.Connect()) << what << ": " << c.LastError().toStdString();
    ASSERT_TRUE(c.Write("through the proxy", 17, 3000)) << what;
    EXPECT_EQ(ReadAtLeast(c, 17), QByteArray("through the proxy")) << what;
    c.Close();
    target.Stop();
}

} // namespace

TEST(SocksInterop, MicrosocksWithoutAndWithPassword)
{
    if (FindProgram(QStringLiteral("microsocks")).isEmpty())
        GTEST_SKIP() << "microsocks is not installed";
    {
        SocksPeer proxy;
        ASSERT_TRUE(proxy.StartMicrosocks()) << proxy.Process.Output().toStdString();
        ExpectEcho(Through(proxy, SocksVersion::Socks5, QStringLiteral("127.0.0.1"), 0), "by address");
        ExpectEcho(Through(proxy, SocksVersion::Socks5, QStringLiteral("localhost"), 0), "by name");
    }
    SocksPeer proxy;
    ASSERT_TRUE(proxy.StartMicrosocks(QStringLiteral("tester"), QStringLiteral("pa55"))) << proxy.Process.Output().toStdString();
    TcpClientSettings s = Through(proxy, SocksVersion::Socks5, QStringLiteral("127.0.0.1"), 0);
    s.Socks.Authentication = true;
    s.Socks.UserName = QStringLiteral("tester");
    s.Socks.Password = QStringLiteral("pa55");
    ExpectEcho(s, "with password");

    s.Socks.Password = QStringLiteral("wrong");
    s.Port = 9; // never reached
    TcpClient c;
    c.SetSettings(s);
    EXPECT_FALSE(c.Connect());
    // The two refusals come from different stages: here the proxy takes the password method and
    // then rejects the login, while with Authentication off below the client offers nothing this
    // proxy accepts.
    EXPECT_EQ(c.LastError(), QStringLiteral("SOCKS 5 proxy: authentication failed (user name or password refused)"));

    s.Socks.Authentication = false;
    c.SetSettings(s);
    EXPECT_FALSE(c.Connect());
    EXPECT_EQ(c.LastError(), QStringLiteral("SOCKS 5 proxy: no acceptable authentication method"));
}

// danted has no SOCKS 4A; the scripted proxy covers it.
TEST(SocksInterop, DantedSocks4And5AndRefusal)
{
    if (FindProgram(QStringLiteral("danted")).isEmpty())
        GTEST_SKIP() << "danted is not installed";
    SocksPeer proxy;
    if (!proxy.StartDanted())
        GTEST_SKIP() << "danted did not start: " << proxy.Process.Output().toStdString();
    ExpectEcho(Through(proxy, SocksVersion::Socks4, QStringLiteral("127.0.0.1"), 0), "SOCKS 4");
    ExpectEcho(Through(proxy, SocksVersion::Socks5, QStringLiteral("127.0.0.1"), 0), "SOCKS 5");

    // Nothing listens on the target port: the proxy reports it.
    const quint16 closed = FreeLoopbackPort();
    TcpClient c;
    c.SetSettings(Through(proxy, SocksVersion::Socks5, QStringLiteral("127.0.0.1"), closed));
    EXPECT_FALSE(c.Connect());
    // SOCKS 5 replies carry a reason code, so only the fixed start is compared. SOCKS 4 has one
    // general rejection code, which makes the whole text predictable.
    EXPECT_TRUE(c.LastError().startsWith(QStringLiteral("SOCKS 5 proxy refused the connection: "))) << c.LastError().toStdString();
    c.SetSettings(Through(proxy, SocksVersion::Socks4, QStringLiteral("127.0.0.1"), closed));
    EXPECT_FALSE(c.Connect());
    EXPECT_EQ(c.LastError(), QStringLiteral("SOCKS 4 proxy refused the connection: request rejected or failed"));
}

// TLS runs inside the tunnel: the proxy sees only ciphertext, the name check
// still applies to the real host.
TEST_F(TlsInterop, TlsInsideSocksTunnel)
{
    if (FindProgram(QStringLiteral("microsocks")).isEmpty())
        GTEST_SKIP() << "microsocks is not installed";
    SocksPeer proxy;
    ASSERT_TRUE(proxy.StartMicrosocks()) << proxy.Process.Output().toStdString();
    TcpClientSettings s = Serve(QStringLiteral("server"));
    s.Socks.Version = SocksVersion::Socks5;
    s.Socks.Host = QStringLiteral("127.0.0.1");
    s.Socks.Port = proxy.Port;
    TcpClient c;
    c.SetSettings(s);
    ASSERT_TRUE(c.Connect()) << c.LastError().toStdString();
    EXPECT_EQ(c.VerifyProblems(), cpNone);
    ExpectRoundTrip(c);
    c.Close();

    // Stopping the proxy proves the traffic went through it.
    proxy.Process.Stop();
    TcpClient direct;
    direct.SetSettings(s);
    EXPECT_FALSE(direct.Connect());
    EXPECT_TRUE(direct.LastError().startsWith(QStringLiteral("Connection to SOCKS proxy"))) << direct.LastError().toStdString();
}
