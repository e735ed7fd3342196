// docs/OHIO.md, "Sessions and the manager": against the demo host.
#include "DocProgram.h"

#include "OHIO_1_head.inc"

#include <QFile>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::docs::DemoSession demo;
    if (!demo.Start(false))
        return 2;
    const char *host = "127.0.0.1";
    const int port = demo.Host.Port();
    qvn::TQvn3270E mySession;
    const QByteArray connectionFile = QFile::encodeName(demo.Folder.filePath(QStringLiteral("mysession.xml")));
    demo.Session.SaveToXMLFile(QString::fromLocal8Bit(connectionFile));
    return qvn::docs::Run("OHIO 1", [&] {
#include "OHIO_1_body.inc"
        return s->isConnected() && manager.getSessions()->getCount() == 3;
    });
}
