// docs/MACROS.md, recording: an emulator on a demo-host session records into a macro file.
#include "DocProgram.h"

#include "screen/uQvnEmulator.h"
#include "screen/uQvnMacro.h"

#include <QDir>


using qvn::TQvnMacro;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::docs::DemoSession demo;
    if (!demo.Start())
        return 2;
    qvn::TQvnEmulator emulator;
    emulator.SetQvnCom(&demo.Session);
    return qvn::docs::Run("MACROS 1", [&] {
#include "MACROS_1_body.inc"
        return !QDir().entryList(QDir::Files).isEmpty();
    });
}
