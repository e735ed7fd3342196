// docs/MACROS.md, playback: a macro recorded on a demo-host session is played back.
#include "DocProgram.h"
#include "MACROS_2.h"

#include "screen/uQvnEmulator.h"
#include "screen/uQvnMacro.h"

bool qvn::docs::Check(TQvnMacro &macro) { return macro.GetQvnCom()->IsConnected(); }

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::docs::DemoSession demo;
    // Exit code 2 marks a failed setup, while Run gives 0 or 1 for the example itself.
    if (!demo.Start())
        return 2;
    qvn::TQvnEmulator emulator;
    emulator.SetQvnCom(&demo.Session);
    qvn::TQvnMacro macro;
    macro.SetQvnEmulator(&emulator);
    // The emulator needs its session first. Nothing is sent between start and stop here.
    macro.StartRecording();
    macro.StopRecording("Logon");
    return qvn::docs::Run("MACROS 2", [&] { return qvn::docs::Example(macro); });
}
