// 3270 data-stream interpretation (records per second) on recorded host
// sessions, and the field-list rebuild that follows every screen.

#include "protocols/uQvn3270Fields.h"
#include "support/Stream3270Harness.h"
#include "support/TestPaths.h"
#include "support/TracePlayer.h"

#include <benchmark/benchmark.h>

using namespace qvn;
using qvn::test::TraceEvent;
using qvn::test::TracePlayer;

namespace {

struct Recorded {
    int Rows = 24, Cols = 80;
    std::vector<std::pair<bool, QByteArray>> Records; // TN3270E flag, bytes
};

Recorded Load(const char *name)
{
    Recorded r;
    TracePlayer t;
    if (!t.Load(qvn::test::TestDataDir() + QStringLiteral("/x3270-traces/") + QLatin1String(name)))
        return r;
    if (t.Rows() > 0) {
        r.Rows = t.Rows();
        r.Cols = t.Cols();
    }
    for (std::size_t i : t.HostRecords())
        r.Records.emplace_back(t.Events()[i].Tn3270E, t.Events()[i].Bytes);
    return r;
}

void PlayTrace(benchmark::State &state, const char *name)
{
    const Recorded rec = Load(name);
    if (rec.Records.empty()) {
        state.SkipWithError("trace not found");
        return;
    }
    qvn::test::Stream3270Harness h(rec.Rows, rec.Cols);
    std::int64_t records = 0, bytes = 0;
    for (auto _ : state) {
        for (const auto &[tn3270e, data] : rec.Records) {
            h.Stream().SetAllowTN3270E(tn3270e);
            h.Feed(data);
            bytes += data.size();
        }
        records += std::int64_t(rec.Records.size());
        h.Sent.clear();
        h.RawSent.clear();
    }
    state.counters["records/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(bytes);
}

void BM_Stream3270_Login(benchmark::State &state) { PlayTrace(state, "s3270/login.trc"); }
void BM_Stream3270_Ibmlink(benchmark::State &state) { PlayTrace(state, "s3270/ibmlink.trc"); }

// One record's screen, then its field list, as a session does after every screen.
void BM_Stream3270_FieldListRebuild(benchmark::State &state)
{
    const Recorded rec = Load("s3270/login.trc");
    qvn::test::Stream3270Harness h(rec.Rows, rec.Cols);
    for (const auto &[tn3270e, data] : rec.Records) {
        h.Stream().SetAllowTN3270E(tn3270e);
        h.Feed(data);
    }
    std::int64_t fields = 0;
    for (auto _ : state) {
        TQVNFields list;
        Build3270Fields(h.Screen().Snapshot(), list);
        fields += list.GetCount();
        list.FreeFields();
    }
    state.counters["fields/s"] = benchmark::Counter(double(fields), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_Stream3270_Login);
BENCHMARK(BM_Stream3270_Ibmlink);
BENCHMARK(BM_Stream3270_FieldListRebuild);
