// docs/OHIO.md, "The screen, its fields and the OIA": on the demo host's logon screen.
#include "DocProgram.h"

#include "OHIO_2_head.inc"
#include "access/uQvnOhioManager.h"
#include "access/uQvnOhioScreen.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::docs::DemoSession demo;
    if (!demo.Start())
        return 2;
    qvn::TQvnOhioManager manager;
    qvn::TQvnOhioSession *s = manager.openSession(&demo.Session, "demo");
    return qvn::docs::Run("OHIO 2", [&] {
#include "OHIO_2_body.inc"
        return at == 0 && all.size() == 1920 && colours.size() == 80 && fields->getCount() > 0 && oia != nullptr &&
               screen->getText().contains("Welcome, ALICE.");
    });
}
