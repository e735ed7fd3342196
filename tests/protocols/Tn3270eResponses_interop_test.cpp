// The TN3270E responses of our session and of s3270 to the same host records:
// commands the terminal lacks, faults inside a known command and good records,
// asked for with ERROR-RESPONSE and ALWAYS-RESPONSE, while the host agreed to
// BIND-IMAGE only.
#include "protocols/uQvn3270e.h"

#include "runtime/WaitEvent.h"
#include "support/S3270.h"
#include "support/ScriptedHost.h"
#include "support/Tn3270eScript.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qvn {
namespace {

using test::Hex;
using test::ScriptedHost;
using test::SubNeg;

// The host's records after the screen; each is answered (or not) before the next.
const char *const Records[] = {
    "00 00 01 00 02 7F C1",          // unknown command, ERROR-RESPONSE
    "00 00 02 00 03 7F C1",          // unknown command, ALWAYS-RESPONSE
    "00 00 00 00 04 7F C1",          // unknown command, no response asked for
    "00 00 01 00 05 F5 C3 11 7F 7F", // address outside the screen, ERROR-RESPONSE
    "00 00 02 00 06 F5 C3 11 7F 7F", // the same, ALWAYS-RESPONSE
    "00 00 02 00 07 F1 C3 C1",       // a good Write, ALWAYS-RESPONSE
    "00 00 01 00 08 F1 C3 C1",       // a good Write, ERROR-RESPONSE
};

// A TN3270E host that tolerates any client's wording of the negotiation.
void Script(ScriptedHost &host)
{
    const int settle = 400;
    host.Send(Hex("FF FD 28"))
        .Drain(settle)
        .Send(SubNeg(Hex("28 08 02")))
        .Drain(settle)
        .Send(SubNeg(Hex("28 02 04") + "IBM-3278-2-E" + Hex("01") + "LU1"))
        .Drain(settle)
        .Send(SubNeg(Hex("28 03 04 00")))
        .Drain(settle)
        .Send(Hex("03 00 00 00 00 31 01 03 03 B1 90 30 80 00 00 87 87 00 00 02 80 00 00 00 00 18 50 2B 50 7E 00"
                  " FF EF"))
        .Send(Hex("00 00 00 00 01 F5 C3 11 40 40 C8 C5 D3 D3 D6 FF EF"))
        .Drain(settle);
    for (const char *r : Records)
        host.Send(Hex(r) + Hex("FF EF")).Drain(settle);
    host.Close();
}

// The TN3270E RESPONSE records among what the client sent.
std::vector<QByteArray> Responses(const QByteArray &received)
{
    std::vector<QByteArray> out;
    for (QByteArray piece : received.split('\xEF')) {
        if (!piece.endsWith('\xFF'))
            continue;
        piece.chop(1);
        const qsizetype sub = piece.lastIndexOf(Hex("FF F0"));
        if (sub >= 0)
            piece = piece.mid(sub + 2);
        if (piece.startsWith('\x02'))
            out.push_back(piece.toHex(' '));
    }
    return out;
}

TEST(Tn3270eResponses, SameAsS3270)
{
    if (!test::S3270Available())
        GTEST_SKIP() << "s3270 is not installed";

    ScriptedHost theirHost;
    Script(theirHost);
    ASSERT_TRUE(theirHost.Start());
    test::RunS3270(QStringLiteral("Connect(127.0.0.1:%1)\nWait(15,Disconnect)\nQuit()\n").arg(theirHost.Port()),
                   {QStringLiteral("-model"), QStringLiteral("3279-2-E")});
    ASSERT_TRUE(theirHost.WaitFinished(20000));

    ScriptedHost ourHost;
    Script(ourHost);
    ASSERT_TRUE(ourHost.Start());
    TQvn3270E s;
    s.SetHost("127.0.0.1");
    s.SetPort(ourHost.Port());
    s.Connect();
    ASSERT_TRUE(ourHost.WaitFinished(20000));
    EXPECT_TRUE(PumpingWait([&] { return !s.HasReader(); }, std::chrono::milliseconds(10000)));

    const std::vector<QByteArray> theirs = Responses(theirHost.Received());
    // Sanity of the comparison: s3270 answered the failures and the good Write.
    ASSERT_EQ(theirs.size(), 5u) << theirHost.Received().toHex(' ').constData();
    EXPECT_EQ(Responses(ourHost.Received()), theirs) << ourHost.Received().toHex(' ').constData();
}

} // namespace
} // namespace qvn
