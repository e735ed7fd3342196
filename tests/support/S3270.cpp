#include "support/S3270.h"

#include <QProcess>
#include <QStandardPaths>

namespace qvn::test {

bool S3270Available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("s3270")).isEmpty();
}

QByteArray RunS3270Output(const QString &Script, const QStringList &Args, int TimeoutMs)
{
    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(QStringLiteral("s3270"), Args);
    if (!proc.waitForStarted(5000))
        return {};
    proc.write(Script.toLatin1());
    proc.closeWriteChannel();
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

} // namespace qvn::test
