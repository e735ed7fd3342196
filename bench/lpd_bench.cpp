// LPD throughput beside LPRng's lpd, on the same client load in one run: jobs
// of 1 KB (jobs per second, median and worst time per job) and jobs of 10 MB
// (MB/s of the median and of the best job), with the CPU time each server
// spent on them. Each job is one connection with the whole receive-job
// exchange. LPRng's lpd gets its own configuration bind-mounted in a private
// mount namespace; without one (or without LPRng, or with --ours-only) only
// our figures are printed.
//
// Wall-clock rates move with the load of a shared machine; CPU time per job
// and per MB moves far less, so both are printed.

#include "printing/uQvnLPD.h"
#include "support/ChildProcess.h"
#include "support/TempFiles.h"

#include <QCoreApplication>
#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>
#include <vector>

using namespace qvn;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int SmallJobs = 100;
constexpr int LargeJobs = 9;
constexpr int LargeSize = 10 * 1024 * 1024;

bool SendAll(int fd, const char *p, qsizetype len)
{
    for (qsizetype off = 0; off < len;) {
        const ssize_t n = ::send(fd, p + off, size_t(len - off), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += n;
    }
    return true;
}

bool SendAll(int fd, const QByteArray &b)
{
    return SendAll(fd, b.constData(), b.size());
}

bool Ack(int fd)
{
    char c = 1;
    return ::recv(fd, &c, 1, 0) == 1 && c == 0;
}

// One job whose data file is Payload without its last byte (the NUL that ends
// it is sent with it); its time in seconds, negative on failure.
double Job(int port, const QByteArray &queue, const QByteArray &Payload, int n)
{
    const auto t0 = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const QByteArray id = QByteArray::number(n % 1000).rightJustified(3, '0');
    const QByteArray control = "Hbench\nPbench\nfdfA" + id + "bench\nUdfA" + id + "bench\nNbench.txt\n";
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && SendAll(fd, "\x02" + queue + "\n") &&
              Ack(fd) && SendAll(fd, "\x02" + QByteArray::number(control.size()) + " cfA" + id + "bench\n") &&
              Ack(fd) && SendAll(fd, control + '\0') && Ack(fd) &&
              SendAll(fd, "\x03" + QByteArray::number(Payload.size() - 1) + " dfA" + id + "bench\n") && Ack(fd) &&
              SendAll(fd, Payload) && Ack(fd);
    ::close(fd);
    return ok ? std::chrono::duration<double>(Clock::now() - t0).count() : -1;
}

double Seconds(clockid_t Clock)
{
    timespec t{};
    ::clock_gettime(Clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds of our server: the whole process but this (the client's) thread.
double OurCpu()
{
    return Seconds(CLOCK_PROCESS_CPUTIME_ID) - Seconds(CLOCK_THREAD_CPUTIME_ID);
}

// CPU seconds of every process below this one (LPRng's lpd and whatever it
// forks), those already ended and reaped inside that tree included.
double ChildTreeCpu()
{
    std::multimap<long, long> children;   // parent -> child
    std::map<long, long> ticks;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const long pid = entry.toLong(&isPid);
        QFile f(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!isPid || !f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        // Fields after the command name: state ppid ... utime(12) stime cutime cstime.
        const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (rest.size() < 15)
            continue;
        children.emplace(rest[1].toLong(), pid);
        ticks[pid] = rest[11].toLong() + rest[12].toLong() + rest[13].toLong() + rest[14].toLong();
    }
    long total = 0;
    std::vector<long> todo{long(::getpid())};
    while (!todo.empty()) {
        const long parent = todo.back();
        todo.pop_back();
        const auto [from, to] = children.equal_range(parent);
        for (auto it = from; it != to; ++it) {
            total += ticks[it->second];
            todo.push_back(it->second);
        }
    }
    return double(total) / double(::sysconf(_SC_CLK_TCK));
}

// Work a server does after the client's last answer (printing, removing spool
// files) belongs to the job: wait until its CPU time stops moving.
double SettledCpu(const std::function<double()> &Cpu)
{
    double last = Cpu();
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const double now = Cpu();
        if (now == last)
            break;
        last = now;
    }
    return last;
}

struct Figures {
    double JobsPerSecond = 0, Median = 0, Worst = 0, CpuMsPerJob = 0;
    double MBps = 0, BestMBps = 0, LargeMedian = 0, CpuMsPerMB = 0;
    bool Ok = false;
};

double MedianOf(std::vector<double> Times)
{
    std::sort(Times.begin(), Times.end());
    return Times[Times.size() / 2];
}

Figures Run(int port, const QByteArray &queue, const std::function<double()> &Cpu)
{
    Figures f;
    const QByteArray small = test::PatternBytes(1024, 1).replace('\0', 'x') + '\0';
    std::vector<double> times;
    double cpu0 = SettledCpu(Cpu);
    const auto t0 = Clock::now();
    for (int i = 0; i < SmallJobs; ++i) {
        const double t = Job(port, queue, small, i);
        if (t < 0)
            return f;
        times.push_back(t);
    }
    const double all = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu1 = SettledCpu(Cpu);
    f.JobsPerSecond = double(times.size()) / all;
    f.Median = MedianOf(times);
    f.Worst = *std::max_element(times.begin(), times.end());
    f.CpuMsPerJob = (cpu1 - cpu0) * 1000 / SmallJobs;

    // Built once: the client's own copying stays out of the figures.
    QByteArray large(LargeSize + 1, 'L');
    large[LargeSize] = '\0';
    times.clear();
    cpu0 = cpu1;
    for (int i = 0; i < LargeJobs; ++i) {
        const double t = Job(port, queue, large, 500 + i);
        if (t < 0)
            return f;
        times.push_back(t);
    }
    cpu1 = SettledCpu(Cpu);
    const double mb = LargeSize / (1024.0 * 1024.0);
    f.LargeMedian = MedianOf(times);
    f.MBps = mb / f.LargeMedian;
    f.BestMBps = mb / *std::min_element(times.begin(), times.end());
    f.CpuMsPerMB = (cpu1 - cpu0) * 1000 / (mb * LargeJobs);
    f.Ok = true;
    return f;
}

void PrintSmall(const char *Name, const Figures &F)
{
    if (F.Ok)
        std::printf("%-6s  %9.1f  %9.2f  %9.2f  %10.3f\n", Name, F.JobsPerSecond, F.Median * 1000, F.Worst * 1000,
                    F.CpuMsPerJob);
    else
        std::printf("%-6s  (not measured)\n", Name);
}

void PrintLarge(const char *Name, const Figures &F)
{
    if (F.Ok)
        std::printf("%-6s  %9.1f  %9.1f  %9.2f  %10.3f\n", Name, F.MBps, F.BestMBps, F.LargeMedian * 1000,
                    F.CpuMsPerMB);
    else
        std::printf("%-6s  (not measured)\n", Name);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool oursOnly = app.arguments().contains(QStringLiteral("--ours-only"));
    test::TempFiles spool;
    TQvnLPD lpd;
    lpd.SetSpoolDir(spool.Path());
    lpd.SetBindAddress(QStringLiteral("127.0.0.1"));
    lpd.SetPort(0);
    lpd.SetEbcdic(false);
    lpd.SetPrintDocument(false);
    lpd.SetDeleteFileAfterPrint(ldYes);
    lpd.SetActive(true);
    const Figures ours = Run(lpd.GetListeningPort(), "lp", OurCpu);
    lpd.SetActive(false);

    // LPRng's lpd on the same load.
    Figures theirs;
    test::TempFiles conf;
    const QString lpdProgram = test::FindProgram(QStringLiteral("lpd"));
    const QString unshare = test::FindProgram(QStringLiteral("unshare"));
    if (!oursOnly && !lpdProgram.isEmpty() && !unshare.isEmpty() &&
        QFile::exists(QStringLiteral("/etc/lprng/lpd.conf"))) {
        const quint16 port = test::FreeLoopbackPort();
        QDir().mkpath(conf.File(QStringLiteral("spool/lp")));
        // LPRng's lpd drops to its own user: it must read the configuration and write the spool.
        QFile::setPermissions(conf.Path(), QFileDevice::Permissions(0x7755));
        QFile::setPermissions(conf.File(QStringLiteral("spool")), QFileDevice::Permissions(0x7777));
        QFile::setPermissions(conf.File(QStringLiteral("spool/lp")), QFileDevice::Permissions(0x7777));
        conf.Put(QStringLiteral("printcap"),
                 "lp:sd=" + conf.File(QStringLiteral("spool/lp")).toLocal8Bit() + ":lp=/dev/null:sh:mx=0\n");
        conf.Put(QStringLiteral("lpd.conf"),
                 "printcap_path=" + conf.File(QStringLiteral("printcap")).toLocal8Bit() +
                     "\nlpd_printcap_path=" + conf.File(QStringLiteral("printcap")).toLocal8Bit() +
                     "\nlpd_listen_port=127.0.0.1%" + QByteArray::number(port) + "\nunix_socket_path=off\nlockfile=" +
                     conf.File(QStringLiteral("lpd.lock")).toLocal8Bit() + "\n");
        test::ChildProcess peer;
        const QString script = QStringLiteral("mount --bind \"$1\" /etc/lprng/lpd.conf && exec \"$2\" -F");
        if (peer.Start(unshare, {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                 QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                                 conf.File(QStringLiteral("lpd.conf")), lpdProgram}) &&
            test::WaitForPort(port, 10000))
            theirs = Run(port, "lp", ChildTreeCpu);
        else
            std::printf("LPRng's lpd did not start: %s\n", peer.Output().constData());
        peer.Stop();
    }

    std::printf("LPD throughput, %d jobs of 1 KB and %d jobs of 10 MB, one connection per job\n", SmallJobs,
                LargeJobs);
    std::printf("1 KB        jobs/s  median ms   worst ms  CPU ms/job\n");
    PrintSmall("ours", ours);
    PrintSmall("LPRng", theirs);
    std::printf("10 MB     MB/s med  MB/s best  median ms   CPU ms/MB\n");
    PrintLarge("ours", ours);
    PrintLarge("LPRng", theirs);
    if (ours.Ok && theirs.Ok)
        std::printf("ratio ours/LPRng: %.2fx jobs/s, %.2fx MB/s; LPRng/ours CPU: %.2fx per 1 KB job, %.2fx per MB\n",
                    ours.JobsPerSecond / theirs.JobsPerSecond, ours.MBps / theirs.MBps,
                    theirs.CpuMsPerJob / ours.CpuMsPerJob, theirs.CpuMsPerMB / ours.CpuMsPerMB);
    return ours.Ok ? 0 : 1;
}
