// A user's program of the forms and the trace viewer: opens the connection dialog
// and the hotspot editor (each closed again as soon as it shows), the certificate
// form and the trace viewer of a session. Prints what it saw; 0 when all showed.
#include "design/DesignForms.h"
#include "protocols/uQvn3270e.h"
#include "session/forms/SessionForms.h"
#include "session/forms/uQvnCertificateFrm.h"
#include "session/forms/uQvnHotSpotEd.h"
#include "session/uQvnHotspot.h"
#include "session/uQvnTrace.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    qvn::RegisterSessionForms();
    qvn::RegisterHotspotEditor();
    qvn::RegisterDesignForms();

    QStringList shown;
    QTimer closer;  // the modal dialogs run their own event loops: this ends them
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            shown << dialog->windowTitle();
            dialog->reject();
        }
    });
    closer.start(10);

    qvn::TQvn3270E session;
    session.ShowEditor(0);
    qvn::TQvnHotspots hotspots;
    hotspots.ShowEditor(0);

    qvn::TQvnCertificateForm certificate;
    certificate.show();
    if (certificate.isVisible())
        shown << certificate.windowTitle();

    qvn::TQvnTrace trace;
    trace.SetQvnCom(&session);
    trace.ShowTrace();
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QStringLiteral("Trace Viewer"))
            shown << w->windowTitle();
    trace.HideTrace();

    std::printf("shown: %s\n", qPrintable(shown.join(QStringLiteral(", "))));
    return shown.size() == 4 ? 0 : 1;
}
