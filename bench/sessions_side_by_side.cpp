// Many sessions brought to their first screen: our TQvn3270E sessions beside a
// minimal non-blocking client (epoll, one thread) that does the same TN3270E
// negotiation and reads the same first screen. Both talk to a host in a child
// process (epoll, one thread) that negotiates as the demo host does and sends
// the demo host's logon screen. Prints both wall times and their ratio; exits
// with 1 when a run does not bring every session to its screen.
//
// With --steady, the host then sends each session one screen a second (spread
// over the second, the time of sending on its second row), and each screen is
// read whole in the session's screen event as a terminal emulator reads it (every
// row, the host and input field lists). Prints the CPU time per screen (user and
// system), the latency from sending to reading (median and 99th percentile), the
// threads of the process and the time it takes to end and free the sessions.
//
//   qvn_bench_sessions [SESSIONS [ROUNDS]]     default 1000 sessions, 3 rounds (median)
//   qvn_bench_sessions --steady SESSIONS [SECONDS]   default 20 s measured, after 3 s

#include "examples/DemoHost.h"
#include "bench/ScreenReader.h"
#include "protocols/uQvn3270e.h"
#include "runtime/ReaderPool.h"
#include "session/uQvnScreenHistory.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240, EOR = 239;
constexpr std::uint8_t OptTn3270e = 40;
constexpr std::uint8_t TeConnect = 1, TeDeviceType = 2, TeFunctions = 3, TeIs = 4, TeRequest = 7, TeSend = 8;
constexpr int RunTimeoutMs = 120000; // a round that takes this long has failed

// Wall time and this process's CPU time (every thread; the host is another process).
struct Times {
    double Wall = -1, Cpu = 0;
};

class Stopwatch {
public:
    Stopwatch() : FWall(Clock::now()), FCpu(CpuSeconds()) {}
    Times Elapsed() const
    {
        return {std::chrono::duration<double>(Clock::now() - FWall).count(), CpuSeconds() - FCpu};
    }

private:
    static double CpuSeconds()
    {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    Clock::time_point FWall;
    double FCpu;
};

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "qvn_bench_sessions: %s\n", what);
    std::exit(1);
}

// Splits Telnet input into option verbs, sub-negotiations and EOR-ended records.
class TelnetScanner {
public:
    std::function<void(std::uint8_t verb, std::uint8_t option)> OnVerb;
    std::function<void(const std::string &sub)> OnSub;
    std::function<void(const std::string &record)> OnRecord;

    void Feed(const char *data, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            const auto b = std::uint8_t(data[i]);
            switch (FState) {
            case Data:
                if (b == IAC)
                    FState = Iac;
                else
                    FRecord += char(b);
                break;
            case Iac:
                FState = Data;
                if (b == IAC)
                    FRecord += char(b);
                else if (b == EOR) {
                    OnRecord(FRecord);
                    FRecord.clear();
                } else if (b == SB) {
                    FSub.clear();
                    FState = Sub;
                } else if (b >= WILL) {
                    FVerb = b;
                    FState = Verb;
                }
                break;
            case Verb:
                FState = Data;
                OnVerb(FVerb, b);
                break;
            case Sub:
                if (b == IAC)
                    FState = SubIac;
                else
                    FSub += char(b);
                break;
            case SubIac:
                if (b == SE) {
                    FState = Data;
                    OnSub(FSub);
                } else {
                    FSub += char(b);
                    FState = Sub;
                }
                break;
            }
        }
    }

private:
    enum { Data, Iac, Verb, Sub, SubIac } FState = Data;
    std::uint8_t FVerb = 0;
    std::string FSub, FRecord;
};

std::string Bytes(std::initializer_list<std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string SubNeg(const std::string &body) { return Bytes({IAC, SB}) + body + Bytes({IAC, SE}); }

// Writes all of Out on a socket that the peer reads promptly; false when it is gone.
bool SendAll(int fd, const std::string &out)
{
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && (errno == EAGAIN || errno == EINTR))
            ::usleep(100);
        else
            return false;
    }
    return true;
}

void NonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// ------------------------------------------------------------------ the host

// Microseconds of the monotonic clock, which both processes share (sent as 12 digits).
std::int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}
constexpr std::int64_t StampModulo = 1000000000000; // 12 digits
constexpr int StampRow = 2, StampCol = 2;

// The logon screen with the time of sending on its second row (12-bit buffer address).
std::string StampedScreen(std::uint16_t sequence)
{
    static const std::uint8_t Code6[64] = {
        0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
        0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
        0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
        0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};
    std::string out = Bytes({0, 0, 0, std::uint8_t(sequence >> 8), std::uint8_t(sequence)});
    static const QByteArray screen = qvn::demo::DemoHost::LogonScreen();
    for (char c : screen) {
        out += c;
        if (std::uint8_t(c) == IAC)
            out += c;
    }
    const int address = (StampRow - 1) * 80 + StampCol - 1;
    out += Bytes({0x11, Code6[(address >> 6) & 0x3F], Code6[address & 0x3F]});
    std::int64_t stamp = NowUs() % StampModulo;
    char digits[12];
    for (int i = 11; i >= 0; --i, stamp /= 10)
        digits[i] = char(0xF0 + stamp % 10);
    out.append(digits, sizeof digits);
    return out + Bytes({IAC, EOR});
}

// One host connection: TN3270E as the demo host negotiates it, then its logon screen.
struct HostConnection {
    int Fd = -1;
    TelnetScanner Scan;
    bool Started = false;
    std::uint16_t Sequence = 0;
    std::function<void(int fd)> OnStarted;

    explicit HostConnection(int fd) : Fd(fd)
    {
        Scan.OnVerb = [this](std::uint8_t verb, std::uint8_t option) {
            if (option == OptTn3270e && verb == WILL)
                SendAll(Fd, SubNeg(Bytes({OptTn3270e, TeSend, TeDeviceType})));
        };
        Scan.OnSub = [this](const std::string &sub) { Sub(sub); };
        Scan.OnRecord = [](const std::string &) {};
        SendAll(Fd, Bytes({IAC, DO, OptTn3270e}));
    }

    void Sub(const std::string &sub)
    {
        if (sub.size() < 3 || std::uint8_t(sub[0]) != OptTn3270e)
            return;
        const auto what = std::uint8_t(sub[1]), verb = std::uint8_t(sub[2]);
        if (what == TeDeviceType && verb == TeRequest) {
            std::string type = sub.substr(3);
            type = type.substr(0, type.find(char(TeConnect)));
            SendAll(Fd, SubNeg(Bytes({OptTn3270e, TeDeviceType, TeIs}) + type + char(TeConnect) + "DEMOLU01"));
        } else if (what == TeFunctions && (verb == TeRequest || verb == TeIs)) {
            std::string served;
            for (char f : sub.substr(3))
                if (f == 2 || f == 3) // RESPONSES, SCS-CTL-CODES
                    served += f;
            const bool agreed = verb == TeIs || served == sub.substr(3);
            if (verb == TeRequest)
                SendAll(Fd, SubNeg(Bytes({OptTn3270e, TeFunctions, agreed ? TeIs : TeRequest}) + served));
            if (agreed && !Started) {
                Started = true;
                ++Sequence;
                std::string out = Bytes({0, 0, 0, std::uint8_t(Sequence >> 8), std::uint8_t(Sequence)});
                const QByteArray screen = qvn::demo::DemoHost::LogonScreen();
                for (char c : screen) {
                    out += c;
                    if (std::uint8_t(c) == IAC)
                        out += c;
                }
                SendAll(Fd, out + Bytes({IAC, EOR}));
                if (OnStarted)
                    OnStarted(Fd);
            }
        }
    }
};

