// docs/MACROS.md, playback: a macro recorded on a demo-host session is played back.
#include "DocProgram.h"

#include "screen/uQvnEmulator.h"
#include "screen/uQvnMacro.h"


int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::docs::DemoSession demo;
    if (!demo.Start())
        return 2;
    qvn::TQvnEmulator emulator;
    emulator.SetQvnCom(&demo.Session);
    qvn::TQvnMacro macro;
    macro.SetQvnEmulator(&emulator);
    macro.StartRecording();
    macro.StopRecording("Logon");
    return qvn::docs::Run("MACROS 2", [&] {
#include "MACROS_2_body.inc"
        return demo.Session.IsConnected();
    });
}
