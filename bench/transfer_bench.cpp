// File-transfer throughput side by side with s3270: the same 20 MiB file sent
// to and received from the same scripted IND$FILE host, in DFT and in CUT mode,
// by our TQvnIndFile over a TQvn3270E and by s3270's Transfer() action. Prints
// MB/s (the host's time from the command's arrival to its closing message) and
// CPU milliseconds per MB of each client; exits 1 when any transfer fails.
//
//   transfer_bench [--ours-only] [--mib N] [--dft-only | --cut-only]
#include "support/IndFileSession.h"
#include "support/S3270.h"

#include "foundation/uQvnExceptions.h"

#include <QFile>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

namespace qvn::test {
namespace {

// One client's result for one direction. The zeros stay when a transfer fails before its figures
// are set, and in the s3270 columns under --ours-only, so 0.0 in the table means not measured.
struct Figure {
    double MBps = 0;
    double CpuMsPerMB = 0;
};

// Fills the buffer from a 32-bit xorshift generator and keeps the low byte of each state: the
// first state is 0x2B1F4D63, so the first byte is 0x63. The fixed seed gives both clients and
// repeated runs the same bytes. It must not be zero, because xorshift never leaves zero.
QByteArray Payload(qsizetype Size)
{
    QByteArray out(Size, '\0');
    quint32 x = 2463534242u;
    for (char &c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return out;
}

// User plus system time since the process began, so callers subtract two readings. RUSAGE_SELF
// covers all threads of this process; RUSAGE_CHILDREN counts children that have ended and been
// waited for, not running ones.
double CpuSeconds(int Who)
{
    rusage u{};
    getrusage(Who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool Failed(const char *What, const QString &Why)
{
    std::fprintf(stderr, "FAILED: %s: %s\n", What, qPrintable(Why));
    return false;
}

// Decimal megabytes, unlike the MiB of the --mib option: the default 20 MiB is 20971520 bytes, or
// 20.97 MB.
double MB(qsizetype Bytes) { return double(Bytes) / 1e6; }

// Ours: one session, the file up and then down.
bool Ours(IndFileHost::Mode Mode, const QByteArray &Data, Figure &Up, Figure &Down)
{
    IndFileSession t;
    if (!t.Start(Mode))
        return Failed("ours", QStringLiteral("no connection"));
    TQvnIndFile &ft = *t.Transfer;
    // Binary without CR/LF handling keeps the payload untranslated, which the byte comparisons at
    // the end depend on.
    ft.SetBinary(true);
    ft.SetCrLf(false);
    const QString up = t.LocalFile(QStringLiteral("up.bin"), Data), down = t.LocalFile(QStringLiteral("down.bin"));
    // The order matters: the receive asks for the host file that the send has just stored.
    for (int direction = 0; direction < 2; ++direction) {
        Figure &f = direction == 0 ? Up : Down;
        // The scripted host's work is part of this process's CPU time, so its own reading is taken
        // along and its share subtracted below.
        const double cpu = CpuSeconds(RUSAGE_SELF), hostCpu = t.Host.CpuSeconds();
        try {
            if (direction == 0)
                ft.Send(up.toLocal8Bit() + " BENCH DATA A");
            else
                ft.Receive(down.toLocal8Bit() + " BENCH DATA A");
        } catch (const EQvnException &e) {
            return Failed("ours", e.Message() + QLatin1Char('\n') + t.Host.Errors().join(QLatin1Char('\n')));
        }
        const double used = CpuSeconds(RUSAGE_SELF) - cpu - (t.Host.CpuSeconds() - hostCpu);
        const QList<double> durations = t.Host.Durations();
        // The host's list grows by one per finished transfer: one entry after the send, two after
        // the receive. The check also keeps last() off an empty list and off the previous
        // direction's time.
        if (durations.size() != direction + 1)
            return Failed("ours", QStringLiteral("the host did not finish the transfer"));
        // For 20 MiB, a duration of 0.5 s gives 41.9 MB/s, and 0.1 s of CPU gives 4.8 ms per MB.
        f.MBps = MB(Data.size()) / durations.last();
        f.CpuMsPerMB = used * 1000 / MB(Data.size());
    }
    if (t.Host.File("BENCH DATA A") != Data)
        return Failed("ours", QStringLiteral("the host stored other bytes"));
    if (IndFileSession::ReadLocal(down) != Data)
        return Failed("ours", QStringLiteral("the file did not come back whole"));
    // Errors the host noted fail the run even when both files match.
    if (!t.Host.Errors().isEmpty())
        return Failed("ours", t.Host.Errors().join(QLatin1Char('\n')));
    return true;
}

// s3270: one run per direction, its DFT buffer as large as ours.
bool Theirs(IndFileHost::Mode Mode, const QByteArray &Data, Figure &Up, Figure &Down)
{
    IndFileSession t(false);
    t.Host.SetMode(Mode);
    if (!t.Host.Start())
        return Failed("s3270", QStringLiteral("no host"));
    const QString up = t.LocalFile(QStringLiteral("up.bin"), Data), down = t.LocalFile(QStringLiteral("down.bin"));
    for (int direction = 0; direction < 2; ++direction) {
        Figure &f = direction == 0 ? Up : Down;
        const QString transfer =
            direction == 0
                ? QStringLiteral("Transfer(Direction=send,LocalFile=%1,\"HostFile=BENCH DATA A\",Host=vm,Mode=binary,"
                                 "BufferSize=16384)")
                      .arg(up)
                : QStringLiteral("Transfer(Direction=receive,LocalFile=%1,\"HostFile=BENCH DATA A\",Host=vm,"
                                 "Mode=binary,BufferSize=16384,Exist=replace)")
                      .arg(down);
        // The wait holds the transfer back until the screen has an input field, for at most ten
        // seconds. The transfer text is inserted last, so a percent sign in a path is not taken
        // for a placeholder.
        const QString script = QStringLiteral("Set(aidWait,false)\nConnect(127.0.0.1:%1)\nWait(10,InputField)\n%2\n"
                                              "Disconnect()\nQuit()\n")
                                   .arg(t.Host.Port())
                                   .arg(transfer);
        // Here the client is a child process, so the host's CPU time does not enter the reading
        // and nothing is subtracted. The difference covers the whole s3270 run, its start and
        // connection included.
        const double cpu = CpuSeconds(RUSAGE_CHILDREN);
        const QByteArray out = RunS3270Output(script, {QStringLiteral("-model"), QStringLiteral("2")}, 600000);
        // The client's exit and the host's record of the transfer are separate events, so the
        // count is awaited before it is read. A wait that runs out shows up in the size check.
        t.Host.WaitFinished(direction + 1, 20000);
        const QList<double> durations = t.Host.Durations();
        if (durations.size() != direction + 1)
            return Failed("s3270", QStringLiteral("the host did not finish the transfer: ") + QString::fromLocal8Bit(out));
        f.MBps = MB(Data.size()) / durations.last();
        f.CpuMsPerMB = (CpuSeconds(RUSAGE_CHILDREN) - cpu) * 1000 / MB(Data.size());
    }
    if (t.Host.File("BENCH DATA A") != Data)
        return Failed("s3270", QStringLiteral("the host stored other bytes"));
    if (IndFileSession::ReadLocal(down) != Data)
        return Failed("s3270", QStringLiteral("the file did not come back whole"));
    return true;
}

} // namespace
} // namespace qvn::test

int main(int argc, char **argv)
{
    using namespace qvn::test;
    bool oursOnly = false, dft = true, cut = true;
    int mib = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ours-only") == 0)
            oursOnly = true;
        else if (std::strcmp(argv[i], "--dft-only") == 0)
            cut = false;
        else if (std::strcmp(argv[i], "--cut-only") == 0)
            dft = false;
        else if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc)
            mib = std::max(1, std::atoi(argv[++i]));
    }
    QCoreApplication app(argc, argv);
    if (!oursOnly && !S3270Available()) {
        std::fprintf(stderr, "FAILED: s3270 is not installed (--ours-only runs without it)\n");
        return 1;
    }
    // Widened before the shift, since 2048 MiB is already 2^31 bytes and would not fit an int.
    const QByteArray data = Payload(qsizetype(mib) << 20);
    std::printf("%d MiB binary file, host-side MB/s (1 MB = 10^6 bytes), client CPU ms per MB\n\n", mib);
    std::printf("| mode | direction | ours MB/s | s3270 MB/s | ours CPU ms/MB | s3270 CPU ms/MB |\n");
    std::printf("|---|---|---:|---:|---:|---:|\n");
    bool ok = true;
    for (IndFileHost::Mode mode : {IndFileHost::Mode::Dft, IndFileHost::Mode::Cut}) {
        if (!(mode == IndFileHost::Mode::Dft ? dft : cut))
            continue;
        Figure oursUp, oursDown, theirsUp, theirsDown;
        // The call stands before "&& ok" so that an earlier failure does not skip the remaining
        // measurements.
        ok = Ours(mode, data, oursUp, oursDown) && ok;
        if (!oursOnly)
            ok = Theirs(mode, data, theirsUp, theirsDown) && ok;
        const char *name = mode == IndFileHost::Mode::Dft ? "DFT" : "CUT";
        auto row = [&](const char *Direction, const Figure &O, const Figure &T) {
            std::printf("| %s | %s | %.1f | %.1f | %.1f | %.1f |\n", name, Direction, O.MBps, T.MBps, O.CpuMsPerMB,
                        T.CpuMsPerMB);
        };
        row("send", oursUp, theirsUp);
        row("receive", oursDown, theirsDown);
        std::fflush(stdout);
    }
    return ok ? 0 : 1;
}
