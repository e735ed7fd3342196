// 5250 data-stream interpretation (records per second) on the recorded host
// records of tests/data/rte-flows, and the field-list build that follows each screen.

#include "protocols/uQvn5250Fields.h"
#include "support/FlowPlayer.h"
#include "support/Stream5250Harness.h"
#include "support/TestPaths.h"

#include <benchmark/benchmark.h>

#include <QDir>

using namespace qvn;

namespace {

// Every 5250 record the hosts of the recorded flows sent, IAC EOR removed.
std::vector<QByteArray> HostRecords()
{
    std::vector<QByteArray> out;
    const QDir dir(qvn::test::TestDataDir() + QStringLiteral("/rte-flows/tn5250"));
    for (const QString &f : dir.entryList({QStringLiteral("*.yml")}, QDir::Files, QDir::Name)) {
        for (const qvn::test::FlowStep &s : qvn::test::LoadFlow(dir.filePath(f))) {
            QByteArray d = s.Data;
            if (!s.Server || d.size() < 10 || d[2] != char(0x12) || d[3] != char(0xA0))
                continue;
            if (d.endsWith("\xFF\xEF"))
                d.chop(2);
            d.replace(QByteArray("\xFF\xFF", 2), QByteArray("\xFF", 1));
            out.push_back(d);
        }
    }
    return out;
}

// Every recorded record into one stream; with WithFields, the field list of
// the screen after each record is built too.
void Run(benchmark::State &state, bool WithFields)
{
    const std::vector<QByteArray> records = HostRecords();
    if (records.empty()) {
        state.SkipWithError("no recorded 5250 records");
        return;
    }
    qvn::test::Stream5250Harness h(27, 132);
    std::int64_t n = 0;
    for (auto _ : state) {
        for (const QByteArray &r : records) {
            h.Feed(r);
            if (WithFields) {
                THostFields list;
                Build5250Fields(h.Screen().Snapshot(), list);
                list.FreeFields();
            }
        }
        h.Sent.clear();
        n += std::int64_t(records.size());
    }
    state.SetItemsProcessed(n);
    state.counters["records/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

void Interpret(benchmark::State &state) { Run(state, false); }
BENCHMARK(Interpret);

void InterpretAndBuildFields(benchmark::State &state) { Run(state, true); }
BENCHMARK(InterpretAndBuildFields);

} // namespace
