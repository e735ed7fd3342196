// Against pr3287, the printer client Debian ships: it first validates the
// project's scripted TN3270E printer host (negotiation, BIND, responses, end of
// job), then our printer session plays against the same host and must give the
// same text pr3287 prints (pr3287 -crlf -ffthru). The same is done with a real
// printer session recorded from another host, replayed by a host that sends the
// recorded bytes.
//
// One difference is ours by design: an SCS form feed ends the line first, so
// our text has CR LF before each form feed where pr3287 has none; the
// comparison drops it. Left out of the compared jobs, since ours differs by
// design: presentation positions (34), SUB (3F) and RFF (3A), which pr3287
// takes otherwise; a job's last line without NL, which ours prints without a
// line end; a page past the end a vertical format set, where ours starts a new
// page and pr3287 with -ffthru does not (the interpreter's tables test them).

#include "PrintingApp.h"
#include "printing/uQvn3287.h"
#include "runtime/TcpListener.h"
#include "runtime/WaitEvent.h"
#include "support/ChildProcess.h"
#include "support/PrinterHost.h"
#include "support/ScriptedHost.h"
#include "support/TestPaths.h"
#include "support/TracePlayer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <utility>

namespace qvn {
namespace {

using test::Hex;
using test::PrinterHostScript;
using test::PrinterLog;
using test::PrinterScript;
using test::ScriptedHost;

QString Pr3287() { return test::FindProgram(QStringLiteral("pr3287")); }

using THostScript = std::function<void(ScriptedHost &)>;

// What pr3287 prints for the jobs a host with that script plays, job by job:
// its command runs once for each job that prints, into the next numbered file.
QByteArrayList RunPr3287(const THostScript &Script, const QString &Dir, const QString &Command = {})
{
    ScriptedHost Host;
    Script(Host);
    Host.Close();
    EXPECT_TRUE(Host.Start());
    const QString command =
        !Command.isEmpty() ? Command
                           : QStringLiteral("cd '%1' && n=$(ls | wc -l) && cat > job$(printf %04d $n)").arg(Dir);
    test::ChildProcess p;
    EXPECT_TRUE(p.Start(Pr3287(), {QStringLiteral("-crlf"), QStringLiteral("-ffthru"), QStringLiteral("-command"),
                                   command, QStringLiteral("127.0.0.1:%1").arg(Host.Port())}));
    EXPECT_TRUE(Host.WaitFinished(600000));
    p.Wait(15000);
    QByteArrayList jobs;
    for (const QString &name : QDir(Dir).entryList(QDir::Files, QDir::Name)) {
        QFile f(QDir(Dir).filePath(name));
        if (f.open(QIODevice::ReadOnly))
            jobs.append(f.readAll());
    }
    return jobs;
}

// What our session makes of the same: each job's text at its end of document,
// or with Printed what it hands to print (the job printed at its end).
QByteArrayList RunOurs(const THostScript &Script, bool Printed = false)
{
    ScriptedHost Host;
    Script(Host);
    Host.Close();
    EXPECT_TRUE(Host.Start());
    TQvn3287 s;
    std::mutex lock;
    QByteArrayList jobs;
    QByteArray printed;
    s.SetPrintAtEnd(Printed);
    s.SetOnDataAvailable([&](QObject *) {
        std::lock_guard<std::mutex> g(lock);
        printed += s.GetText();
    });
    s.SetOnEndDocument([&](QObject *) {
        std::lock_guard<std::mutex> g(lock);
        jobs.append(Printed ? std::exchange(printed, QByteArray()) : s.GetText());
    });
    s.SetHost("127.0.0.1");
    s.SetPort(Host.Port());
    s.Connect();
    EXPECT_TRUE(Host.WaitFinished(30000));
    EXPECT_TRUE(test::WaitUntil([&] { return !s.IsConnected(); }));
    s.Disconnect();
    std::lock_guard<std::mutex> g(lock);
    return jobs;
}

QByteArray WithoutLineEndBeforeFormFeed(QByteArray Text) { return Text.replace("\r\n\x0C", "\x0C"); }

struct Pr3287Job {
    const char *Name;
    QList<QByteArray> Records; // hex
};

// Jobs with no vertical format (no page length: no page ends but asked-for
// ones), jobs with one, and a job without data between two jobs.
const QByteArray kPage = Hex("2B C2 04 14 01 12 2B C1 04 50 01 50"); // 20 lines, bottom 18; 80 columns
const QList<Pr3287Job> kJobs = {
    {"Lines", {Hex("C8 C5 D3 D3 D6 40 E6 D6 D9 D3 C4 15 E2 C5 C3 D6 D5 C4 15")}},
    {"BlankLines", {Hex("C1 15 15 15 C2 15")}},
    {"CarriageReturn", {Hex("C1 C2 C3 0D C4 15")}},
    {"FormFeed", {Hex("C1 15 0C C2 15")}},
    {"Tabs", {Hex("2B C1 05 50 01 00 0A C1 05 C2 15")}},
    {"LeftMargin", {Hex("2B C1 04 50 05 00 C1 15 C2 15")}},
    {"LongLineWraps", {Hex("2B C1 02 28") + QByteArray(60, char(0xC1)) + Hex("15")}},
    {"LineFeed", {Hex("C1 25 C2 15")}},
    {"TwoRecords", {Hex("C1 C2 15"), Hex("C3 C4 15")}},
    {"SeventyLines", {Hex("C1 15").repeated(70)}},
    {"Backspace", {Hex("C1 C2 16 C3 15")}},
    {"InterRecordSeparator", {Hex("C1 1E C2 15")}},
    {"Empty", {}},
    {"AfterEmpty", {Hex("C5 D5 C4 15")}},
    {"Page", {kPage + Hex("C8 C5 D3 D3 D6 40 E6 D6 D9 D3 C4 15 15 D3 C9 D5 C5 40 F3 15"),
              Hex("E3 C1 C2 05 E2 E3 D6 D7 15 C1 C2 C3 0D C4 15 0C D7 C1 C7 C5 40 F2 15")}},
    {"PageNextJob", {kPage + Hex("D5 C5 E7 E3 40 D1 D6 C2 15 C1 05 C2 15 40 40 C5 D5 C4 15")}},
};

TEST(Pr3287, EveryJobPrintsWhatPr3287Prints)
{
    if (Pr3287().isEmpty())
        GTEST_SKIP() << "pr3287 is not installed";
    test::EnsureGuiApp();
    QTemporaryDir dir;
    PrinterScript script;
    script.EndOfJobFlag = 2; // PRINT-EOJ asks for a response too
    int records = 0;
    for (const Pr3287Job &job : kJobs) {
        script.Jobs.append(job.Records);
        records += int(job.Records.size()) + 1;
    }
    // pr3287 validates the host first: it negotiates, takes every record and answers them.
    auto theirsLog = std::make_shared<PrinterLog>();
    const QByteArrayList theirs =
        RunPr3287([&](ScriptedHost &h) { PrinterHostScript(h, script, theirsLog); }, dir.path());
    ASSERT_TRUE(theirsLog->Error.isEmpty()) << theirsLog->Error.toStdString();
    EXPECT_EQ(theirsLog->DeviceRequest, QByteArray("IBM-3287-1"));
    EXPECT_EQ(theirsLog->PositiveResponses(), records);

    auto oursLog = std::make_shared<PrinterLog>();
    const QByteArrayList ours = RunOurs([&](ScriptedHost &h) { PrinterHostScript(h, script, oursLog); }, true);
    EXPECT_TRUE(oursLog->Error.isEmpty()) << oursLog->Error.toStdString();
    EXPECT_EQ(oursLog->Records.size(), records); // one answer for each, no more
    EXPECT_EQ(oursLog->PositiveResponses(), records);
    EXPECT_EQ(oursLog->Agreed, theirsLog->Agreed);

    // Job by job; a job that prints nothing has no entry on either side.
    QStringList printing;
    for (const Pr3287Job &job : kJobs)
        if (!job.Records.isEmpty())
            printing.append(QString::fromLatin1(job.Name));
    ASSERT_EQ(theirs.size(), printing.size());
    int same = 0;
    for (int i = 0; i < printing.size(); ++i) {
        const QByteArray mine = WithoutLineEndBeforeFormFeed(ours.value(i));
        same += mine == theirs[i];
        EXPECT_EQ(mine, theirs[i]) << printing[i].toStdString() << "\nours:    " << mine.toHex(' ').toStdString()
                                   << "\npr3287:  " << theirs[i].toHex(' ').toStdString();
    }
    EXPECT_EQ(ours.size(), theirs.size());
    std::printf("%d of %d jobs print what pr3287 prints\n", same, int(printing.size()));
}

// A 2 GiB job, made as the host sends it, printed in full by both, neither
// storing it: pr3287 into md5sum, ours through its pieces into a hash. It moves
// gigabytes, so it runs only with QVN_BIG_TESTS=1.
TEST(Pr3287, TwoGibJobPrintsInFull)
{
    if (qEnvironmentVariableIntValue("QVN_BIG_TESTS") != 1)
        GTEST_SKIP() << "a 2 GiB job: set QVN_BIG_TESTS=1 to run it";
    if (Pr3287().isEmpty())
        GTEST_SKIP() << "pr3287 is not installed";
    test::EnsureGuiApp();
    PrinterScript script;
    const QByteArray line = QByteArray(79, char(0xC1)) + Hex("15");
    script.RepeatedRecord = line.repeated(819); // 65,520 bytes
    script.Repeats = (qint64(2) << 30) / script.RepeatedRecord.size() + 1;
    script.ResponseFlag = 0;
    script.PaceMs = 0;
    const qint64 textSize = script.Repeats * 819 * 81;
    const auto play = [&](ScriptedHost &h) { PrinterHostScript(h, script, std::make_shared<PrinterLog>()); };

    QTemporaryDir dir;
    const QByteArrayList theirs =
        RunPr3287(play, dir.path(), QStringLiteral("md5sum | cut -c1-32 > '%1/sum'").arg(dir.path()));
    ASSERT_EQ(theirs.size(), 1);

    ScriptedHost host;
    play(host);
    host.Close();
    ASSERT_TRUE(host.Start());
    TQvn3287 s;
    s.SetPrintAtEnd(true);
    QCryptographicHash hash(QCryptographicHash::Md5);
    qint64 size = 0;
    int ended = 0;
    s.SetOnDataAvailable([&](QObject *) {
        const QByteArray piece = s.GetText();
        hash.addData(piece);
        size += piece.size();
    });
    s.SetOnEndDocument([&](QObject *) { ++ended; });
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    EXPECT_TRUE(test::WaitUntil([&] { return host.WaitFinished(10); }, 600000));
    EXPECT_TRUE(test::WaitUntil([&] { return !s.IsConnected(); }));
    s.Disconnect();
    EXPECT_EQ(size, textSize);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(hash.result().toHex() + '\n', theirs[0]);
}

// Plays the host's side of a recorded session: each host unit as it went over
// the wire, with what the client sends in between read and kept.
void ReplayHost(ScriptedHost &Host, const test::TracePlayer &Trace, std::shared_ptr<QByteArray> FromClient)
{
    Host.Do([&Trace, FromClient](TcpServerConnection &c) {
        auto drain = [&](int ms) {
            char buf[4096];
            int n;
            while ((n = c.Read(buf, sizeof buf, ms)) > 0)
                FromClient->append(buf, n);
        };
        for (const test::TraceEvent &e : Trace.Events()) {
            if (!e.FromHost)
                continue;
            if (!c.Write(e.Wire, 5000))
                return;
            drain(150);
        }
        drain(1500);
    });
}

TEST(Pr3287, RecordedSessionPrintsTheSameText)
{
    if (Pr3287().isEmpty())
        GTEST_SKIP() << "pr3287 is not installed";
    test::EnsureGuiApp();
    test::TracePlayer trace;
    ASSERT_TRUE(trace.Load(test::TestDataDir() + QStringLiteral("/x3270-traces/pr3287/smoke.trc")));
    QTemporaryDir dir;

    auto theirReplies = std::make_shared<QByteArray>();
    const QByteArray theirs =
        RunPr3287([&](ScriptedHost &h) { ReplayHost(h, trace, theirReplies); }, dir.path()).join();
    ASSERT_FALSE(theirs.isEmpty());

    auto ourReplies = std::make_shared<QByteArray>();
    const QByteArray ours = RunOurs([&](ScriptedHost &h) { ReplayHost(h, trace, ourReplies); }).join();
    // Both answered all ten records that asked for a response.
    for (int seq = 1; seq <= 10; ++seq) {
        const QByteArray response = Hex("02 00 00 00") + char(seq) + Hex("00 FF EF");
        EXPECT_TRUE(ourReplies->contains(response)) << seq;
        EXPECT_TRUE(theirReplies->contains(response)) << seq;
    }
    // An LU3 job's form feeds come from the host's data: no line end of ours before them.
    EXPECT_EQ(ours, theirs) << "ours:\n" << ours.toStdString() << "\npr3287:\n"
                                                          << theirs.toStdString();
}

} // namespace
} // namespace qvn
