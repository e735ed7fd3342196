// Screenshot program for two forms in docs/images/: the printer layout dialog on a
// system without a printer, and the trace viewer window at its first size, tracing a
// session logged on to the demo host and replaying its newest screen.
//
//   qvn_design_screenshot OUT_DIR
//
// Run it on a display (an X server, or xvfb-run) to see the platform's style.
#include "design/DesignForms.h"
#include "design/uQvnTraceDlg.h"
#include "design/uQvnTraceFrame.h"
#include "examples/DemoHost.h"
#include "printing/uQvnPrintEd.h"
#include "printing/uQvnPrinter.h"
#include "protocols/uQvn3270e.h"
#include "session/uQvnTrace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Shows the form, lets Qt settle it and writes its picture to File; false means the save failed
// and a message went to stderr. The form stays visible afterwards.
bool Shoot(QApplication &App, QWidget &Form, const QString &File)
{
    Form.show();
    // A count of passes, not a time: processEvents returns once nothing is pending, so later
    // passes pick up events raised by earlier ones, such as layout and paint.
    for (int i = 0; i < 20; ++i)
        App.processEvents();
    // The offscreen platform has no display to copy from, so the widget renders itself there.
    const QPixmap shot = QGuiApplication::platformName() == QLatin1String("offscreen")
                             ? Form.grab()
                             : Form.screen()->grabWindow(Form.winId());
    // The suffix of File selects the image format. A folder that does not exist makes the save
    // fail, since nothing here creates it.
    if (shot.save(File))
        return true;
    std::fprintf(stderr, "qvn_design_screenshot: cannot write %s\n", qPrintable(File));
    return false;
}

// The result is false in every case, so a caller can report and leave in one return statement.
bool Fail(const char *Why)
{
    std::fprintf(stderr, "qvn_design_screenshot: %s\n", Why);
    return false;
}

// The order of the locals matters: they are destroyed in reverse, so the trace goes before its
// folder, the session it points to and the host.
bool ShootTrace(QApplication &App, const QString &File)
{
    // Applies to each wait separately, so the three waits together can take 30 seconds.
    constexpr int TimeoutMs = 10000;
    qvn::demo::DemoHost host;
    if (!host.Start())
        return Fail("the demo host could not listen on 127.0.0.1");
    qvn::RegisterDesignForms();
    qvn::TQvn3270E session;
    session.SetTerminalType(qvn::tt3278m2);
    session.SetHost("127.0.0.1");
    session.SetPort(host.Port());
    QTemporaryDir files;
    qvn::TQvnTrace trace;
    trace.SetDirectory(QFile::encodeName(files.path()));
    trace.SetQvnCom(&session);
    // Tracing starts before Connect, so that the opening exchange with the host can be recorded
    // too.
    trace.ShowTrace();
    session.Connect();
    if (!session.WaitForConnect(TimeoutMs) || !session.WaitFor("USERID", TimeoutMs, false, 0))
        return Fail("no logon screen");
    session.SendKeys("demo");
    session.SendAid("ENTER");
    if (!session.WaitFor("Welcome", TimeoutMs, false, 0))
        return Fail("no welcome screen");
    qvn::TfrmTrace *form = nullptr;
    // The viewer is looked up among the open windows; comparing its trace pointer rules out a
    // viewer that belongs to another trace.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<qvn::TfrmTrace *>(w); f && f->GetQvnTrace() == &trace)
            form = f;
    // The null test must come first, and the empty test protects the back() call below.
    if (!form || form->Frame->Screens().empty())
        return Fail("the trace viewer shows no screen");
    const qvn::TTraceItemData *newest = form->Frame->Screens().back();
    form->Frame->ShowData(newest->Kind, newest);
    const bool shot = Shoot(App, *form, File);
    session.Disconnect();
    return shot;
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
    // A failed first picture skips the second, so no session is started then.
    const bool ok = Shoot(app, layout, out.filePath(QStringLiteral("printer-layout.png"))) &&
                    ShootTrace(app, out.filePath(QStringLiteral("trace-viewer.png")));
    return ok ? 0 : 1;
}
