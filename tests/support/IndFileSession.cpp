/*
 * Builds a scripted host, a 3270 session and a transfer component for a test, which then drives
 * them through the public members. Session and Transfer stay null until Start has brought the host
 * up. The destructor releases them in the reverse of the order in which Start made them.
 */
#include "support/IndFileSession.h"

#include <QFile>

namespace qvn::test {

namespace {
// QCoreApplication keeps a reference to argc and uses argv for its whole life, so these have
// static storage instead of being locals of the constructor.
int argc = 1;
char arg0[] = "test_transfer";
char *argv[] = {arg0, nullptr};
} // namespace

IndFileSession::IndFileSession(bool App)
{
    if (App && QCoreApplication::instance() == nullptr)
        FApp = std::make_unique<QCoreApplication>(argc, argv);
}

IndFileSession::~IndFileSession()
{
    // Transfer was given the session's raw pointer, so it has to go first.
    Transfer.reset();
    if (Session)
        Session->Disconnect();
    Session.reset();
    Host.Stop();
    if (FApp) {
        QCoreApplication::processEvents();
        FApp.reset();
    }
}

bool IndFileSession::Start(IndFileHost::Mode Mode, int XLockDelay)
{
    Host.SetMode(Mode);
    if (!Host.Start())
        return false;
    Session = std::make_unique<TQvn3270E>();
    Session->SetExtended(false);
    Session->SetHost("127.0.0.1");
    Session->SetPort(Host.Port());
    Session->SetXLockDelay(XLockDelay);
    // Attached before the host's query, so the terminal reports that it serves DFT.
    Transfer = std::make_unique<TQvnIndFile>();
    Transfer->SetShowEditor(false);
    Transfer->SetShowDialog(false);
    Transfer->SetQvnCom(Session.get());
    return Session->Connect(10000) && Session->WaitFor("COMMAND ===>", 10000, false, 0);
}

QString IndFileSession::LocalFile(const QString &Name, const QByteArray &Data) const
{
    const QString path = Dir.filePath(Name);
    if (!Data.isNull()) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(Data);
    }
    return path;
}

QByteArray IndFileSession::ReadLocal(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace qvn::test
