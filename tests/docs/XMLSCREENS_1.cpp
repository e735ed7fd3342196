// docs/XMLSCREENS.md, the broker and the client: the demo host's logon through documents.
#include "DocProgram.h"

#include "XMLSCREENS_1_head.inc"
#include "access/uQvnXMLStream.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::docs::DemoSession demo;
    if (!demo.Start())
        return 2;
    qvn::TQvn3270E &session = demo.Session;
    return qvn::docs::Run("XMLSCREENS 1", [&] {
#include "XMLSCREENS_1_body.inc"
        return session.WaitForNewScreen(10000) && session.GetScreenRow(3).contains("Welcome, alice.");
    });
}
