/*
 * Creates certificates with the openssl command, runs openssl s_server as a TLS peer, and shares
 * one certificate set among the tests of a suite. Generate must succeed before the certificate
 * paths are of use, because they point into the temporary folder it makes. Its commands are
 * chained so that the first failure ends the work, and a failed command leaves its output in
 * FError. The suite creates the set once and decides before each test whether to skip, fail or go
 * on.
 */
#include "support/TlsPeer.h"

#include <QFile>
#include <QRegularExpression>

#include <unistd.h>

namespace qvn::test {

bool TestCerts::Run(const QStringList &args)
{
    QByteArray out;
    // The program's output is kept just for the error text and dropped on success.
    const int code = RunProgram(FOpenSsl, args, 30000, &out);
    if (code != 0) {
        FError = QStringLiteral("openssl %1 failed (%2): %3").arg(args.join(QLatin1Char(' '))).arg(code).arg(QString::fromLocal8Bit(out));
        return false;
    }
    return true;
}

bool TestCerts::SignedCert(const QString &name, const QString &subject, const QString &altNames, int days,
                           const QStringList &keyArgs)
{
    // The work takes three steps: an extension file, a new key with its signing request, then the
    // signature by the CA. The files ca.pem and ca.key must already exist.
    const QString ext = Path(name + QStringLiteral(".ext"));
    QFile f(ext);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // The names go into a file for the signing step, since openssl x509 does not by default take
    // extensions over from the request.
    f.write(QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\n").arg(altNames).toUtf8());
    f.close();
    QStringList req = {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                       QStringLiteral("-keyout"), Path(name + QStringLiteral(".key")), QStringLiteral("-out"),
                       Path(name + QStringLiteral(".csr")), QStringLiteral("-subj"), subject};
    // Without keyArgs the key is stored unencrypted. Given keyArgs replace -nodes, which is how
    // the client key gets its pass phrase.
    req << (keyArgs.isEmpty() ? QStringList{QStringLiteral("-nodes")} : keyArgs);
    return Run(req) &&
           Run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), Path(name + QStringLiteral(".csr")),
                QStringLiteral("-CA"), Path(QStringLiteral("ca.pem")), QStringLiteral("-CAkey"), Path(QStringLiteral("ca.key")),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QString::number(days), QStringLiteral("-extfile"), ext,
                QStringLiteral("-out"), Path(name + QStringLiteral(".pem"))});
}

bool TestCerts::Generate()
{
    FOpenSsl = FindProgram(QStringLiteral("openssl"));
    if (FOpenSsl.isEmpty()) {
        FError = QStringLiteral("openssl not found");
        return false;
    }
    // A repeated call replaces the folder and deletes the earlier one with its files, so paths
    // handed out before become stale.
    FDir = std::make_unique<QTemporaryDir>();
    if (!FDir->isValid()) {
        FError = QStringLiteral("no temporary folder");
        return false;
    }
    const QString loc = QStringLiteral("/C=XX/ST=Region/L=City/O=Org/OU=Unit/CN=");
    // The CA comes first because four certificates are signed with it. The expired one gets -1
    // days, so its end lies a day in the past while its names still match. The wronghost one is in
    // date but names another host. The self-signed one has matching names and dates but no link to
    // ca.pem, so each bad certificate fails for a single reason.
    return Run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), Path(QStringLiteral("ca.key")), QStringLiteral("-out"),
                Path(QStringLiteral("ca.pem")), QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                QStringLiteral("/C=XX/O=Test Authority/CN=Test Root CA")}) &&
           SignedCert(QStringLiteral("server"), loc + QStringLiteral("localhost"),
                      QStringLiteral("DNS:localhost,IP:127.0.0.1"), 30) &&
           SignedCert(QStringLiteral("expired"), loc + QStringLiteral("localhost"),
                      QStringLiteral("DNS:localhost,IP:127.0.0.1"), -1) &&
           SignedCert(QStringLiteral("wronghost"), loc + QStringLiteral("wrong.invalid"),
                      QStringLiteral("DNS:wrong.invalid"), 30) &&
           SignedCert(QStringLiteral("client"), QStringLiteral("/O=Org/CN=test client"), QStringLiteral("DNS:client.invalid"),
                      30, {QStringLiteral("-passout"), QStringLiteral("pass:") + QString::fromLatin1(ClientPassPhrase())}) &&
           Run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), Path(QStringLiteral("selfsigned.key")),
                QStringLiteral("-out"), Path(QStringLiteral("selfsigned.pem")), QStringLiteral("-days"), QStringLiteral("30"),
                QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
}

bool TlsServer::Start(const QString &cert, const QString &key, const QStringList &extraArgs)
{
    const QString openssl = FindProgram(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        return false;
    // Port 0 lets the system choose a free port, so servers running side by side do not collide;
    // the number has to be read from the output.
    QStringList args = {QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("127.0.0.1:0"),
                        QStringLiteral("-cert"), cert, QStringLiteral("-key"), key, QStringLiteral("-rev")};
    args << extraArgs;
    if (!FProcess.Start(openssl, args))
        return false;
    if (!FProcess.WaitForOutput("ACCEPT", 10000))
        return false;
    // The line may arrive in pieces: wait for its end.
    const QRegularExpression re(QStringLiteral("ACCEPT [^\\n]*:(\\d+)\\s*\\n"));
    for (int i = 0; i < 100; ++i) {
        const auto m = re.match(QString::fromLatin1(FProcess.Output()));
        if (m.hasMatch()) {
            FPort = quint16(m.captured(1).toUInt());
            return FPort != 0;
        }
        ::usleep(20000);
    }
    return false;
}

TestCerts *TestCertsSuite::Certs = nullptr;
QString TestCertsSuite::Failure;

void TestCertsSuite::SetUpTestSuite()
{
    // Certs stays null here without a Failure text, and SetUp turns that case into a skip.
    if (FindProgram(QStringLiteral("openssl")).isEmpty())
        return;
    Certs = new TestCerts;
    if (!Certs->Generate()) {
        // The text must be copied before the object that holds it is deleted.
        Failure = Certs->Error();
        delete Certs;
        Certs = nullptr;
    }
}

void TestCertsSuite::TearDownTestSuite()
{
    delete Certs;
    // The null lets a later suite setup or check see that no set exists.
    Certs = nullptr;
}

void TestCertsSuite::SetUp()
{
    // Certs is null both when openssl is missing and when generation failed, so the missing
    // program has to be ruled out first. Either outcome in SetUp keeps the test body from running.
    if (FindProgram(QStringLiteral("openssl")).isEmpty())
        GTEST_SKIP() << "openssl is not installed";
    ASSERT_NE(Certs, nullptr) << Failure.toStdString();
}

} // namespace qvn::test
