// Screenshot program for the keyboard map editor: a copy of the built-in 3270
// keyboard with the PF13 function selected, saved as a PNG image.
//
//   qvn_kbd_screenshot OUT.png
//
// Run it on a display (an X server, or xvfb-run) to see the platform's style.
#include "screen/uQvnKbdDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qvn_kbd_screenshot OUT.png\n");
        return 2;
    }
    qvn::TQvn3270KeyboardMap map;
    qvn::TKeyboardEditor dlg;
    dlg.SetKeyboardMap(&map);
    dlg.InputQuery = [](const QString &, const QString &, QString &Value) {
        Value = QStringLiteral("My keyboard");
        return true;
    };
    dlg.btnCopyAs->click();
    const auto rows = dlg.vwFuncList->findItems(QStringLiteral("PF13"), Qt::MatchExactly, 0);
    if (!rows.isEmpty())
        dlg.vwFuncList->setCurrentItem(rows[0]);
    dlg.show();
    for (int i = 0; i < 20; ++i)
        app.processEvents();
    const QPixmap shot = QGuiApplication::platformName() == QLatin1String("offscreen")
                             ? dlg.grab()
                             : dlg.screen()->grabWindow(dlg.winId());
    if (!shot.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "qvn_kbd_screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
