// docs/MACROS.md, recording: an emulator on a demo-host session records into a macro file.
#include "DocProgram.h"
#include "MACROS_1.h"

#include "screen/uQvnEmulator.h"

#include <QDir>

bool qvn::docs::Check() { return !QDir().entryList(QDir::Files).isEmpty(); }

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::docs::DemoSession demo;
    if (!demo.Start())
        return 2;
    qvn::TQvnEmulator emulator;
    emulator.SetQvnCom(&demo.Session);
    return qvn::docs::Run("MACROS 1", [&] { return qvn::docs::Example(emulator); });
}
