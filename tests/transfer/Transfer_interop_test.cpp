// The scripted IND$FILE host judged by an independent client, and ours judged
// beside it: s3270's Transfer action and our component run the same scenario
// against the same host, and the host stores (or the PC receives) the same bytes.
#include "support/IndFileSession.h"
#include "support/ChildProcess.h"
#include "support/S3270.h"

#include "foundation/uQvnExceptions.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>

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

// How a scenario ends: the file moved, the host refused it, or the user cancelled.
enum class Ending { Stored, HostError, Cancel };

struct Scenario {
    const char *Name;
    IndFileHost::Mode Mode;
    bool Send;
    QByteArray Data;       // the local file (send) or the host's file (receive)
    const char *S3270Args; // Transfer() options beyond direction, files and host
    std::function<void(TQvnIndFile &)> Ours;
    Ending End = Ending::Stored;
};

// What one client left behind: the host's file after a send, the local file
// after a receive; whether its first transfer failed (ours); what the host
// stored of the transfer that followed.
struct Outcome {
    QByteArray Result;
    bool Failed = false;
    QByteArray Next;
};

const QByteArray NextData = QByteArray("the transfer after it").repeated(100);

class SideBySide : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override
    {
        if (!S3270Available())
            GTEST_SKIP() << "s3270 is not installed";
    }
};

// The host's file to receive, unless the host is to refuse it.
void Prepare(IndFileSession &T, const Scenario &P)
{
    if (!P.Send && P.End != Ending::HostError)
        T.Host.SetFile("SCENARIO FILE A", P.Data);
}

QByteArray Result(IndFileSession &T, const Scenario &P, const QString &Local)
{
    return P.Send ? T.Host.File("SCENARIO FILE A") : IndFileSession::ReadLocal(Local);
}

// s3270 driven through its script port, so that a cancel can come in while its
// transfer runs.
Outcome S3270Side(const Scenario &P)
{
    Outcome o;
    IndFileSession t(false);
    t.Host.SetMode(P.Mode);
    if (!t.Host.Start())
        return o;
    Prepare(t, P);
    // The host waits after the first record until the cancel is in.
    if (P.End == Ending::Cancel)
        t.Host.SetHoldAfter(1);
    const QString local = t.LocalFile(QStringLiteral("local.dat"), P.Send ? P.Data : QByteArray());
    const QString next = t.LocalFile(QStringLiteral("next.dat"), NextData);
    const quint16 port = FreeLoopbackPort();
    const auto act = [port](const QString &Action) { return S3270PortAction(port, Action.toLatin1(), 60000); };
    QByteArray log, cancelled;
    RunS3270Output({},
                   {QStringLiteral("-model"), QStringLiteral("2"), QStringLiteral("-scriptport"),
                    QStringLiteral("127.0.0.1:%1").arg(port)},
                   120000, [&] {
                       log += act(QStringLiteral("Set(aidWait,false)"));
                       log += act(QStringLiteral("Connect(127.0.0.1:%1)").arg(t.Host.Port()));
                       log += act(QStringLiteral("Wait(10,InputField)"));
                       const QString transfer =
                           QStringLiteral("Transfer(Direction=%1,LocalFile=%2,\"HostFile=SCENARIO FILE A\",Host=vm,"
                                          "Exist=replace,%3)")
                               .arg(P.Send ? QStringLiteral("send") : QStringLiteral("receive"), local,
                                    QLatin1String(P.S3270Args));
                       std::thread running([&] { log += act(transfer); });
                       if (P.End == Ending::Cancel) {
                           if (t.Host.WaitHeld(20000))
                               cancelled = act(QStringLiteral("Transfer(Cancel)"));
                           t.Host.Release();
                       }
                       running.join();
                       log += act(QStringLiteral("Transfer(Direction=send,LocalFile=%1,\"HostFile=NEXT FILE A\","
                                                 "Host=vm,Mode=binary)")
                                      .arg(next));
                       log += act(QStringLiteral("Disconnect()"));
                       act(QStringLiteral("Quit()"));
                   });
    o.Result = Result(t, P, local);
    o.Next = t.Host.File("NEXT FILE A");
    EXPECT_TRUE(t.Host.Errors().isEmpty()) << t.Host.Errors().join('\n').toStdString() << log.constData();
    EXPECT_TRUE(P.End != Ending::Cancel || cancelled.endsWith("ok\n")) << cancelled.constData();
    return o;
}

