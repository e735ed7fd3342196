// 5250 data-stream interpretation (records per second) on the recorded host
// records of tests/data/rte-flows, and the field-list build that follows each screen.
// ScreenAgainst3270: the same screen sent to a 3270 session as a Write and to a 5250
// session as a Write To Display, each record taken the session's own way (interpreted,
// published, its field views made), without and with a reader of rows, host fields and
// input fields; thread CPU time of each per screen, and their ratio (bench/screens_5250_3270
// counts the instructions of the two under callgrind).
// KeptRows: the rows of a 5250 screen, kept since it was published, read on 1 and on 3 threads.

#include "bench/ScreenReader.h"
#include "protocols/uQvn3270e.h"
#include "protocols/uQvn5250.h"
#include "protocols/uQvn5250Fields.h"
#include "support/FlowPlayer.h"
#include "support/Stream5250Harness.h"
#include "support/TestPaths.h"

#include <benchmark/benchmark.h>

#include <QDir>

#include <ctime>
#include <memory>
#include <type_traits>

using namespace qvn;
using qvn::test::Hex;
using qvn::test::Record5250;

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

// ------------------------------------------------------------------ 5250 against 3270

// A session fed records directly: each takes the road of a record from the connection
// (the stream interprets it under the screen lock, the screen is published, the field
// views are made, the events raised), without a socket (the records here need no answer).
template <class Session>
class FedSession : public Session {
public:
    explicit FedSession(int Model)
    {
        this->SetTerminalType(decltype(std::declval<Session>().GetTerminalType())(Model));
        this->CreateTnStream();
        FConnected = true;
    }
    // As a connected session, whose field lists hold the screen's fields.
    bool IsConnected() override { return FConnected; }
    void Take(const QByteArray &Record)
    {
        this->DataAvailable(reinterpret_cast<const std::uint8_t *>(Record.constData()), int(Record.size()));
        this->ApplyToScreen([this] { return this->FTnStream->ProcessData(); });
    }

private:
    bool FConnected = false; // set after the model, which a connected session keeps
};
using Fed3270 = FedSession<TQvn3270E>;
using Fed5250 = FedSession<TQvn5250>;


// A screen as both protocols write it: fields (attribute position, input or not) over
// Rows x Cols, every position after an attribute up to the next filled with letters.
struct Layout {
    int Rows, Cols;
    std::vector<std::pair<int, bool>> Fields; // position, input field
};

Layout FieldsEvery(int Rows, int Cols, int Count)
{
    Layout l{Rows, Cols, {}};
    const int step = Rows * Cols / Count;
    for (int k = 0; k < Count; ++k)
        l.Fields.emplace_back(k * step, k % 3 == 1);
    return l;
}

QByteArray Letters(int Count, int Seed)
{
    QByteArray t;
    for (int k = 0; k < Count; ++k)
        t.append(char(0xC1 + (k + Seed) % 9));
    return t;
}

int FieldEnd(const Layout &L, std::size_t K)
{
    return K + 1 < L.Fields.size() ? L.Fields[K + 1].first : L.Rows * L.Cols;
}

// Erase/Write (Alternate for 27 x 132), keyboard restore, then each field: SBA (14-bit), SF, its text.
QByteArray Write3270(const Layout &L, int Seed)
{
    QByteArray r = Hex(L.Cols == 132 ? "7E C2" : "F5 C2");
    for (std::size_t k = 0; k < L.Fields.size(); ++k) {
        const auto [pos, input] = L.Fields[k];
        r += char(0x11) + QByteArray(1, char((pos >> 8) & 0x3F)) + char(pos & 0xFF);
        r += char(0x1D) + QByteArray(1, char(input ? 0x40 : 0x60));
        r += Letters(FieldEnd(L, k) - pos - 1, Seed + int(k));
    }
    return r;
}

// Clear Unit (Alternate for 27 x 132), Write To Display (keyboard unlocked), then each field:
// SBA, an input field's SF or a display attribute, its text.
QByteArray Write5250(const Layout &L, int Seed)
{
    QByteArray d = Hex(L.Cols == 132 ? "04 20 00 04 11 00 08" : "04 40 04 11 00 08");
    for (std::size_t k = 0; k < L.Fields.size(); ++k) {
        const auto [pos, input] = L.Fields[k];
        const int len = FieldEnd(L, k) - pos - 1;
        d += char(0x11) + QByteArray(1, char(pos / L.Cols + 1)) + char(pos % L.Cols + 1);
        if (input)
            d += Hex("1D 40 00 24") + char(len >> 8) + char(len & 0xFF);
        else
            d += char(0x20);
        d += Letters(len, Seed + int(k));
    }
    return Record5250(3, d);
}

// Eight letters into the screen at Pos (a Write, a Write To Display without clearing).
QByteArray Update3270(int Pos, int Seed)
{
    return Hex("F1 C2 11") + char((Pos >> 8) & 0x3F) + char(Pos & 0xFF) + Letters(8, Seed);
}
QByteArray Update5250(int Cols, int Pos, int Seed)
{
    return Record5250(3, Hex("04 11 00 08 11") + char(Pos / Cols + 1) + char(Pos % Cols + 1) + Letters(8, Seed));
}

double ThreadNanos()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

volatile unsigned ReadSum = 0;

