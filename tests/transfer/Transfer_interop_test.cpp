// The scripted IND$FILE host is first judged by an independent client (s3270's
// Transfer action): files it sends arrive whole and files it receives are the
// host's, in DFT and CUT mode. Our own transfers run against the same host in
// the other tests.
#include "support/IndFileHost.h"
#include "support/S3270.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qvn::test {
namespace {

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
        if (!S3270Available())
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
    const QByteArray out = RunS3270Output(script, {QStringLiteral("-model"), QStringLiteral("2")});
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
