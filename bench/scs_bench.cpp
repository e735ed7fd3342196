// SCS interpretation (MB/s) of a print job of formatted pages, beside a plain
// byte-to-text translation of the same bytes (table look-up, NL to CR LF) in the
// same run; the ratio of the two rates is printed at the end.

#include "foundation/uQvnTables.h"
#include "printing/uQvnScsDataStream.h"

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
    benchmark::Shutdown();
    return 0;
}
