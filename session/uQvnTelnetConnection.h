#pragma once
// What a Telnet session's connection is made with and what it found: the certificate
// rules (TQvnSSLVerifyFlags) and TLS method of the settings, the connection's settings,
// the TLS side of the last handshake (TQvnSSLInfo), and the exception that unwinds a
// reader whose session went away. The connection itself is private to the library.

#include "runtime/Exception.h"
#include "runtime/TcpClient.h"

#include <QByteArray>
#include <QObject>
#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace qvn {

// Declared to the meta-object, so that form editors show and store the names.
inline namespace TelnetEnums {
Q_NAMESPACE

// Certificate problems accepted, and whether the certificate dialog is wanted.
enum TQvnSSLVerifyFlags {
    sslDisplay = 0x01,
    sslAcceptSelfSigned = 0x02,
    sslAcceptExpired = 0x04,
    sslAcceptNotYetValid = 0x08,
    sslAcceptInvalid = 0x10,
    sslAcceptInvalidCA = 0x20,
};
Q_DECLARE_FLAGS(TQvnSSLVerifyFlagsSet, TQvnSSLVerifyFlags)
Q_FLAG_NS(TQvnSSLVerifyFlagsSet)

enum TQvnSSLMethod { metSSL23, metSSL2, metSSL3, metTLS1 };
Q_ENUM_NS(TQvnSSLMethod)

} // namespace TelnetEnums
Q_DECLARE_OPERATORS_FOR_FLAGS(TQvnSSLVerifyFlagsSet)

// "SSL23", "SSL2", "SSL3", "TLS1".
QString SSLMethodToString(TQvnSSLMethod method);
// Case-insensitive; anything unknown gives metSSL23.
TQvnSSLMethod StringToSSLMethod(const QString &name);
TlsMethod ToTlsMethod(TQvnSSLMethod method);

// What the last TLS handshake of a session found, taken in one piece.
struct TQvnSSLInfo {
    QByteArray CertificateSubject; // one-line names, "/C=../O=../CN=.."
    QByteArray CertificateIssuer;
    QDateTime ValidFrom;
    QDateTime ValidTo;
    // Certificate problems (text, true for an error rather than a warning).
    std::vector<std::pair<QString, bool>> MsgList;
    int MsgErrorCount = 0;
    // The TLS status lines, CR LF separated.
    QByteArray Msg;
    // None until a handshake is complete.
    std::optional<CipherInfo> Cipher;
};

// Thrown in a reader whose session went away while an event was being
// handled: it unwinds the reader without touching the session again.
class ESessionGone : public EAbort {
public:
    using EAbort::EAbort;
};

// How one connection is made and kept.
struct TQvnTelnetConnectionSettings {
    TcpClientSettings Tcp;               // Tcp.Tls.Enabled: inside TLS
    TQvnSSLVerifyFlagsSet VerifyFlags;   // certificate problems accepted, dialog wanted
    bool PassPhraseDialog = true;        // ask for the key's pass phrase when none is given
    QByteArray PassPhrase;               // of the TLS key file
    int KeepAliveTime = 60000;           // ms without data before the keep-alive probe
    int XLockDelay = 10;                 // ms the end-of-burst check waits for more input
    int SendTimeout = 30000;             // ms a write may take
};

} // namespace qvn
