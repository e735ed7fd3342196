// The scripted IND$FILE host judged by an independent client, and ours judged
// beside it: s3270's Transfer action and our component run the same scenario
// against the same host, and the host stores (or the PC receives) the same bytes.
#include "support/IndFileSession.h"
#include "support/S3270.h"

#include "foundation/uQvnExceptions.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace qvn::test {
namespace {

QByteArray Pattern(int Size)
{
    QByteArray out(Size, '\0');
    for (int i = 0; i < Size; ++i)
        out[i] = char((i * 7 + i / 251) & 0xFF);
    return out;
}

QByteArray Lines(int Count, const char *End)
{
    QByteArray out;
    for (int i = 0; i < Count; ++i)
        out += "Record " + QByteArray::number(i) + " of a text file" + End;
    return out;
}

struct Scenario {
    const char *Name;
    IndFileHost::Mode Mode;
    bool Send;
    QByteArray Data;       // the local file (send) or the host's file (receive)
    const char *S3270Args; // Transfer() options beyond direction, files and host
    std::function<void(TQvnIndFile &)> Ours;
};

class SideBySide : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override
    {
        if (!S3270Available())
            GTEST_SKIP() << "s3270 is not installed";
    }
};

// What one client left behind: the host's file after a send, the local file after a receive.
TEST_P(SideBySide, SameBytes)
{
    const Scenario &p = GetParam();
    QByteArray results[2];
    // s3270 first.
    {
        IndFileSession t(false);
        t.Host.SetMode(p.Mode);
        ASSERT_TRUE(t.Host.Start());
        t.Host.SetFile("SCENARIO FILE A", p.Data);
        const QString local = t.LocalFile(QStringLiteral("local.dat"), p.Send ? p.Data : QByteArray());
        const QString script =
            QStringLiteral("Set(aidWait,false)\nConnect(127.0.0.1:%1)\nWait(10,InputField)\n"
                           "Transfer(Direction=%2,LocalFile=%3,\"HostFile=SCENARIO FILE A\",Host=vm,Exist=replace,%4)\n"
                           "Disconnect()\nQuit()\n")
                .arg(t.Host.Port())
                .arg(p.Send ? QStringLiteral("send") : QStringLiteral("receive"), local, QLatin1String(p.S3270Args));
        const QByteArray out = RunS3270Output(script, {QStringLiteral("-model"), QStringLiteral("2")}, 60000);
        results[0] = p.Send ? t.Host.File("SCENARIO FILE A") : IndFileSession::ReadLocal(local);
        EXPECT_TRUE(t.Host.Errors().isEmpty()) << t.Host.Errors().join('\n').toStdString() << out.constData();
    }
    {
        IndFileSession t;
        ASSERT_TRUE(t.Start(p.Mode));
        t.Host.SetFile("SCENARIO FILE A", p.Data);
        TQvnIndFile &ft = *t.Transfer;
        const QString local = t.LocalFile(QStringLiteral("local.dat"), p.Send ? p.Data : QByteArray());
        ft.SetLocalFilename(local);
        ft.SetHostFileName(QStringLiteral("SCENARIO FILE A"));
        ft.SetDirection(p.Send ? ftSend : ftReceive);
        p.Ours(ft);
        EXPECT_NO_THROW(ft.Run());
        results[1] = p.Send ? t.Host.File("SCENARIO FILE A") : IndFileSession::ReadLocal(local);
        EXPECT_TRUE(t.Host.Errors().isEmpty()) << t.Host.Errors().join('\n').toStdString();
    }
    EXPECT_FALSE(results[0].isEmpty());
    EXPECT_TRUE(results[1] == results[0]) << "ours " << results[1].size() << " bytes, s3270 " << results[0].size()
                                          << "\n" << results[1].left(80).toHex().constData() << "\n"
                                          << results[0].left(80).toHex().constData();
}

void Binary(TQvnIndFile &F)
{
    F.SetBinary(true);
    F.SetCrLf(false);
}
void Text(TQvnIndFile &F)
{
    F.SetAscii(true);
    F.SetCrLf(true);
    F.SetRecfm(rfDefault);
}
void TextFixed(TQvnIndFile &F)
{
    Text(F);
    F.SetRecfm(rfFixed);
    F.SetLRecl(80);
}
void TextAppend(TQvnIndFile &F)
{
    Text(F);
    F.SetAppend(true);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, SideBySide,
    ::testing::Values(
        Scenario{"DftSendBinary", IndFileHost::Mode::Dft, true, Pattern(50000), "Mode=binary", Binary},
        Scenario{"DftReceiveBinary", IndFileHost::Mode::Dft, false, Pattern(50000), "Mode=binary", Binary},
        Scenario{"DftSendUnixText", IndFileHost::Mode::Dft, true, Lines(4, "\n"), "Mode=ascii,Cr=add", Text},
        Scenario{"DftSendDosText", IndFileHost::Mode::Dft, true, Lines(4, "\r\n"), "Mode=ascii,Cr=keep", Text},
        Scenario{"DftSendFixed", IndFileHost::Mode::Dft, true, Lines(40, "\n"), "Mode=ascii,Cr=add,Recfm=fixed,Lrecl=80",
                 TextFixed},
        Scenario{"DftSendAppend", IndFileHost::Mode::Dft, true, Lines(3, "\n"), "Mode=ascii,Cr=add,Append=yes",
                 TextAppend},
        Scenario{"DftReceiveText", IndFileHost::Mode::Dft, false, Lines(40, "\r\n"), "Mode=ascii,Cr=remove", Text},
        Scenario{"CutSendBinary", IndFileHost::Mode::Cut, true, Pattern(6000), "Mode=binary", Binary},
        Scenario{"CutReceiveBinary", IndFileHost::Mode::Cut, false, Pattern(6000), "Mode=binary", Binary},
        Scenario{"CutSendUnixText", IndFileHost::Mode::Cut, true, Lines(4, "\n"), "Mode=ascii,Cr=add", Text},
        Scenario{"CutReceiveText", IndFileHost::Mode::Cut, false, Lines(40, "\r\n"), "Mode=ascii,Cr=remove", Text}),
    [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace qvn::test
