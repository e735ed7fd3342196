// LPD throughput beside LPRng's lpd, on the same client load in one run: jobs
// of 1 KB (jobs per second, median and worst time per job) and jobs of 10 MB
// (MB/s). Each job is one connection with the whole receive-job exchange.
// LPRng's lpd gets its own configuration bind-mounted in a private mount
// namespace; without one (or without LPRng) only our figures are printed.

#include "printing/uQvnLPD.h"
#include "support/ChildProcess.h"
#include "support/TempFiles.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace qvn;
using Clock = std::chrono::steady_clock;

namespace {

bool SendAll(int fd, const QByteArray &b)
{
    for (qsizetype off = 0; off < b.size();) {
        const ssize_t n = ::send(fd, b.constData() + off, size_t(b.size() - off), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        off += n;
    }
    return true;
}

bool Ack(int fd)
{
    char c = 1;
    return ::recv(fd, &c, 1, 0) == 1 && c == 0;
}

// One job; its time in seconds, negative on failure.
double Job(int port, const QByteArray &queue, const QByteArray &data, int n)
{
    const auto t0 = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
              SendAll(fd, "\x03" + QByteArray::number(data.size()) + " dfA" + id + "bench\n") && Ack(fd) &&
              SendAll(fd, data + '\0') && Ack(fd);
    ::close(fd);
    return ok ? std::chrono::duration<double>(Clock::now() - t0).count() : -1;
}

struct Figures {
    double JobsPerSecond = 0, Median = 0, Worst = 0, MBps = 0;
    bool Ok = false;
};

Figures Run(int port, const QByteArray &queue)
{
    Figures f;
    const QByteArray small = test::PatternBytes(1024, 1).replace('\0', 'x');
    std::vector<double> times;
    const auto t0 = Clock::now();
    for (int i = 0; i < 100; ++i) {
        const double t = Job(port, queue, small, i);
        if (t < 0)
            return f;
        times.push_back(t);
    }
    const double all = std::chrono::duration<double>(Clock::now() - t0).count();
    std::sort(times.begin(), times.end());
    f.JobsPerSecond = double(times.size()) / all;
    f.Median = times[times.size() / 2];
    f.Worst = times.back();
    const QByteArray large(10 * 1024 * 1024, 'L');
    double big = 0;
    for (int i = 0; i < 5; ++i) {
        const double t = Job(port, queue, large, 500 + i);
        if (t < 0)
            return f;
        big += t;
    }
    f.MBps = 5 * 10.0 / big;
    f.Ok = true;
    return f;
}

void Print(const char *Name, const Figures &F)
{
    if (!F.Ok) {
        std::printf("%-8s  (not measured)\n", Name);
        return;
    }
    std::printf("%-8s  %8.1f jobs/s  median %7.2f ms  worst %8.2f ms  %8.1f MB/s (10 MB jobs)\n", Name,
                F.JobsPerSecond, F.Median * 1000, F.Worst * 1000, F.MBps);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    test::TempFiles spool;
    TQvnLPD lpd;
    lpd.SetSpoolDir(spool.Path());
    lpd.SetBindAddress(QStringLiteral("127.0.0.1"));
    lpd.SetPort(0);
    lpd.SetEbcdic(false);
    lpd.SetPrintDocument(false);
    lpd.SetDeleteFileAfterPrint(ldYes);
    lpd.SetActive(true);
    const Figures ours = Run(lpd.GetListeningPort(), "lp");
    lpd.SetActive(false);

    // LPRng's lpd on the same load.
    Figures theirs;
    test::TempFiles conf;
    const QString lpdProgram = test::FindProgram(QStringLiteral("lpd"));
    const QString unshare = test::FindProgram(QStringLiteral("unshare"));
    if (!lpdProgram.isEmpty() && !unshare.isEmpty() && QFile::exists(QStringLiteral("/etc/lprng/lpd.conf"))) {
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
            theirs = Run(port, "lp");
        else
            std::printf("LPRng's lpd did not start: %s\n", peer.Output().constData());
        peer.Stop();
    }

    std::printf("LPD throughput, 100 jobs of 1 KB and 5 jobs of 10 MB, one connection per job\n");
    Print("ours", ours);
    Print("LPRng", theirs);
    if (ours.Ok && theirs.Ok)
        std::printf("ratio ours/LPRng: %.2fx jobs/s, %.2fx MB/s\n", ours.JobsPerSecond / theirs.JobsPerSecond,
                    ours.MBps / theirs.MBps);
    return ours.Ok ? 0 : 1;
}