// Serves until the parent closes the control pipe; steady: a screen a second
// to every connection once it has its first.
[[noreturn]] void RunHost(int listenFd, int controlFd, bool steady)
{
    // (due, fd) of the next screen of each started connection, earliest first.
    using Due = std::pair<std::int64_t, int>;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due;
    std::int64_t spread = 0;
    const int ep = ::epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listenFd;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, listenFd, &ev);
    ev.data.fd = controlFd;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, controlFd, &ev);
    std::vector<std::unique_ptr<HostConnection>> conns;
    epoll_event events[256];
    for (;;) {
        int timeoutMs = -1;
        for (std::int64_t now = NowUs(); !due.empty(); now = NowUs()) {
            const auto [at, fd] = due.top();
            if (at > now) {
                timeoutMs = int((at - now + 999) / 1000);
                break;
            }
            due.pop();
            if (size_t(fd) >= conns.size() || !conns[size_t(fd)])
                continue; // closed
            HostConnection &c = *conns[size_t(fd)];
            SendAll(fd, StampedScreen(++c.Sequence));
            due.push({at + 1000000, fd});
        }
        const int n = ::epoll_wait(ep, events, 256, timeoutMs);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == controlFd)
                ::_exit(0);
            if (fd == listenFd) {
                int c;
                while ((c = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
                    const int one = 1;
                    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    if (size_t(c) >= conns.size())
                        conns.resize(size_t(c) + 1);
                    conns[size_t(c)] = std::make_unique<HostConnection>(c);
                    if (steady)
                        conns[size_t(c)]->OnStarted = [&due, &spread](int fd) {
                            // Spread over the second, in the order the sessions started.
                            spread = (spread + 7919) % 1000000;
                            due.push({NowUs() + 1000000 + spread, fd});
                        };
                    ev.data.fd = c;
                    ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &ev);
                }
                continue;
            }
            char buf[4096];
            const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got > 0) {
                conns[size_t(fd)]->Scan.Feed(buf, size_t(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                ::close(fd);
                conns[size_t(fd)].reset();
            }
        }
    }
}

// ------------------------------------------------------------------ the minimal client

// One client connection: accepts TN3270E, asks for the device type and the
// functions our session asks for, then lays the first screen into a buffer.
struct MinimalConnection {
    int Fd = -1;
    TelnetScanner Scan;
    bool Done = false;
    char Screen[24 * 80] = {};

    explicit MinimalConnection(int fd) : Fd(fd)
    {
        Scan.OnVerb = [this](std::uint8_t verb, std::uint8_t option) {
            if (verb == DO)
                SendAll(Fd, Bytes({IAC, option == OptTn3270e ? WILL : WONT, option}));
            else if (verb == WILL)
                SendAll(Fd, Bytes({IAC, DONT, option}));
        };
        Scan.OnSub = [this](const std::string &sub) {
            if (sub.size() < 3 || std::uint8_t(sub[0]) != OptTn3270e)
                return;
            const auto what = std::uint8_t(sub[1]), verb = std::uint8_t(sub[2]);
            if (what == TeSend && verb == TeDeviceType)
                SendAll(Fd, SubNeg(Bytes({OptTn3270e, TeDeviceType, TeRequest}) + "IBM-3278-2-E"));
            else if (what == TeDeviceType && verb == TeIs)
                SendAll(Fd, SubNeg(Bytes({OptTn3270e, TeFunctions, TeRequest, 0, 2, 3, 4})));
            else if (what == TeFunctions && verb == TeRequest)
                SendAll(Fd, SubNeg(Bytes({OptTn3270e, TeFunctions, TeIs}) + sub.substr(3)));
        };
        Scan.OnRecord = [this](const std::string &record) { Record(record); };
    }

    // 3270-DATA with an Erase/Write: text, SBA, SF and IC orders (all the logon screen holds).
    void Record(const std::string &record)
    {
        if (record.size() < 7 || record[0] != 0)
            return;
        std::memset(Screen, 0, sizeof Screen);
        int pos = 0;
        for (size_t i = 7; i < record.size(); ++i) {
            const auto b = std::uint8_t(record[i]);
            if (b == 0x11 && i + 2 < record.size()) {
                const auto b1 = std::uint8_t(record[i + 1]), b2 = std::uint8_t(record[i + 2]);
                pos = (b1 & 0xC0) == 0 ? ((b1 & 0x3F) << 8) | b2 : ((b1 & 0x3F) << 6) | (b2 & 0x3F);
                i += 2;
            } else if (b == 0x1D && i + 1 < record.size()) {
                Screen[pos++ % (24 * 80)] = 0;
                ++i;
            } else if (b != 0x13) {
                Screen[pos++ % (24 * 80)] = char(b);
            }
            pos %= 24 * 80;
        }
        Done = true;
    }
};

