/*
 * Runs a real SOCKS proxy as a child process and reports success only after its port has answered
 * the wait. Both starters look up the program, pick a free port, hand it over by argument or
 * configuration file, and then wait. Port is set before the launch, so it has a value even when
 * the start fails.
 */
#include "support/SocksPeer.h"

#include <QFile>
#include <QStringList>

namespace qvn::test {

bool SocksPeer::StartMicrosocks(const QString &user, const QString &pass)
{
    const QString bin = FindProgram(QStringLiteral("microsocks"));
    if (bin.isEmpty())
        return false;
    Port = FreeLoopbackPort();
    QStringList args = {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(Port)};
    // An empty user leaves out both options, so pass is then ignored.
    if (!user.isEmpty())
        args << QStringLiteral("-u") << user << QStringLiteral("-P") << pass;
    return Process.Start(bin, args) && WaitForPort(Port, 5000);
}

bool SocksPeer::StartDanted()
{
    const QString bin = FindProgram(QStringLiteral("danted"));
    if (bin.isEmpty() || !Dir.isValid())
        return false;
    Port = FreeLoopbackPort();
    QFile conf(Dir.filePath(QStringLiteral("danted.conf")));
    if (!conf.open(QIODevice::WriteOnly))
        return false;
    // The rules apply in order and the first match decides: TCP connects between loopback
    // addresses pass, and the final block catches the rest.
    conf.write(QStringLiteral("logoutput: stderr\n"
                              "internal: 127.0.0.1 port = %1\n"
                              "external: 127.0.0.1\n"
                              "clientmethod: none\n"
                              "socksmethod: none\n"
                              "user.privileged: root\n"
                              "user.unprivileged: nobody\n"
                              "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                              "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n  command: connect\n  protocol: tcp\n}\n"
                              "socks block {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n}\n")
                   .arg(Port)
                   .toUtf8());
    // Closing flushes the buffered text, which danted must find on disk when it starts.
    conf.close();
    return Process.Start(bin, {QStringLiteral("-f"), conf.fileName(), QStringLiteral("-p"),
                               Dir.filePath(QStringLiteral("danted.pid")), QStringLiteral("-N"), QStringLiteral("1")}) &&
           Process.WaitForOutput("running", 10000) && WaitForPort(Port, 5000);
}

} // namespace qvn::test
