// What the client sends for typed text, attention keys and host reads: our
// session and s3270 play the same keys to the same scripted host, and the
// records and Telnet commands each sends after the negotiation must be equal.
// The negotiation itself is worded differently by each client and not compared.
#include "protocols/uQvn3270e.h"

#include "runtime/WaitEvent.h"
#include "support/S3270.h"
#include "support/ScriptedHost.h"
#include "support/Tn3270eScript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace qvn {
namespace {

using test::Hex;
using test::ScriptedHost;

constexpr int Settle = 300; // the host's pause for each negotiation step
constexpr int Act = 1500;   // the host's pause for the client to act

bool WaitUntil(const std::function<bool()> &done, int ms = 10000)
{
    return PumpingWait(done, std::chrono::milliseconds(ms));
}

// The records (IAC doubling undone) and the Telnet commands other than option
// negotiation that the client sent, in order; sub-negotiations are left out.
std::vector<QByteArray> ClientUnits(const QByteArray &received)
{
    std::vector<QByteArray> out;
    QByteArray record;
    for (qsizetype i = 0; i < received.size(); ++i) {
        const std::uint8_t b = std::uint8_t(received[i]);
        if (b != 0xFF || i + 1 >= received.size()) {
            record.append(char(b));
            continue;
        }
        const std::uint8_t c = std::uint8_t(received[++i]);
        if (c == 0xFF) {
            record.append(char(0xFF));
        } else if (c == 0xEF) { // EOR
            out.push_back(record.toHex(' '));
            record.clear();
        } else if (c >= 0xFB && c <= 0xFE) { // WILL, WONT, DO, DONT
            ++i;
        } else if (c == 0xFA) { // a sub-negotiation, up to IAC SE
            const qsizetype se = received.indexOf(Hex("FF F0"), i);
            i = se < 0 ? received.size() : se + 1;
        } else {
            out.push_back(QByteArray("IAC ") + QByteArray(1, char(c)).toHex());
        }
    }
    return out;
}

struct ClientCase {
    const char *Name;
    // Negotiation and the host's records; the same for both clients.
    std::function<void(ScriptedHost &)> Script;
    // s3270's actions after Connect, one a line.
    const char *S3270;
    // Our session's actions once connected.
    std::function<void(TQvn3270E &)> Ours;
    size_t Units; // what the host must receive from each client after the negotiation
};

// A formatted screen: protected "NAME", an unprotected field at 6 with the
// cursor in it, and fields whose attributes the host wrote in other forms.
const char *const FieldsScreen = "F5 C3 11 40 40 1D F0 D5 C1 D4 C5 1D 40 13 11 40 50 1D F8 E7 1D 60 1D 4C 1D E8";

const ClientCase ClientCases[] = {
    {"SscpLuAfterSysReq",
     [](ScriptedHost &h) {
         test::Tn3270eAgreeing(h, "04", Settle) // SYSREQ, no RESPONSES
             .Send(Hex("00 00 00 00 01 F5 C2 11 40 40 C8 C5 D3 D3 D6 1D 40 FF EF"))
             .Drain(Act)
             .Send(Hex("07 00 00 00 02 E2 E2 C3 D7 40 D4 D6 C4 C5 40 FF EF")) // "SSCP MODE "
             .Drain(Act);
     },
     "Wait(5,Unlock)\nSysReq()\nWait(1,Seconds)\nString(LOGOFF)\nEnter()\n",
     [](TQvn3270E &s) {
         s.SendAid("SYSREQ");
         ASSERT_TRUE(WaitUntil([&] { return s.GetText(1, 1920).contains("SSCP MODE") && !s.IsLocked(); }));
         s.SendKeys("LOGOFF{ENTER}");
     },
     2},
    {"ReadyPrompt",
     [](ScriptedHost &h) {
         test::PlainTn3270(h, Settle).Send(Hex("F5 C2 D9 C5 C1 C4 E8 40 13 FF EF")).Drain(Act); // "READY "
     },
     "Wait(5,Unlock)\nString(logon)\nEnter()\n", [](TQvn3270E &s) { s.SendKeys("logon{ENTER}"); }, 1},
    {"AttnAndSysReqWithoutTn3270E",
     [](ScriptedHost &h) {
         test::PlainTn3270(h, Settle)
             .Send(Hex(FieldsScreen) + Hex("FF EF"))
             .Drain(Act)
             .Send(Hex("F1 C2 FF EF")) // the host answers ATTN with a keyboard restore
             .Drain(Act);
     },
     "Wait(5,Unlock)\nAttn()\nWait(1,Seconds)\nWait(5,Unlock)\nSysReq()\n",
     [](TQvn3270E &s) {
         s.SendAid("ATTN");
         ASSERT_TRUE(WaitUntil([&] { return !s.KeyboardLockedNow(); }));
         s.SendAid("SYSREQ");
     },
     2},
    {"SequenceNumbersWithoutResponses",
     [](ScriptedHost &h) {
         test::Tn3270eAgreeing(h, "", Settle)
             .Send(Hex("00 00 00 00 01") + Hex(FieldsScreen) + Hex("FF EF"))
             .Drain(Act)
             .Send(Hex("00 00 00 00 02 F1 C3 FF EF"))
             .Drain(Act);
     },
     "Wait(5,Unlock)\nEnter()\nWait(5,Unlock)\nPF(3)\n",
     [](TQvn3270E &s) {
         s.SendAid("ENTER");
         ASSERT_TRUE(WaitUntil([&] { return !s.KeyboardLockedNow(); }));
         s.SendAid("PF3");
     },
     2},
    {"ReadBufferAfterTyping",
     [](ScriptedHost &h) {
         test::PlainTn3270(h, Settle).Send(Hex(FieldsScreen) + Hex("FF EF")).Drain(Act).Send(Hex("F2 FF EF")).Drain(Act);
     },
     "Wait(5,Unlock)\nString(abc)\n", [](TQvn3270E &s) { s.SendKeys("abc"); }, 1},
    {"ReadBufferInExtendedFieldMode",
     [](ScriptedHost &h) {
         test::PlainTn3270(h, Settle)
             .Send(Hex(FieldsScreen) + Hex("FF EF"))
             .Send(Hex("F3 00 05 09 00 01 FF EF")) // Set Reply Mode: extended field
             .Drain(Act)
             .Send(Hex("F2 FF EF"))
             .Drain(Act);
     },
     "Wait(5,Unlock)\nString(abc)\n", [](TQvn3270E &s) { s.SendKeys("abc"); }, 1},
};

class ClientBytes : public ::testing::TestWithParam<ClientCase> {};

TEST_P(ClientBytes, SameAsS3270)
{
    if (!test::S3270Available())
        GTEST_SKIP() << "s3270 is not installed";
    const ClientCase &c = GetParam();

    ScriptedHost theirHost;
    c.Script(theirHost);
    theirHost.Close();
    ASSERT_TRUE(theirHost.Start());
    test::RunS3270(QStringLiteral("Connect(127.0.0.1:%1)\n%2Wait(15,Disconnect)\nQuit()\n")
                       .arg(theirHost.Port())
                       .arg(QString::fromLatin1(c.S3270)),
                   {QStringLiteral("-model"), QStringLiteral("3279-2-E")});
    ASSERT_TRUE(theirHost.WaitFinished(20000));

    ScriptedHost ourHost;
    c.Script(ourHost);
    ourHost.Close();
    ASSERT_TRUE(ourHost.Start());
    TQvn3270E s;
    s.SetHost("127.0.0.1");
    s.SetPort(ourHost.Port());
    s.Connect();
    ASSERT_TRUE(s.WaitForUnlock(10000)) << ourHost.Errors().join('\n').toStdString();
    c.Ours(s);
    ASSERT_TRUE(ourHost.WaitFinished(20000));
    EXPECT_TRUE(PumpingWait([&] { return !s.HasReader(); }, std::chrono::milliseconds(10000)));

    const std::vector<QByteArray> theirs = ClientUnits(theirHost.Received());
    // Sanity of the comparison: s3270 sent what the case is about.
    ASSERT_EQ(theirs.size(), c.Units) << theirHost.Received().toHex(' ').constData();
    EXPECT_EQ(ClientUnits(ourHost.Received()), theirs) << ourHost.Received().toHex(' ').constData();
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientBytes, ::testing::ValuesIn(ClientCases),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
} // namespace qvn
