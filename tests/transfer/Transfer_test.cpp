// Transfers against the scripted IND$FILE host: files go up and down in DFT and
// CUT mode, as text and binary, and every way a transfer can fail ends it with
// its own text.
#include "support/IndFileSession.h"

#include "foundation/uQvnExceptions.h"
#include "runtime/WaitEvent.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

namespace qvn::test {
namespace {

QByteArray Binary(int Size, unsigned Seed)
{
    std::mt19937 gen(Seed);
    QByteArray out(Size, '\0');
    for (char &c : out)
        c = char(gen() & 0xFF);
    return out;
}

QByteArray Text(int Lines, const char *LineEnd = "\r\n")
{
    QByteArray out;
    for (int i = 0; i < Lines; ++i)
        out += "Line " + QByteArray::number(i) + " of the file: {[|]} @ $ # \xE4\xF6\xFC" + LineEnd;
    return out;
}

struct RoundTrip {
    const char *Name;
    IndFileHost::Mode Mode;
    bool Ascii;
    QByteArray Data;
    QByteArray Stored; // on the host; empty: Data
    QByteArray Back;   // received again; empty: Data
};

class TransferRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Up to the host and back again, byte for byte, with progress reported.
TEST_P(TransferRoundTrip, UploadThenDownload)
{
    const RoundTrip &p = GetParam();
    IndFileSession t;
    ASSERT_TRUE(t.Start(p.Mode));
    TQvnIndFile &ft = *t.Transfer;
    ft.SetAscii(p.Ascii);
    ft.SetBinary(!p.Ascii);
    ft.SetCrLf(p.Ascii);
    int running = 0, updates = 0, complete = 0, afterRun = 0;
    std::int64_t lastBytes = 0;
    ft.OnRunning = [&](QObject *) { ++running; };
    ft.OnUpdateLength = [&](QObject *) { ++updates; lastBytes = ft.GetBytes(); };
    ft.OnComplete = [&](QObject *) { ++complete; };
    ft.OnAfterRun = [&](QObject *) { ++afterRun; };

    const QString up = t.LocalFile(QStringLiteral("up.dat"), p.Data);
    ft.SetHostFileName(QStringLiteral("TEST DATA A"));
    ft.SetLocalFilename(up);
    ft.SetDirection(ftSend);
    ASSERT_NO_THROW(ft.Run());
    EXPECT_EQ(t.Host.File("TEST DATA A"), p.Stored.isEmpty() ? p.Data : p.Stored);
    EXPECT_EQ(running, 1);
    EXPECT_GE(updates, 1);
    EXPECT_EQ(lastBytes, (p.Stored.isEmpty() ? p.Data : p.Stored).size());
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(afterRun, 1);

    const QString down = t.LocalFile(QStringLiteral("down.dat"));
    ft.Receive(down.toLocal8Bit() + " TEST DATA A");
    const QByteArray back = p.Back.isEmpty() ? p.Data : p.Back;
    EXPECT_EQ(IndFileSession::ReadLocal(down), back);
    EXPECT_EQ(ft.GetBytes(), back.size());
    EXPECT_EQ(complete, 2);
    EXPECT_TRUE(t.Host.Errors().isEmpty()) << t.Host.Errors().join('\n').toStdString();
    const QByteArrayList commands = t.Host.Commands();
    ASSERT_EQ(commands.size(), 2);
    EXPECT_TRUE(commands[0].startsWith("IND$FILE PUT TEST DATA A (")) << commands[0].constData();
    EXPECT_EQ(commands[1], "IND$FILE GET TEST DATA A");
}

INSTANTIATE_TEST_SUITE_P(
    Files, TransferRoundTrip,
    // Text arrives with this system's line ends; LF-only lines reach the host as records.
    ::testing::Values(RoundTrip{"DftText", IndFileHost::Mode::Dft, true, Text(400), {}, Text(400, "\n")},
                      RoundTrip{"DftUnixText", IndFileHost::Mode::Dft, true, Text(4, "\n"), Text(4), {}},
                      RoundTrip{"DftBinary", IndFileHost::Mode::Dft, false, Binary(40000, 1), {}, {}},
                      RoundTrip{"DftEmpty", IndFileHost::Mode::Dft, false, QByteArray(""), {}, {}},
                      // One byte more than a data reply holds, then exactly two replies' worth.
                      RoundTrip{"DftBufferEdge", IndFileHost::Mode::Dft, false, Binary(16367 * 2, 2), {}, {}},
                      RoundTrip{"CutText", IndFileHost::Mode::Cut, true, Text(60), {}, Text(60, "\n")},
                      RoundTrip{"CutUnixText", IndFileHost::Mode::Cut, true, Text(4, "\n"), Text(4), {}},
                      RoundTrip{"CutBinary", IndFileHost::Mode::Cut, false, Binary(5000, 3), {}, {}},
                      RoundTrip{"CutZeros", IndFileHost::Mode::Cut, false, QByteArray(3000, '\0'), {}, {}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// Each CUT frame is answered as soon as its record is through: with a long
// end-of-burst wait, dozens of frames each way take about as long as the few
// screens around them that are not frames.
TEST(TransferCut, FramesDoNotWaitForTheEndOfTheBurst)
{
    constexpr int BurstWaitMs = 500;
    IndFileSession t;
    ASSERT_TRUE(t.Start(IndFileHost::Mode::Cut, BurstWaitMs));
    TQvnIndFile &ft = *t.Transfer;
    ft.SetBinary(true);
    ft.SetCrLf(false);
    t.Host.SetChunk(500);
    // Letters go up one frame character each: 21 frames up, 80 down.
    const QByteArray data = QByteArray("abcdefghijklmnopqrst").repeated(2000);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_THROW(ft.Send(t.LocalFile(QStringLiteral("up.dat"), data).toLocal8Bit() + " FRAMES FILE A"));
    const QString down = t.LocalFile(QStringLiteral("down.dat"));
    ASSERT_NO_THROW(ft.Receive(down.toLocal8Bit() + " FRAMES FILE A"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20 * BurstWaitMs));
    EXPECT_EQ(t.Host.File("FRAMES FILE A"), data);
    EXPECT_EQ(IndFileSession::ReadLocal(down), data);
}

} // namespace
} // namespace qvn::test

namespace qvn::test {
namespace {

struct FailureCase {
    const char *Name;
    IndFileHost::Mode Mode;
    TFtDirection Direction;
    std::function<void(IndFileHost &, TQvnIndFile &)> Setup;
    const char *Text;  // what Run raises
    QByteArray Abort;  // the abort the host received (hex), when one is sent
};

class TransferFailure : public ::testing::TestWithParam<FailureCase> {};

// Each failure ends the transfer with its own text, tells the host where the
// protocol can, keeps the session, and leaves the user's old file as it was.
TEST_P(TransferFailure, EndsWithItsText)
{
    const FailureCase &p = GetParam();
    IndFileSession t;
    ASSERT_TRUE(t.Start(p.Mode));
    TQvnIndFile &ft = *t.Transfer;
    ft.SetAscii(false);
    ft.SetBinary(true);
    ft.SetCrLf(false);
    t.Host.SetFile("HOST FILE A", Binary(30000, 7));
    t.Host.SetChunk(1000);
    const QString local = p.Direction == ftSend ? t.LocalFile(QStringLiteral("local.dat"), Binary(30000, 8))
                                                : t.LocalFile(QStringLiteral("local.dat"), "OLD CONTENT");
    ft.SetLocalFilename(local);
    ft.SetHostFileName(QStringLiteral("HOST FILE A"));
    ft.SetDirection(p.Direction);
    p.Setup(t.Host, ft);
    int aborting = 0;
    ft.OnAborting = [&](QObject *) { ++aborting; };
    try {
        ft.Run();
        ADD_FAILURE() << "Run did not raise";
    } catch (const EQvnException &e) {
        EXPECT_EQ(e.Message(), QLatin1String(p.Text));
    }
    // A lost connection ends the wait without the aborting event.
    EXPECT_EQ(aborting >= 1, p.Text != std::string("Session disconnected"));
    EXPECT_FALSE(ft.GetTransfering());
    if (!p.Abort.isEmpty()) {
        // The session's events still reach this thread while the host ends its side.
        EXPECT_TRUE(PumpingWait([&] { return t.Host.Finished() >= 1; }, std::chrono::seconds(20)));
        EXPECT_EQ(t.Host.Aborts().value(0).toHex(), p.Abort);
        EXPECT_TRUE(t.Host.Errors().isEmpty()) << t.Host.Errors().join('\n').toStdString();
    }
    if (p.Direction == ftReceive) {
        EXPECT_EQ(IndFileSession::ReadLocal(local), "OLD CONTENT");
        EXPECT_EQ(QDir(t.Dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
}

void AbortOnFirstData(IndFileHost &, TQvnIndFile &Ft)
{
    Ft.OnUpdateLength = [&Ft](QObject *) {
        if (Ft.GetBytes() > 0)
            Ft.Abort();
    };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferFailure,
    ::testing::Values(
        FailureCase{"DftHostMessage", IndFileHost::Mode::Dft, ftReceive,
                    [](IndFileHost &H, TQvnIndFile &F) { F.SetHostFileName(QStringLiteral("NO SUCH FILE")); },
                    "TRANS34 Data set not found", ""},
        FailureCase{"DftUserAbortDownload", IndFileHost::Mode::Dft, ftReceive, AbortOnFirstData, "cancelled by user.",
                    "880009d0470869040100"},
        FailureCase{"DftUserAbortUpload", IndFileHost::Mode::Dft, ftSend, AbortOnFirstData, "cancelled by user.",
                    "880009d0460869040100"},
        FailureCase{"DftUnknownRequest", IndFileHost::Mode::Dft, ftReceive,
                    [](IndFileHost &H, TQvnIndFile &) { H.SetExtraField(QByteArray::fromHex("D04A110105")); }, "Unsupported(0x4a11)",
                    "880009d04a0869040100"},
        FailureCase{"DftDataLengthFFFF", IndFileHost::Mode::Dft, ftReceive,
                    [](IndFileHost &H, TQvnIndFile &) { H.SetExtraField(QByteArray::fromHex("D04704C08061FFFF414243")); },
                    "malformed transfer record.", "880009d0470869040100"},
        FailureCase{"DftFourByteField", IndFileHost::Mode::Dft, ftSend,
                    [](IndFileHost &H, TQvnIndFile &) { H.SetExtraField(QByteArray::fromHex("D047")); },
                    "malformed transfer record.", "880009d0470869040100"},
        FailureCase{"DftDisconnected", IndFileHost::Mode::Dft, ftReceive,
                    [](IndFileHost &H, TQvnIndFile &) { H.SetDropAfter(3); }, "Session disconnected", ""},
        FailureCase{"CutHostMessage", IndFileHost::Mode::Cut, ftReceive,
                    [](IndFileHost &H, TQvnIndFile &F) { F.SetHostFileName(QStringLiteral("NO SUCH FILE")); },
                    "TRANS34 Data set not found", ""},
        // The abort frame: "C", the frame's sequence character, code 0x8194 as characters.
        FailureCase{"CutUserAbortDownload", IndFileHost::Mode::Cut, ftReceive, AbortOnFirstData, "ftUserCancel",
                    "43" "63" "616d"},
        // A data request has a blank at position 1, which the abort frame repeats.
        FailureCase{"CutUserAbortUpload", IndFileHost::Mode::Cut, ftSend, AbortOnFirstData, "ftUserCancel",
                    "43" "20" "616d"},
        FailureCase{"SilentHost", IndFileHost::Mode::Dft, ftReceive,
                    [](IndFileHost &H, TQvnIndFile &) { H.SetSilent(true); }, "can't start.", ""}),
    [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace qvn::test

namespace qvn::test {
namespace {

// The command reaches the host as typed: every "@" stays one "@", into the
// TSO command line; a received file replaces the old one only when complete.
TEST(TransferCommand, TypedAsGiven)
{
    IndFileSession t;
    ASSERT_TRUE(t.Start(IndFileHost::Mode::Dft));
    TQvnIndFile &ft = *t.Transfer;
    ft.SetHostKind(hTSO);
    ft.SetBinary(true);
    ft.SetCrLf(false);
    ft.SetRecfm(rfDefault);
    ft.SetLRecl(0);
    const QString local = t.LocalFile(QStringLiteral("a@b.bin"), "data with @ inside");
    ft.Send(local.toLocal8Bit() + " 'USER.@DATA' BINARY");
    ft.SetHostFileName(QStringLiteral("'USER.@DATA'"));
    const QString back = t.LocalFile(QStringLiteral("back.bin"), "OLD");
    ft.SetLocalFilename(back);
    ft.SetDirection(ftReceive);
    ft.Run();
    EXPECT_EQ(IndFileSession::ReadLocal(back), "data with @ inside");
    EXPECT_EQ(t.Host.Commands(), QByteArrayList({"IND$FILE PUT 'USER.@DATA' BINARY", "IND$FILE GET 'USER.@DATA' BINARY"}));
    EXPECT_TRUE(t.Host.Errors().isEmpty()) << t.Host.Errors().join('\n').toStdString();
    // No second run while one is under way; none without a connection.
    ft.OnBeforeRun = [&](QObject *) { ft.Run(); };
    ft.Run();
    EXPECT_EQ(t.Host.Commands().size(), 3);
    // An abort asked for before the run starts: nothing is typed.
    ft.OnBeforeRun = [&](QObject *) { ft.Abort(); };
    ft.Run();
    EXPECT_EQ(t.Host.Commands().size(), 3);
    t.Session->Disconnect();
    ft.OnBeforeRun = nullptr;
    ft.Run();
    EXPECT_EQ(t.Host.Commands().size(), 3);
}

} // namespace
} // namespace qvn::test

namespace qvn::test {
namespace {

// Someone else's attention key while the component waits for the host ends the
// transfer at once, long before the start time-out.
TEST(TransferCommand, ForeignKeyWhileWaitingAborts)
{
    IndFileSession t;
    ASSERT_TRUE(t.Start(IndFileHost::Mode::Dft));
    t.Host.SetSilent(true);
    TQvnIndFile &ft = *t.Transfer;
    ft.SetDirection(ftReceive);
    ft.SetHostFileName(QStringLiteral("ANY FILE A"));
    ft.SetLocalFilename(t.LocalFile(QStringLiteral("any.txt")));
    QTimer::singleShot(300, [&] { t.Session->SendAid("PF1"); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(ft.Run(), EQvnException);
    EXPECT_EQ(ft.GetAbortString(), QStringLiteral("can't start."));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

} // namespace
} // namespace qvn::test

namespace qvn::test {
namespace {

// Text: what the first Run raises (empty: it succeeds).
class TransferAfter : public ::testing::TestWithParam<FailureCase> {};

// Whatever way a transfer ended, Run returned after the host closed it: the
// next transfer starts on the host's own screen and works.
TEST_P(TransferAfter, NextTransferWorks)
{
    const FailureCase &p = GetParam();
    IndFileSession t;
    ASSERT_TRUE(t.Start(p.Mode));
    TQvnIndFile &ft = *t.Transfer;
    ft.SetBinary(true);
    ft.SetCrLf(false);
    t.Host.SetFile("FIRST FILE A", Binary(20000, 11));
    t.Host.SetChunk(1000);
    ft.SetHostFileName(QStringLiteral("FIRST FILE A"));
    ft.SetLocalFilename(t.LocalFile(QStringLiteral("first.dat"), Binary(20000, 12)));
    ft.SetDirection(p.Direction);
    p.Setup(t.Host, ft);
    QString first;
    try {
        ft.Run();
    } catch (const EQvnException &e) {
        first = e.Message();
    }
    EXPECT_EQ(first, QLatin1String(p.Text));
    t.Host.SetExtraField({});
    ft.OnUpdateLength = nullptr;

    const QByteArray data = Binary(30000, 13);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_THROW(ft.Send(t.LocalFile(QStringLiteral("next.dat"), data).toLocal8Bit() + " NEXT FILE A"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(t.Host.File("NEXT FILE A") == data);
    EXPECT_TRUE(t.Host.Errors().isEmpty()) << t.Host.Errors().join('\n').toStdString();
}

void NoSuchFile(IndFileHost &, TQvnIndFile &Ft) { Ft.SetHostFileName(QStringLiteral("NO SUCH FILE")); }
void Nothing(IndFileHost &, TQvnIndFile &) {}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferAfter,
    ::testing::Values(
        FailureCase{"DftSuccess", IndFileHost::Mode::Dft, ftReceive, Nothing, "", ""},
        FailureCase{"DftCancelUpload", IndFileHost::Mode::Dft, ftSend, AbortOnFirstData, "cancelled by user.", ""},
        FailureCase{"DftCancelDownload", IndFileHost::Mode::Dft, ftReceive, AbortOnFirstData, "cancelled by user.", ""},
        FailureCase{"DftHostError", IndFileHost::Mode::Dft, ftReceive, NoSuchFile, "TRANS34 Data set not found", ""},
        FailureCase{"DftMalformed", IndFileHost::Mode::Dft, ftReceive,
                    [](IndFileHost &H, TQvnIndFile &) { H.SetExtraField(QByteArray::fromHex("D04704C08061FFFF41")); },
                    "malformed transfer record.", ""},
        FailureCase{"CutSuccess", IndFileHost::Mode::Cut, ftReceive, Nothing, "", ""},
        FailureCase{"CutCancelUpload", IndFileHost::Mode::Cut, ftSend, AbortOnFirstData, "ftUserCancel", ""},
        FailureCase{"CutCancelDownload", IndFileHost::Mode::Cut, ftReceive, AbortOnFirstData, "ftUserCancel", ""},
        FailureCase{"CutHostError", IndFileHost::Mode::Cut, ftReceive, NoSuchFile, "TRANS34 Data set not found", ""}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// An Abort that comes after the host confirmed the transfer (the user's cancel
// crossing the host's closing message) leaves the success as it is.
TEST(TransferCommand, AbortAfterTheHostConfirmedChangesNothing)
{
    IndFileSession t;
    ASSERT_TRUE(t.Start(IndFileHost::Mode::Dft));
    TQvnIndFile &ft = *t.Transfer;
    ft.SetBinary(true);
    ft.SetCrLf(false);
    ft.OnComplete = [&ft](QObject *) { ft.Abort(); };
    const QByteArray data = Binary(5000, 41);
    EXPECT_NO_THROW(ft.Send(t.LocalFile(QStringLiteral("done.dat"), data).toLocal8Bit() + " DONE FILE A"));
    EXPECT_TRUE(t.Host.File("DONE FILE A") == data);
    EXPECT_EQ(ft.GetFtState(), stCompleted);
}

class TransferEnd : public ::testing::TestWithParam<IndFileHost::Mode> {};

// A host that confirms the transfer but never closes the exchange: Run gives up
// after its bound and says so, instead of reporting success or waiting forever.
TEST_P(TransferEnd, HostThatNeverClosesTheExchange)
{
    IndFileSession t;
    ASSERT_TRUE(t.Start(GetParam()));
    t.Host.SetStallAfter(true);
    t.Host.SetFile("STALL FILE A", "some bytes");
    t.Transfer->SetBinary(true);
    const auto start = std::chrono::steady_clock::now();
    QString error;
    try {
        t.Transfer->Receive(t.LocalFile(QStringLiteral("stall.dat")).toLocal8Bit() + " STALL FILE A");
    } catch (const EQvnException &e) {
        error = e.Message();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error, QStringLiteral("the host did not end the transfer within %1 s.")
                         .arg(TQvnIndFile::ExchangeEndTimeOut.count()));
    EXPECT_GE(took, TQvnIndFile::ExchangeEndTimeOut);
    EXPECT_LT(took, TQvnIndFile::ExchangeEndTimeOut + std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(Modes, TransferEnd, ::testing::Values(IndFileHost::Mode::Dft, IndFileHost::Mode::Cut),
                         [](const auto &Info) {
                             return std::string(Info.param == IndFileHost::Mode::Dft ? "Dft" : "Cut");
                         });

// A received file gets the mode any new file of the user gets.
TEST(TransferFiles, ReceivedFileFollowsTheUmask)
{
    IndFileSession t;
    ASSERT_TRUE(t.Start(IndFileHost::Mode::Dft));
    t.Host.SetFile("MODE FILE A", "some bytes");
    t.Transfer->SetBinary(true);
    const mode_t old = ::umask(022);
    const QString local = t.Dir.filePath(QStringLiteral("mode.dat"));
    t.Transfer->Receive(local.toLocal8Bit() + " MODE FILE A");
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(local).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// gcc announces AddressSanitizer with __SANITIZE_ADDRESS__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif

std::int64_t ResidentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

// A generated file of Size bytes in Dir; its hash as the host computes it.
quint64 GeneratedFile(const QString &Path, qint64 Size)
{
    quint64 hash = IndFileHost::Hash(nullptr, 0);
    QFile f(Path);
    if (!f.open(QIODevice::WriteOnly))
        return 0;
    const QByteArray block = Binary(1 << 20, 21);
    for (qint64 at = 0; at < Size; at += block.size()) {
        const qint64 n = std::min<qint64>(block.size(), Size - at);
        f.write(block.constData(), n);
        hash = IndFileHost::Hash(block.constData(), n, hash);
    }
    return hash;
}

// A file much larger than what the transfer may hold goes up in pieces, and an
// Abort takes effect with the next record.
TEST(TransferFiles, LargeUploadIsStreamedAndAbortable)
{
    IndFileSession t;
    ASSERT_TRUE(t.Start(IndFileHost::Mode::Dft));
    t.Host.SetKeepData(false);
    constexpr qint64 Size = 64 << 20;
    const QString big = t.Dir.filePath(QStringLiteral("big.dat"));
    const quint64 hash = GeneratedFile(big, Size);
    TQvnIndFile &ft = *t.Transfer;
    ft.SetBinary(true);
    ft.SetCrLf(false);
    const std::int64_t before = ResidentBytes();
    std::int64_t peak = before;
    ft.OnUpdateLength = [&](QObject *) { peak = std::max(peak, ResidentBytes()); };
    ASSERT_NO_THROW(ft.Send(big.toLocal8Bit() + " BIG FILE A"));
    EXPECT_EQ(t.Host.StoredSize("BIG FILE A"), Size);
    EXPECT_EQ(t.Host.StoredHash("BIG FILE A"), hash);
#ifndef UNDER_ASAN
    // (AddressSanitizer keeps freed blocks in quarantine, so resident bytes say nothing there.)
    EXPECT_LT(peak - before, Size / 4) << "resident bytes grew by " << (peak - before);
#endif

    std::int64_t atAbort = -1;
    ft.OnUpdateLength = [&](QObject *) {
        if (atAbort < 0 && ft.GetBytes() > (4 << 20)) {
            atAbort = ft.GetBytes();
            ft.Abort();
        }
    };
    EXPECT_THROW(ft.Send(big.toLocal8Bit() + " OTHER FILE A"), EQvnException);
    EXPECT_EQ(ft.GetAbortString(), QStringLiteral("cancelled by user."));
    ASSERT_GT(atAbort, 0);
    EXPECT_LE(ft.GetBytes() - atAbort, 16384);
    EXPECT_EQ(t.Host.StoredSize("OTHER FILE A"), -1);
}

} // namespace
} // namespace qvn::test

namespace qvn::test {
namespace {

// Beyond 2 GiB, as far as any whole-file buffer could go: sent whole, then
// aborted after 3 s, which takes effect within one record. Opt-in (QVN_BIG_TESTS=1).
TEST(TransferFiles, TwoGibUpload)
{
    if (qEnvironmentVariableIntValue("QVN_BIG_TESTS") != 1)
        GTEST_SKIP() << "moves 2 GiB; set QVN_BIG_TESTS=1 to run it";
    IndFileSession t;
    ASSERT_TRUE(t.Start(IndFileHost::Mode::Dft));
    t.Host.SetKeepData(false);
    constexpr qint64 Size = (qint64(2) << 30) + (1 << 20);
    const QString big = t.Dir.filePath(QStringLiteral("big.dat"));
    const quint64 hash = GeneratedFile(big, Size);
    TQvnIndFile &ft = *t.Transfer;
    ft.SetBinary(true);
    ft.SetCrLf(false);
    auto start = std::chrono::steady_clock::now();
    ASSERT_NO_THROW(ft.Send(big.toLocal8Bit() + " BIG FILE A"));
    std::printf("2 GiB upload: %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(t.Host.StoredSize("BIG FILE A"), Size);
    EXPECT_EQ(t.Host.StoredHash("BIG FILE A"), hash);

    std::int64_t atAbort = -1;
    std::chrono::steady_clock::time_point aborted;
    QTimer::singleShot(3000, [&] {
        atAbort = ft.GetBytes();
        aborted = std::chrono::steady_clock::now();
        ft.Abort();
    });
    start = std::chrono::steady_clock::now();
    EXPECT_THROW(ft.Send(big.toLocal8Bit() + " OTHER FILE A"), EQvnException);
    const auto end = std::chrono::steady_clock::now();
    ASSERT_GT(atAbort, 0);
    std::printf("abort after %.2f s took effect in %.3f s\n", std::chrono::duration<double>(aborted - start).count(),
                std::chrono::duration<double>(end - aborted).count());
    EXPECT_EQ(ft.GetAbortString(), QStringLiteral("cancelled by user."));
    EXPECT_LE(ft.GetBytes() - atAbort, 16384);
    EXPECT_LT(end - aborted, std::chrono::seconds(1));
}

} // namespace
} // namespace qvn::test
