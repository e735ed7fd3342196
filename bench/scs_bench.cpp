// SCS interpretation (MB/s) of a print job of formatted pages, beside a plain
// byte-to-text translation of the same bytes (table look-up, NL to CR LF) in the
// same run; the ratio of the two rates is printed at the end. Then the whole
// printer side by side on a 20 MB job from the same scripted host: pr3287 and
// our 3287 session (qvn_bench_printer) taking the text both ways an application
// can (as it streams, and whole at the document's end), each a child process
// writing the job to a file, each run three times; the CPU time (user + system)
// of a reaped child per MB of job, and the peak resident memory of ours. Each
// also prints a one-page job before it: its CPU is the program's start, which
// the figures "beyond the start" take off the whole run's. A run
// that fails (pr3287 missing, a printer that exits with an error, text that
// differs from pr3287's) ends the program with status 1.

#include "foundation/uQvnTables.h"
#include "printing/uQvnScsDataStream.h"
#include "support/ChildProcess.h"
#include "support/PrinterHost.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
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

// Pages of 60 lines for the side-by-side run: formats, text, tabs and form
// feeds, about 20 MB. No presentation positions: pr3287 takes them otherwise.
QByteArray SideBySideJob()
{
    QByteArray j = QByteArray::fromHex("2BC2044201423C2BC10584010000140A");
    const QByteArray word = QByteArray::fromHex("C8C5D3D3D640E6D6D9D3C440F1F2F3F4F5");
    // Form feeds between pages: a job's last one is not printed (the document's end is the page's).
    while (j.size() < 20 * 1000 * 1000) {
        for (int line = 0; line < 60; ++line)
            j += word + QByteArray::fromHex("05") + word + word + word + QByteArray::fromHex("15");
        j += QByteArray::fromHex("0C");
    }
    j.chop(1);
    return j;
}

// CPU seconds (user + system) of the children reaped so far.
double ChildrenCpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One printer on the job: the host plays it, the child prints it into File.
// The child's CPU seconds, or a negative value when the run failed; its output in Output.
double RunPrinter(const QString &Program, const QStringList &Args, const QByteArray &Job, const QString &File,
                  QByteArray *Output = nullptr)
{
    qvn::test::PrinterScript script;
    QList<QByteArray> records;
    for (qsizetype at = 0; at < Job.size(); at += 64 * 1024)
        records.append(Job.mid(at, 64 * 1024));
    script.Jobs = {records};
    script.ResponseFlag = 0;
    script.PaceMs = 0;
    script.LingerMs = 100;
    auto log = std::make_shared<qvn::test::PrinterLog>();
    qvn::test::ScriptedHost host;
    qvn::test::PrinterHostScript(host, script, log);
    host.Close();
    if (!host.Start())
        return -1;
    QStringList args = Args;
    args.replaceInStrings(QStringLiteral("PORT"), QString::number(host.Port()));
    const double before = ChildrenCpu();
    qvn::test::ChildProcess p;
    if (!p.Start(Program, args))
        return -1;
    const bool finished = host.WaitFinished(600000);
    const int code = p.Wait(60000);
    const double cpu = ChildrenCpu() - before;
    if (!finished || code != 0 || !log->Error.isEmpty()) {
        std::fprintf(stderr, "%s failed: exit code %d %s\n%s\n", qPrintable(Program), code,
                     qPrintable(log->Error), p.Output().constData());
        return -1;
    }
    if (Output != nullptr)
        *Output = p.Output();
    return QFileInfo(File).size() > 0 ? cpu : -1;
}

// The file's text, our CR LF before a form feed dropped (pr3287 writes none there).
QByteArray PrintedText(const QString &File, bool Ours)
{
    QFile f(File);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = f.readAll();
    return Ours ? text.replace("\r\n\x0C", "\x0C") : text;
}

bool SameText(const QByteArray &o, const QByteArray &t, const char *Way)
{
    if (o == t && !o.isEmpty())
        return true;
    qsizetype at = 0;
    while (at < std::min(o.size(), t.size()) && o[at] == t[at])
        ++at;
    std::fprintf(stderr, "side by side: our text taken %s (%lld bytes) differs from pr3287's (%lld) at byte %lld:\n%s\n%s\n",
                 Way, qlonglong(o.size()), qlonglong(t.size()), qlonglong(at), o.mid(at, 60).toHex(' ').constData(),
                 t.mid(at, 60).toHex(' ').constData());
    return false;
}

