/*
 * Drives TcpClient and TcpListener over loopback sockets and checks the results and error texts
 * they give. Client tests first give a ScriptedHost its steps, start it, point the client at its
 * port and only then connect; in the SOCKS tests the same class plays the proxy. The tests lean on
 * one convention of Read: a positive count is data, 0 is a time-out on a live connection and -1 is
 * its end. Where a call blocks, it runs on a second thread while the test thread calls Shutdown,
 * and time bounds tell a woken call from one that ran out.
 */
#include "runtime/TcpClient.h"
#include "runtime/TcpListener.h"
#include "support/ChildProcess.h"
#include "support/ScriptedHost.h"

#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace qvn;
using qvn::test::Hex;
using qvn::test::ScriptedHost;
using Clock = std::chrono::steady_clock;

namespace {

// The cast truncates, so 149.9 ms counts as 149, and lower bounds in the tests must leave room for
// that. The steady clock keeps changes of the system time out of the measurement.
long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The SOCKS fields keep their defaults, which the callers rely on to mean a connection without a
// proxy. The parameter is 16 bits wide, so a port outside that range has to be set on the result.
TcpClientSettings Direct(quint16 port)
{
    TcpClientSettings s;
    s.Host = QStringLiteral("127.0.0.1");
    s.Port = port;
    s.ConnectTimeoutMs = 5000;
    return s;
}

// Only the proxy address is one the client connects to; host and port are what it asks the proxy
// for. The default port 0x1234 has two different bytes, so a request with its bytes swapped would
// show as 34 12.
TcpClientSettings ViaSocks(quint16 proxyPort, SocksVersion v, const QString &host = QStringLiteral("host.example"),
                           int port = 0x1234)
{
    TcpClientSettings s;
    s.Host = host;
    s.Port = port;
    s.ConnectTimeoutMs = 3000;
    s.Socks.Version = v;
    s.Socks.Host = QStringLiteral("127.0.0.1");
    s.Socks.Port = proxyPort;
    return s;
}

// TCP may deliver one send in pieces, so this gathers until the wanted count is there. It can
// return more than that, since a single Read may fill the whole buffer, and fewer on a time-out or
// at the end of the connection. The last 200 ms slice may run past the limit.
QByteArray ReadSome(TcpClient &c, int want, int timeoutMs = 3000)
{
    QByteArray got;
    char buf[1024];
    const auto start = Clock::now();
    while (got.size() < want && MsSince(start) < timeoutMs) {
        const int n = c.Read(buf, sizeof buf, 200);
        // This must come before the append: QByteArray takes a negative length as a request to
        // measure the buffer as a zero-terminated string. A result of 0 needs no case of its own,
        // as it appends nothing.
        if (n < 0)
            break;
        got.append(buf, n);
    }
    return got;
}

} // namespace

TEST(TcpClient, PlainRoundTripThenHostCloses)
{
    ScriptedHost host;
    host.Expect("hello").Send("world").Close();
    ASSERT_TRUE(host.Start());

    TcpClient c;
    c.SetSettings(Direct(host.Port()));
    ASSERT_TRUE(c.Connect()) << c.LastError().toStdString();
    EXPECT_TRUE(c.IsConnected());
    EXPECT_TRUE(c.Write("hello", 5, 1000));
    EXPECT_EQ(ReadSome(c, 5), QByteArray("world"));

    char buf[16];
    int n = 0;
    // Time-outs are passed over until the close arrives, for at most 20 waits of 200 ms, which is
    // 4 s. The checks on the state and the error text come after it because they describe a client
    // that has already seen the end.
    for (int i = 0; i < 20 && (n = c.Read(buf, sizeof buf, 200)) == 0; ++i) {
    }
    EXPECT_EQ(n, -1);
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(c.LastError(), QStringLiteral("Connection closed by the host"));
    EXPECT_FALSE(c.Write("x", 1, 100));
    // The host's errors are looked at once its script is over, so that a mismatch in any step has
    // been recorded by then.
    ASSERT_TRUE(host.WaitFinished());
    EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join('\n').toStdString();
    // No TLS: no certificate, no cipher.
    EXPECT_TRUE(c.PeerCertificate().IsEmpty());
    EXPECT_FALSE(c.Cipher().has_value());
    EXPECT_TRUE(c.ProtocolVersion().isEmpty());
}

// One client, two connections: the connected state is the current connection's.
TEST(TcpClient, ConnectedStateFollowsTheCurrentConnection)
{
    // Neither host is told to send anything, so a Read on these connections can only time out or
    // end with the connection.
    ScriptedHost first, second;
    first.StopReading();
    second.StopReading();
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    TcpClient c;
    c.SetSettings(Direct(first.Port()));
    ASSERT_TRUE(c.Connect());
    EXPECT_TRUE(c.IsConnected());
    auto reader = std::async(std::launch::async, [&] {
        char buf[8];
        return c.Read(buf, sizeof buf, 10000);
    });
    // Gives the other thread time to enter Read, so that Shutdown meets a call that is already
    // waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.Shutdown();
    EXPECT_FALSE(c.IsConnected());
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reader.get(), -1);
    // Close comes after the reader has returned and before the next Connect, because a shutdown
    // stays in force until then and would cancel the new connection.
    c.Close();
    EXPECT_FALSE(c.IsConnected());
    c.SetSettings(Direct(second.Port()));
    ASSERT_TRUE(c.Connect()) << c.LastError().toStdString();
    EXPECT_TRUE(c.IsConnected());
    char buf[8];
    // A result of 0 shows that the new connection is quiet but alive. If the end of the first one
    // were still remembered, this would be -1.
    EXPECT_EQ(c.Read(buf, sizeof buf, 50), 0);
    EXPECT_TRUE(c.IsConnected());
    c.Close();
    EXPECT_FALSE(c.IsConnected());
    first.Stop();
    second.Stop();
}

