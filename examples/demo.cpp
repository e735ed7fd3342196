// Demo program.
//
// On a display (X11 or Wayland) it opens an emulator window with a status bar:
//   qvn_demo                 on the embedded demo host (log on by typing a name and Enter)
//   qvn_demo host[:port]     on that host (TN3270E, model 2)
//   qvn_demo --host [port]   the embedded demo host alone, for other clients: prints
//                            its address and serves until Ctrl-C (port 0 or none:
//                            a free one)
// Without a display it prints screens instead:
//   qvn_demo                 starts the embedded demo host on 127.0.0.1, logs on
//                            to it and prints the logon and welcome screens
//   qvn_demo host[:port]     connects there and prints the screen each time it
//                            changes, until Ctrl-C
//
// Every wait is bounded; a time-out ends the program with a message and a
// non-zero exit code.
#include "examples/DemoHost.h"
#include "examples/EmulatorWindow.h"
#include "protocols/uQvn3270e.h"
#include "runtime/Version.h"

#include <QApplication>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <pthread.h>

namespace {

constexpr int ConnectTimeoutMs = 30000;
constexpr int ScreenTimeoutMs = 10000;
constexpr int InterruptCheckMs = 500; // how soon Ctrl-C is noticed while screens are shown

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnSigInt(int) { gInterrupted = 1; }

void PrintScreen(qvn::TQvn3270E &session, const char *title)
{
    const int cols = session.GetCols();
    const QByteArray rule = "+" + QByteArray(cols, '-') + "+";
    std::printf("%s\n%s\n", title, rule.constData());
    for (QByteArray line : session.GetScreenRows()) {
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

// "host[:port]" into its parts; false (with a message) for a bad port.
bool SplitTarget(const QString &target, QString &hostName, int &port)
{
    hostName = target;
    port = 23;
    const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
    if (colon > 0) {
        bool ok = false;
        port = target.mid(colon + 1).toInt(&ok);
        if (!ok || port < 1 || port > 65535) {
            std::fprintf(stderr, "qvn_demo: invalid port in \"%s\"\n", target.toLocal8Bit().constData());
            return false;
        }
        hostName = target.left(colon);
    }
    return true;
}

// Shows a remote host's screens until Ctrl-C or the host ends the session.
int RunRemote(const QString &target)
{
    QString hostName;
    int port = 23;
    if (!SplitTarget(target, hostName, port))
        return 2;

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

// An emulator window with a status bar on the demo host (no target) or on target.
int RunWindow(QApplication &app, const QString &target)
{
    qvn::demo::DemoHost host;
    QString hostName = QStringLiteral("127.0.0.1");
    int port = 0;
    if (target.isEmpty()) {
        if (!host.Start()) {
            std::fprintf(stderr, "qvn_demo: the demo host could not listen on 127.0.0.1\n");
            return 1;
        }
        port = host.Port();
    } else if (!SplitTarget(target, hostName, port)) {
        return 2;
    }
    qvn::TQvn3270E session;
    session.SetTerminalType(target.isEmpty() ? qvn::tt3278m2 : qvn::tt3278m2E);
    session.SetHost(hostName.toLatin1());
    session.SetPort(port);

    qvn::demo::EmulatorWindow window(session);
    window.setWindowTitle(QStringLiteral("qvnsuite %1 - %2:%3")
                              .arg(QLatin1String(qvn::LibraryVersion()), hostName)
                              .arg(port));
    window.show();
    window.Emu->setFocus();
    std::printf("qvnsuite %s: emulator window on %s:%d\n", qvn::LibraryVersion(), hostName.toLocal8Bit().constData(),
                port);
    std::fflush(stdout);
    session.Connect();
    const int rc = app.exec();
    session.Disconnect();
    return rc;
}

// The embedded demo host alone until Ctrl-C or SIGTERM: its port goes to standard output.
int RunHostOnly(const QStringList &args)
{
    int port = 0;
    if (args.size() > 2) {
        bool ok = false;
        port = args.at(2).toInt(&ok);
        if (!ok || port < 0 || port > 65535) {
            std::fprintf(stderr, "qvn_demo: invalid port \"%s\"\n", args.at(2).toLocal8Bit().constData());
            return 2;
        }
    }
    // Taken before the listener's threads start, so that they inherit the mask and
    // only this thread receives the signals.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    qvn::demo::DemoHost host;
    if (!host.Start(quint16(port))) {
        std::fprintf(stderr, "qvn_demo: the demo host could not listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("qvnsuite %s: demo host on 127.0.0.1:%u (Ctrl-C to stop)\n", qvn::LibraryVersion(),
                unsigned(host.Port()));
    std::printf("connect with: scripts/demo 127.0.0.1:%u\n", unsigned(host.Port()));
    std::fflush(stdout);
    const timespec checkEvery{0, InterruptCheckMs * 1000000L};
    while (sigtimedwait(&stop, nullptr, &checkEvery) < 0 && (errno == EAGAIN || errno == EINTR)) {
    }
    return 0;
}

// A display the window can open on.
bool HasDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform == "offscreen" || platform == "minimal")
        return false;
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

} // namespace

int main(int argc, char **argv)
{
    const bool hostOnly = argc > 1 && std::strcmp(argv[1], "--host") == 0;
    if (argc > (hostOnly ? 3 : 2)) {
        std::fprintf(stderr, "usage: qvn_demo [host[:port]] | qvn_demo --host [port]\n");
        return 2;
    }
    if (hostOnly) {
        QCoreApplication app(argc, argv);
        return RunHostOnly(app.arguments());
    }
    if (HasDisplay()) {
        QApplication app(argc, argv);
        return RunWindow(app, argc == 2 ? QString::fromLocal8Bit(argv[1]) : QString());
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 1)
        return RunEmbedded(); // short and bounded: Ctrl-C simply ends it
    return RunRemote(args.at(1));
}