// Until every session showed its first screen (a negative wall time when one did not).
Times RunMinimal(int port, int sessions)
{
    const Stopwatch watch;
    const int ep = ::epoll_create1(0);
    std::vector<std::unique_ptr<MinimalConnection>> conns;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int k = 0; k < sessions; ++k) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0)
            Fail("no socket for the minimal client");
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)
            Fail("the minimal client could not connect");
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = std::uint32_t(conns.size());
        ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        conns.push_back(std::make_unique<MinimalConnection>(fd));
    }
    int done = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(RunTimeoutMs);
    epoll_event events[256];
    while (done < sessions && Clock::now() < deadline) {
        const int n = ::epoll_wait(ep, events, 256, 1000);
        for (int i = 0; i < n; ++i) {
            MinimalConnection &c = *conns[events[i].data.u32];
            char buf[4096];
            const ssize_t got = ::recv(c.Fd, buf, sizeof buf, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                Fail("the host closed a minimal client's connection");
            if (got > 0 && !c.Done) {
                c.Scan.Feed(buf, size_t(got));
                done += c.Done ? 1 : 0;
            }
        }
    }
    const Times times = watch.Elapsed();
    for (auto &c : conns)
        ::close(c->Fd);
    ::close(ep);
    return done == sessions ? times : Times{};
}

// ------------------------------------------------------------------ our sessions

// Until every session showed its first screen (a negative wall time when one did
// not), the wall seconds of constructing them (part of that), and the seconds it
// took to end and free them.
Times RunOurs(int port, int sessions, double &construction, double &teardown)
{
    std::mutex lock;
    std::condition_variable cv;
    std::atomic<int> done{0};
    std::vector<std::unique_ptr<qvn::TQvn3270E>> list;
    std::vector<std::unique_ptr<std::atomic<bool>>> seen;
    const Stopwatch watch;
    for (int k = 0; k < sessions; ++k) {
        auto s = std::make_unique<qvn::TQvn3270E>();
        s->SetTerminalType(qvn::tt3278m2E);
        s->SetHost("127.0.0.1");
        s->SetPort(port);
        s->SetConnectTimeout(RunTimeoutMs);
        seen.push_back(std::make_unique<std::atomic<bool>>(false));
        qvn::TQvn3270E *session = s.get();
        std::atomic<bool> *first = seen.back().get();
        // The logon screen's title is on its first row: until then the screen is the empty one of the connect.
        s->OnScreenChange = [&, session, first](QObject *) {
            if (*first || !session->GetScreenRow(1).contains("DEMO HOST"))
                return;
            *first = true;
            // Only the last one wakes the waiting thread, which has nothing to do before.
            if (done.fetch_add(1) + 1 == sessions) {
                std::lock_guard<std::mutex> g(lock);
                cv.notify_all();
            }
        };
        list.push_back(std::move(s));
    }
    construction = watch.Elapsed().Wall;
    for (auto &s : list)
        s->Connect();
    bool ok;
    {
        std::unique_lock<std::mutex> g(lock);
        ok = cv.wait_for(g, std::chrono::milliseconds(RunTimeoutMs), [&] { return done == sessions; });
    }
    const Times times = watch.Elapsed();
    const auto end = Clock::now();
    for (auto &s : list)
        s->OnScreenChange = nullptr;
    list.clear();
    teardown = std::chrono::duration<double>(Clock::now() - end).count();
    return ok ? times : Times{};
}

// ------------------------------------------------------------------ steady screens


