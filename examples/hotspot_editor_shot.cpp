// Screenshot program of the hotspot editor: opens it on a small hotspot set and
// saves its window as a PNG image.
//
//   qvn_hotspot_editor_shot OUT.png
//
// On a display (an X server, or xvfb-run) the window is grabbed from the screen;
// with QT_QPA_PLATFORM=offscreen the dialog is rendered into an image.
#include "session/forms/uQvnHotSpotEd.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qvn_hotspot_editor_shot OUT.png\n");
        return 1;
    }
    qvn::TQvnHotspots set;
    qvn::TQvnHotspot *pf = set.GetItems().Add();
    pf->SetDescription(QStringLiteral("Function keys"));
    pf->SetPattern(QStringLiteral("PF(\\d+)"));
    pf->SetActionFieldData(QStringLiteral("{PF$1}"));
    qvn::TQvnHotspot *exit = set.GetItems().Add();
    exit->SetDescription(QStringLiteral("Exit"));
    exit->SetPattern(QStringLiteral("[Ee]xit"));
    exit->SetActionFieldData(QStringLiteral("{PF3}"));

    qvn::TQvnHotSpotsDlg dlg;
    dlg.SetQvnHotSpots(&set);
    dlg.FormShow();
    dlg.edtTestString->setText(QStringLiteral("Command ===> PF12 Cancel"));
    dlg.btnTestRegExpClick();
    dlg.show();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 500)
        app.processEvents();
    QPixmap image;
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        image = dlg.grab();
    else
        image = dlg.screen()->grabWindow(0, dlg.frameGeometry().x(), dlg.frameGeometry().y(),
                                         dlg.frameGeometry().width(), dlg.frameGeometry().height());
    if (!image.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "qvn_hotspot_editor_shot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
