// 3270 data-stream interpretation (records per second) on recorded host
// sessions, the field lists made of a screen, and the read-side calls on them.

#include "protocols/uQvn3270Fields.h"
#include "session/uQvnFieldViews.h"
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

// A 27 x 132 screen holding a field every 2 positions (1,782 fields).
qvn::test::Stream3270Harness &DenseScreen()
{
    static qvn::test::Stream3270Harness h = [] {
        qvn::test::Stream3270Harness s(27, 132);
        QByteArray rec = qvn::test::Hex("7E C3 11 00 00"); // Erase/Write Alternate, SBA 0 (14-bit)
        for (int p = 0; p + 1 < 27 * 132; p += 2)
            rec += QByteArray("\x1D") + char(p % 4 ? 0x40 : 0x60) + char(0xC1 + p % 9);
        s.Feed(rec);
        return s;
    }();
    return h;
}

// Host fields and input fields of the dense screen, as the first reader of a screen makes them.
void BM_Fields3270_DenseBuild(benchmark::State &state)
{
    const T3270Snapshot snap = DenseScreen().Screen().Snapshot();
    std::int64_t fields = 0;
    for (auto _ : state) {
        TQVNFields host;
        TQVNFields edit(&host, &host, true);
        Build3270Fields(snap, host);
        BuildEditFields(&host, &edit, false, 0);
        fields += host.GetCount();
        edit.Clear();
        host.FreeFields();
    }
    state.counters["fields/s"] = benchmark::Counter(double(fields), benchmark::Counter::kIsRate);
}

// Read-side calls on the dense screen's list: a row's text and a look-up by row and column.
void BM_Fields3270_ReadSide(benchmark::State &state)
{
    TQVNFields host;
    Build3270Fields(DenseScreen().Screen().Snapshot(), host);
    int row = 0;
    for (auto _ : state) {
        row = row % 27 + 1;
        benchmark::DoNotOptimize(host.GetScreenRow(row));
        benchmark::DoNotOptimize(host.FindFieldInXY(row, 131, false));
    }
    host.FreeFields();
}

} // namespace

BENCHMARK(BM_Stream3270_Login);
BENCHMARK(BM_Stream3270_Ibmlink);
BENCHMARK(BM_Stream3270_FieldListRebuild);
BENCHMARK(BM_Fields3270_DenseBuild);
BENCHMARK(BM_Fields3270_ReadSide);
