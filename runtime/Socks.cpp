/*
 * Negotiates a connection to a target host through a proxy that the caller has already reached.
 * SocksConnect picks the routine by version, and that routine sends its messages and reads the
 * replies through the two callbacks, keeping no state between calls. The first step that fails
 * fills error and ends the handshake with false. Replies are read in exact sizes, so after success
 * the next byte on the stream belongs to the target.
 */
#include "runtime/Socks.h"

#include <arpa/inet.h>

namespace qvn {

namespace {

// The most a one-byte length field can express. SOCKS 4 fields end with a NUL instead, but the
// same cap is applied to them. It also sizes the buffer for the address in the SOCKS 5 reply.
constexpr int kMaxField = 255;

QString VersionName(SocksVersion v)
{
    switch (v) {
    case SocksVersion::Socks4: return QStringLiteral("SOCKS 4");
    case SocksVersion::Socks4A: return QStringLiteral("SOCKS 4A");
    case SocksVersion::Socks5: return QStringLiteral("SOCKS 5");
    case SocksVersion::None: break;
    }
    return QStringLiteral("SOCKS");
}

// High byte first, as the protocol wants network order: port 1080 (0x0438) is appended as 04 38.
void PutPort(QByteArray &out, quint16 port)
{
    out.append(char(port >> 8));
    out.append(char(port & 0xFF));
}

// Serves both SOCKS 4 and 4A; they differ in the request built by Socks4Request, while the reply
// has the same form.
bool Socks4(const SocksSettings &s, const QString &host, quint16 port, quint32 ipv4, const SocksSendFn &send,
            const SocksRecvFn &recv, QString &error)
{
    const QString name = VersionName(s.Version);
    QByteArray request = Socks4Request(s.Version, s.UserName.toUtf8(), ipv4, host.toUtf8(), port, error);
    // An empty array is the builder's failure signal, and error is already set. It cannot be
    // confused with a real request, which has at least 9 bytes.
    if (request.isEmpty())
        return false;
    if (!send(request)) {
        error = name + QStringLiteral(" proxy: the connect request could not be sent");
        return false;
    }
    // Version, code, then a port and an address. The last six bytes are not used, but must be read
    // or they would appear in front of the target's data.
    unsigned char reply[8];
    if (!recv(reinterpret_cast<char *>(reply), 8)) {
        error = name + QStringLiteral(" proxy: incomplete reply to the connect request");
        return false;
    }
    // The reply version is 0; some proxies echo 4.
    if (reply[0] != 0 && reply[0] != 4) {
        error = name + QStringLiteral(" proxy: invalid reply version %1").arg(reply[0]);
        return false;
    }
    if (reply[1] != 90) {
        error = name + QStringLiteral(" proxy refused the connection: ") + Socks4ReplyText(reply[1]);
        return false;
    }
    return true;
}

// Runs two or three exchanges: the greeting, the user name and password if the proxy asks for
// them, and the connect request. The proxy must answer each one before the next is sent.
bool Socks5(const SocksSettings &s, const QString &host, quint16 port, const SocksSendFn &send,
            const SocksRecvFn &recv, QString &error)
{
    const QByteArray user = s.UserName.toUtf8();
    const QByteArray pass = s.Password.toUtf8();
    const bool offerAuth = s.Authentication;
    // Checked before anything is sent, because each length later goes out as a single byte and 256
    // would become 0. An empty password is accepted, an empty user name is not.
    if (offerAuth && (user.isEmpty() || user.size() > kMaxField || pass.size() > kMaxField)) {
        error = QStringLiteral("SOCKS 5 proxy: user name must have 1 to 255 bytes and password at most 255 bytes");
        return false;
    }

    QByteArray greeting;
    greeting.append(char(5));
    if (offerAuth) {
        // A count followed by that many method numbers: 0 is no authentication, 2 is user name and
        // password. With authentication the greeting is 05 02 00 02, without it 05 01 00.
        greeting.append(char(2));
        greeting.append(char(0));
        greeting.append(char(2));
    } else {
        greeting.append(char(1));
        greeting.append(char(0));
    }
    if (!send(greeting)) {
        error = QStringLiteral("SOCKS 5 proxy: the greeting could not be sent");
        return false;
    }
    unsigned char choice[2];
    if (!recv(reinterpret_cast<char *>(choice), 2)) {
        error = QStringLiteral("SOCKS 5 proxy: incomplete reply to the greeting");
        return false;
    }
    if (choice[0] != 5) {
        error = QStringLiteral("SOCKS 5 proxy: invalid reply version %1").arg(choice[0]);
        return false;
    }
    if (choice[1] == 0xFF) {
        error = QStringLiteral("SOCKS 5 proxy: no acceptable authentication method");
        return false;
    }
    // The choice is the proxy's: even when both methods were offered it may pick 0, and then no
    // credentials are sent. Method 2 without an offer falls through to the error below.
    if (choice[1] == 2 && offerAuth) {
        QByteArray auth;
        // This exchange has its own version number, 1 rather than 5. User "bob" with password "pw"
        // is sent as 01 03 62 6F 62 02 70 77.
        auth.append(char(1));
        auth.append(char(user.size()));
        auth.append(user);
        auth.append(char(pass.size()));
        auth.append(pass);
        if (!send(auth)) {
            error = QStringLiteral("SOCKS 5 proxy: the user name and password could not be sent");
            return false;
        }
        unsigned char status[2];
        if (!recv(reinterpret_cast<char *>(status), 2)) {
            error = QStringLiteral("SOCKS 5 proxy: incomplete reply to the authentication");
            return false;
        }
        if (status[1] != 0) {
            error = QStringLiteral("SOCKS 5 proxy: authentication failed (user name or password refused)");
            return false;
        }
    } else if (choice[1] != 0) {
        error = QStringLiteral("SOCKS 5 proxy: it chose authentication method %1, which was not offered").arg(choice[1]);
        return false;
    }

    QByteArray request;
    request.append(char(5));
    request.append(char(1)); // CONNECT
    request.append(char(0));
    const QByteArray hostText = host.toUtf8();
    unsigned char v4[4];
    unsigned char v6[16];
    // Address literals are sent in binary, and inet_pton already yields network order. A name such
    // as "example.com" fails both conversions and is left for the proxy to resolve.
    if (inet_pton(AF_INET, hostText.constData(), v4) == 1) {
        request.append(char(1));
        request.append(reinterpret_cast<const char *>(v4), 4);
    } else if (inet_pton(AF_INET6, hostText.constData(), v6) == 1) {
        request.append(char(4));
        request.append(reinterpret_cast<const char *>(v6), 16);
    } else {
        const QByteArray &name = hostText;
        // The size counts UTF-8 bytes, not characters, because that is what the length byte has to
        // hold.
        if (name.isEmpty() || name.contains('\0') || name.size() > kMaxField) {
            error = QStringLiteral("SOCKS 5 proxy: the host name must have 1 to 255 bytes");
            return false;
        }
        request.append(char(3));
        request.append(char(name.size()));
        request.append(name);
    }
    PutPort(request, port);
    if (!send(request)) {
        error = QStringLiteral("SOCKS 5 proxy: the connect request could not be sent");
        return false;
    }

    // Version, reply code, a reserved byte and the address type. The total length is not known
    // until the type has been read, so the reply is fetched in parts.
    unsigned char head[4];
    if (!recv(reinterpret_cast<char *>(head), 4)) {
        error = QStringLiteral("SOCKS 5 proxy: incomplete reply to the connect request");
        return false;
    }
    if (head[0] != 5) {
        error = QStringLiteral("SOCKS 5 proxy: invalid reply version %1").arg(head[0]);
        return false;
    }
    if (head[1] != 0) {
        error = QStringLiteral("SOCKS 5 proxy refused the connection: ") + Socks5ReplyText(head[1]);
        return false;
    }
    // The bound address that follows is read and dropped; its length depends on its type.
    int rest = 0;
    switch (head[3]) {
    // Each length includes the two port bytes that follow the address.
    case 1: rest = 4 + 2; break;
    case 4: rest = 16 + 2; break;
    case 3: {
        // A name carries its own length byte in front: 11 leads to 13 more bytes, the name and the
        // port.
        unsigned char len = 0;
        if (!recv(reinterpret_cast<char *>(&len), 1)) {
            error = QStringLiteral("SOCKS 5 proxy: incomplete reply to the connect request");
            return false;
        }
        rest = len + 2;
        break;
    }
    default:
        error = QStringLiteral("SOCKS 5 proxy: unknown address type %1 in the reply").arg(head[3]);
        return false;
    }
    // The longest case is a 255-byte name plus the port, 257 bytes, which fills this buffer
    // exactly.
    char bound[kMaxField + 2];
    if (!recv(bound, rest)) {
        error = QStringLiteral("SOCKS 5 proxy: incomplete reply to the connect request");
        return false;
    }
    return true;
}

} // namespace

QString Socks4ReplyText(unsigned char code)
{
    switch (code) {
    case 90: return QStringLiteral("request granted");
    case 91: return QStringLiteral("request rejected or failed");
    case 92: return QStringLiteral("request rejected: the proxy cannot reach the client's identd");
    case 93: return QStringLiteral("request rejected: identd reports a different user id");
    default: return QStringLiteral("unknown reply code %1").arg(code);
    }
}

QString Socks5ReplyText(unsigned char code)
{
    switch (code) {
    case 0: return QStringLiteral("succeeded");
    case 1: return QStringLiteral("general SOCKS server failure");
    case 2: return QStringLiteral("connection not allowed by ruleset");
    case 3: return QStringLiteral("network unreachable");
    case 4: return QStringLiteral("host unreachable");
    case 5: return QStringLiteral("connection refused");
    case 6: return QStringLiteral("TTL expired");
    case 7: return QStringLiteral("command not supported");
    case 8: return QStringLiteral("address type not supported");
    default: return QStringLiteral("unknown reply code %1").arg(code);
    }
}

QByteArray Socks4Request(SocksVersion version, const QByteArray &userId, quint32 ipv4, const QByteArray &host,
                         quint16 port, QString &error)
{
    // Embedded NULs would end the field early on the proxy side.
    if (userId.size() > kMaxField || userId.contains('\0')) {
        error = VersionName(version) + QStringLiteral(" proxy: the user id must have at most 255 bytes");
        return {};
    }
    QByteArray out;
    out.append(char(4));
    out.append(char(1)); // CONNECT
    PutPort(out, port);
    if (version == SocksVersion::Socks4A) {
        if (host.isEmpty() || host.size() > kMaxField || host.contains('\0')) {
            error = QStringLiteral("SOCKS 4A proxy: the host name must have 1 to 255 bytes");
            return {};
        }
        // 0.0.0.x with x != 0 tells the proxy that the name follows.
        out.append(char(0));
        out.append(char(0));
        out.append(char(0));
        out.append(char(1));
    } else {
        // ipv4 holds the first octet in its top byte, so 0x01020304 is sent as 01 02 03 04. A
        // value in network order would come out reversed on a little-endian machine.
        out.append(char(ipv4 >> 24));
        out.append(char((ipv4 >> 16) & 0xFF));
        out.append(char((ipv4 >> 8) & 0xFF));
        out.append(char(ipv4 & 0xFF));
    }
    out.append(userId);
    // Needed even when the user id is empty, since the proxy finds the end of the field by this
    // byte.
    out.append(char(0));
    if (version == SocksVersion::Socks4A) {
        out.append(host);
        out.append(char(0));
    }
    return out;
}

bool SocksConnect(const SocksSettings &settings, const QString &host, quint16 port, quint32 ipv4,
                  const SocksSendFn &send, const SocksRecvFn &recv, QString &error)
{
    switch (settings.Version) {
    // No proxy means nothing to negotiate: the callbacks are not used and error is left untouched.
    case SocksVersion::None: return true;
    case SocksVersion::Socks4:
    case SocksVersion::Socks4A: return Socks4(settings, host, port, ipv4, send, recv, error);
    case SocksVersion::Socks5: return Socks5(settings, host, port, send, recv, error);
    }
    // Reached when Version holds a value outside the enumeration.
    error = QStringLiteral("Unknown SOCKS version");
    return false;
}

} // namespace qvn
