// The scripted IND$FILE host is first judged by an independent client (s3270's
// Transfer action): files it sends arrive whole and files it receives are the
// host's, in DFT and CUT mode. Our own transfers run against the same host in
// the other tests.
#include "support/IndFileHost.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qvn::test {
namespace {

// Runs s3270 with a script on stdin; returns everything it printed.
QByteArray RunS3270(const QString &Script)
{
    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(QStringLiteral("s3270"), {QStringLiteral("-model"), QStringLiteral("2")});
    if (!proc.waitForStarted(5000))
        return {};
    proc.write(Script.toLatin1());
    proc.closeWriteChannel();
    if (!proc.waitForFinished(60000)) {
        proc.kill();
        proc.waitForFinished(2000);
    }
    return proc.readAll();
}

QByteArray Pattern(int Size)
{
    QByteArray out(Size, '\0');
    for (int i = 0; i < Size; ++i)
        out[i] = char((i * 7 + i / 251) & 0xFF);
    return out;
}

class S3270Transfer : public ::testing::TestWithParam<IndFileHost::Mode> {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("s3270")).isEmpty())
            GTEST_SKIP() << "s3270 is not installed";
        host.SetMode(GetParam());
        ASSERT_TRUE(host.Start());
    }
    IndFileHost host;
    QTemporaryDir dir;
};

TEST_P(S3270Transfer, SendThenReceiveBinary)
{
    const QByteArray data = Pattern(GetParam() == IndFileHost::Mode::Dft ? 50000 : 6000);
    const QString up = dir.filePath(QStringLiteral("up.bin")), down = dir.filePath(QStringLiteral("down.bin"));
    {
        QFile f(up);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    const QString script =
        QStringLiteral("Set(aidWait,false)\nConnect(127.0.0.1:%1)\nWait(10,InputField)\n"
                       "Transfer(Direction=send,LocalFile=%2,\"HostFile=S3270 DATA A\",Host=vm,Mode=binary)\n"
                       // s3270 returns as the last frame is answered, before the host shows its
                       // screen, and a CUT transfer leaves its keyboard locked.
                       "Wait(1,Seconds)\nReset()\nWait(10,InputField)\n"
                       "Transfer(Direction=receive,LocalFile=%3,\"HostFile=S3270 DATA A\",Host=vm,Mode=binary,Exist=replace)\n"
                       "Disconnect()\nQuit()\n")
            .arg(host.Port())
            .arg(up, down);
    const QByteArray out = RunS3270(script);
    EXPECT_TRUE(host.File("S3270 DATA A") == data)
        << out.constData() << host.Errors().join('\n').toStdString() << "\n"
        << host.Commands().join('\n').constData();
    QFile f(down);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << out.constData();
    EXPECT_TRUE(f.readAll() == data);
    EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join('\n').toStdString();
    ASSERT_GE(host.Commands().size(), 2);
    EXPECT_TRUE(host.Commands()[0].startsWith("IND$FILE PUT S3270 DATA A")) << host.Commands()[0].constData();
}

INSTANTIATE_TEST_SUITE_P(Modes, S3270Transfer, ::testing::Values(IndFileHost::Mode::Dft, IndFileHost::Mode::Cut),
                         [](const auto &Info) { return Info.param == IndFileHost::Mode::Dft ? "Dft" : "Cut"; });

} // namespace
} // namespace qvn::test
