// https against a real TLS peer: the TLS relay of the test support in front of an
// HTTP peer. The client trusts only the system's certificate store, so the steps
// run in a child of this test in a user and mount namespace of its own, where
// the test's CA is bound over that store; the test is skipped where such
// namespaces cannot be made.

#include "foundation/uAdvHttp.h"

#include "support/ChildProcess.h"
#include "support/HttpPeer.h"
#include "support/TlsPeer.h"
#include "support/TlsRelay.h"

#include <gtest/gtest.h>

#include <QFile>

namespace qvn {
namespace {

constexpr char SystemStore[] = "/etc/ssl/certs/ca-certificates.crt";
constexpr char CertsVariable[] = "QVN_TEST_CERTS_OF_THE_STORE";

// In the child: a download over https that the peer redirects to plain http.
void RedirectToHttp(const QString &CertsDir)
{
    test::HttpPeer plain;
    ASSERT_TRUE(plain.Start());
    plain.Set(QStringLiteral("/a.xml"), {200, "<QUOLVANE/>", {}});
    test::HttpPeer secure; // what the TLS relay serves
    ASSERT_TRUE(secure.Start());
    const QByteArray toPlain = "Location: " + plain.Url(QStringLiteral("/a.xml")).toLatin1() + "\r\n";
    secure.Set(QStringLiteral("/moved"), {302, {}, toPlain});
    secure.Set(QStringLiteral("/moved-within"), {302, {}, "Location: /b.xml\r\n"});
    secure.Set(QStringLiteral("/b.xml"), {200, "<QUOLVANE b=\"1\"/>", {}});
    test::TlsRelay tls;
    ASSERT_TRUE(tls.Start(CertsDir + QStringLiteral("/server.pem"), CertsDir + QStringLiteral("/server.key"),
                          secure.Port()))
        << tls.Error().toStdString();
    const QString https = QStringLiteral("https://localhost:%1").arg(tls.Port());

    TAdvHttp h;
    // A redirect that stays on https is followed.
    h.SetURL(https + QStringLiteral("/moved-within"));
    ASSERT_TRUE(h.StartSync(5000, 5000));
    EXPECT_EQ(h.ResponseStream(), QByteArray("<QUOLVANE b=\"1\"/>"));

    // One to plain http is refused: the https peer answered, the http one was never asked.
    h.SetURL(https + QStringLiteral("/moved"));
    EXPECT_THROW(h.StartSync(5000, 5000), EInetError);
    EXPECT_EQ(secure.Hits(QStringLiteral("/moved")), 1);
    EXPECT_EQ(plain.Hits(QStringLiteral("/a.xml")), 0);

    // Unless the application allows it.
    h.SetInternetFlags(h.GetInternetFlags() | InternetFlag(ifIgnoreRedirectToHttp));
    ASSERT_TRUE(h.StartSync(5000, 5000));
    EXPECT_EQ(h.GetHTTPStatus(), 200);
    EXPECT_EQ(h.ResponseStream(), QByteArray("<QUOLVANE/>"));
    EXPECT_EQ(plain.Hits(QStringLiteral("/a.xml")), 1);
}

TEST(AdvHttpTls, RedirectFromHttpsToHttpNeedsTheApplicationsLeave)
{
    if (qEnvironmentVariableIsSet(CertsVariable)) {
        RedirectToHttp(qEnvironmentVariable(CertsVariable));
        return;
    }
    const QString unshare = test::FindProgram(QStringLiteral("unshare"));
    if (unshare.isEmpty() || !QFile::exists(QLatin1String(SystemStore)))
        GTEST_SKIP() << "needs unshare and the system certificate store " << SystemStore;
    if (test::RunProgram(unshare, {QStringLiteral("-rm"), QStringLiteral("true")}, 10000) != 0)
        GTEST_SKIP() << "user and mount namespaces cannot be made here";
    test::TestCerts certs;
    ASSERT_TRUE(certs.Generate()) << certs.Error().toStdString();
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QString filter =
        QStringLiteral("--gtest_filter=AdvHttpTls.RedirectFromHttpsToHttpNeedsTheApplicationsLeave");
    QByteArray output;
    const int code = test::RunProgram(
        unshare,
        {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral("mount --bind \"$1\" \"$2\" && %1=\"$3\" exec \"$4\" \"$5\"").arg(QLatin1String(CertsVariable)),
         QStringLiteral("sh"), certs.Path(QStringLiteral("ca.pem")), QLatin1String(SystemStore), certs.Dir(), self,
         filter},
        60000, &output);
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
} // namespace qvn
