// docs/XMLSCREENS.md, the broker and the client: the demo host's logon through documents.
#include "DocProgram.h"
#include "XMLSCREENS_1.h"

bool qvn::docs::Check(TQvnComApi &session)
{
    return session.WaitForNewScreen(10000) && session.GetScreenRow(3).contains("Welcome, alice.");
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::docs::DemoSession demo;
    if (!demo.Start())
        return 2;
    return qvn::docs::Run("XMLSCREENS 1", [&] { return qvn::docs::Example(demo.Session); });
}
