// What a SOCKS proxy answers, from untrusted bytes: the first input byte picks
// the handshake (SOCKS 4, 4A or 5, with or without user name and password) and
// the target (a name, an IPv4 or an IPv6 address); the rest is everything the
// proxy sends back, handed out as the handshake asks for it.

#include "runtime/Socks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace qvn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const SocksVersion versions[4] = {SocksVersion::Socks4, SocksVersion::Socks4A, SocksVersion::Socks5,
                                             SocksVersion::Socks5};
    static const char *const hosts[3] = {"host.example", "10.1.2.3", "2001:db8::1"};
    const std::uint8_t options = data[0];
    SocksSettings s;
    s.Version = versions[options & 3];
    s.Authentication = options & 0x04;
    s.UserName = QStringLiteral("user");
    s.Password = QStringLiteral("secret");
    const QString host = QString::fromLatin1(hosts[((options >> 3) & 3) % 3]);

    std::size_t pos = 1;
    int sends = 0;
    const SocksSendFn send = [&](const QByteArray &request) {
        if (request.isEmpty() || ++sends > 3)
            std::abort(); // greeting, authentication and request at most
        return true;
    };
    const SocksRecvFn recv = [&](char *buf, int n) {
        if (n <= 0)
            std::abort();
        if (std::size_t(n) > size - pos)
            return false;
        std::memcpy(buf, data + pos, std::size_t(n)); // ASan checks that buf holds n bytes
        pos += std::size_t(n);
        return true;
    };
    QString error;
    const bool ok = SocksConnect(s, host, 23, 0x0A010203, send, recv, error);
    // Success and failure must each be plain: a refusal always says why.
    if (ok != error.isEmpty())
        std::abort();
    return 0;
}
