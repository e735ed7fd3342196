/*
 * Builds OpenSSL client contexts from the TLS settings and turns OpenSSL's errors, verify codes,
 * certificates and ciphers into plain values for the rest of the program. Creating a context
 * applies protocol version, ciphers, client certificate and trust roots in turn, and the first
 * step that fails frees it and reports the reason. Error texts come from OpenSSL's per-thread
 * queue, so they must be fetched on the thread where the call failed.
 */
#include "runtime/TlsContext.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>

namespace qvn {

namespace {

// OpenSSL calls this when a key file is encrypted. The return value is the length of the pass
// phrase, so no terminating zero is written; at most size bytes are copied, and 0 means there is
// none.
int PasswordCallback(char *buf, int size, int /*rwflag*/, void *userdata)
{
    const auto *callbacks = static_cast<const TlsCallbacks *>(userdata);
    if (!callbacks || !callbacks->OnPassword || size <= 0)
        return 0;
    const QByteArray pass = callbacks->OnPassword();
    const int n = int(std::min<qsizetype>(pass.size(), size));
    std::memcpy(buf, pass.constData(), size_t(n));
    return n;
}

QDateTime ToDateTime(const ASN1_TIME *t)
{
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return {};
    // struct tm counts years from 1900 and months from 0: tm_year 125 with tm_mon 0 is January
    // 2025. Certificate times are UTC.
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                     Qt::UTC);
}

QString NameOf(X509_NAME *name)
{
    if (!name)
        return {};
    // Given no buffer, OpenSSL allocates the text itself, so it has to be released with
    // OPENSSL_free.
    char *text = X509_NAME_oneline(name, nullptr, 0);
    if (!text)
        return {};
    QString result = QString::fromUtf8(text);
    OPENSSL_free(text);
    return result;
}

} // namespace

QString TlsMethodName(TlsMethod method)
{
    switch (method) {
    case TlsMethod::SSL23: return QStringLiteral("SSL23");
    case TlsMethod::SSL2: return QStringLiteral("SSL2");
    case TlsMethod::SSL3: return QStringLiteral("SSL3");
    case TlsMethod::TLS1: return QStringLiteral("TLS1");
    }
    return QStringLiteral("SSL23");
}

QString TakeOpenSslErrors(const QString &fallback)
{
    QStringList parts;
    unsigned long code;
    // ERR_get_error removes what it returns, oldest first, so the queue is empty afterwards and
    // two errors come out as "first; second".
    while ((code = ERR_get_error()) != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        parts << QString::fromUtf8(buf);
    }
    return parts.isEmpty() ? fallback : parts.join(QStringLiteral("; "));
}

