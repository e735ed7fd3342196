// SCS interpretation (MB/s) of a print job of formatted pages, beside a plain
// byte-to-text translation of the same bytes (table look-up, NL to CR LF) in the
// same run; the ratio of the two rates is printed at the end. Then the whole
// printer, process or session, on the same job from the same scripted host:
// pr3287 (when installed) and our 3287 session.

#include "foundation/uQvnTables.h"
#include "printing/uQvn3287.h"
#include "printing/uQvnScsDataStream.h"
#include "runtime/WaitEvent.h"
#include "support/ChildProcess.h"
#include "support/PrinterHost.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using namespace qvn;

namespace {

// Pages of 60 lines: formats, text, tabs, presentation positions and form feeds.
QByteArray Job()
{
    static const QByteArray job = [] {
        QByteArray j = QByteArray::fromHex("2BC2044201423C2BC10584010000140A");
        const QByteArray word = QByteArray::fromHex("C8C5D3D3D640E6D6D9D3C440F1F2F3F4F5");
        for (int page = 0; page < 200; ++page) {
            for (int line = 0; line < 60; ++line) {
                j += word + QByteArray::fromHex("05") + word + QByteArray::fromHex("34C050") + word + word;
                j += QByteArray::fromHex("15");
            }
            j += QByteArray::fromHex("0C");
        }
        return j;
    }();
    return job;
}

void ScsInterpretation(benchmark::State &state)
{
    const QByteArray job = Job();
    TQvnScsDataStream scs;
    for (auto _ : state) {
        scs.InitScs();
        benchmark::DoNotOptimize(scs.ProcessBytes(job, true).size());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * job.size());
}
BENCHMARK(ScsInterpretation);

void PlainTranslation(benchmark::State &state)
{
    const QByteArray job = Job();
    TAEATable asc2ebc, ebc2asc;
    GetGlobalTables(asc2ebc, ebc2asc);
    for (auto _ : state) {
        QByteArray out;
        for (char c : job) {
            const auto b = std::uint8_t(c);
            if (b == 0x15)
                out += "\r\n";
            else
                out += char(ebc2asc[b]);
        }
        benchmark::DoNotOptimize(out.size());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * job.size());
}
BENCHMARK(PlainTranslation);

// The job in SCS-DATA records of 64 KiB, played without pauses or responses.
qvn::test::PrinterScript WholeJobScript()
{
    qvn::test::PrinterScript script;
    const QByteArray job = Job();
    QList<QByteArray> records;
    for (qsizetype at = 0; at < job.size(); at += 64 * 1024)
        records.append(job.mid(at, 64 * 1024));
    script.Jobs = {records};
    script.ResponseFlag = 0;
    script.PaceMs = 0;
    script.LingerMs = 100;
    return script;
}

void Pr3287Process(benchmark::State &state)
{
    const QString pr3287 = qvn::test::FindProgram(QStringLiteral("pr3287"));
    if (pr3287.isEmpty()) {
        state.SkipWithError("pr3287 is not installed");
        return;
    }
    QTemporaryDir dir;
    for (auto _ : state) {
        qvn::test::ScriptedHost host;
        qvn::test::PrinterHostScript(host, WholeJobScript(), std::make_shared<qvn::test::PrinterLog>());
        host.Close();
        host.Start();
        qvn::test::ChildProcess p;
        p.Start(pr3287, {QStringLiteral("-crlf"), QStringLiteral("-ffthru"), QStringLiteral("-command"),
                         QStringLiteral("cat > ") + dir.filePath(QStringLiteral("out")),
                         QStringLiteral("127.0.0.1:%1").arg(host.Port())});
        host.WaitFinished(60000);
        p.Wait(60000);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Job().size());
}
BENCHMARK(Pr3287Process)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void OurSession(benchmark::State &state)
{
    for (auto _ : state) {
        qvn::test::ScriptedHost host;
        qvn::test::PrinterHostScript(host, WholeJobScript(), std::make_shared<qvn::test::PrinterLog>());
        host.Close();
        host.Start();
        TQvn3287 session;
        session.SetHost("127.0.0.1");
        session.SetPort(host.Port());
        session.Connect();
        host.WaitFinished(60000);
        PumpingWait([&] { return !session.IsConnected(); }, std::chrono::seconds(60));
        benchmark::DoNotOptimize(session.GetText().size());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * Job().size());
}
BENCHMARK(OurSession)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each benchmark's byte rate for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.counters.count("bytes_per_second"))
                Rates[r.benchmark_name()] = r.counters.at("bytes_per_second");
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Rates;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto scs = reporter.Rates.find("ScsInterpretation"), plain = reporter.Rates.find("PlainTranslation");
    if (scs != reporter.Rates.end() && plain != reporter.Rates.end() && plain->second > 0)
        std::printf("SCS interpretation: %.1f MB/s, plain translation: %.1f MB/s, ratio %.2f\n", scs->second / 1e6,
                    plain->second / 1e6, scs->second / plain->second);
    const auto theirs = reporter.Rates.find("Pr3287Process/iterations:3/real_time"),
               ours = reporter.Rates.find("OurSession/iterations:3/real_time");
    if (theirs != reporter.Rates.end() && ours != reporter.Rates.end() && theirs->second > 0)
        std::printf("Whole printer on one job: our session %.1f MB/s, pr3287 %.1f MB/s, ratio %.2f\n",
                    ours->second / 1e6, theirs->second / 1e6, ours->second / theirs->second);
    benchmark::Shutdown();
    return 0;
}
