// docs/OHIO.md, "Sessions and the manager": against the demo host.
#include "DocProgram.h"

#include "OHIO_1_head.inc"

#include <QFile>
#include <QTemporaryDir>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qvn::demo::DemoHost demo;
    QTemporaryDir dir;
    if (!demo.Start() || !dir.isValid())
        return 2;
    const char *host = "127.0.0.1";
    const int port = demo.Port();
    qvn::TQvn3270E mySession;
    const QByteArray connectionFile = QFile::encodeName(dir.filePath(QStringLiteral("mysession.xml")));
    qvn::TQvn3270E written;
    written.SetHost(host);
    written.SetPort(port);
    written.SaveToXMLFile(QString::fromLocal8Bit(connectionFile));
    return qvn::docs::Run("OHIO 1", [&] {
#include "OHIO_1_body.inc"
        return s->isConnected() && manager.getSessions()->getCount() == 3;
    });
}