Outcome OurSide(const Scenario &P)
{
    Outcome o;
    IndFileSession t;
    if (!t.Start(P.Mode))
        return o;
    Prepare(t, P);
    TQvnIndFile &ft = *t.Transfer;
    const QString local = t.LocalFile(QStringLiteral("local.dat"), P.Send ? P.Data : QByteArray());
    ft.SetLocalFilename(local);
    ft.SetHostFileName(QStringLiteral("SCENARIO FILE A"));
    ft.SetDirection(P.Send ? ftSend : ftReceive);
    P.Ours(ft);
    if (P.End == Ending::Cancel) {
        // Ours is cancelled from its progress event while the host waits after the first record.
        t.Host.SetHoldAfter(1);
        ft.OnUpdateLength = [&](QObject *) {
            if (ft.GetBytes() > 0) {
                ft.Abort();
                t.Host.Release();
            }
        };
    }
    try {
        ft.Run();
    } catch (const EQvnException &) {
        o.Failed = true;
    }
    ft.OnUpdateLength = nullptr;
    o.Result = Result(t, P, local);
    ft.SetBinary(true);
    ft.SetCrLf(false);
    ft.SetAppend(false);
    try {
        ft.Send(t.LocalFile(QStringLiteral("next.dat"), NextData).toLocal8Bit() + " NEXT FILE A");
    } catch (const EQvnException &) {
    }
    o.Next = t.Host.File("NEXT FILE A");
    EXPECT_TRUE(t.Host.Errors().isEmpty()) << t.Host.Errors().join('\n').toStdString();
    return o;
}

// Ours is held to the outcome every scenario should have; s3270 beside it gives
// the bytes a file that moved must have, and its own outcome is printed (its
// Transfer action answers "ok" over the script port whether or not the host
// took the file, so only what it stored and its next transfer can judge it).
TEST_P(SideBySide, SameOutcome)
{
    const Scenario &p = GetParam();
    const Outcome theirs = S3270Side(p), ours = OurSide(p);
    const bool moved = p.End == Ending::Stored;
    EXPECT_EQ(ours.Failed, !moved);
    if (moved) {
        EXPECT_FALSE(theirs.Result.isEmpty());
        EXPECT_TRUE(ours.Result == theirs.Result) << "ours " << ours.Result.size() << " bytes, s3270 "
                                                  << theirs.Result.size() << "\n"
                                                  << ours.Result.left(80).toHex().constData() << "\n"
                                                  << theirs.Result.left(80).toHex().constData();
    } else {
        // Nothing of a failed transfer is kept as if it were the file.
        EXPECT_TRUE(ours.Result.isEmpty()) << ours.Result.size() << " bytes";
    }
    EXPECT_TRUE(ours.Next == NextData);
    const bool theirsSound = (moved ? theirs.Result == ours.Result : theirs.Result.isEmpty()) && theirs.Next == NextData;
    std::printf("%-20s ours %s, s3270 %s (%lld bytes kept, next transfer %s)\n", p.Name,
                ::testing::Test::HasFailure() ? "fail" : "pass", theirsSound ? "pass" : "fail",
                static_cast<long long>(theirs.Result.size()), theirs.Next == NextData ? "stored" : "lost");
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
        Scenario{"CutReceiveText", IndFileHost::Mode::Cut, false, Lines(40, "\r\n"), "Mode=ascii,Cr=remove", Text},
        Scenario{"DftReceiveMissing", IndFileHost::Mode::Dft, false, {}, "Mode=binary", Binary, Ending::HostError},
        Scenario{"CutReceiveMissing", IndFileHost::Mode::Cut, false, {}, "Mode=binary", Binary, Ending::HostError},
        Scenario{"DftCancelSend", IndFileHost::Mode::Dft, true, Pattern(200000), "Mode=binary", Binary,
                 Ending::Cancel},
        Scenario{"DftCancelReceive", IndFileHost::Mode::Dft, false, Pattern(200000), "Mode=binary", Binary,
                 Ending::Cancel},
        Scenario{"CutCancelReceive", IndFileHost::Mode::Cut, false, Pattern(20000), "Mode=binary", Binary,
                 Ending::Cancel},
        Scenario{"CutCancelSend", IndFileHost::Mode::Cut, true, Pattern(20000), "Mode=binary", Binary,
                 Ending::Cancel}),
    [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace qvn::test
