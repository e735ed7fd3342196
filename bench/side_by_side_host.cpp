// The host of the side-by-side benchmark: serves one workload of 3270 records
// over plain TN3270 (no TN3270E) to one client, then closes the connection.
//
//   qvn_bench_host --list               name, rows, columns and measured records of each workload
//   qvn_bench_host NAME [--prelude]     serves NAME; with --prelude only its set-up records
//                                       (the baseline run that each measured run is compared with)
//
// It prints "port N" once it listens. Each step (one record, or the records of
// one recorded read, or records back to back) is followed by a Telnet timing
// mark, and the next step waits for the client's answer to it and then a pause
// longer than a client's wait for more input: every step arrives in a read of
// its own, is interpreted and ends that read before the next is sent, as on an
// interactive session, so what a client counts does not depend on timing.
// Exits with 1 when the client stopped answering.

#include "support/ScriptedHost.h"
#include "support/TestPaths.h"
#include "support/TracePlayer.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using qvn::test::TraceEvent;
using qvn::test::TracePlayer;

namespace {

constexpr int StepTimeoutMs = 300000; // clients run under callgrind: slow, but never stuck for this long
// After a step's answer: what the client does after answering, then its wait for more input (10 ms by default).
constexpr auto StepPause = std::chrono::milliseconds(40);

struct Workload {
    QByteArray Name;
    int Rows = 24, Cols = 80;
    std::vector<std::vector<QByteArray>> Prelude; // steps not measured: the baseline run serves them too
    std::vector<std::vector<QByteArray>> Body;    // measured steps
    int BodyRecords() const
    {
        int n = 0;
        for (const auto &s : Body)
            n += int(s.size());
        return n;
    }
};

// ------------------------------------------------------------------ 3270 records

constexpr char CmdEraseWrite = char(0xF5), CmdEraseWriteAlternate = char(0x7E), CmdWrite = char(0xF1);
constexpr char WccRestore = char(0xC2); // keyboard restore
constexpr char OrderSF = 0x1D, OrderSBA = 0x11;
constexpr char FaUnprotected = 0x40, FaProtected = 0x60;

// A Write-type record; buffer addresses in the 14-bit form, which serves every screen size.
class Record {
public:
    explicit Record(char command) { FData.append(command).append(WccRestore); }
    Record &At(int pos)
    {
        FData.append(OrderSBA).append(char((pos >> 8) & 0x3F)).append(char(pos & 0xFF));
        return *this;
    }
    Record &Field(char fa) { FData.append(OrderSF).append(fa); return *this; }
    // count letters A..I in EBCDIC, from a varying start so that screens differ.
    Record &Text(int count, int seed = 0)
    {
        for (int k = 0; k < count; ++k)
            FData.append(char(0xC1 + (k + seed) % 9));
        return *this;
    }
    QByteArray Bytes() const { return FData; }

private:
    QByteArray FData;
};

char EraseCommand(int rows, int cols) { return rows == 24 && cols == 80 ? CmdEraseWrite : CmdEraseWriteAlternate; }

// A full screen with `fields` fields spread evenly, each filled with text up to the next.
QByteArray FieldScreen(int rows, int cols, int fields, int seed)
{
    const int size = rows * cols;
    Record r(EraseCommand(rows, cols));
    for (int i = 0; i < fields; ++i) {
        const int at = int(std::int64_t(i) * size / fields);
        const int next = int(std::int64_t(i + 1) * size / fields);
        r.At(at).Field(i % 3 == 0 ? FaUnprotected : FaProtected).Text(next - at - 1, seed + i);
    }
    return r.Bytes();
}

// Fields every 2 positions written over the whole screen (no erase): each replaces a character or an attribute.
QByteArray OverwriteWithFields(int rows, int cols, int seed)
{
    Record r(CmdWrite);
    r.At(0);
    for (int p = 0; p + 1 < rows * cols; p += 2)
        r.Field((p / 2 + seed) % 2 ? FaUnprotected : FaProtected).Text(1, seed + p);
    return r.Bytes();
}

// Text over the whole screen (no erase): every field attribute on it goes.
QByteArray OverwriteWithText(int rows, int cols, int seed)
{
    Record r(CmdWrite);
    r.At(0).Text(rows * cols, seed);
    return r.Bytes();
}

std::vector<std::vector<QByteArray>> OneRecordPerStep(const std::vector<QByteArray> &records)
{
    std::vector<std::vector<QByteArray>> steps;
    for (const QByteArray &r : records)
        steps.push_back({r});
    return steps;
}

// ------------------------------------------------------------------ recorded traces

// Display traces of one screen size; records in the TN3270E form lose their header,
// and those that are not 3270 data are left out (the clients run plain TN3270).
constexpr const char *DisplayTraces[] = {
    "s3270/login.trc",           "s3270/ibmlink.trc",         "s3270/ibmlink_help.trc",    "s3270/ibmlink-cr.trc",
    "s3270/sruvm.trc",           "s3270/sruvm-attn.trc",      "s3270/target.trc",          "s3270/wrap.trc",
    "s3270/lu.trc",              "s3270/no_bid.trc",          "s3270/bid.trc",             "s3270/contention-resolution.trc",
    "s3270/devname_success.trc", "s3270/devname_failure.trc", "s3270/reply_modes_rb.trc",  "s3270/apl_all_ge.trc",
};

bool AddTrace(const char *name, Workload &w)
{
    TracePlayer t;
    if (!t.Load(qvn::test::TestDataDir() + QStringLiteral("/x3270-traces/") + QLatin1String(name)))
        return false;
    if (t.Rows() > 0 && (t.Rows() != w.Rows || t.Cols() != w.Cols))
        return false;
    std::size_t read = ~std::size_t(0);
    for (std::size_t i : t.HostRecords()) {
        const TraceEvent &e = t.Events()[i];
        QByteArray bytes = e.Bytes;
        if (e.Tn3270E) {
            if (bytes.size() < 5 || bytes[0] != 0)
                continue;
            bytes = bytes.mid(5);
        }
        if (bytes.isEmpty())
            continue;
        if (e.Read != read || w.Body.empty())
            w.Body.emplace_back();
        read = e.Read;
        w.Body.back().push_back(bytes);
    }
    return true;
}

std::vector<Workload> Workloads()
{
    std::vector<Workload> all;
    // Recorded on model 4 (43x80), as most display traces were.
    Workload traces{"traces", 43, 80, {}, {}};
    // Played 10 times over: the records are few.
    for (int k = 0; k < 10; ++k)
        for (const char *t : DisplayTraces)
            if (!AddTrace(t, traces))
                std::fprintf(stderr, "qvn_bench_host: trace %s left out\n", t);
    all.push_back(traces);

    for (auto [rows, cols] : {std::pair{24, 80}, std::pair{27, 132}}) {
        const QByteArray size = QByteArray::number(rows) + "x" + QByteArray::number(cols);
        constexpr int Screens = 40;
        for (int fields : {1, 100, 1000, rows * cols / 2}) {
            Workload w{"screen" + size + "_" + (fields == rows * cols / 2 ? QByteArray("every2") : QByteArray::number(fields)),
                       rows, cols, {}, {}};
            std::vector<QByteArray> records;
            for (int k = 0; k < Screens; ++k)
                records.push_back(FieldScreen(rows, cols, fields, k));
            w.Body = OneRecordPerStep(records);
            all.push_back(w);
        }

        // Writes of 8 characters into the fields of a 20-field screen.
        Workload small{"small" + size, rows, cols, {{FieldScreen(rows, cols, 20, 0)}}, {}};
        std::vector<QByteArray> records;
        for (int k = 0; k < 400; ++k) {
            const int field = k % 20;
            const int at = field * rows * cols / 20 + 1;
            records.push_back(Record(CmdWrite).At(at).Text(8, k).Bytes());
        }
        small.Body = OneRecordPerStep(records);
        all.push_back(small);

        // The same Writes arriving back to back, 20 in one read.
        Workload burst{"burst" + size, rows, cols, small.Prelude, {}};
        for (std::size_t k = 0; k < records.size(); k += 20)
            burst.Body.emplace_back(records.begin() + std::ptrdiff_t(k), records.begin() + std::ptrdiff_t(k + 20));
        all.push_back(burst);

        // Writes over a screen holding a field attribute every 2 positions.
        Workload over{"overwrite" + size, rows, cols, {{FieldScreen(rows, cols, rows * cols / 2, 0)}}, {}};
        records.clear();
        for (int k = 0; k < 20; ++k) {
            records.push_back(OverwriteWithText(rows, cols, k));
            records.push_back(OverwriteWithFields(rows, cols, k));
        }
        over.Body = OneRecordPerStep(records);
        all.push_back(over);
    }
    return all;
}

// ------------------------------------------------------------------ serving

QByteArray Hex(const char *text) { return qvn::test::Hex(text); }

// Reads until `needle` has arrived (consumed with what precedes it); false on a time-out or close.
bool ReadUntil(qvn::TcpServerConnection &c, QByteArray &pending, const QByteArray &needle)
{
    char buf[4096];
    for (;;) {
        const qsizetype at = pending.indexOf(needle);
        if (at >= 0) {
            pending.remove(0, at + needle.size());
            return true;
        }
        const int n = c.Read(buf, sizeof buf, StepTimeoutMs);
        if (n <= 0)
            return false;
        pending.append(buf, n);
    }
}

// Sends `out` and a timing mark in one write (two would meet Nagle's delay), then
// waits for the answer to the mark, whichever it is.
bool Sync(qvn::TcpServerConnection &c, QByteArray &pending, const QByteArray &out = {})
{
    if (!c.Write(out + Hex("FF FD 06"), StepTimeoutMs))
        return false;
    char buf[4096];
    for (;;) {
        for (const char *answer : {"FF FB 06", "FF FC 06"}) {
            const qsizetype at = pending.indexOf(Hex(answer));
            if (at >= 0) {
                pending.remove(0, at + 3);
                std::this_thread::sleep_for(StepPause);
                return true;
            }
        }
        const int n = c.Read(buf, sizeof buf, StepTimeoutMs);
        if (n <= 0)
            return false;
        pending.append(buf, n);
    }
}

QByteArray Framed(const QByteArray &record)
{
    QByteArray out;
    out.reserve(record.size() + 8);
    for (char ch : record) {
        out.append(ch);
        if (ch == char(0xFF))
            out.append(ch);
    }
    return out.append(Hex("FF EF"));
}

// False when the client stopped answering.
bool Serve(qvn::TcpServerConnection &c, const Workload &w, bool preludeOnly)
{
    QByteArray pending;
    const bool ok = c.Write(Hex("FF FD 18"), StepTimeoutMs) && ReadUntil(c, pending, Hex("FF FB 18")) &&
                    c.Write(Hex("FF FA 18 01 FF F0"), StepTimeoutMs) && ReadUntil(c, pending, Hex("FF F0")) &&
                    Sync(c, pending, Hex("FF FD 19 FF FB 19 FF FD 00 FF FB 00"));
    if (!ok) {
        std::fprintf(stderr, "qvn_bench_host: negotiation failed\n");
        return false;
    }
    auto play = [&](const std::vector<std::vector<QByteArray>> &steps) {
        for (const auto &step : steps) {
            QByteArray out;
            for (const QByteArray &r : step)
                out += Framed(r);
            if (!Sync(c, pending, out)) {
                std::fprintf(stderr, "qvn_bench_host: the client stopped answering\n");
                return false;
            }
        }
        return true;
    };
    return play(w.Prelude) && (preludeOnly || play(w.Body));
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<Workload> all = Workloads();
    if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const Workload &w : all)
            std::printf("%s %d %d %d\n", w.Name.constData(), w.Rows, w.Cols, w.BodyRecords());
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: qvn_bench_host --list | NAME [--prelude]\n");
        return 2;
    }
    const bool preludeOnly = argc >= 3 && std::strcmp(argv[2], "--prelude") == 0;
    const Workload *chosen = nullptr;
    for (const Workload &w : all)
        if (w.Name == argv[1])
            chosen = &w;
    if (chosen == nullptr) {
        std::fprintf(stderr, "qvn_bench_host: no workload \"%s\"\n", argv[1]);
        return 2;
    }
    qvn::test::ScriptedHost host;
    bool served = false;
    host.Do([&](qvn::TcpServerConnection &c) { served = Serve(c, *chosen, preludeOnly); }).Close();
    if (!host.Start())
        return 1;
    std::printf("port %u\n", unsigned(host.Port()));
    std::fflush(stdout);
    if (!host.WaitFinished(3600 * 1000))
        return 1;
    return served ? 0 : 1;
}
