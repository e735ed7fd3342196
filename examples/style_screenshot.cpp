// Screenshot program for the screen style dialog: a screen whose profile store
// holds two styles, the dialog open on one of them, saved as a PNG image.
//
//   qvn_style_screenshot OUT.png
//
// With QT_QPA_PLATFORM=offscreen the dialog is rendered into an image; on a
// display (an X server, or xvfb-run) it is shown and grabbed from the screen.
#include "foundation/uQvnProfiles.h"
#include "screen/uQvnScreen.h"
#include "screen/uQvnScreenEd.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qvn_style_screenshot OUT.png\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("styles.xml"));
    qvn::TQvnProfiles store;
    store.ClearFiles();
    store.AddFile(QStringLiteral("styles"), file, false);
    qvn::TQvnScreen screen;
    screen.SetQvnProfiles(&store);
    screen.SetScreenStyle(qvn::spWindows);
    screen.WriteProfile(QStringLiteral("Office"));
    screen.SetScreenStyle(qvn::spStandard);
    screen.ScreenProps().FBasicColors.FPHColor = qvn::clYellow;
    screen.ScreenProps().FEditBorderStyle = qvn::ebsPlain;
    screen.WriteProfile(QStringLiteral("Night shift"));
    screen.SetStyleName(QStringLiteral("Night shift"));

    qvn::TScrSettings dialog;
    dialog.QvnScreen = &screen;
    dialog.show();
    QPixmap shot;
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        shot = dialog.grab();
    } else {
        // Let the window system map and paint the window before it is grabbed.
        QElapsedTimer shown;
        shown.start();
        while (shown.elapsed() < 1000)
            app.processEvents(QEventLoop::AllEvents, 50);
        shot = dialog.screen()->grabWindow(dialog.winId());
    }
    if (!shot.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "qvn_style_screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