TEST(TcpClient, ReadTimesOutWithZeroAndStaysConnected)
{
    ScriptedHost host;
    host.StopReading();
    ASSERT_TRUE(host.Start());
    TcpClient c;
    c.SetSettings(Direct(host.Port()));
    ASSERT_TRUE(c.Connect());
    char buf[8];
    const auto t = Clock::now();
    EXPECT_EQ(c.Read(buf, sizeof buf, 150), 0);
    // The lower bound is 30 ms under the requested 150 to allow for coarse timers, yet it still
    // catches a Read that returns without waiting. The wide upper bound leaves room for a busy
    // machine.
    EXPECT_GE(MsSince(t), 120);
    EXPECT_LT(MsSince(t), 2000);
    EXPECT_TRUE(c.IsConnected());
}

TEST(TcpClient, InvalidSettingsFailWithClearError)
{
    struct Case {
        const char *name;
        TcpClientSettings settings;
        const char *error;
    };
    // The port is set after Direct() because its parameter would wrap: 65536 would become 0 and -1
    // would become 65535, and the range check would never see the values meant here.
    auto withPort = [](int port) {
        TcpClientSettings s = Direct(1);
        s.Port = port;
        return s;
    };
    TcpClientSettings noHost = Direct(23);
    // Blanks alone must count as no host name, not as a name to look up.
    noHost.Host = QStringLiteral("  ");
    TcpClientSettings badProxyPort = ViaSocks(0, SocksVersion::Socks5);
    TcpClientSettings bigProxyPort = ViaSocks(1, SocksVersion::Socks5);
    // Set directly for the same reason as the target port: passed through the 16-bit parameter,
    // 70000 would arrive as 4464, a valid port.
    bigProxyPort.Socks.Port = 70000;
    TcpClientSettings noProxyHost = ViaSocks(1080, SocksVersion::Socks5);
    noProxyHost.Socks.Host.clear();
    const Case cases[] = {
        {"port 0", withPort(0), "Invalid port number 0 for host 127.0.0.1"},
        {"negative port", withPort(-1), "Invalid port number -1 for host 127.0.0.1"},
        {"port above 65535", withPort(65536), "Invalid port number 65536 for host 127.0.0.1"},
        {"no host", noHost, "No host name given"},
        {"proxy port 0", badProxyPort, "Invalid port number 0 for SOCKS proxy 127.0.0.1"},
        {"proxy port above 65535", bigProxyPort, "Invalid port number 70000 for SOCKS proxy 127.0.0.1"},
        {"no proxy host", noProxyHost, "No SOCKS proxy host given"},
    };
    for (const Case &k : cases) {
        // A new client for each row keeps an error text of the row before from satisfying the
        // comparison.
        TcpClient c;
        c.SetSettings(k.settings);
        EXPECT_FALSE(c.Connect()) << k.name;
        EXPECT_EQ(c.LastError().toStdString(), k.error) << k.name;
        EXPECT_FALSE(c.IsConnected()) << k.name;
    }
}

TEST(TcpClient, RefusedConnectionNamesPeerAndReason)
{
    // With nothing listening on the port, the loopback interface refuses at once, so the test does
    // not depend on the connect time-out.
    const quint16 port = qvn::test::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    TcpClient c;
    c.SetSettings(Direct(port));
    EXPECT_FALSE(c.Connect());
    EXPECT_EQ(c.LastError(), QStringLiteral("Connection to 127.0.0.1:%1 failed: Connection refused").arg(port));

    // The same dead port now serves as the proxy, and the message must name the proxy instead of
    // the target. The client is used again without Close(): a failed Connect, unlike a Shutdown,
    // does not block the next one.
    TcpClientSettings s = ViaSocks(port, SocksVersion::Socks5);
    c.SetSettings(s);
    EXPECT_FALSE(c.Connect());
    EXPECT_TRUE(c.LastError().startsWith(QStringLiteral("Connection to SOCKS proxy 127.0.0.1:%1 failed").arg(port)))
        << c.LastError().toStdString();
}

