// https namespaces against "openssl s_server" on loopback.

#include "foundation/uAdvHttp.h"
#include "foundation/uQvnProfiles.h"

#include "support/TlsPeer.h"

#include <gtest/gtest.h>

namespace qvn {
namespace {

using ProfilesTls = test::TestCertsSuite;

TEST_F(ProfilesTls, UnknownIssuerIsRefusedAndTheNamespaceStaysEmpty)
{
    test::TlsServer server;
    ASSERT_TRUE(server.Start(Certs->Path(QStringLiteral("selfsigned.pem")), Certs->Path(QStringLiteral("selfsigned.key"))));
    const QString url = QStringLiteral("https://127.0.0.1:%1/p.xml").arg(server.Port());

    TQvnProfiles store;
    EXPECT_THROW(store.AddFile(QStringLiteral("web"), url, false), EInetError);
    ASSERT_EQ(store.GetNamespaceCount(), 2);
    store.SetNamespaceIndex(1);
    EXPECT_TRUE(store.GetReadOnly());
    EXPECT_TRUE(store.GetIntFileName().isEmpty());
    EXPECT_TRUE(store.Read(QStringLiteral("Connections"), QStringLiteral("A"), QString(), QString()).isEmpty());

    // Ignoring the name or the dates does not make an unknown issuer acceptable.
    TAdvHttp http;
    http.SetURL(url);
    http.SetInternetFlags(InternetFlag(ifIgnoreCertCnInvalid) | InternetFlag(ifIgnoreCertDateInvalid));
    EXPECT_THROW(http.StartSync(5000, 5000), EInetError);
}

} // namespace
} // namespace qvn
