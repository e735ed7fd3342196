#pragma once
// Test certificates made with the openssl command into a temporary folder, and
// an "openssl s_server" peer on a loopback ephemeral port.

#include "support/ChildProcess.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace qvn::test {

class TestCerts {
public:
    // Creates everything; false (with Error()) when openssl is missing or fails.
    bool Generate();
    QString Error() const { return FError; }
    QString Dir() const { return FDir ? FDir->path() : QString(); }
    QString Path(const QString &name) const { return Dir() + QLatin1Char('/') + name; }

    // Files (PEM): ca.pem; server.pem/server.key (CN localhost, names localhost and
    // 127.0.0.1); expired.pem/.key; wronghost.pem/.key (CN wrong.invalid);
    // selfsigned.pem/.key; client.pem with client.key encrypted by ClientPassPhrase().
    static QByteArray ClientPassPhrase() { return "s3cret-phrase"; }
    static QString ServerSubjectCN() { return QStringLiteral("localhost"); }

private:
    bool Run(const QStringList &args);
    bool SignedCert(const QString &name, const QString &subject, const QString &altNames, int days,
                    const QStringList &keyArgs = {});
    std::unique_ptr<QTemporaryDir> FDir;
    QString FOpenSsl;
    QString FError;
};

// openssl s_server in "-rev" mode (answers each line reversed).
class TlsServer {
public:
    // extraArgs: protocol and verification options (e.g. "-tls1_3", "-Verify", "1").
    bool Start(const QString &cert, const QString &key, const QStringList &extraArgs = {});
    quint16 Port() const { return FPort; }
    QByteArray Output() const { return FProcess.Output(); }
    void Stop() { FProcess.Stop(); }

private:
    ChildProcess FProcess;
    quint16 FPort = 0;
};

// A test suite whose tests share one set of certificates, made once. Tests skip
// when openssl is missing and fail when the certificates could not be made.
class TestCertsSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static TestCerts *Certs;
    static QString Failure;
};

} // namespace qvn::test