// A proxy that takes the greeting and never answers holds Connect() in a wait:
// the connect time-out and Shutdown() from another thread both end it.
TEST(TcpClient, SilentProxyEndsByTimeoutOrShutdown)
{
    ScriptedHost proxy;
    proxy.Expect(Hex("05 01 00")).StopReading();
    ASSERT_TRUE(proxy.Start());

    TcpClient c;
    TcpClientSettings s = ViaSocks(proxy.Port(), SocksVersion::Socks5);
    // Short enough for the test to wait it out. The elapsed time is then checked from 250 ms up,
    // so a Connect that gave up early would fail too.
    s.ConnectTimeoutMs = 300;
    c.SetSettings(s);
    auto t = Clock::now();
    EXPECT_FALSE(c.Connect());
    EXPECT_GE(MsSince(t), 250);
    EXPECT_LT(MsSince(t), 3000);
    EXPECT_EQ(c.LastError(), QStringLiteral("SOCKS 5 proxy: incomplete reply to the greeting (timed out)"));

    // With 20 s to go, a return within the 3 s checked below can only come from Shutdown and not
    // from the time-out.
    s.ConnectTimeoutMs = 20000;
    c.SetSettings(s);
    t = Clock::now();
    auto result = std::async(std::launch::async, [&] { return c.Connect(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c.Shutdown();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_LT(MsSince(t), 3000);
    EXPECT_EQ(c.LastError(), QStringLiteral("Connection cancelled"));
    // Shut down stays in force until Close().
    EXPECT_FALSE(c.Connect());
    EXPECT_EQ(c.LastError(), QStringLiteral("Connection cancelled"));
    c.Close();
    proxy.Stop();
}

TEST(TcpClient, ShutdownWakesBlockedReaderAndCloseIsSafeMeanwhile)
{
    ScriptedHost host;
    host.StopReading();
    ASSERT_TRUE(host.Start());
    TcpClient c;
    c.SetSettings(Direct(host.Port()));
    ASSERT_TRUE(c.Connect());
    const auto t = Clock::now();
    // The future is declared after the client, so on an early return it is destroyed first. The
    // destructor of a future from std::async waits for its thread, which means the client outlives
    // the Read that uses it.
    auto reader = std::async(std::launch::async, [&] {
        char buf[64];
        return c.Read(buf, sizeof buf, 10000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.Shutdown();
    // Close follows without waiting for the reader, which may still be inside Read at this moment.
    // It must still get -1 and must not go on with a descriptor that has been closed.
    c.Close();
    // The bounded wait comes before get(), which would otherwise block for the full 10 s of the
    // Read and report a missed wake-up only through the elapsed time.
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_EQ(reader.get(), -1);
    EXPECT_LT(MsSince(t), 3000);
    EXPECT_FALSE(c.IsConnected());
}

// A host that stops reading must not hold a writer for ever: the write fails
// after its time-out, the connection is shut down and the reader sees the end.
TEST(TcpClient, WriteToStalledHostTimesOutAndShutsDown)
{
    ScriptedHost host;
    // A small receive buffer that nobody empties lets the connection fill up quickly, after which
    // the sender has to wait.
    host.SetReceiveBuffer(4096).StopReading();
    ASSERT_TRUE(host.Start());
    TcpClient c;
    c.SetSettings(Direct(host.Port()));
    ASSERT_TRUE(c.Connect());

    int waits = 0;
    // The client calls this hook when it has to wait for the socket to take more data. The test
    // counts the calls and then does a real poll, so the write behaves as usual. No single wait
    // may be longer than the 400 ms given for the whole write.
    c.WriteWait = [&waits](int fd, short events, int timeoutMs) {
        ++waits;
        EXPECT_GE(fd, 0);
        EXPECT_LE(timeoutMs, 400);
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, timeoutMs);
    };
    // 64 MiB is meant to be far more than the socket buffers on both ends hold, so the write
    // cannot finish by handing everything to the kernel.
    const QByteArray big(64 * 1024 * 1024, 'x');
    const auto t = Clock::now();
    EXPECT_FALSE(c.Write(big, 400));
    EXPECT_LT(MsSince(t), 5000);
    EXPECT_GT(waits, 0);
    EXPECT_EQ(c.LastError(), QStringLiteral("Send timed out: the host does not take the data"));
    EXPECT_FALSE(c.IsConnected());
    char buf[8];
    // The reader must see the end at once as -1; 0 would mean that it had waited on a connection
    // the failed write left open.
    EXPECT_EQ(c.Read(buf, sizeof buf, 1000), -1);
    host.Stop();
}

// Writing to a broken connection raises SIGPIPE by default on POSIX systems and ends the process.
// That the test runs to its end is therefore part of the check.
TEST(TcpClient, ResetByHostFailsReadAndWriteWithoutSignal)
{
    ScriptedHost host;
    host.Expect("hi").Reset();
    ASSERT_TRUE(host.Start());
    TcpClient c;
    c.SetSettings(Direct(host.Port()));
    ASSERT_TRUE(c.Connect());
    ASSERT_TRUE(c.Write("hi", 2, 1000));
    ASSERT_TRUE(host.WaitFinished());
    // Leaves time for the reset to reach this side before the writes begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bool failed = false;
    // A write may still succeed if the kernel takes the data before the error shows, so up to 100
    // writes of 1024 bytes are tried until one fails.
    for (int i = 0; i < 100 && !failed; ++i)
        failed = !c.Write(QByteArray(1024, 'y'), 500);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(c.LastError().startsWith(QStringLiteral("Send failed"))) << c.LastError().toStdString();
    char buf[8];
    EXPECT_EQ(c.Read(buf, sizeof buf, 500), -1);
}

TEST(TcpClient, ConcurrentWritersKeepRecordsWhole)
{
    constexpr int kRecords = 200;
    constexpr int kSize = 3000;
    ScriptedHost host;
    // The host collects both writers' output, 2 * 200 * 3000 = 1200000 bytes, before its script
    // ends.
    host.Receive(2 * kRecords * kSize, 10000);
    ASSERT_TRUE(host.Start());
    TcpClient c;
    c.SetSettings(Direct(host.Port()));
    ASSERT_TRUE(c.Connect());
    // Runs on two threads at once with a different letter each, and stops at the first write that
    // fails. A record is much larger than one byte count could hide, so a send split in two gives
    // the other thread a chance to cut in.
    auto writer = [&](char fill) {
        const QByteArray rec(kSize, fill);
        for (int i = 0; i < kRecords; ++i)
            if (!c.Write(rec, 5000))
                return false;
        return true;
    };
    auto a = std::async(std::launch::async, writer, 'a');
    auto b = std::async(std::launch::async, writer, 'b');
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    ASSERT_TRUE(host.WaitFinished(10000));
    const QByteArray got = host.Received();
    // The exact size is asserted first because the loop takes the first byte of each block, which
    // an empty block does not have.
    ASSERT_EQ(got.size(), 2 * kRecords * kSize);
    for (int r = 0; r < 2 * kRecords; ++r) {
        // Records have equal length, so whole ones start at multiples of 3000 in whatever order
        // the threads got through. One foreign byte in a block is enough to fail: 2999 of 'a' and
        // one 'b' give a count of 2999.
        const QByteArray rec = got.mid(qsizetype(r) * kSize, kSize);
        ASSERT_EQ(rec.count(rec.at(0)), kSize) << "record " << r << " interleaved";
    }
}

// ---- SOCKS handshakes against a scripted proxy -------------------------------

TEST(Socks, SuccessfulHandshakesCarryTheSessionData)
{
    struct Case {
        const char *name;
        SocksVersion version;
        QString host;
        bool auth;
        QByteArray script; // request bytes the proxy expects, '|' separating exchanges
        std::vector<std::pair<QByteArray, QByteArray>> exchanges;
    };
    // The default port of ViaSocks as the requests carry it, high byte first.
    const QByteArray port = Hex("12 34");
    // The first row puts 00 00 00 01 where the address belongs, which tells the proxy that a name
    // follows the user id. In the SOCKS 5 rows a name has its length in front: 0C is 12 for
    // host.example, 05 is 5 for the proxy's own name. The replies differ in length on purpose: 10
    // bytes with an IPv4 address, 12 with that name and 22 with an IPv6 address.
    const std::vector<Case> cases = {
        {"4A sends the name", SocksVersion::Socks4A, QStringLiteral("host.example"), false, {},
         {{Hex("04 01") + port + Hex("00 00 00 01") + "user" + Hex("00") + "host.example" + Hex("00"),
           Hex("00 5A 00 00 00 00 00 00")}}},
        {"4 sends the address", SocksVersion::Socks4, QStringLiteral("127.0.0.1"), false, {},
         {{Hex("04 01") + port + Hex("7F 00 00 01") + "user" + Hex("00"), Hex("00 5A 12 34 7F 00 00 01")}}},
        {"5 without authentication, bound name in reply", SocksVersion::Socks5, QStringLiteral("host.example"), false, {},
         {{Hex("05 01 00"), Hex("05 00")},
          {Hex("05 01 00 03 0C") + "host.example" + port, Hex("05 00 00 03 05") + "proxy" + Hex("00 50")}}},
        {"5 with user and password, IPv4 target", SocksVersion::Socks5, QStringLiteral("10.1.2.3"), true, {},
         {{Hex("05 02 00 02"), Hex("05 02")},
          {Hex("01 04") + "user" + Hex("06") + "secret", Hex("01 00")},
          {Hex("05 01 00 01 0A 01 02 03") + port, Hex("05 00 00 01 7F 00 00 01 00 50")}}},
        {"5 with IPv6 target", SocksVersion::Socks5, QStringLiteral("::1"), false, {},
         {{Hex("05 01 00"), Hex("05 00")},
          {Hex("05 01 00 04 00000000000000000000000000000001") + port,
           Hex("05 00 00 04 00000000000000000000000000000001 00 50")}}},
    };
    for (const Case &k : cases) {
        ScriptedHost proxy;
        for (const auto &[request, reply] : k.exchanges)
            proxy.Expect(request).Send(reply);
        // The exchange after the handshake shows that the client took exactly the proxy's reply.
        // With a byte of it left unread, the session data would begin with that byte instead of
        // "pong".
        proxy.Expect("ping").Send("pong").Close();
        ASSERT_TRUE(proxy.Start());
        TcpClient c;
        TcpClientSettings s = ViaSocks(proxy.Port(), k.version, k.host);
        // The name is set in all rows because SOCKS 4 and 4A send it as the user id even without
        // authentication. For SOCKS 5 the flag decides: unset, the greeting offers one method (05
        // 01 00), set, it offers two (05 02 00 02).
        s.Socks.UserName = QStringLiteral("user");
        s.Socks.Password = QStringLiteral("secret");
        s.Socks.Authentication = k.auth;
        c.SetSettings(s);
        ASSERT_TRUE(c.Connect()) << k.name << ": " << c.LastError().toStdString();
        EXPECT_TRUE(c.Write("ping", 4, 1000)) << k.name;
        EXPECT_EQ(ReadSome(c, 4), QByteArray("pong")) << k.name;
        proxy.WaitFinished();
        EXPECT_TRUE(proxy.Errors().isEmpty()) << k.name << ": " << proxy.Errors().join('\n').toStdString();
    }
}

TEST(Socks, RefusalsAndTruncatedRepliesGiveClearErrors)
{
    struct Case {
        const char *name;
        SocksVersion version;
        bool auth;
        // The request is only counted here and its content is not compared. The count has to match
        // what the client sends: if it were too high, the proxy would wait for bytes that never
        // come.
        std::vector<std::pair<int, QByteArray>> replies; // bytes to read first, then reply
        QString error;
    };
    // Eight fixed bytes, then "user" and "host.example" with a zero byte after each, 26 in all.
    const int g4 = 8 + 5 + 13;   // SOCKS 4A request length for user "user" and host.example
    // Four fixed bytes and the length of the name, the 12 bytes of the name and two for the port,
    // 19 in all.
    const int r5 = 5 + 12 + 2;   // SOCKS 5 request for host.example
    // Some refusals end after four bytes, without the address that normally follows. The client
    // must judge the reply code before it reads on, or 05 02 00 01 would be reported as an
    // incomplete reply. In the row with the bound name, C8 announces 200 bytes and only three
    // come. With authentication the greeting has 4 bytes, and the user name and password message
    // has 1 + 1 + 4 + 1 + 6 = 13.
    const std::vector<Case> cases = {
        {"4A rejected", SocksVersion::Socks4A, false, {{g4, Hex("00 5B 00 00 00 00 00 00")}},
         QStringLiteral("SOCKS 4A proxy refused the connection: request rejected or failed")},
        {"4A identd unreachable", SocksVersion::Socks4A, false, {{g4, Hex("00 5C 00 00 00 00 00 00")}},
         QStringLiteral("SOCKS 4A proxy refused the connection: request rejected: the proxy cannot reach the client's identd")},
        {"4A truncated reply", SocksVersion::Socks4A, false, {{g4, Hex("00 5A 00")}},
         QStringLiteral("SOCKS 4A proxy: incomplete reply to the connect request (the connection was closed)")},
        {"4A bad reply version", SocksVersion::Socks4A, false, {{g4, Hex("05 5A 00 00 00 00 00 00")}},
         QStringLiteral("SOCKS 4A proxy: invalid reply version 5")},
        {"5 no acceptable method", SocksVersion::Socks5, false, {{3, Hex("05 FF")}},
         QStringLiteral("SOCKS 5 proxy: no acceptable authentication method")},
        {"5 method not offered", SocksVersion::Socks5, false, {{3, Hex("05 02")}},
         QStringLiteral("SOCKS 5 proxy: it chose authentication method 2, which was not offered")},
        {"5 truncated greeting reply", SocksVersion::Socks5, false, {{3, Hex("05")}},
         QStringLiteral("SOCKS 5 proxy: incomplete reply to the greeting (the connection was closed)")},
        {"5 authentication refused", SocksVersion::Socks5, true, {{4, Hex("05 02")}, {13, Hex("01 01")}},
         QStringLiteral("SOCKS 5 proxy: authentication failed (user name or password refused)")},
        {"5 connection refused", SocksVersion::Socks5, false, {{3, Hex("05 00")}, {r5, Hex("05 05 00 01 00 00 00 00 00 00")}},
         QStringLiteral("SOCKS 5 proxy refused the connection: connection refused")},
        {"5 not allowed by ruleset", SocksVersion::Socks5, false, {{3, Hex("05 00")}, {r5, Hex("05 02 00 01")}},
         QStringLiteral("SOCKS 5 proxy refused the connection: connection not allowed by ruleset")},
        {"5 unknown reply code", SocksVersion::Socks5, false, {{3, Hex("05 00")}, {r5, Hex("05 7F 00 01")}},
         QStringLiteral("SOCKS 5 proxy refused the connection: unknown reply code 127")},
        {"5 unknown address type", SocksVersion::Socks5, false, {{3, Hex("05 00")}, {r5, Hex("05 00 00 09")}},
         QStringLiteral("SOCKS 5 proxy: unknown address type 9 in the reply")},
        {"5 bound name cut short", SocksVersion::Socks5, false, {{3, Hex("05 00")}, {r5, Hex("05 00 00 03 C8 61 62 63")}},
         QStringLiteral("SOCKS 5 proxy: incomplete reply to the connect request (the connection was closed)")},
        {"5 connect reply cut short", SocksVersion::Socks5, false, {{3, Hex("05 00")}, {r5, Hex("05 00")}},
         QStringLiteral("SOCKS 5 proxy: incomplete reply to the connect request (the connection was closed)")},
    };
    for (const Case &k : cases) {
        ScriptedHost proxy;
        for (const auto &[count, reply] : k.replies)
            proxy.Receive(count).Send(reply);
        // The close turns a short reply into an immediate error. Without it the client would wait
        // for the rest until its 3 s connect time-out, and the text would speak of a time-out.
        proxy.Close();
        ASSERT_TRUE(proxy.Start());
        TcpClient c;
        TcpClientSettings s = ViaSocks(proxy.Port(), k.version);
        s.Socks.UserName = QStringLiteral("user");
        s.Socks.Password = QStringLiteral("secret");
        s.Socks.Authentication = k.auth;
        c.SetSettings(s);
        EXPECT_FALSE(c.Connect()) << k.name;
        EXPECT_EQ(c.LastError().toStdString(), k.error.toStdString()) << k.name;
        EXPECT_FALSE(c.IsConnected()) << k.name;
    }
}

TEST(Socks, FieldsThatDoNotFitAreRefusedBeforeSending)
{
    // 300 bytes do not fit the single length byte of SOCKS 5, which ends at 255. SOCKS 4A ends its
    // strings with a zero byte instead, but the client holds it to the same limit.
    const QString longName(300, QLatin1Char('a'));
    struct Case {
        const char *name;
        SocksVersion version;
        QString host, user;
        bool auth;
        QString error;
    };
    const Case cases[] = {
        {"4A host name too long", SocksVersion::Socks4A, longName, QStringLiteral("u"), false,
         QStringLiteral("SOCKS 4A proxy: the host name must have 1 to 255 bytes")},
        {"4A user id too long", SocksVersion::Socks4A, QStringLiteral("h"), longName, false,
         QStringLiteral("SOCKS 4A proxy: the user id must have at most 255 bytes")},
        {"5 host name too long", SocksVersion::Socks5, longName, QString(), false,
         QStringLiteral("SOCKS 5 proxy: the host name must have 1 to 255 bytes")},
        {"5 user name too long", SocksVersion::Socks5, QStringLiteral("h"), longName, true,
         QStringLiteral("SOCKS 5 proxy: user name must have 1 to 255 bytes and password at most 255 bytes")},
        {"5 empty user name", SocksVersion::Socks5, QStringLiteral("h"), QString(), true,
         QStringLiteral("SOCKS 5 proxy: user name must have 1 to 255 bytes and password at most 255 bytes")},
    };
    for (const Case &k : cases) {
        ScriptedHost proxy;
        // Answers the greeting only: a too-long request must never be sent.
        proxy.Receive(k.version == SocksVersion::Socks5 ? 3 : 0).Send(Hex("05 00")).Drain(500);
        ASSERT_TRUE(proxy.Start());
        TcpClient c;
        TcpClientSettings s = ViaSocks(proxy.Port(), k.version, k.host);
        s.Socks.UserName = k.user;
        s.Socks.Authentication = k.auth;
        c.SetSettings(s);
        EXPECT_FALSE(c.Connect()) << k.name;
        EXPECT_EQ(c.LastError().toStdString(), k.error.toStdString()) << k.name;
        c.Close();
        proxy.WaitFinished(3000);
        // Three bytes are a whole SOCKS 5 greeting without authentication. A request carrying the
        // 300-letter name would go far beyond that.
        EXPECT_LE(proxy.Received().size(), 3) << k.name;
    }
}

// ---- certificate problem classes --------------------------------------------

TEST(TlsContext, VerifierErrorsMapToProblemClasses)
{
    // Several verifier codes share a class: a self-signed certificate counts as cpSelfSigned both
    // as the server's own and further up the chain, and a name and an address mismatch are both
    // cpHostMismatch. A bad signature has no class of its own and comes out as cpInvalid.
    const std::pair<int, CertProblem> cases[] = {
        {X509_V_OK, cpNone},
        {X509_V_ERR_CERT_HAS_EXPIRED, cpExpired},
        {X509_V_ERR_CERT_NOT_YET_VALID, cpNotYetValid},
        {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, cpSelfSigned},
        {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, cpSelfSigned},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, cpInvalidCA},
        {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, cpInvalidCA},
        {X509_V_ERR_HOSTNAME_MISMATCH, cpHostMismatch},
        {X509_V_ERR_IP_ADDRESS_MISMATCH, cpHostMismatch},
        {X509_V_ERR_CERT_SIGNATURE_FAILURE, cpInvalid},
    };
    for (const auto &[code, problem] : cases)
        EXPECT_EQ(CertProblemOf(code), problem) << code;
}

TEST(TlsContext, MissingFilesAndBadCipherListAreReported)
{
    // One settings object goes through three failures. Each bad field is cleared before the next
    // is set, so that the error can only come from the field under test.
    TlsSettings t;
    t.Enabled = true;
    TlsCallbacks cb;
    QString error;
    t.CertFile = QStringLiteral("/nonexistent/client.pem");
    EXPECT_EQ(CreateClientTlsContext(t, cb, error), nullptr);
    // Only the start of the text is compared, which leaves the reason after it free to vary.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Client certificate file \"/nonexistent/client.pem\" could not be loaded")))
        << error.toStdString();

    t.CertFile.clear();
    t.RootCertFile = QStringLiteral("/nonexistent/ca.pem");
    EXPECT_EQ(CreateClientTlsContext(t, cb, error), nullptr);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Root certificate file \"/nonexistent/ca.pem\" could not be loaded")));

    t.RootCertFile.clear();
    t.CipherList = "NO-SUCH-CIPHER";
    EXPECT_EQ(CreateClientTlsContext(t, cb, error), nullptr);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Invalid cipher list \"NO-SUCH-CIPHER\"")));
}

