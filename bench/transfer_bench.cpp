// File-transfer throughput: our transfers and s3270's against the same scripted
// IND$FILE host (DFT and CUT), and the handler and CUT code alone, which show
// what ours costs beyond the 50 ms pause the 3270 stream keeps before each DFT
// reply.
#include "support/IndFileSession.h"
#include "support/S3270.h"

#include "runtime/Stream.h"
#include "transfer/CutCodec.h"


#include <benchmark/benchmark.h>

namespace qvn::test {
namespace {

class Harness : public TQvnIndFile {
public:
    using TQvnIndFile::SetFtState;
};

QByteArray Payload(int Size)
{
    QByteArray out(Size, '\0');
    for (int i = 0; i < Size; ++i)
        out[i] = char((i * 31 + i / 97) & 0xFF);
    return out;
}

// Get requests answered from a memory stream until its end: the upload side alone.
void BM_DftHandlerUpload(benchmark::State &State)
{
    const QByteArray file = Payload(1 << 20);
    const QByteArray get = QByteArray::fromHex("0009D0461101040080");
    QByteArray obuf(16405, '\0');
    for (auto _ : State) {
        Harness ft;
        ft.SetBinary(true);
        TMemoryStream stream(file);
        ft.SetStream(&stream);
        ft.SetFtState(stRunning);
        // Data replies until the end-of-file reply (10 bytes).
        for (int len = 100; len > 10;)
            ft.DftData(get, obuf, len);
        benchmark::DoNotOptimize(obuf.data());
    }
    State.SetBytesProcessed(State.iterations() * file.size());
}
BENCHMARK(BM_DftHandlerUpload)->Unit(benchmark::kMillisecond);

// Data records into a memory stream: the download side alone.
void BM_DftHandlerDownload(benchmark::State &State)
{
    const QByteArray part = Payload(16000);
    QByteArray record = QByteArray::fromHex("0000D04704C08061");
    record.append(char((part.size() + 5) >> 8)).append(char((part.size() + 5) & 0xFF)).append(part);
    record[0] = char(record.size() >> 8);
    record[1] = char(record.size() & 0xFF);
    QByteArray obuf(16405, '\0');
    constexpr int Records = 64;
    for (auto _ : State) {
        Harness ft;
        ft.SetBinary(true);
        TMemoryStream stream;
        ft.SetStream(&stream);
        ft.SetFtState(stRunning);
        for (int i = 0; i < Records; ++i) {
            int len = 0;
            ft.DftData(record, obuf, len);
        }
        benchmark::DoNotOptimize(stream.Data().data());
    }
    State.SetBytesProcessed(State.iterations() * Records * part.size());
}
BENCHMARK(BM_DftHandlerDownload)->Unit(benchmark::kMillisecond);

void BM_CutCode(benchmark::State &State)
{
    TAEATable asc2ebc{}, ebc2asc{};
    LoadTable(QStringLiteral("CP037"), asc2ebc, ebc2asc);
    const QByteArray file = Payload(1 << 18);
    for (auto _ : State) {
        int encodeQuadrant = -1, decodeQuadrant = -1;
        QByteArray back;
        for (qsizetype at = 0; at < file.size();) {
            qsizetype used = 0;
            const QByteArray chars = CutEncode(file.constData() + at, file.size() - at, ebc2asc, encodeQuadrant, used);
            CutDecode(chars, asc2ebc, ebc2asc, decodeQuadrant, back);
            at += used;
        }
        benchmark::DoNotOptimize(back.data());
    }
    State.SetBytesProcessed(State.iterations() * file.size());
}
BENCHMARK(BM_CutCode)->Unit(benchmark::kMillisecond);

// A whole transfer of Arg bytes up and down through our session.
void Transfer(benchmark::State &State, IndFileHost::Mode Mode)
{
    IndFileSession t;
    if (!t.Start(Mode)) {
        State.SkipWithError("no connection");
        return;
    }
    const QByteArray data = Payload(int(State.range(0)));
    const QString up = t.LocalFile(QStringLiteral("up.bin"), data), down = t.LocalFile(QStringLiteral("down.bin"));
    TQvnIndFile &ft = *t.Transfer;
    ft.SetBinary(true);
    ft.SetCrLf(false);
    ft.SetHostFileName(QStringLiteral("BENCH DATA A"));
    for (auto _ : State) {
        ft.Send(up.toLocal8Bit() + " BENCH DATA A");
        ft.Receive(down.toLocal8Bit() + " BENCH DATA A");
    }
    if (IndFileSession::ReadLocal(down) != data)
        State.SkipWithError("the file did not come back whole");
    State.SetBytesProcessed(State.iterations() * 2 * data.size());
}
void BM_OursDft(benchmark::State &State) { Transfer(State, IndFileHost::Mode::Dft); }
void BM_OursCut(benchmark::State &State) { Transfer(State, IndFileHost::Mode::Cut); }
BENCHMARK(BM_OursDft)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_OursCut)->Arg(1 << 16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The same transfers by s3270 (its DFT buffer 16384, its aid wait off).
void S3270(benchmark::State &State, IndFileHost::Mode Mode)
{
    if (!S3270Available()) {
        State.SkipWithError("s3270 is not installed");
        return;
    }
    IndFileSession t(false);
    t.Host.SetMode(Mode);
    if (!t.Host.Start()) {
        State.SkipWithError("no host");
        return;
    }
    const QByteArray data = Payload(int(State.range(0)));
    const QString up = t.LocalFile(QStringLiteral("up.bin"), data), down = t.LocalFile(QStringLiteral("down.bin"));
    const QString script =
        QStringLiteral("Set(aidWait,false)\nConnect(127.0.0.1:%1)\nWait(10,InputField)\n"
                       "Transfer(Direction=send,LocalFile=%2,\"HostFile=BENCH DATA A\",Host=vm,Mode=binary)\n"
                       "Wait(1,Seconds)\nReset()\nWait(10,InputField)\n"
                       "Transfer(Direction=receive,LocalFile=%3,\"HostFile=BENCH DATA A\",Host=vm,Mode=binary,"
                       "Exist=replace)\nDisconnect()\nQuit()\n")
            .arg(t.Host.Port())
            .arg(up, down);
    for (auto _ : State)
        RunS3270Output(script, {QStringLiteral("-model"), QStringLiteral("2")}, 300000);
    if (IndFileSession::ReadLocal(down) != data)
        State.SkipWithError("the file did not come back whole");
    // The script's one-second pause between the two transfers is not transfer time.
    State.counters["pause_s"] = 1;
    State.SetBytesProcessed(State.iterations() * 2 * data.size());
}
void BM_S3270Dft(benchmark::State &State) { S3270(State, IndFileHost::Mode::Dft); }
void BM_S3270Cut(benchmark::State &State) { S3270(State, IndFileHost::Mode::Cut); }
BENCHMARK(BM_S3270Dft)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_S3270Cut)->Arg(1 << 16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
} // namespace qvn::test
