// docs/OHIO.md, "The screen, its fields and the OIA": on the demo host's logon screen.
#include "DocProgram.h"
#include "OHIO_2.h"

#include "access/uQvnOhioManager.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::docs::DemoSession demo;
    if (!demo.Start())
        return 2;
    qvn::TQvnOhioManager manager;
    qvn::TQvnOhioSession *s = manager.openSession(&demo.Session, "demo");
    return qvn::docs::Run("OHIO 2", [&] { return qvn::docs::Example(s); });
}