// ---- listener ----------------------------------------------------------------

TEST(TcpListener, CapsConnectionsAndBoundsLines)
{
    // The handler keeps its connection until this promise is fulfilled, so the single place stays
    // taken for as long as the test needs it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::pair<TcpServerConnection::LineResult, QByteArray>> lines;
    std::mutex m;
    // Runs on a thread of the listener, hence the mutex around the results. The final wait has a
    // limit because an early return from the test leaves the promise unset while the listener is
    // being destroyed.
    TcpListener listener([&](TcpServerConnection &conn) {
        for (int i = 0; i < 4; ++i) {
            QByteArray line;
            const auto r = conn.ReadLine(line, 100, 300);
            std::lock_guard<std::mutex> g(m);
            lines.emplace_back(r, line);
            if (r == TcpServerConnection::LineResult::Closed)
                break;
        }
        released.wait_for(std::chrono::seconds(10));
    });
    listener.SetMaxConnections(1);
    ASSERT_TRUE(listener.Listen());
    ASSERT_NE(listener.Port(), 0);

    TcpClient first;
    first.SetSettings(Direct(listener.Port()));
    ASSERT_TRUE(first.Connect());
    // Gives four results in turn: "short" without its carriage return, TooLong for the 5000
    // letters, "next", and a time-out as nothing more follows. That "next" arrives whole shows
    // that the rest of the long line is dropped up to its line feed.
    ASSERT_TRUE(first.Write("short\r\n" + QByteArray(5000, 'x') + "\nnext\n", 1000));

    // Over the cap: accepted and closed at once.
    TcpClient second;
    second.SetSettings(Direct(listener.Port()));
    // Connect succeeds even over the cap, since the listener accepts the connection before closing
    // it. The client learns of the refusal only when it reads.
    ASSERT_TRUE(second.Connect());
    char buf[8];
    int n = 0;
    for (int i = 0; i < 20 && (n = second.Read(buf, sizeof buf, 100)) == 0; ++i) {
    }
    EXPECT_EQ(n, -1);
    EXPECT_EQ(listener.RefusedConnections(), 1);

    // The handler may still be reading its lines, so the test looks again every 50 ms, up to 50
    // times, before it checks them.
    for (int i = 0; i < 50; ++i) {
        std::lock_guard<std::mutex> g(m);
        if (lines.size() >= 4)
            break;
        m.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m.lock();
    }
    {
        std::lock_guard<std::mutex> g(m);
        using R = TcpServerConnection::LineResult;
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], std::make_pair(R::Line, QByteArray("short")));
        EXPECT_EQ(lines[1].first, R::TooLong);
        EXPECT_EQ(lines[2], std::make_pair(R::Line, QByteArray("next")));
        EXPECT_EQ(lines[3].first, R::TimedOut);
    }
    EXPECT_EQ(listener.ActiveConnections(), 1);
    // The handler is waiting on the promise and not on its socket, so it is released first and
    // Stop has only a finishing thread to wait for.
    release.set_value();
    listener.Stop();
    EXPECT_EQ(listener.ActiveConnections(), 0);
}

