// Demo program.
//
//   qvn_demo                 starts the embedded demo host on 127.0.0.1, logs on
//                            to it and prints the logon and welcome screens
//   qvn_demo host[:port]     connects there (TN3270E, model 2) and prints the
//                            screen each time it changes, until Ctrl-C
//
// Every wait is bounded; a time-out ends the program with a message and a
// non-zero exit code.
#include "examples/DemoHost.h"
#include "protocols/uQvn3270e.h"
#include "runtime/Version.h"

#include <QCoreApplication>
#include <QString>

#include <csignal>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int ConnectTimeoutMs = 30000;
constexpr int ScreenTimeoutMs = 10000;
constexpr int InterruptCheckMs = 500; // how soon Ctrl-C is noticed while screens are shown

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnSigInt(int) { gInterrupted = 1; }

void PrintScreen(qvn::TQvn3270E &session, const char *title)
{
    const int rows = session.GetRows();
    const int cols = session.GetCols();
    const QByteArray rule = "+" + QByteArray(cols, '-') + "+";
    std::printf("%s\n%s\n", title, rule.constData());
    for (int r = 1; r <= rows; ++r) {
        QByteArray line = session.GetScreenRow(r);
        for (char &c : line)
            if (std::uint8_t(c) < 0x20 || std::uint8_t(c) == 0x7F)
                c = ' ';
        std::printf("|%s|\n", QString::fromLatin1(line).toLocal8Bit().constData());
    }
    std::printf("%s\n", rule.constData());
    std::fflush(stdout);
}

int Fail(const char *what, qvn::TQvn3270E &session)
{
    const QByteArray why = session.GetLastErrMsg();
    std::fprintf(stderr, "qvn_demo: %s%s%s\n", what, why.isEmpty() ? "" : ": ", why.constData());
    session.Disconnect();
    return gInterrupted ? 130 : 1;
}

// Logs on to the embedded demo host and prints both screens.
int RunEmbedded()
{
    qvn::demo::DemoHost host;
    if (!host.Start()) {
        std::fprintf(stderr, "qvn_demo: the demo host could not listen on 127.0.0.1\n");
        return 1;
    }
    qvn::TQvn3270E session;
    session.SetTerminalType(qvn::tt3278m2);
    session.SetHost("127.0.0.1");
    session.SetPort(host.Port());

    std::printf("qvnsuite %s: demo host on 127.0.0.1:%u\n", qvn::LibraryVersion(), unsigned(host.Port()));
    session.Connect();
    if (!session.WaitForConnect(ConnectTimeoutMs))
        return Fail("could not connect", session);
    if (!session.WaitFor("USERID", ScreenTimeoutMs, false, 0))
        return Fail("no logon screen", session);
    PrintScreen(session, "Logon screen:");

    const QByteArray user = "demo";
    std::printf("Typing \"%s\" and pressing Enter.\n", user.constData());
    try {
        session.SendKeys(user);
        session.SendAid("ENTER");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qvn_demo: %s\n", e.what());
        return Fail("could not send the logon", session);
    }
    if (!session.WaitFor("Welcome", ScreenTimeoutMs, false, 0))
        return Fail("no welcome screen", session);
    PrintScreen(session, "Welcome screen:");

    session.Disconnect();
    return 0;
}

// Shows a remote host's screens until Ctrl-C or the host ends the session.
int RunRemote(const QString &target)
{
    QString hostName = target;
    int port = 23;
    const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
    if (colon > 0) {
        bool ok = false;
        port = target.mid(colon + 1).toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            std::fprintf(stderr, "qvn_demo: invalid port in \"%s\"\n", target.toLocal8Bit().constData());
            return 2;
        }
        hostName = target.left(colon);
    }

    qvn::TQvn3270E session;
    session.SetTerminalType(qvn::tt3278m2E);
    session.SetHost(hostName.toLatin1());
    session.SetPort(port);

    std::printf("qvnsuite %s: connecting to %s:%d (Ctrl-C to stop)\n", qvn::LibraryVersion(),
                hostName.toLocal8Bit().constData(), port);
    std::fflush(stdout);
    session.Connect();
    if (!session.WaitForConnect(ConnectTimeoutMs)) // a refused connection ends it at once
        return Fail("could not connect", session);
    // Until now Ctrl-C simply ends the program; from here on it ends the session first.
    struct sigaction sa {};
    sa.sa_handler = OnSigInt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    if (session.WaitForScreen(ScreenTimeoutMs))
        PrintScreen(session, "Screen:");
    while (!gInterrupted && session.IsConnected())
        if (session.WaitForNewScreen(InterruptCheckMs))
            PrintScreen(session, "Screen:");
    if (!gInterrupted)
        std::printf("The host ended the session.\n");
    session.Disconnect();
    return gInterrupted ? 130 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 2) {
        std::fprintf(stderr, "usage: qvn_demo [host[:port]]\n");
        return 2;
    }
    if (args.size() == 1)
        return RunEmbedded(); // short and bounded: Ctrl-C simply ends it
    return RunRemote(args.at(1));
}
