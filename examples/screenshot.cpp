// Screenshot program: logs on to the embedded demo host, shows the welcome
// screen in the screen control and saves it as a PNG image.
//
//   qvn_screenshot OUT.png [logon]   "logon": the logon screen instead
//   qvn_screenshot OUT.png emulator  the emulator window with its status bar on
//                                    the live logon screen, a user name typed
//   qvn_screenshot OUT.png closed    the emulator window after the host ended the
//                                    session (PF3): the last screen, the status bar
//                                    saying so, the cursor hollow without the focus
//
// With QT_QPA_PLATFORM=offscreen the control is rendered into an image; on a
// display (an X server, or xvfb-run) the window is shown and grabbed from the screen.
#include "examples/DemoHost.h"
#include "protocols/uQvn3270e.h"
#include "examples/EmulatorWindow.h"
#include "screen/uQvnPanel.h"
#include "screen/uQvnScreen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

namespace {

constexpr int TimeoutMs = 10000;

int Fail(const char *what)
{
    std::fprintf(stderr, "qvn_screenshot: %s\n", what);
    return 1;
}

// Lets the window system map and paint the window, then grabs it.
QImage Grab(QWidget &window)
{
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 1000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    return window.screen()->grabWindow(window.winId()).toImage();
}

// The emulator window on the live session: the logon screen with a user name typed.
int EmulatorShot(qvn::TQvn3270E &session, const char *out)
{
    qvn::demo::EmulatorWindow window(session);
    qvn::TQvnEmulator *emu = window.Emu;
    emu->Refresh();
    window.setWindowTitle(QStringLiteral("qvnsuite emulator"));
    window.show();
    window.activateWindow();
    emu->setFocus();
    for (char c : QByteArray("demo"))
        emu->ProcessChar(c);
    QImage image;
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        image = window.grab().toImage();
    else
        image = Grab(window);
    session.Disconnect();
    if (image.isNull() || !image.save(QString::fromLocal8Bit(out)))
        return Fail("the image could not be saved");
    std::printf("%s: %dx%d on %s\n", out, image.width(), image.height(),
                QGuiApplication::platformName().toLocal8Bit().constData());
    return 0;
}

// The emulator window once the host has closed the session: logged on, then PF3.
int ClosedShot(qvn::TQvn3270E &session, const char *out)
{
    qvn::demo::EmulatorWindow window(session);
    qvn::TQvnEmulator *emu = window.Emu;
    emu->Refresh();
    window.setWindowTitle(QStringLiteral("qvnsuite emulator"));
    window.show();
    for (char c : QByteArray("demo"))
        emu->ProcessChar(c);
    emu->AidKeyPressed("ENTER");
    if (!session.WaitFor("Welcome", TimeoutMs, false, 0) || !session.WaitForUnlock(TimeoutMs))
        return Fail("no welcome screen");
    emu->AidKeyPressed("PF3");
    if (!session.WaitForDisconnect(TimeoutMs))
        return Fail("the host did not close the session");
    emu->clearFocus();
    QApplication::processEvents(); // the status bar lays out its new texts
    QImage image;
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        image = window.grab().toImage();
    else
        image = Grab(window);
    if (image.isNull() || !image.save(QString::fromLocal8Bit(out)))
        return Fail("the image could not be saved");
    std::printf("%s: %dx%d on %s\n", out, image.width(), image.height(),
                QGuiApplication::platformName().toLocal8Bit().constData());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return Fail("usage: qvn_screenshot OUT.png [logon|emulator|closed]");
    const bool emulator = argc > 2 && QByteArray(argv[2]) == "emulator";
    const bool closed = argc > 2 && QByteArray(argv[2]) == "closed";
    const bool logon = emulator || closed || (argc > 2 && QByteArray(argv[2]) == "logon");

    qvn::demo::DemoHost host;
    if (!host.Start())
        return Fail("the demo host could not listen on 127.0.0.1");
    qvn::TQvn3270E session;
    session.SetTerminalType(qvn::tt3278m2);
    session.SetHost("127.0.0.1");
    session.SetPort(host.Port());
    session.Connect();
    if (!session.WaitForConnect(TimeoutMs) || !session.WaitFor("USERID", TimeoutMs, false, 0))
        return Fail("no logon screen");
    if (emulator)
        return EmulatorShot(session, argv[1]);
    if (closed)
        return ClosedShot(session, argv[1]);
    if (!logon) {
        session.SendKeys("demo");
        session.SendAid("ENTER");
        if (!session.WaitFor("Welcome", TimeoutMs, false, 0))
            return Fail("no welcome screen");
    }

    qvn::TQvnPanel panel;
    auto *screen = new qvn::TQvnScreen; // the panel owns it
    screen->SetConnType("TN3270");
    screen->SetScreenStyle(qvn::spStandard);
    panel.SetControl(screen);
    {
        // Held while the list is copied: a new screen from the host cannot free it meanwhile.
        const qvn::IQvnFieldsInfoPtr info = session.FieldsInfo();
        screen->SetQvnFields(info ? info->GetHostFields() : nullptr);
    }
    session.Disconnect();
    panel.setFrameShape(QFrame::NoFrame);
    panel.resize(80 * 9, 24 * 18);

    panel.setWindowTitle(QStringLiteral("qvnsuite screen"));
    panel.show(); // the panel sizes the screen to whole cells when it is shown
    QImage image;
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        screen->GetScreenImage(image);
    } else {
        image = Grab(panel);
    }
    if (image.isNull() || !image.save(QString::fromLocal8Bit(argv[1])))
        return Fail("the image could not be saved");
    std::printf("%s: %dx%d on %s\n", argv[1], image.width(), image.height(),
                QGuiApplication::platformName().toLocal8Bit().constData());
    return 0;
}
