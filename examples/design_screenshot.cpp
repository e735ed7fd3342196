// Screenshot program for two forms in docs/images/: the printer layout dialog on a
// system without a printer, and the trace viewer window at its first size.
//
//   qvn_design_screenshot OUT_DIR
//
// Run it on a display (an X server, or xvfb-run) to see the platform's style.
#include "design/uQvnTraceDlg.h"
#include "printing/uQvnPrintEd.h"
#include "printing/uQvnPrinter.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

namespace {

bool Shoot(QApplication &App, QWidget &Form, const QString &File)
{
    Form.show();
    for (int i = 0; i < 20; ++i)
        App.processEvents();
    const QPixmap shot = QGuiApplication::platformName() == QLatin1String("offscreen")
                             ? Form.grab()
                             : Form.screen()->grabWindow(Form.winId());
    if (shot.save(File))
        return true;
    std::fprintf(stderr, "qvn_design_screenshot: cannot write %s\n", qPrintable(File));
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qvn_design_screenshot OUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    qvn::TQvnPrinter printer;
    printer.SetOwnPrinter(true);
    qvn::TQvnPrinterEd layout;
    layout.SetQvnPrinter(&printer);
    qvn::TfrmTrace trace;
    const bool ok = Shoot(app, layout, out.filePath(QStringLiteral("printer-layout.png"))) &&
                    Shoot(app, trace, out.filePath(QStringLiteral("trace-viewer.png")));
    return ok ? 0 : 1;
}