// "peak N KB" printed by our printer; -1 when missing.
long PeakKb(const QByteArray &Output)
{
    const qsizetype at = Output.lastIndexOf("peak ");
    if (at < 0)
        return -1;
    bool ok = false;
    const long kb = Output.mid(at + 5).split(' ').value(0).toLong(&ok);
    return ok ? kb : -1;
}

bool SideBySide()
{
    const QString pr3287 = qvn::test::FindProgram(QStringLiteral("pr3287"));
    if (pr3287.isEmpty()) {
        std::fprintf(stderr, "side by side: pr3287 is not installed\n");
        return false;
    }
    const QByteArray job = SideBySideJob();
    // The first page alone: what starting the program and a job cost, which the
    // figures beyond the start leave out (ours loads its Qt and printing libraries).
    const QByteArray page = job.left(job.indexOf('\x0C'));
    const double mb = double(job.size()) / 1e6;
    QTemporaryDir dir;
    const QString theirsFile = dir.filePath(QStringLiteral("pr3287.txt"));
    const QString streamFile = dir.filePath(QStringLiteral("stream.txt")), endFile = dir.filePath(QStringLiteral("end.txt"));
    struct Printer {
        QString Program;
        QStringList Args;
        QString File;
        double Cpu = 1e9, PageCpu = 1e9;
        long Peak = 0;
    };
    Printer printers[3] = {
        {pr3287,
         {QStringLiteral("-crlf"), QStringLiteral("-ffthru"), QStringLiteral("-command"),
          QStringLiteral("cat > '%1'").arg(theirsFile), QStringLiteral("127.0.0.1:PORT")},
         theirsFile},
        {QStringLiteral(QVN_BENCH_PRINTER), {QStringLiteral("PORT"), streamFile}, streamFile},
        {QStringLiteral(QVN_BENCH_PRINTER), {QStringLiteral("PORT"), endFile, QStringLiteral("end")}, endFile},
    };
    for (int run = 0; run < 3; ++run) {
        for (Printer &p : printers) {
            const bool ours = &p != &printers[0];
            QByteArray out, pageOut;
            const double pageCpu = RunPrinter(p.Program, p.Args, page, p.File, &pageOut);
            const double cpu = RunPrinter(p.Program, p.Args, job, p.File, &out);
            if (cpu < 0 || pageCpu < 0 || (ours && PeakKb(out) < 0)) {
                std::fprintf(stderr, "side by side: run %d failed\n", run + 1);
                return false;
            }
            p.Cpu = std::min(p.Cpu, cpu);
            p.PageCpu = std::min(p.PageCpu, pageCpu);
            p.Peak = std::max(p.Peak, ours ? PeakKb(out) : 0);
        }
    }
    const QByteArray t = PrintedText(theirsFile, false);
    if (!SameText(PrintedText(streamFile, true), t, "as it streams") || !SameText(PrintedText(endFile, true), t, "at the end"))
        return false;
    const Printer &theirs = printers[0], &stream = printers[1], &end = printers[2];
    // Beyond the start: the job's CPU less the one-page job's, per MB of the rest.
    const double rest = mb - double(page.size()) / 1e6;
    auto beyond = [rest](const Printer &p) { return std::max(0.0, p.Cpu - p.PageCpu) / rest; };
    std::printf("Whole printer on a %.1f MB job (best of 3; CPU s per MB of the whole run and beyond the start,\n"
                "each with its ratio to pr3287; CPU s of a one-page run; our largest peak resident memory):\n", mb);
    std::printf("                             whole run         beyond the start  one page\n");
    auto row = [&](const char *Name, const Printer &p) {
        std::printf("  %-26s %.4f s (%.2f)  %.4f s (%.2f)  %.3f s", Name, p.Cpu / mb, p.Cpu / theirs.Cpu, beyond(p),
                    beyond(p) / beyond(theirs), p.PageCpu);
        if (&p != &theirs)
            std::printf("  %6.1f MB", double(p.Peak) / 1024);
        std::printf("\n");
    };
    row("pr3287", theirs);
    row("ours, text as it streams", stream);
    row("ours, text at its end", end);
    return true;
}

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
    return SideBySide() ? 0 : 1;
}
