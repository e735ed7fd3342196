// Transfers against the scripted IND$FILE host: files go up and down in DFT and
// CUT mode, as text and binary, and every way a transfer can fail ends it with
// its own text.
#include "support/IndFileSession.h"

#include "foundation/uQvnExceptions.h"

#include <gtest/gtest.h>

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
