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
#include "runtime/WaitEvent.h"

#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>

namespace {

using namespace std::chrono_literals;

constexpr int ConnectTimeoutMs = 30000;
constexpr int ScreenTimeoutMs = 10000;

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

bool WaitFor(const std::function<bool()> &done, int ms)
{
    return qvn::PumpingWait([&] { return gInterrupted != 0 || done(); }, std::chrono::milliseconds(ms)) &&
           gInterrupted == 0;
}

bool ScreenShows(qvn::TQvn3270E &session, int row, const char *text)
{
    return row <= session.GetRows() && session.GetScreenRow(row).contains(text);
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
    // A synchronized subscriber: events reach this (main) thread.
    std::atomic<int> screens{0};
    session.RegisterNotification(&session, qvn::ceScreenChanged, 1, [&](QObject *) { ++screens; }, true);

    std::printf("qvnsuite %s: demo host on 127.0.0.1:%u\n", qvn::LibraryVersion(), unsigned(host.Port()));
    session.Connect();
    // The screen text shows before its field lists are built; ceScreenChanged
    // comes after them.
    if (!WaitFor([&] { return screens > 0 && ScreenShows(session, 7, "USERID"); }, ScreenTimeoutMs))
        return Fail("no logon screen", session);
    PrintScreen(session, "Logon screen:");

    const QByteArray user = "demo";
    std::printf("Typing \"%s\" and pressing Enter.\n", user.constData());
    const int before = screens;
    try {
        session.SendKeys(user);
        session.SendAid("ENTER");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "qvn_demo: %s\n", e.what());
        return Fail("could not send the logon", session);
    }
    if (!WaitFor([&] { return screens > before && ScreenShows(session, 3, "Welcome"); }, ScreenTimeoutMs))
        return Fail("no welcome screen", session);
    PrintScreen(session, "Welcome screen:");

    session.Disconnect();
    WaitFor([&] { return !session.HasReader(); }, ScreenTimeoutMs);
    return 0;
}

// Shows a remote host's screens until Ctrl-C or the host ends the session.
int RunRemote(QCoreApplication &app, const QString &target)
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
    bool changed = false, ended = false, failed = false;
    session.RegisterNotification(&session, qvn::ceScreenChanged, 1, [&](QObject *) { changed = true; }, true);
    session.RegisterNotification(&session, qvn::ceSessionDisconnected, 2, [&](QObject *) { ended = true; }, true);
    session.RegisterNotification(&session, qvn::ceSessionConnectFail, 3, [&](QObject *) { failed = true; }, true);

    std::printf("qvnsuite %s: connecting to %s:%d (Ctrl-C to stop)\n", qvn::LibraryVersion(),
                hostName.toLocal8Bit().constData(), port);
    std::fflush(stdout);
    session.Connect();
    if (!WaitFor([&] { return session.IsConnected() || failed; }, ConnectTimeoutMs + 5000) || failed)
        return Fail("could not connect", session);

    int exitCode = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        if (gInterrupted) {
            exitCode = 130;
            app.quit();
            return;
        }
        if (changed) {
            changed = false;
            PrintScreen(session, "Screen:");
        }
        if (ended) {
            std::printf("The host ended the session.\n");
            app.quit();
        }
    });
    tick.start(100);
    app.exec();
    session.Disconnect();
    return exitCode;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    struct sigaction sa {};
    sa.sa_handler = OnSigInt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);

    const QStringList args = app.arguments();
    if (args.size() > 2) {
        std::fprintf(stderr, "usage: qvn_demo [host[:port]]\n");
        return 2;
    }
    return args.size() == 2 ? RunRemote(app, args.at(1)) : RunEmbedded();
}
