#include "support/S3270.h"

#include <QProcess>
#include <QStandardPaths>

namespace qvn::test {

bool HaveS3270() { return !QStandardPaths::findExecutable(QStringLiteral("s3270")).isEmpty(); }

QByteArray RunS3270(const QString &Script, int TimeoutMs)
{
    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(QStringLiteral("s3270"), {QStringLiteral("-model"), QStringLiteral("2")});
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

} // namespace qvn::test
