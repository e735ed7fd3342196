// docs/TRACEVIEWER.md: the trace viewer follows a demo-host session from its connection.
#include "DocProgram.h"
#include "TRACEVIEWER_1.h"

#include "session/uQvnTrace.h"

bool qvn::docs::Check(TQvnComApi &session, TQvnTrace &trace)
{
    const bool shown = session.WaitForConnect(30000) && session.WaitForScreen(10000);
    trace.HideTrace();
    return shown;
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::docs::DemoSession demo;
    if (!demo.Start(false))
        return 2;
    return qvn::docs::Run("TRACEVIEWER 1", [&] { return qvn::docs::Example(demo.Session); });
}