// A handler thread still unwinding (its thread-local data) after Stop would be
// alive when the process exits, which crashes in the runtime's teardown.
TEST(TcpListener, StopReturnsOnceEndedHandlersHaveUnwound)
{
    // A local struct cannot use the automatic variables of the function around it, so the flag its
    // destructor sets has to be static.
    static std::atomic<bool> unwound{false};
    struct SlowToUnwind {
        ~SlowToUnwind()
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            unwound = true;
        }
    };
    std::atomic<bool> served{false};
    TcpListener listener([&](TcpServerConnection &) {
        // Built when a handler thread first passes here and destroyed when that thread ends, which
        // is after the handler has returned. Taking its address below makes sure it counts as
        // used.
        thread_local SlowToUnwind mark;
        (void)&mark;
        served = true;
    });
    ASSERT_TRUE(listener.Listen());
    TcpClient client;
    client.SetSettings(Direct(listener.Port()));
    ASSERT_TRUE(client.Connect());
    for (int i = 0; i < 200 && !served; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(served);
    // Called while the destructor is most likely still in its 300 ms sleep. A Stop that waited
    // only for the handler function to return would come back with the flag unset.
    listener.Stop();
    EXPECT_TRUE(unwound);
}

// Where the client speaks first, silent connections take no place under the
// cap and leave at the read time-out; a handler that gives its place up lets
// the next client in while it still runs.
TEST(TcpListener, SilentClientsWaitOutsideTheCap)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> served{0};
    TcpListener listener([&](TcpServerConnection &conn) {
        char buf[8];
        if (conn.Read(buf, sizeof buf, 2000) <= 0)
            return;
        // Counted before the answer is sent, so a client that has read "ok" can rely on the count
        // including it.
        ++served;
        conn.Write("ok", 2, 1000);
        // With a cap of one, the second talking client is served only because the first handler
        // gives up its place here and then goes on waiting.
        conn.LeaveSlot();
        released.wait_for(std::chrono::seconds(10));
    });
    listener.SetMaxConnections(1);
    listener.SetReadTimeoutMs(500);
    listener.SetClientSpeaksFirst(true);
    ASSERT_TRUE(listener.Listen());
    std::vector<std::unique_ptr<TcpClient>> silent;
    for (int i = 0; i < 5; ++i) {
        silent.push_back(std::make_unique<TcpClient>());
        silent.back()->SetSettings(Direct(listener.Port()));
        ASSERT_TRUE(silent.back()->Connect());
    }
    // Each round needs the single place while the five silent connections are still open or just
    // leaving. The second also needs it back from the first round's handler.
    for (int i = 0; i < 2; ++i) {
        TcpClient talking;
        talking.SetSettings(Direct(listener.Port()));
        ASSERT_TRUE(talking.Connect());
        ASSERT_TRUE(talking.Write("hi", 1000));
        char buf[8];
        EXPECT_EQ(talking.Read(buf, sizeof buf, 2000), 2) << i;
    }
    EXPECT_EQ(served, 2);
    // One start time serves for all silent clients, so the 2 s limit covers them together. They
    // must leave side by side: one after another, five time-outs of 500 ms would take 2.5 s.
    const auto t = Clock::now();
    for (auto &c : silent) {
        char buf[8];
        int n = 0;
        while ((n = c->Read(buf, sizeof buf, 100)) == 0 && MsSince(t) < 3000) {
        }
        EXPECT_EQ(n, -1);
    }
    EXPECT_LT(MsSince(t), 2000);
    // Seven connections came in under a cap of one, and none of them may have been turned away.
    EXPECT_EQ(listener.RefusedConnections(), 0);
    release.set_value();
    listener.Stop();
    EXPECT_EQ(listener.ActiveConnections(), 0);
}