// The sending time on the stamped screen's row, or -1.
std::int64_t StampOf(const QByteArray &row)
{
    if (row.size() < StampCol - 1 + 12)
        return -1;
    std::int64_t stamp = 0;
    for (int i = 0; i < 12; ++i) {
        const char c = row[StampCol - 1 + i];
        if (c < '0' || c > '9')
            return -1;
        stamp = stamp * 10 + (c - '0');
    }
    return stamp;
}

int ProcessThreads()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return -1;
}

struct CpuTimes {
    double User = 0, Sys = 0;
    static CpuTimes Now()
    {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return {double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6,
                double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6};
    }
};

// Every session connected and shown a screen a second, each read whole by its
// screen event; measured for seconds once every session has its first screen
// (and after a settling time), then the sessions ended and freed.
int RunSteady(int port, int sessions, int seconds)
{
    constexpr int SettleSeconds = 3;
    std::atomic<int> first{0}, failed{0};
    std::atomic<long long> screens{0};
    std::atomic<bool> measuring{false};
    volatile unsigned readSum = 0;
    std::vector<std::unique_ptr<qvn::TQvn3270E>> list;
    std::vector<std::vector<float>> latencies(static_cast<size_t>(sessions)); // each written by its session's events only
    for (int k = 0; k < sessions; ++k) {
        auto s = std::make_unique<qvn::TQvn3270E>();
        s->SetTerminalType(qvn::tt3278m2E);
        s->SetHost("127.0.0.1");
        s->SetPort(port);
        s->SetConnectTimeout(RunTimeoutMs);
        qvn::TQvn3270E *session = s.get();
        std::vector<float> *mine = &latencies[size_t(k)];
        mine->reserve(size_t(seconds + 2));
        auto seen = std::make_shared<bool>(false);
        s->OnScreenChange = [&, session, mine, seen](QObject *) {
            const QByteArray stampRow = session->GetScreenRow(StampRow);
            readSum = readSum + qvn::bench::ReadScreen(*session);
            const std::int64_t stamp = StampOf(stampRow);
            if (!*seen && session->GetScreenRow(1).contains("DEMO HOST")) {
                *seen = true;
                first.fetch_add(1);
            }
            if (stamp < 0)
                return;
            screens.fetch_add(1, std::memory_order_relaxed);
            if (measuring.load(std::memory_order_relaxed))
                mine->push_back(float(((NowUs() % StampModulo) - stamp + StampModulo) % StampModulo) / 1000.f);
        };
        s->OnConnectionFail = [&failed](QObject *) { failed.fetch_add(1); };
        list.push_back(std::move(s));
    }
    for (auto &s : list)
        s->Connect();
    const auto connectBy = Clock::now() + std::chrono::milliseconds(RunTimeoutMs);
    while (first + failed < sessions && Clock::now() < connectBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int connected = first;
    std::printf("steady: %d of %d sessions connected and shown their first screen (%d failed to connect)\n",
                connected, sessions, failed.load());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(SettleSeconds));

    const CpuTimes cpu0 = CpuTimes::Now();
    const long long screens0 = screens;
    const auto wall0 = Clock::now();
    measuring = true;
    int threadsMax = 0, poolMax = 0;
    for (int i = 0; i < seconds; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        threadsMax = std::max(threadsMax, ProcessThreads());
        poolMax = std::max(poolMax, qvn::ReaderPool::Instance().Threads());
    }
    measuring = false;
    const CpuTimes cpu1 = CpuTimes::Now();
    const long long shown = screens - screens0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();

    const auto end = Clock::now();
    for (auto &s : list) {
        s->OnScreenChange = nullptr;
        s->OnConnectionFail = nullptr;
    }
    list.clear();
    const double teardown = std::chrono::duration<double>(Clock::now() - end).count();

    std::vector<float> all;
    for (const auto &v : latencies)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    const auto at = [&](double q) { return all.empty() ? -1.f : all[std::min(all.size() - 1, size_t(q * double(all.size())))]; };
    const double user = cpu1.User - cpu0.User, sys = cpu1.Sys - cpu0.Sys;
    const double perScreen = shown > 0 ? (user + sys) / double(shown) * 1e6 : 0;
    std::printf("steady: %d sessions, %.1f s measured: %lld screens read (%.0f/s); CPU %.2f cores, %.1f us per screen "
                "(user %.1f + sys %.1f); latency p50 %.2f ms, p99 %.2f ms, max %.2f ms; threads max %d (reader pool %d, "
                "%u cores); ending and freeing the sessions %.3f s\n",
                sessions, wall, shown, double(shown) / wall, (user + sys) / wall, perScreen,
                shown > 0 ? user / double(shown) * 1e6 : 0, shown > 0 ? sys / double(shown) * 1e6 : 0, at(0.5),
                at(0.99), all.empty() ? -1.f : all.back(), threadsMax, poolMax,
                std::thread::hardware_concurrency(), teardown);
    return connected == sessions ? 0 : 1;
}

