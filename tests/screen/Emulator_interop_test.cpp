// A real emulator window on an X server (Xvfb) bound to a real host (Hercules
// without an operating system): it shows the host's logo screen, the same text
// s3270 reads from another Hercules, and its window grabbed from the X server
// is a painted screen.

#include "examples/EmulatorWindow.h"

#include "protocols/uQvn3270e.h"
#include "runtime/WaitEvent.h"
#include "support/ChildProcess.h"
#include "support/Hercules.h"
#include "support/S3270.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <unistd.h>

using namespace qvn;
using namespace qvn::test;

// The X platform's system libraries keep a few blocks to the end of the process.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace {

bool WaitUntil(const std::function<bool()> &Done, int Ms = 20000)
{
    return PumpingWait(Done, std::chrono::milliseconds(Ms));
}

// One X server for the whole program, started before the application, which then talks to it.
class XServer {
public:
    static XServer &Get()
    {
        static XServer server;
        return server;
    }
    bool Ready() const { return FReady; }

private:
    XServer()
    {
        const QString xvfb = FindProgram(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return;
        for (int n = 90 + int(getpid() % 200), tries = 0; tries < 20 && !FReady; ++n, ++tries) {
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
            if (QFile::exists(socket) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            if (!FProcess.Start(xvfb, {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                       QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")}))
                return;
            for (int waited = 0; waited < 10000 && FProcess.Running() && !QFile::exists(socket); waited += 50)
                usleep(50000);
            if (QFile::exists(socket) && FProcess.Running()) {
                qputenv("DISPLAY", QByteArray(":") + QByteArray::number(n));
                qputenv("QT_QPA_PLATFORM", "xcb");
                FReady = true;
            } else {
                FProcess.Stop();
            }
        }
    }
    ChildProcess FProcess;
    bool FReady = false;
};

QApplication &XApp()
{
    static int argc = 1;
    static char name[] = "test_screen_interop";
    static char *argv[] = {name, nullptr};
    // Never destroyed: Qt's own statics are gone by the time static objects are.
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

// s3270's rows of the Hercules logo screen; Raw gets everything it printed.
QStringList S3270Logo(QByteArray &Raw)
{
    Hercules herc;
    if (!herc.Start())
        return {};
    Raw = RunS3270Output(QStringLiteral("Connect(127.0.0.1:%1)\nWait(3,Seconds)\nAscii()\n"
                                        "Disconnect()\nQuit()\n")
                             .arg(herc.Port()));
    QStringList rows;
    for (const QByteArray &line : Raw.split('\n'))
        if (line.startsWith("data: "))
            rows << QString::fromLatin1(line.mid(6));
    return rows;
}

} // namespace

TEST(EmulatorWindow, ShowsTheHerculesLogoLikeS3270)
{
    if (!Hercules::Available())
        GTEST_SKIP() << "hercules is not installed";
    if (!S3270Available())
        GTEST_SKIP() << "s3270 is not installed";
    if (!XServer::Get().Ready())
        GTEST_SKIP() << "Xvfb could not be started";
    XApp();
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));

    QByteArray raw;
    const QStringList theirs = S3270Logo(raw);
    ASSERT_EQ(theirs.size(), 24) << raw.toStdString();

    Hercules herc;
    ASSERT_TRUE(herc.Start()) << herc.Output().toStdString();
    TQvn3270E session;
    session.SetTerminalType(tt3278m2);
    session.SetHost("127.0.0.1");
    session.SetPort(herc.Port());

    demo::EmulatorWindow window(session);
    TQvnEmulator *emu = window.Emu;
    TQvnStatusBar *bar = window.Bar;
    window.setWindowTitle(QStringLiteral("qvnsuite emulator"));
    window.show();
    session.Connect();

    auto ours = [&] {
        QStringList rows;
        for (int r = 1; r <= 24; ++r) {
            QByteArray row = emu->GetScreenRow(r);
            for (char &c : row)
                if (std::uint8_t(c) < 0x20)
                    c = ' ';
            rows << QString::fromLatin1(row);
        }
        return rows;
    };
    auto same = [&] {
        const QStringList mine = ours();
        for (int r = 0; r < 24; ++r)
            if (mine[r].trimmed() != theirs[r].trimmed())
                return false;
        return true;
    };
    ASSERT_TRUE(WaitUntil(same)) << ours().join('\n').toStdString() << "\n---\n" << theirs.join('\n').toStdString();
    EXPECT_TRUE(ours().join('\n').contains(QLatin1String("Hercules")));
    EXPECT_EQ(bar->PanelText(0), QLatin1String("IN SESSION"));

    // The window on the X server: a painted screen, not a blank one.
    QImage image;
    ASSERT_TRUE(WaitUntil([&] {
        QApplication::processEvents();
        image = window.screen()->grabWindow(window.winId()).toImage();
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                colours.insert(image.pixel(x, y));
        return colours.size() >= 3;
    }));
    if (const QByteArray out = qgetenv("QVN_SCREENSHOT"); !out.isEmpty())
        image.save(QString::fromLocal8Bit(out));

    session.Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !session.IsConnected(); }));
    EXPECT_EQ(bar->PanelText(0), QLatin1String("OFF LINE"));
}
