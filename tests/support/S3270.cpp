/*
 * Drives the external s3270 program in two ways: as a child process fed a whole script on standard
 * input, or through one action sent over a loopback socket to a client already running. Neither
 * way throws or reports a reason when the program or port is missing; the caller just gets an
 * empty result.
 */
#include "support/S3270.h"

#include "support/ChildProcess.h"

#include <QProcess>
#include <QStandardPaths>

#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvn::test {

bool S3270Available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("s3270")).isEmpty();
}

QByteArray RunS3270Output(const QString &Script, const QStringList &Args, int TimeoutMs,
                          const std::function<void()> &During)
{
    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(QStringLiteral("s3270"), Args);
    if (!proc.waitForStarted(5000))
        return {};
    proc.write(Script.toLatin1());
    proc.closeWriteChannel();
    if (During) {
        // Without an event loop QProcess writes only inside its wait functions, so this hands the
        // script over before During takes the thread.
        proc.waitForBytesWritten(5000);
        During();
    }
    if (!proc.waitForFinished(TimeoutMs)) {
        proc.kill();
        proc.waitForFinished(2000);
    }
    return proc.readAll();
}

QStringList RunS3270(const QString &Script, const QStringList &Args)
{
    QStringList data;
    for (const QByteArray &line : RunS3270Output(Script, Args).split('\n'))
        if (line.startsWith("data: "))
            data << QString::fromLatin1(line.mid(6));
    return data;
}

QByteArray S3270PortAction(quint16 Port, const QByteArray &Action, int TimeoutMs)
{
    // TimeoutMs limits this wait and then starts afresh for the answer.
    if (!WaitForPort(Port, TimeoutMs))
        return {};
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(Port);
    QByteArray answer;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        const QByteArray line = Action + '\n';
        if (::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) == line.size()) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
            // Polling in slices of 100 ms lets the deadline be checked while nothing arrives. When
            // time runs out or the connection closes, the part received so far is returned,
            // without a final ok or error line.
            while (!answer.endsWith("ok\n") && !answer.endsWith("error\n") && std::chrono::steady_clock::now() < end) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                char b[512];
                const ssize_t n = ::recv(fd, b, sizeof b, 0);
                if (n <= 0)
                    break;
                answer.append(b, n);
            }
        }
    }
    if (fd >= 0)
        ::close(fd);
    return answer;
}

} // namespace qvn::test
