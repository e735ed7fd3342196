// Our printer in the SCS benchmark's side-by-side run, as pr3287 runs there: a
// 3287 session that connects, writes every job's text to a file and ends when
// the host closes.
//
//   qvn_bench_printer PORT FILE

#include "printing/uQvn3287.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: qvn_bench_printer PORT FILE\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "qvn_bench_printer: cannot write %s\n", argv[2]);
        return 1;
    }
    qvn::TQvn3287 session;
    // Printed at end of job: the text comes in pieces, each written as it comes.
    session.SetPrintAtEnd(true);
    bool failed = false;
    session.SetOnDataAvailable([&](QObject *) { failed = failed || out.write(session.GetText()) < 0; });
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
    return 0;
}
