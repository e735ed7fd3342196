// Runs the program named by its first argument against the demo host, with the
// host's address and port as the program's arguments; exits as the program does.
#include "examples/DemoHost.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qvn_doc_runner PROGRAM\n");
        return 2;
    }
    qvn::demo::DemoHost host;
    if (!host.Start()) {
        std::fprintf(stderr, "the demo host did not start\n");
        return 2;
    }
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QString::fromLocal8Bit(argv[1]), {QStringLiteral("127.0.0.1"), QString::number(host.Port())});
    if (!program.waitForFinished(60000)) {
        std::fprintf(stderr, "%s did not end\n", argv[1]);
        program.kill();
        return 1;
    }
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : 1;
}
