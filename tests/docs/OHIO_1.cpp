// docs/OHIO.md, "Sessions and the manager": against the demo host.
#include "DocProgram.h"
#include "OHIO_1.h"

#include <QFile>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::docs::DemoSession demo;
    // The host runs and its address and port are set, but the session stays unconnected: it serves
    // as the source of the connection file, written to the temporary folder.
    if (!demo.Start(false))
        return 2;
    qvn::TQvn3270E mySession;
    const QByteArray connectionFile = QFile::encodeName(demo.Folder.filePath(QStringLiteral("mysession.xml")));
    demo.Session.SaveToXMLFile(QString::fromLocal8Bit(connectionFile));
    return qvn::docs::Run("OHIO 1", [&] {
        return qvn::docs::Example("127.0.0.1", demo.Host.Port(), mySession, connectionFile);
    });
}