Times Checked(Times times, const char *who)
{
    if (times.Wall < 0) {
        std::fprintf(stderr, "qvn_bench_sessions: %s did not bring every session to its first screen\n", who);
        std::exit(1);
    }
    return times;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const bool steady = argc > 1 && std::strcmp(argv[1], "--steady") == 0;
    const int first = steady ? 2 : 1;
    const int sessions = argc > first ? std::atoi(argv[first]) : 1000;
    const int rounds = argc > first + 1 ? std::atoi(argv[first + 1]) : steady ? 20 : 3;
    if (sessions < 1 || rounds < 1)
        Fail("usage: qvn_bench_sessions [SESSIONS [ROUNDS]] | --steady SESSIONS [SECONDS]");
    // Each session holds a socket here and one in the host.
    rlimit nofile{};
    ::getrlimit(RLIMIT_NOFILE, &nofile);
    nofile.rlim_cur = nofile.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &nofile);
    if (nofile.rlim_cur < rlim_t(sessions) + 64)
        Fail("too few file descriptors allowed for that many sessions");

    // The host starts first, before this process has threads.
    const int listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listenFd, 4096) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        Fail("the host could not listen");
    const int port = ntohs(addr.sin_port);
    int control[2];
    if (::pipe(control) != 0)
        Fail("no pipe");
    const pid_t host = ::fork();
    if (host < 0)
        Fail("no host process");
    if (host == 0) {
        ::close(control[1]);
        RunHost(listenFd, control[0], steady);
    }
    ::close(control[0]);
    ::close(listenFd);

    QCoreApplication app(argc, argv);
    if (steady) {
        const int rc = RunSteady(port, sessions, rounds);
        ::close(control[1]);
        ::waitpid(host, nullptr, 0);
        return rc;
    }
    std::vector<double> minimal, ours, minimalCpu, oursCpu;
    for (int r = 0; r < rounds; ++r) {
        double construction = 0;
        double teardown = 0;
        const Times m = Checked(RunMinimal(port, sessions), "the minimal client");
        const Times o = Checked(RunOurs(port, sessions, construction, teardown), "our sessions");
        minimal.push_back(m.Wall);
        minimalCpu.push_back(m.Cpu);
        ours.push_back(o.Wall);
        oursCpu.push_back(o.Cpu);
        std::printf("round %d: minimal %.3f s (CPU %.3f s), ours %.3f s (CPU %.3f s; constructing the sessions %.3f s; "
                    "ending and freeing them %.3f s; %d reader threads)\n",
                    r + 1, m.Wall, m.Cpu, o.Wall, o.Cpu, construction, teardown,
                    qvn::ReaderPool::Instance().Threads());
        std::fflush(stdout);
    }
    ::close(control[1]);
    int status = 0;
    ::waitpid(host, &status, 0);
    const double m = Median(minimal), o = Median(ours), mc = Median(minimalCpu), oc = Median(oursCpu);
    std::printf("%d sessions to their first screen, median of %d: minimal client %.3f s (CPU %.3f s), ours %.3f s "
                "(CPU %.3f s), ratio %.2f (CPU %.2f)\n",
                sessions, rounds, m, mc, o, oc, o / m, oc / mc);
    return 0;
}
