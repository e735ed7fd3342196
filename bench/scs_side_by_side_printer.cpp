// Our printer in the SCS benchmark's side-by-side run, as pr3287 runs there: a
// 3287 session that connects, writes every job's text to a file and ends when
// the host closes. It takes the text as it streams (printed at end of job, in
// pieces), or with "end" as the application takes it without printing: the
// job's whole Text when the document ends. Before it exits it prints its peak
// resident memory since it started (VmHWM; what the forking parent had counts
// in the exit status's figure): "peak N KB".
//
//   qvn_bench_printer PORT FILE [end]

#include "printing/uQvn3287.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    const bool atEnd = argc == 4 && std::strcmp(argv[3], "end") == 0;
    if (argc < 3 || (argc == 4 && !atEnd) || argc > 4) {
        std::fprintf(stderr, "usage: qvn_bench_printer PORT FILE [end]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "qvn_bench_printer: cannot write %s\n", argv[2]);
        return 1;
    }
    qvn::TQvn3287 session;
    bool failed = false;
    if (atEnd) {
        session.SetOnEndDocument([&](QObject *) { failed = failed || out.write(session.GetText()) < 0; });
    } else {
        // Printed at end of job: the text comes in pieces, each written as it comes.
        session.SetPrintAtEnd(true);
        session.SetOnDataAvailable([&](QObject *) { failed = failed || out.write(session.GetText()) < 0; });
    }
    session.SetOnPrintError([&](QObject *) { failed = true; });
    bool connected = false;
    session.OnConnect = [&connected](QObject *) { connected = true; };
    session.SetHost("127.0.0.1");
    session.SetPort(std::atoi(argv[1]));
    session.Connect();
    constexpr int Hour = 3600 * 1000;
    session.WaitForConnect(Hour);
    session.WaitForDisconnect(Hour);
    if (!connected || failed) {
        std::fprintf(stderr, "qvn_bench_printer: %s\n", connected ? "printing failed" : "could not connect");
        return 1;
    }
    QFile status(QStringLiteral("/proc/self/status"));
    const QByteArray lines = status.open(QIODevice::ReadOnly) ? status.readAll() : QByteArray();
    const qsizetype at = lines.indexOf("VmHWM:");
    if (at < 0) {
        std::fprintf(stderr, "qvn_bench_printer: no peak memory in /proc/self/status\n");
        return 1;
    }
    std::printf("peak %s KB\n", lines.mid(at + 6, lines.indexOf('\n', at) - at - 6).trimmed().split(' ').value(0).constData());
    return 0;
}
