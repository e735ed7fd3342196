#pragma once
// TLS settings, certificate data and the client-side SSL_CTX built from them.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct x509_st X509;

namespace qvn {

// Protocol choice. SSL 2 and SSL 3 no longer exist in OpenSSL 3: they negotiate
// like SSL23 and say so through the status callback.
enum class TlsMethod { SSL23 = 0, SSL2 = 1, SSL3 = 2, TLS1 = 3 };

QString TlsMethodName(TlsMethod method);

// Classes of certificate problems found while verifying the peer.
enum CertProblem : unsigned {
    cpNone = 0,
    cpInvalidCA = 1u << 0,    // chain does not lead to a trusted root
    cpSelfSigned = 1u << 1,
    cpExpired = 1u << 2,
    cpNotYetValid = 1u << 3,
    cpHostMismatch = 1u << 4, // certificate is not for the host name
    cpInvalid = 1u << 5,      // anything else (signature, purpose, format, ...)
};
using CertProblems = unsigned;

struct CertIssue {
    CertProblem Problem = cpInvalid;
    int Depth = 0;      // 0 = the peer's own certificate
    QString Text;       // the verifier's description
};

struct CertInfo {
    QString Subject;    // one-line names, "/C=../O=../CN=.."
    QString Issuer;
    QDateTime NotBefore; // UTC
    QDateTime NotAfter;  // UTC
    QString Serial;     // upper-case hex
    bool IsEmpty() const { return Subject.isEmpty() && Issuer.isEmpty(); }
};

struct CipherInfo {
    QString Name;
    QString Description;
    QString Version;
    int Bits = 0;
};

struct TlsSettings {
    bool Enabled = false;
    TlsMethod Method = TlsMethod::SSL23;
    QByteArray CipherList;        // empty: OpenSSL default
    QString CertFile;             // client certificate (PEM)
    QString KeyFile;              // its key (PEM); empty: taken from CertFile
    QString RootCertFile;         // trusted roots (PEM); empty: system store
    int VerifyDepth = 9;
    QString HostName;             // SNI and name check; empty: the connection's host
    // Problems that do not refuse the connection when no OnVerify hook decides.
    CertProblems Accept = cpNone;
};

// Builds a client SSL_CTX for the settings. The pass-phrase and status callbacks
// are used while loading the key; they must outlive the context.
struct TlsCallbacks {
    std::function<QByteArray()> OnPassword;
    std::function<void(const QString &)> OnStatus;
};
SSL_CTX *CreateClientTlsContext(const TlsSettings &settings, const TlsCallbacks &callbacks, QString &error);

// Maps a verifier error code (X509_V_ERR_*) to a problem class.
CertProblem CertProblemOf(int verifyError);
CertInfo CertInfoOf(X509 *cert);
std::optional<CipherInfo> CipherInfoOf(SSL *ssl);
// The OpenSSL error queue as one line (emptied), or fallback when it is empty.
QString TakeOpenSslErrors(const QString &fallback);

} // namespace qvn
