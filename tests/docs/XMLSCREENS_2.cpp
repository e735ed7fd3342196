// docs/XMLSCREENS.md, the virtual session: two screens of the demo host saved as documents.
#include "DocProgram.h"
#include "XMLSCREENS_2.h"

#include "access/uQvnXMLStream.h"
#include "access/uQvnXmlVirtual.h"
#include "foundation/uQvnCommon.h"

#include <QFile>

// The loaded screen is announced through the worker: its text is there once that is done.
bool qvn::docs::Check(TQvnXmlVirtual &v)
{
    v.WaitFor(10000);
    return v.IsConnected() && v.GetScreenRow(3).contains("Welcome, ALICE.");
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::docs::DemoSession demo;
    if (!demo.Start())
        return 2;
    const QString files = demo.Folder.path();
    qvn::TQvnXmlBroker broker;
    broker.SetQvnCom(&demo.Session);
    QString error;
    if (!qvn::WriteWholeFile(files + QStringLiteral("/logon.xml"), broker.GetXML().toLatin1(), error))
        return 2;
    demo.Session.SendKeys("ALICE");
    demo.Session.SendAid("ENTER");
    if (!demo.Session.WaitForNewScreen(10000) ||
        !qvn::WriteWholeFile(files + QStringLiteral("/menu.xml"), broker.GetXML().toLatin1(), error))
        return 2;
    return qvn::docs::Run("XMLSCREENS 2", [&] { return qvn::docs::Example(QFile::encodeName(files)); });
}
