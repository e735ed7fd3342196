// Transfers against the scripted IND$FILE host: files go up and down in DFT and
// CUT mode, as text and binary, and every way a transfer can fail ends it with
// its own text.
#include "support/IndFileSession.h"

#include "foundation/uQvnExceptions.h"
#include "runtime/WaitEvent.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTimer>

#include <functional>
#include <random>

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

QByteArray Text(int Lines)
{
    QByteArray out;
    for (int i = 0; i < Lines; ++i)
        out += "Line " + QByteArray::number(i) + " of the file: {[|]} @ $ # \xE4\xF6\xFC\r\n";
    return out;
}

struct RoundTrip {
    const char *Name;
    IndFileHost::Mode Mode;
    bool Ascii;
    QByteArray Data;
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
    EXPECT_EQ(t.Host.File("TEST DATA A"), p.Data);
    EXPECT_EQ(running, 1);
    EXPECT_GE(updates, 1);
    EXPECT_EQ(lastBytes, p.Data.size());
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(afterRun, 1);

    const QString down = t.LocalFile(QStringLiteral("down.dat"));
    ft.Receive(down.toLocal8Bit() + " TEST DATA A");
    EXPECT_EQ(IndFileSession::ReadLocal(down), p.Data);
    EXPECT_EQ(ft.GetBytes(), p.Data.size());
    EXPECT_EQ(complete, 2);
    EXPECT_TRUE(t.Host.Errors().isEmpty()) << t.Host.Errors().join('\n').toStdString();
    const QByteArrayList commands = t.Host.Commands();
    ASSERT_EQ(commands.size(), 2);
    EXPECT_TRUE(commands[0].startsWith("IND$FILE PUT TEST DATA A (")) << commands[0].constData();
    EXPECT_EQ(commands[1], "IND$FILE GET TEST DATA A");
}

INSTANTIATE_TEST_SUITE_P(
    Files, TransferRoundTrip,
    ::testing::Values(RoundTrip{"DftText", IndFileHost::Mode::Dft, true, Text(400)},
                      RoundTrip{"DftBinary", IndFileHost::Mode::Dft, false, Binary(40000, 1)},
                      RoundTrip{"DftEmpty", IndFileHost::Mode::Dft, false, QByteArray("")},
                      // One byte more than a data reply holds, then exactly two replies' worth.
                      RoundTrip{"DftBufferEdge", IndFileHost::Mode::Dft, false, Binary(16367 * 2, 2)},
                      RoundTrip{"CutText", IndFileHost::Mode::Cut, true, Text(60)},
                      RoundTrip{"CutBinary", IndFileHost::Mode::Cut, false, Binary(5000, 3)},
                      RoundTrip{"CutZeros", IndFileHost::Mode::Cut, false, QByteArray(3000, '\0')}),
    [](const auto &Info) { return std::string(Info.param.Name); });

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
                    [](IndFileHost &H, TQvnIndFile &) { H.SetExtraRequest(0x4A11); }, "Unsupported(0x4a11)",
                    "880009d04a0869040100"},
        FailureCase{"DftDisconnected", IndFileHost::Mode::Dft, ftReceive,
                    [](IndFileHost &H, TQvnIndFile &) { H.SetDropAfter(3); }, "Session disconnected", ""},
        FailureCase{"CutHostMessage", IndFileHost::Mode::Cut, ftReceive,
                    [](IndFileHost &H, TQvnIndFile &F) { F.SetHostFileName(QStringLiteral("NO SUCH FILE")); },
                    "TRANS34 Data set not found", ""},
        // The abort frame: "C", the frame's sequence character, code 0x8194 as characters.
        FailureCase{"CutUserAbortDownload", IndFileHost::Mode::Cut, ftReceive, AbortOnFirstData, "ftUserCancel",
                    "43" "63" "616d"},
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
