// docs/TRACEVIEWER.md: the trace viewer follows a demo-host session from its connection.
#include "DocProgram.h"

#include "TRACEVIEWER_1_head.inc"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::docs::DemoSession demo;
    if (!demo.Start(false))
        return 2;
    qvn::TQvn3270E &session = demo.Session;
    return qvn::docs::Run("TRACEVIEWER 1", [&] {
#include "TRACEVIEWER_1_body.inc"
        const bool shown = session.WaitForConnect(30000) && session.WaitForScreen(10000);
        trace.HideTrace();
        return shown;
    });
}