// One screen into each session (kept apart so that callgrind shows each side's cost inclusive).
[[gnu::noinline]] void Screen3270(Fed3270 &S, const QByteArray &Record, bool Read)
{
    S.Take(Record);
    if (Read)
        ReadSum = ReadSum + qvn::bench::ReadScreen(S);
}
[[gnu::noinline]] void Screen5250(Fed5250 &S, const QByteArray &Record, bool Read)
{
    S.Take(Record);
    if (Read)
        ReadSum = ReadSum + qvn::bench::ReadScreen(S);
}

// Args: rows, columns, fields (1 or 100; 0: an update of 8 letters to a screen of 100 fields), reader.
void ScreenAgainst3270(benchmark::State &state)
{
    const int rows = int(state.range(0)), cols = int(state.range(1)), fields = int(state.range(2));
    const bool read = state.range(3) != 0;
    const Layout layout = FieldsEvery(rows, cols, fields == 0 ? 100 : fields);
    Fed3270 s3270(cols == 132 ? tt3278m5 : tt3278m2);
    Fed5250 s5250(cols == 132 ? tt3477mFC : tt3179m2);
    // Two screens in turns, so that each record changes the screen.
    std::vector<std::pair<QByteArray, QByteArray>> records;
    for (int seed : {0, 1}) {
        if (fields == 0) {
            const int pos = layout.Fields[4].first + 1; // inside an input field
            records.emplace_back(Update3270(pos, seed), Update5250(cols, pos, seed));
        } else {
            records.emplace_back(Write3270(layout, seed), Write5250(layout, seed));
        }
    }
    s3270.Take(Write3270(layout, 1));
    s5250.Take(Write5250(layout, 1));
    if (s3270.GetRows() != rows || s5250.GetRows() != rows || s3270.GetCols() != cols || s5250.GetCols() != cols) {
        state.SkipWithError("a session has another screen size");
        return;
    }
    // Both show the same screen: the same rows, as many host and input fields.
    for (int row = 1; row <= rows; ++row)
        if (s3270.GetScreenRow(row) != s5250.GetScreenRow(row)) {
            state.SkipWithError(("row " + std::to_string(row) + " differs").c_str());
            return;
        }
    const IQvnFieldsInfoPtr i3270 = s3270.FieldsInfo(), i5250 = s5250.FieldsInfo();
    const int host = i3270->GetHostFields()->GetCount(), input = i3270->GetEditFields()->GetCount();
    if (i5250->GetHostFields()->GetCount() != host || i5250->GetEditFields()->GetCount() != input) {
        state.SkipWithError("the field lists differ");
        return;
    }
    state.counters["host_fields"] = host;
    state.counters["input_fields"] = input;
    double ns3270 = 0, ns5250 = 0;
    std::size_t turn = 0;
    for (auto _ : state) {
        const auto &[r3270, r5250] = records[turn++ % records.size()];
        const double t0 = ThreadNanos();
        Screen3270(s3270, r3270, read);
        const double t1 = ThreadNanos();
        Screen5250(s5250, r5250, read);
        const double t2 = ThreadNanos();
        ns3270 += t1 - t0;
        ns5250 += t2 - t1;
    }
    const double n = double(state.iterations());
    state.counters["us_3270"] = ns3270 / n / 1e3;
    state.counters["us_5250"] = ns5250 / n / 1e3;
    state.counters["ratio"] = ns5250 / ns3270;
    state.SetLabel(std::to_string(rows) + "x" + std::to_string(cols) +
                   (fields == 0 ? " update" : fields == 1 ? " 1 field" : " 100 fields") + (read ? ", read" : ""));
}
BENCHMARK(ScreenAgainst3270)
    ->ArgNames({"rows", "cols", "fields", "read"})
    ->ArgsProduct({{24}, {80}, {1, 100, 0}, {0, 1}})
    ->ArgsProduct({{27}, {132}, {1, 100, 0}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Rows kept since the screen was published, read by 1 and by 3 threads at once (rows a second),
// of each session.
template <class Session>
std::unique_ptr<Session> KeptSession;
template <class Session>
void KeptRows(benchmark::State &state)
{
    constexpr bool is3270 = std::is_same_v<Session, Fed3270>;
    if (state.thread_index() == 0) {
        if constexpr (is3270)
            KeptSession<Session> = std::make_unique<Session>(tt3278m2);
        else
            KeptSession<Session> = std::make_unique<Session>(tt3179m2);
        const Layout layout = FieldsEvery(24, 80, 100);
        KeptSession<Session>->Take(is3270 ? Write3270(layout, 1) : Write5250(layout, 1));
        for (int row = 1; row <= 24; ++row)
            KeptSession<Session>->GetScreenRow(row);
    }
    std::int64_t n = 0;
    unsigned sum = 0;
    for (auto _ : state) {
        for (int row = 1; row <= 24; ++row)
            sum += unsigned(KeptSession<Session>->GetScreenRow(row).size());
        n += 24;
    }
    ReadSum = ReadSum + sum;
    state.SetItemsProcessed(n);
    if (state.thread_index() == 0)
        KeptSession<Session>.reset();
}
BENCHMARK(KeptRows<Fed5250>)->Threads(1)->Threads(3)->UseRealTime();
BENCHMARK(KeptRows<Fed3270>)->Threads(1)->Threads(3)->UseRealTime();

} // namespace