TEST(TcpListener, StopEndsBlockedHandlers)
{
    // Read cannot return 99 with an 8-byte buffer, so this value would show that the handler never
    // stored a result.
    std::atomic<int> result{99};
    TcpListener listener([&](TcpServerConnection &conn) {
        char buf[8];
        result = conn.Read(buf, sizeof buf, 30000);
    });
    ASSERT_TRUE(listener.Listen());
    TcpClient c;
    c.SetSettings(Direct(listener.Port()));
    ASSERT_TRUE(c.Connect());
    // Stop must meet a handler that has started; before that there would be no blocked Read to
    // end.
    while (listener.ActiveConnections() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto t = Clock::now();
    // The Read would wait 30 s by itself, so a return in under 3 s means that Stop ended it.
    listener.Stop(5000);
    EXPECT_LT(MsSince(t), 3000);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(listener.ActiveConnections(), 0);
}

// A handler that outlives Stop (it does not read its socket) must not keep the
// port: a server moved to another address binds it again at once.
TEST(TcpListener, StopFreesThePortWhileAHandlerStillRuns)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handler captures its own copy of the future and never touches the socket, so closing the
    // connection cannot wake it. Only the promise does.
    TcpListener listener([released](TcpServerConnection &) { released.wait(); });
    // Port 0 lets the system choose a free port, which is read back for the second Listen.
    ASSERT_TRUE(listener.Listen(0, QStringLiteral("0.0.0.0")));
    const quint16 port = listener.Port();
    TcpClient c;
    c.SetSettings(Direct(port));
    ASSERT_TRUE(c.Connect());
    while (listener.ActiveConnections() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // With no time to wait, Stop returns while the handler runs on, and the handler still counts
    // as active.
    listener.Stop(0);
    EXPECT_EQ(listener.ActiveConnections(), 1);

    // The same listener object starts again on another address with the old port. If the first
    // listening socket were still open on the wildcard address, this bind would fail.
    ASSERT_TRUE(listener.Listen(port, QStringLiteral("127.0.0.1"))) << listener.LastError().toStdString();
    TcpClient again;
    again.SetSettings(Direct(port));
    EXPECT_TRUE(again.Connect());
    // Two active handlers are the old one and the one for the new connection: handlers from before
    // Stop stay in the same count.
    while (listener.ActiveConnections() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    release.set_value();
    listener.Stop(5000);
    EXPECT_EQ(listener.ActiveConnections(), 0);
}

TEST(TcpListener, BadBindAddressIsReported)
{
    TcpListener listener([](TcpServerConnection &) {});
    EXPECT_FALSE(listener.Listen(0, QStringLiteral("not-an-address")));
    EXPECT_TRUE(listener.LastError().startsWith(QStringLiteral("Invalid bind address \"not-an-address\"")));
}
