// Many sessions brought to their first screen: our TQvn3270E sessions beside a
// minimal non-blocking client (epoll, one thread) that does the same TN3270E
// negotiation and reads the same first screen. Both talk to a host in a child
// process (epoll, one thread) that negotiates as the demo host does and sends
// the demo host's logon screen. Prints both wall times and their ratio; exits
// with 1 when a run does not bring every session to its screen.
//
//   qvn_bench_sessions [SESSIONS [ROUNDS]]     default 1000 sessions, 3 rounds (median)

#include "examples/DemoHost.h"
#include "protocols/uQvn3270e.h"
#include "runtime/ReaderPool.h"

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
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

// One host connection: TN3270E as the demo host negotiates it, then its logon screen.
struct HostConnection {
    int Fd = -1;
    TelnetScanner Scan;
    bool Started = false;
    std::uint16_t Sequence = 0;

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
            }
        }
    }
};

// Serves until the parent closes the control pipe.
[[noreturn]] void RunHost(int listenFd, int controlFd)
{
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
        const int n = ::epoll_wait(ep, events, 256, -1);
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
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (sessions < 1 || rounds < 1)
        Fail("usage: qvn_bench_sessions [SESSIONS [ROUNDS]]");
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
        RunHost(listenFd, control[0]);
    }
    ::close(control[0]);
    ::close(listenFd);

    QCoreApplication app(argc, argv);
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
