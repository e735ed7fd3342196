// The Telnet connection on its own: what it tells its sink, in order, for the
// ways a connection goes, and the write and close paths.

#include "session/uQvnTelnetConnection_p.h"

#include "support/Sanitizers.h"
#include "support/ScriptedHost.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <chrono>
#include <mutex>
#include <thread>

namespace qvn {
namespace {

using test::Hex;
using test::ScriptedHost;
using namespace std::chrono_literals;

// Records every sink call as a short line.
class RecordingSink : public TQvnTelnetConnectionSink {
public:
    void ConnectionConnecting() override { Add("connecting"); }
    void ConnectionFailed(const QString &, bool certificateRefused) override
    {
        Add(certificateRefused ? "failed certificate" : "failed");
    }
    void ConnectionOpened() override { Add("opened"); }
    void ConnectionData(const std::uint8_t *bytes, int count) override
    {
        Add("data " + QByteArray(reinterpret_cast<const char *>(bytes), count).toHex(' ').toStdString());
    }
    bool ConnectionRecordPending() override { return false; }
    void ConnectionBurstEnd() override { Add("burst end"); }
    bool ConnectionKeepAlive() override { return true; }
    bool ConnectionTimedOut() override { return false; }
    void ConnectionClosed(bool opened, bool closed, const QString &) override
    {
        Add(std::string("closed") + (opened ? " opened" : "") + (closed ? " on purpose" : ""));
    }
    void ConnectionWriteFailed(const QString &) override { Add("write failed"); }
    void ConnectionLog(int, const QString &) override {}

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> g(Lock);
        return List;
    }
    bool WaitClosed()
    {
        for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
            const auto c = Calls();
            if (!c.empty() && c.back().rfind("closed", 0) == 0)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    void Add(std::string s)
    {
        std::lock_guard<std::mutex> g(Lock);
        List.push_back(std::move(s));
    }
    std::mutex Lock;
    std::vector<std::string> List;
};

TQvnTelnetConnectionSettings To(int port)
{
    TQvnTelnetConnectionSettings s;
    s.Tcp.Host = QStringLiteral("127.0.0.1");
    s.Tcp.Port = port;
    s.Tcp.ConnectTimeoutMs = 2000;
    return s;
}

struct RoadCase {
    const char *name;
    int port; // -1: the scripted host's
    std::vector<std::string> calls;
};

class TelnetConnectionRoad : public ::testing::TestWithParam<RoadCase> {};

TEST_P(TelnetConnectionRoad, SinkHearsTheConnectionInOrder)
{
    ScriptedHost host;
    host.Delay(100).Send(Hex("41 42")).Delay(200).Send(Hex("43")).Delay(200).Close();
    ASSERT_TRUE(host.Start());
    RecordingSink sink;
    TQvnTelnetConnection c(sink, nullptr);
    ASSERT_TRUE(c.Open(To(GetParam().port < 0 ? host.Port() : GetParam().port)));
    ASSERT_TRUE(sink.WaitClosed());
    EXPECT_EQ(sink.Calls(), GetParam().calls);
    EXPECT_FALSE(c.HasReader());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TelnetConnectionRoad,
    ::testing::Values(
        // Input after a burst's end still wakes the reader; the host's close reads as
        // the end of the socket: the reader closes it itself.
        RoadCase{"DataThenTheHostCloses", -1,
                 {"connecting", "opened", "data 41 42", "burst end", "data 43", "burst end",
                  "closed opened on purpose"}},
        RoadCase{"PortOutOfRange", 70000, {"connecting", "failed", "closed"}}),
    [](const ::testing::TestParamInfo<RoadCase> &i) { return std::string(i.param.name); });

// The end of a burst is reported its delay after the data, neither before nor
// much later, by the thread that took the data: its wait for more input is that
// thread's own wait.
TEST(TelnetConnection, TheEndOfABurstComesItsDelayAfterTheDataOnTheSameThread)
{
    class TimingSink : public RecordingSink {
    public:
        void ConnectionData(const std::uint8_t *bytes, int count) override
        {
            DataAt = std::chrono::steady_clock::now();
            DataThread = std::this_thread::get_id();
            RecordingSink::ConnectionData(bytes, count);
        }
        void ConnectionBurstEnd() override
        {
            EndAt = std::chrono::steady_clock::now();
            EndThread = std::this_thread::get_id();
            RecordingSink::ConnectionBurstEnd();
        }
        std::chrono::steady_clock::time_point DataAt, EndAt; // the reader's, read after it has ended
        std::thread::id DataThread, EndThread;
    };
    for (const int delayMs : {0, 60, 200}) {
        SCOPED_TRACE(delayMs);
        ScriptedHost host;
        host.Delay(50).Send(Hex("41 42")).Delay(600).Close();
        ASSERT_TRUE(host.Start());
        TimingSink sink;
        TQvnTelnetConnection c(sink, nullptr);
        TQvnTelnetConnectionSettings settings = To(host.Port());
        settings.XLockDelay = delayMs;
        ASSERT_TRUE(c.Open(settings));
        ASSERT_TRUE(sink.WaitClosed());
        ASSERT_EQ(sink.Calls(), (std::vector<std::string>{"connecting", "opened", "data 41 42", "burst end",
                                                          "closed opened on purpose"}));
        const auto waited = sink.EndAt - sink.DataAt;
        EXPECT_GE(waited, std::chrono::milliseconds(delayMs));
        EXPECT_LT(waited, std::chrono::milliseconds(delayMs + 150)); // a loaded machine's lateness
        EXPECT_EQ(sink.DataThread, sink.EndThread);
    }
}

TEST(TelnetConnection, WritesAndClosesFromTheCaller)
{
    std::atomic<bool> received{false};
    ScriptedHost host;
    host.Expect("xyz").Do([&](TcpServerConnection &) { received = true; }).Delay(3000);
    ASSERT_TRUE(host.Start());
    RecordingSink sink;
    TQvnTelnetConnection c(sink, nullptr);
    EXPECT_FALSE(c.Write("early")); // nothing to write to yet
    ASSERT_TRUE(c.Open(To(host.Port())));
    for (auto end = std::chrono::steady_clock::now() + 5s; !c.IsConnected() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(c.Write("xyz"));
    EXPECT_FALSE(c.Cipher().has_value()); // no TLS
    for (auto end = std::chrono::steady_clock::now() + 5s; !received && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(5ms);
    c.Close(); // joins the reader, which has reported the end by then
    EXPECT_FALSE(c.HasReader());
    EXPECT_EQ(sink.Calls(), (std::vector<std::string>{"connecting", "opened", "closed opened on purpose"}));
    EXPECT_FALSE(c.Write("late"));
    host.Stop();
    EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join('\n').toStdString();
}

// A host that keeps the reader busy with data (one read per record, answered
// each time) is healthy: more than a thousand reads within seconds must not
// end the connection as a spinning reader would.
TEST(TelnetConnection, ManyFastReadsWithDataKeepTheConnection)
{
    constexpr int Reads = 1200;
    class AnsweringSink : public RecordingSink {
    public:
        void ConnectionData(const std::uint8_t *, int count) override
        {
            Bytes += count;
            Connection->Write("k");
        }
        TQvnTelnetConnection *Connection = nullptr;
        std::atomic<int> Bytes{0};
    } sink;
    std::atomic<int> answered{0};
    ScriptedHost host;
    host.Do([&](TcpServerConnection &conn) {
        char k = 0;
        for (int i = 0; i < Reads; ++i) {
            if (!conn.Write("x", 1, 5000) || conn.Read(&k, 1, 10000) != 1)
                return;
            ++answered;
        }
    }).Close();
    ASSERT_TRUE(host.Start());
    TQvnTelnetConnection c(sink, nullptr);
    sink.Connection = &c;
    ASSERT_TRUE(c.Open(To(host.Port())));
    ASSERT_TRUE(host.WaitFinished(60000));
    ASSERT_TRUE(sink.WaitClosed());
    EXPECT_EQ(answered, Reads);
    EXPECT_EQ(sink.Bytes, Reads);
    EXPECT_EQ(sink.Calls().back(), "closed opened on purpose");
}

int ProcessThreads()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    int count = -1;
    while (status >> key)
        if (key == "Threads:" && status >> count)
            break;
    return count;
}

// Connections that wait for input share a few reader threads.
TEST(TelnetConnection, WaitingConnectionsShareAFewThreads)
{
    constexpr int Connections = 64;
    // Never accepts: the connects complete in the listener's backlog, and nothing is ever sent.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, Connections), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const int before = ProcessThreads();
    std::vector<std::unique_ptr<RecordingSink>> sinks;
    std::vector<std::unique_ptr<TQvnTelnetConnection>> connections;
    for (int i = 0; i < Connections; ++i) {
        sinks.push_back(std::make_unique<RecordingSink>());
        connections.push_back(std::make_unique<TQvnTelnetConnection>(*sinks.back(), nullptr));
        ASSERT_TRUE(connections.back()->Open(To(ntohs(addr.sin_port))));
    }
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
        int open = 0;
        for (const auto &c : connections)
            open += c->IsConnected() ? 1 : 0;
        if (open == Connections)
            break;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_LT(ProcessThreads() - before, Connections / 4);
    for (int i = 0; i < Connections; ++i) {
        connections[size_t(i)]->Close();
        EXPECT_EQ(sinks[size_t(i)]->Calls(), (std::vector<std::string>{"connecting", "opened", "closed opened on purpose"}));
    }
    ::close(listener);
}

// Freeing many connected connections in a row costs each no more than its own
// work: no round trip to a reader thread, no sleep per connection, nothing that
// grows with the count of the others.
TEST(TelnetConnection, FreeingManyConnectionsTakesTimeInProportion)
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    const int connections = int(std::min<rlim_t>(2000, files.rlim_cur > 300 ? (files.rlim_cur - 300) / 2 : 0));
    if (connections < 500)
        GTEST_SKIP() << "too few descriptors allowed";
    // Accepts, and sends nothing.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, connections), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    // The wall time and this thread's processor time it takes to free count connected
    // connections whose readers wait.
    struct Took {
        std::chrono::steady_clock::duration Wall, Cpu;
    };
    const auto threadCpu = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    const auto freeing = [&](int count) {
        std::vector<std::unique_ptr<RecordingSink>> sinks;
        std::vector<std::unique_ptr<TQvnTelnetConnection>> list;
        for (int i = 0; i < count; ++i) {
            sinks.push_back(std::make_unique<RecordingSink>());
            list.push_back(std::make_unique<TQvnTelnetConnection>(*sinks.back(), nullptr));
            EXPECT_TRUE(list.back()->Open(To(ntohs(addr.sin_port))));
        }
        int open = 0;
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            open = int(std::count_if(list.begin(), list.end(), [](const auto &c) { return c->IsConnected(); }));
            if (open == count)
                break;
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(open, count);
        std::vector<int> accepted;
        for (int i = 0; i < count; ++i)
            if (const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0)
                accepted.push_back(fd);
        std::this_thread::sleep_for(50ms); // every reader waits for input by now
        const auto start = std::chrono::steady_clock::now();
        const auto cpu = threadCpu();
        list.clear();
        const Took took{std::chrono::steady_clock::now() - start, threadCpu() - cpu};
        for (const int fd : accepted)
            ::close(fd);
        return took;
    };
    // The best of two rounds of each count: a loaded machine stops the thread now and then.
    Took half = freeing(connections / 2), all = freeing(connections);
    const Took half2 = freeing(connections / 2), all2 = freeing(connections);
    half = {std::min(half.Wall, half2.Wall), std::min(half.Cpu, half2.Cpu)};
    all = {std::min(all.Wall, all2.Wall), std::min(all.Cpu, all2.Cpu)};
    // 10,000 in under 2 s is 200 us each; a loaded machine gets half of that again.
    EXPECT_LT(all.Wall, connections * 300us);
#ifndef QVN_GROWTH_UNDER_SANITIZER
    // Twice the connections, about twice the work (four times when each free walks the
    // others); counted in processor time, which waits for a processor do not inflate.
    EXPECT_LT(all.Cpu, 3 * half.Cpu) << "half " << std::chrono::duration<double>(half.Cpu).count() << " s, all "
                                     << std::chrono::duration<double>(all.Cpu).count() << " s";
#endif
    ::close(listener);
}

} // namespace
} // namespace qvn
