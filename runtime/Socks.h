#pragma once
// SOCKS 4, 4A and 5 client handshakes (RFC 1928 and RFC 1929 for version 5).
// The handshake talks through two callbacks so that it can run over any
// connected stream and be tested without a socket.

#include <QByteArray>
#include <QString>
#include <functional>

namespace qvn {

enum class SocksVersion { None, Socks4, Socks4A, Socks5 };

struct SocksSettings {
    SocksVersion Version = SocksVersion::None;
    QString Host;
    int Port = 1080;
    // Version 5: offer user name and password (RFC 1929) besides "no authentication".
    bool Authentication = false;
    QString UserName;   // also the user id of a SOCKS 4/4A request
    QString Password;
};

// Sends all bytes; false when the connection failed (the caller keeps the reason).
using SocksSendFn = std::function<bool(const QByteArray &)>;
// Receives exactly n bytes into buf; false on time-out, close or error.
using SocksRecvFn = std::function<bool(char *buf, int n)>;

// Text for a SOCKS 4 reply code (90..93) and a SOCKS 5 reply code (0..8).
QString Socks4ReplyText(unsigned char code);
QString Socks5ReplyText(unsigned char code);

// Builds the SOCKS 4 (ipv4 given, host ignored) or 4A (host sent by name)
// CONNECT request. Returns an empty array and sets error when a field does not fit.
QByteArray Socks4Request(SocksVersion version, const QByteArray &userId, quint32 ipv4, const QByteArray &host,
                         quint16 port, QString &error);

// Runs the handshake for a CONNECT to host:port through an already connected
// proxy. ipv4 is used by SOCKS 4 only (the caller resolves the host); SOCKS 4A
// and 5 send the name. On failure returns false with a readable error text.
bool SocksConnect(const SocksSettings &settings, const QString &host, quint16 port, quint32 ipv4,
                  const SocksSendFn &send, const SocksRecvFn &recv, QString &error);

} // namespace qvn