SSL_CTX *CreateClientTlsContext(const TlsSettings &settings, const TlsCallbacks &callbacks, QString &error)
{
    // Errors left by earlier calls on this thread would otherwise show up in the messages below.
    ERR_clear_error();
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        error = TakeOpenSslErrors(QStringLiteral("TLS context could not be created"));
        return nullptr;
    }
    // Gives the caller null with the text in error, so each failing step can simply return its
    // result. A context that is returned belongs to the caller.
    auto fail = [&](const QString &what) {
        error = what + QStringLiteral(": ") + TakeOpenSslErrors(QStringLiteral("unknown error"));
        SSL_CTX_free(ctx);
        return nullptr;
    };

    QByteArray ciphers = settings.CipherList;
    switch (settings.Method) {
    // No version limits are set for these two, so the handshake proceeds just as with SSL23.
    case TlsMethod::SSL2:
    case TlsMethod::SSL3:
        if (callbacks.OnStatus)
            callbacks.OnStatus(TlsMethodName(settings.Method) +
                               QStringLiteral(" is not available; negotiating the protocol version instead"));
        break;
    case TlsMethod::TLS1:
        // TLS 1.0 signs with SHA-1/MD5, which only security level 0 allows.
        SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_VERSION);
        // The level is set through the cipher string: "HIGH" becomes "HIGH:@SECLEVEL=0". Without a
        // list, DEFAULT has to be named to carry it.
        ciphers = ciphers.isEmpty() ? QByteArray("DEFAULT@SECLEVEL=0") : ciphers + ":@SECLEVEL=0";
        break;
    case TlsMethod::SSL23: break;
    }
    // This list covers TLS 1.2 and below; the TLS 1.3 suites are configured separately in OpenSSL
    // and keep their defaults.
    if (!ciphers.isEmpty() && SSL_CTX_set_cipher_list(ctx, ciphers.constData()) != 1)
        return fail(QStringLiteral("Invalid cipher list \"%1\"").arg(QString::fromLatin1(ciphers)));

    SSL_CTX_set_default_passwd_cb(ctx, PasswordCallback);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<TlsCallbacks *>(&callbacks));
    if (!settings.CertFile.isEmpty()) {
        const QByteArray cert = settings.CertFile.toLocal8Bit();
        // Without a key file, the private key is expected in the same PEM file as the certificate.
        const QByteArray key = settings.KeyFile.isEmpty() ? cert : settings.KeyFile.toLocal8Bit();
        if (SSL_CTX_use_certificate_chain_file(ctx, cert.constData()) != 1)
            return fail(QStringLiteral("Client certificate file \"%1\" could not be loaded").arg(settings.CertFile));
        if (SSL_CTX_use_PrivateKey_file(ctx, key.constData(), SSL_FILETYPE_PEM) != 1)
            return fail(QStringLiteral("Key file \"%1\" could not be loaded (wrong pass phrase?)")
                            .arg(QString::fromLocal8Bit(key)));
        if (SSL_CTX_check_private_key(ctx) != 1)
            return fail(QStringLiteral("The key does not match the client certificate"));
    }
    // The callbacks object is only needed while the key is loaded.
    SSL_CTX_set_default_passwd_cb(ctx, nullptr);
    SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);

    // A root file is loaded instead of OpenSSL's default locations, not in addition to them.
    if (!settings.RootCertFile.isEmpty()) {
        if (SSL_CTX_load_verify_locations(ctx, settings.RootCertFile.toLocal8Bit().constData(), nullptr) != 1)
            return fail(QStringLiteral("Root certificate file \"%1\" could not be loaded").arg(settings.RootCertFile));
    } else {
        SSL_CTX_set_default_verify_paths(ctx);
    }
    SSL_CTX_set_verify_depth(ctx, std::max(0, settings.VerifyDepth));
    // SSL_write may now return after part of the data, so writers must advance by its result. A
    // retry may pass the same bytes from another address, for instance after a buffer was
    // reallocated.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return ctx;
}

// Folds OpenSSL's many codes into a few groups: a missing local issuer becomes cpInvalidCA, for
// example, and a code not listed, such as a revoked certificate, becomes cpInvalid.
CertProblem CertProblemOf(int verifyError)
{
    switch (verifyError) {
    case X509_V_OK: return cpNone;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CRL_HAS_EXPIRED: return cpExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CRL_NOT_YET_VALID: return cpNotYetValid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return cpSelfSigned;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED: return cpInvalidCA;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return cpHostMismatch;
    default: return cpInvalid;
    }
}

// The values are copied, so the result does not depend on cert afterwards. The names, dates and
// serial number fetched from it are borrowed and must not be freed.
CertInfo CertInfoOf(X509 *cert)
{
    CertInfo info;
    if (!cert)
        return info;
    info.Subject = NameOf(X509_get_subject_name(cert));
    info.Issuer = NameOf(X509_get_issuer_name(cert));
    info.NotBefore = ToDateTime(X509_get0_notBefore(cert));
    info.NotAfter = ToDateTime(X509_get0_notAfter(cert));
    // Serial numbers can be up to 20 bytes long, too big for a 64-bit integer, hence the way
    // through BIGNUM to hex text; 255 gives "FF".
    if (BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr)) {
        if (char *hex = BN_bn2hex(bn)) {
            info.Serial = QString::fromLatin1(hex);
            OPENSSL_free(hex);
        }
        BN_free(bn);
    }
    return info;
}

std::optional<CipherInfo> CipherInfoOf(SSL *ssl)
{
    const SSL_CIPHER *cipher = ssl ? SSL_get_current_cipher(ssl) : nullptr;
    if (!cipher)
        return std::nullopt;
    CipherInfo info;
    info.Name = QString::fromLatin1(SSL_CIPHER_get_name(cipher));
    char desc[256];
    // OpenSSL ends the description with a line feed, which trimmed() removes.
    if (SSL_CIPHER_description(cipher, desc, sizeof desc))
        info.Description = QString::fromLatin1(desc).trimmed();
    info.Version = QString::fromLatin1(SSL_CIPHER_get_version(cipher));
    info.Bits = SSL_CIPHER_get_bits(cipher, nullptr);
    return info;
}

} // namespace qvn
