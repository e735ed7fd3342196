// Against pr3287, the printer client Debian ships: it first validates the
// project's scripted TN3270E printer host (negotiation, BIND, responses, end of
// job), then our printer session plays against the same host and must give the
// same text pr3287 prints (pr3287 -crlf -ffthru). The same is done with a real
// printer session recorded from another host, replayed by a host that sends the
// recorded bytes.
//
// One difference is ours by design: an SCS form feed ends the line first, so
// our text has CR LF before each form feed where pr3287 has none; the
// comparison drops it. Presentation positions (34) and SUB (3F) are left out
// of the compared job: pr3287 takes neither as this interpreter does (the
// interpreter's tables test them).

#include "PrintingApp.h"
#include "printing/uQvn3287.h"
#include "runtime/TcpListener.h"
#include "runtime/WaitEvent.h"
#include "support/ChildProcess.h"
#include "support/PrinterHost.h"
#include "support/ScriptedHost.h"
#include "support/TestPaths.h"
#include "support/TracePlayer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace qvn {
namespace {

using test::Hex;
using test::PrinterHostScript;
using test::PrinterLog;
using test::PrinterScript;
using test::ScriptedHost;

QString Pr3287() { return test::FindProgram(QStringLiteral("pr3287")); }

using THostScript = std::function<void(ScriptedHost &)>;

// What pr3287 prints for the jobs a host with that script plays: every job
// appended to one file.
QByteArray RunPr3287(const THostScript &Script, const QString &Dir)
{
    ScriptedHost Host;
    Script(Host);
    Host.Close();
    EXPECT_TRUE(Host.Start());
    const QString out = Dir + QStringLiteral("/pr3287.txt");
    test::ChildProcess p;
    EXPECT_TRUE(p.Start(Pr3287(), {QStringLiteral("-crlf"), QStringLiteral("-ffthru"), QStringLiteral("-command"),
                                   QStringLiteral("cat >> ") + out,
                                   QStringLiteral("127.0.0.1:%1").arg(Host.Port())}));
    EXPECT_TRUE(Host.WaitFinished(30000));
    p.Wait(15000);
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// What our session makes of the same: each job's text at its end of document.
QByteArray RunOurs(const THostScript &Script)
{
    ScriptedHost Host;
    Script(Host);
    Host.Close();
    EXPECT_TRUE(Host.Start());
    TQvn3287 s;
    std::mutex lock;
    QByteArray text;
    s.SetOnEndDocument([&](QObject *) {
        std::lock_guard<std::mutex> g(lock);
        text += s.GetText();
    });
    s.SetHost("127.0.0.1");
    s.SetPort(Host.Port());
    s.Connect();
    EXPECT_TRUE(Host.WaitFinished(30000));
    EXPECT_TRUE(test::WaitUntil([&] { return !s.IsConnected(); }));
    s.Disconnect();
    std::lock_guard<std::mutex> g(lock);
    return text;
}

QByteArray WithoutLineEndBeforeFormFeed(QByteArray Text) { return Text.replace("\r\n\x0C", "\x0C"); }

TEST(Pr3287, ScsJobsPrintTheSameText)
{
    if (Pr3287().isEmpty())
        GTEST_SKIP() << "pr3287 is not installed";
    test::EnsureGuiApp();
    QTemporaryDir dir;
    PrinterScript script;
    const QByteArray page = Hex("2B C2 04 14 01 12 2B C1 04 50 01 50"); // 20 lines, bottom 18; 80 columns
    script.Jobs = {
        {page + Hex("C8 C5 D3 D3 D6 40 E6 D6 D9 D3 C4 15 15 D3 C9 D5 C5 40 F3 15"),
         Hex("E3 C1 C2 05 E2 E3 D6 D7 15 C1 C2 C3 0D C4 15 0C D7 C1 C7 C5 40 F2 15")},
        {page + Hex("D5 C5 E7 E3 40 D1 D6 C2 15 C1 05 C2 15 40 40 C5 D5 C4 15")},
    };
    // pr3287 validates the host first: it negotiates, takes every record and answers them.
    auto theirsLog = std::make_shared<PrinterLog>();
    const QByteArray theirs =
        RunPr3287([&](ScriptedHost &h) { PrinterHostScript(h, script, theirsLog); }, dir.path());
    ASSERT_TRUE(theirsLog->Error.isEmpty()) << theirsLog->Error.toStdString();
    EXPECT_EQ(theirsLog->DeviceRequest, QByteArray("IBM-3287-1"));
    EXPECT_EQ(theirsLog->PositiveResponses(), 3);
    ASSERT_FALSE(theirs.isEmpty());

    auto oursLog = std::make_shared<PrinterLog>();
    const QByteArray ours = RunOurs([&](ScriptedHost &h) { PrinterHostScript(h, script, oursLog); });
    EXPECT_TRUE(oursLog->Error.isEmpty()) << oursLog->Error.toStdString();
    EXPECT_EQ(oursLog->PositiveResponses(), 3);
    EXPECT_EQ(oursLog->Agreed, theirsLog->Agreed);
    EXPECT_EQ(WithoutLineEndBeforeFormFeed(ours), theirs)
        << "ours:\n" << ours.toHex(' ').toStdString() << "\npr3287:\n" << theirs.toHex(' ').toStdString();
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
    const QByteArray theirs = RunPr3287([&](ScriptedHost &h) { ReplayHost(h, trace, theirReplies); }, dir.path());
    ASSERT_FALSE(theirs.isEmpty());

    auto ourReplies = std::make_shared<QByteArray>();
    const QByteArray ours = RunOurs([&](ScriptedHost &h) { ReplayHost(h, trace, ourReplies); });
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
