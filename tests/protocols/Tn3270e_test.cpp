// The TN3270E display session: negotiation answers, terminal models, code pages,
// attention keys by name and mnemonic, short names, inbound records, and whole
// conversations with the embedded demo host in TN3270E and plain TN3270.
#include "protocols/uQvn3270e.h"

#include "examples/DemoHost.h"
#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnPool.h"
#include "foundation/uQvnSessionCollection.h"
#include "runtime/WaitEvent.h"
#include "session/uQvnTrace.h"
#include "support/GlobalLog.h"
#include "support/ScriptedHost.h"
#include "support/Tn3270eScript.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qvn {
namespace {

using test::Hex;
using test::ScriptedHost;
using test::SubNeg;
using test::Tn3270eWithResponsesAndSysReq;
using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()> &done, int ms = 5000)
{
    return PumpingWait(done, std::chrono::milliseconds(ms));
}

// Connects s to host and waits for its first screen with the keyboard free.
::testing::AssertionResult ReadyOn(TQvn3270E &s, ScriptedHost &host)
{
    auto screens = std::make_shared<std::atomic<int>>(0);
    s.RegisterNotification(&s, ceScreenChanged, 99, [screens](QObject *) { ++*screens; });
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    if (WaitUntil([&] { return *screens > 0 && !s.IsLocked(); }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << host.Errors().join('\n').toStdString();
}

QByteArray Screen(TQvn3270E &s)
{
    QByteArray all;
    for (int r = 1; r <= s.GetRows(); ++r)
        all += s.GetScreenRow(r) + '\n';
    return all;
}

// ---------------------------------------------------------------- negotiation

struct NegCase {
    const char *Name;
    const char *Device;  // device name ("" for none)
    bool TakeShortNameA; // another session of the group holds "A" first
    QByteArray HostSends;
    QByteArray Reply;
};

class Tn3270eNegotiation : public ::testing::TestWithParam<NegCase> {};

TEST_P(Tn3270eNegotiation, AnswersTheServer)
{
    const NegCase &c = GetParam();
    ScriptedHost host;
    host.Send(c.HostSends).Expect(c.Reply).Delay(50).Close();
    ASSERT_TRUE(host.Start());

    int otherOwner = 0;
    TQvnSessionItem *group = nullptr;
    if (c.TakeShortNameA) {
        group = GlobalSessionCollection()->Find(QStringLiteral("127.0.0.1"), host.Port(), true);
        group->SetUniqueType(utLetters);
        QString name;
        ASSERT_TRUE(group->Acquire(&otherOwner, name));
        ASSERT_EQ(name, "A");
    }
    TQvn3270E s;
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.SetDeviceName(c.Device);
    if (c.TakeShortNameA)
        s.SetSuffixType(utLetters);
    s.Connect();
    EXPECT_TRUE(host.WaitFinished(5000)) << host.Errors().join('\n').toStdString();
    EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join('\n').toStdString();
    s.Disconnect();
    if (group)
        group->Release(&otherOwner);
}

const QByteArray kSendDeviceType = SubNeg(Hex("28 08 02"));

INSTANTIATE_TEST_SUITE_P(
    Cases, Tn3270eNegotiation,
    ::testing::Values(
        NegCase{"DeviceWithShortName", " lu01 ", true, kSendDeviceType,
                SubNeg(Hex("28 02 07") + "IBM-3278-2-E" + Hex("01") + "LU01B")},
        NegCase{"NoDeviceName", "", false, kSendDeviceType, SubNeg(Hex("28 02 07") + "IBM-3278-2-E")},
        // Not all of the server's list is ours: counter-proposal with the common part.
        NegCase{"FunctionsRequestNotSubset", "", false, SubNeg(Hex("28 03 07 00 01 02")),
                SubNeg(Hex("28 03 07 00 02"))},
        // All of it is ours: accepted as it stands.
        NegCase{"FunctionsRequestSubset", "", false, SubNeg(Hex("28 03 07 02 00")), SubNeg(Hex("28 03 04 02 00"))},
        NegCase{"FunctionsRequestEmpty", "", false, SubNeg(Hex("28 03 07")), SubNeg(Hex("28 03 04"))},
        NegCase{"DeviceTypeIsAsksForFunctions", "", false,
                SubNeg(Hex("28 02 04") + "IBM-3278-2-E" + Hex("01") + "TCP00042"), SubNeg(Hex("28 03 07 00 02 03 04"))},
        // Truncated and unknown sub-negotiations are dropped without an answer:
        // the next answer is the one to the well-formed request that follows.
        NegCase{"MalformedIgnored", "", false,
                SubNeg(Hex("28")) + SubNeg(Hex("28 02")) + SubNeg(Hex("28 03")) + SubNeg(Hex("28 09 09 09")) +
                    SubNeg(Hex("28 03 04 09")) + SubNeg(Hex("28 03 07 02")),
                SubNeg(Hex("28 03 04 02"))},
        NegCase{"DoTn3270e", "", false, Hex("FF FD 28"), Hex("FF FB 28")},
        NegCase{"NewEnvironSend", "", false, SubNeg(Hex("27 01")), SubNeg(Hex("27 00 00 03"))}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(Tn3270e, RefusesTn3270eWhenNotExtended)
{
    ScriptedHost host;
    // Plain TN3270 with a device name: the terminal type carries it.
    host.Send(Hex("FF FD 28")).Expect(Hex("FF FC 28")).Send(SubNeg(Hex("18 01")))
        .Expect(SubNeg(Hex("18 00") + "IBM-3278-4@LU07")).Delay(50).Close();
    ASSERT_TRUE(host.Start());
    TQvn3270E s;
    s.SetExtended(false);
    s.SetTerminalType(tt3278m4);
    s.SetDeviceName("lu07");
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    EXPECT_TRUE(host.WaitFinished(5000));
    EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join('\n').toStdString();
}

TEST(Tn3270e, AgreedFunctionsAreKeptApartAndResetOnConnect)
{
    ScriptedHost host;
    host.Send(SubNeg(Hex("28 03 04 02 04 01"))).Send(SubNeg(Hex("28 03 07 02"))).Expect(SubNeg(Hex("28 03 04 02")))
        .Delay(50).Close();
    ASSERT_TRUE(host.Start());
    TQvn3270E s;
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    ASSERT_TRUE(host.WaitFinished(5000));
    // FUNCTIONS IS 02 04 01: 01 was never requested; the later REQUEST 02 is adopted.
    EXPECT_EQ(s.GetAgreedFunctions(), (TQvn3270ExtendedFunctions{efResponses}));
    EXPECT_EQ(s.GetExtendedFunctions(), DefaultExtendedFunctions);
    ASSERT_TRUE(WaitUntil([&] { return !s.HasReader(); }));

    ScriptedHost quiet;
    quiet.Delay(300).Close();
    ASSERT_TRUE(quiet.Start());
    s.SetPort(quiet.Port());
    s.Connect();
    EXPECT_TRUE(s.GetAgreedFunctions().Empty());
    quiet.WaitFinished(5000);
}

TEST(Tn3270e, RejectEndsTheConnectionWithTheReason)
{
    const struct {
        QByteArray Reason;
        const char *Text;
    } cases[] = {{Hex("05 03"), "Invalid device name"}, {Hex("05 07"), "Unsupported request"},
                 {Hex("05 2A"), ""},                      {Hex(""), ""}};
    for (const auto &c : cases) {
        ScriptedHost host;
        host.Send(SubNeg(Hex("28 02 06") + c.Reason)).Drain(3000);
        ASSERT_TRUE(host.Start());
        TQvn3270E s;
        s.SetUseLastLUName(true);
        s.SetLUName("OLDLU");
        s.SetHost("127.0.0.1");
        s.SetPort(host.Port());
        std::atomic<bool> disconnected{false};
        s.RegisterNotification(&s, ceSessionDisconnected, 1, [&](QObject *) { disconnected = true; });
        s.Connect();
        EXPECT_TRUE(WaitUntil([&] { return disconnected.load(); })) << c.Text;
        EXPECT_EQ(s.GetLastErrMsg(), QByteArray(c.Text));
        EXPECT_TRUE(s.GetLUName().isEmpty());
    }
}

// ---------------------------------------------------------------- properties

TEST(Tn3270e, TerminalTypeNames)
{
    const struct {
        const char *Text;
        TQvn3270TerminalType Type;
        int Rows, Cols;
        const char *ConnMod;
    } cases[] = {
        {"IBM-3278-2", tt3278m2, 24, 80, "2"},      {"", tt3278m2, 24, 80, "2"},
        {"ibm-3278-4-e", tt3278m4E, 43, 80, "4E"},  {"  IBM-3278-5 ", tt3278m5, 27, 132, "5"},
        {"IBM-3278-3-E", tt3278m3E, 32, 80, "3E"},
    };
    for (const auto &c : cases) {
        TQvn3270E s;
        s.SetTermType(c.Text);
        EXPECT_EQ(s.GetTerminalType(), c.Type) << c.Text;
        EXPECT_EQ(s.GetModelRows(), c.Rows) << c.Text;
        EXPECT_EQ(s.GetModelCols(), c.Cols) << c.Text;
        EXPECT_EQ(s.GetConnMod(), QByteArray(c.ConnMod)) << c.Text;
        EXPECT_EQ(s.GetTermType(), TQvn3270E::TerminalTypeName(c.Type));
        // The screen shown: 24 x 80 until the host asks for the alternate size.
        EXPECT_EQ(s.GetRows(), 24) << c.Text;
        EXPECT_EQ(s.GetCols(), 80) << c.Text;
        EXPECT_EQ(s.GetScreenRow(24).size(), 80);
    }
    TQvn3270E s;
    for (const char *bad : {"IBM-3279-2", "IBM-3278-2E", "VT100"}) {
        try {
            s.SetTermType(bad);
            ADD_FAILURE() << bad;
        } catch (const EParameterError &e) {
            EXPECT_EQ(e.Message(), "Invalid terminal type");
        }
    }
    EXPECT_EQ(s.GetTerminalType(), tt3278m2E);
    EXPECT_THROW(s.GetScreenRow(0), EParameterError);
    EXPECT_THROW(s.GetScreenRow(25), EParameterError);
}

TEST(Tn3270e, CodePageSetsHostCodePage)
{
    const struct {
        const char *Name;
        int Number;
    } cases[] = {{"France [CP297]", 297}, {"United States [CP037/2]", 37}, {"37", 37}, {"Germany Euro [CP1141]", 1141}};
    for (const auto &c : cases) {
        TQvn3270E s;
        s.SetCodePage(c.Name);
        EXPECT_EQ(s.GetHostCodePage(), c.Number) << c.Name;
    }
}

TEST(Tn3270e, PreferredShortNameAndDeviceName)
{
    TQvn3270E s;
    s.SetHllApiPreferredShortName('C');
    EXPECT_EQ(s.GetHllApiPreferredShortName(), 'C');
    s.SetHllApiPreferredShortName('c');
    EXPECT_EQ(s.GetHllApiPreferredShortName(), 'A');
    s.SetDeviceName("  lu01 ");
    EXPECT_EQ(s.GetDeviceName(), "LU01");
}

// The session state and the trace are read by programs while the reader
// writes them (the state on every record, the trace from a handler on the
// reader's thread): read whole, and clean under ThreadSanitizer.
TEST(Tn3270e, SessionStateAndTraceReadWhileTheReaderWritesThem)
{
    constexpr int Records = 40;
    ScriptedHost host;
    Tn3270eWithResponsesAndSysReq(host, Hex("01") + "LU9");
    for (int i = 0; i < Records; ++i)
        host.Send(Hex(i % 2 ? "00 00 00 00 00 F5 C2 FF EF" : "07 00 00 00 00 C1 C2 FF EF")).Delay(2);
    host.Drain(10000);
    ASSERT_TRUE(host.Start());
    TQvnTrace trace;
    TQvn3270E s;
    std::atomic<int> records{0};
    s.RegisterNotification(&s, ceEndRecord, 1, [&](QObject *) { s.SetQvnTrace(++records % 2 ? &trace : nullptr); });
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    int states[3] = {0, 0, 0};
    EXPECT_TRUE(WaitUntil(
        [&] {
            ++states[s.GetSessionState()];
            TTraceSink *now = s.GetQvnTrace();
            EXPECT_TRUE(now == nullptr || now == &trace);
            return records >= Records;
        },
        10000))
        << host.Errors().join('\n').toStdString();
    EXPECT_GT(states[ssSscpLu] + states[ssLuLu], 0);
    s.Disconnect();
    s.SetQvnTrace(nullptr);
}

// ---------------------------------------------------------------- attention keys

TEST(Tn3270e, AidNames)
{
    const struct {
        const char *Name;
        TQvnAidKey Key;
    } good[] = {{"ENTER", akEnter}, {"clear", akClear}, {"ATTN", akATTN},   {"SysReq", akSysReq},
                {"PF1", akPF1},     {"PF01", akPF1},    {"pf09", akPF9},    {"PF10", akPF10},
                {"PF24", akPF24},   {"PA1", akPA1},     {"PA03", akPA3},    {"RESET", akReset},
                {"NOOP", akNoOp},   {"SELECTORPENATTN", akSelectorPenAttn}};
    for (const auto &c : good) {
        TQvnAidKey k = akHelp;
        EXPECT_TRUE(TQvn3270E::AidNameToKey(c.Name, k)) << c.Name;
        EXPECT_EQ(k, c.Key) << c.Name;
    }
    TQvn3270E s;
    for (const char *bad : {"PF25", "PF0", "PF00", "PF 7", "PF007", "PA4", "HELP", "PGUP", "", "ENTER "}) {
        TQvnAidKey k = akNoOp;
        EXPECT_FALSE(TQvn3270E::AidNameToKey(bad, k)) << bad;
        EXPECT_THROW(s.SendAid(QByteArray(bad)), EParameterError) << bad;
    }
    // Not connected: known names are accepted, nothing leaves and that is reported.
    EXPECT_FALSE(s.SendAid("PF07"));
    EXPECT_EQ(TQvn3270E::AidText(akPF7), "PF07");
    EXPECT_EQ(TQvn3270E::AidText(akPA2), "PA2");
    EXPECT_EQ(TQvn3270E::AidText(akPgUp), "");
}

TEST(Tn3270e, HllMnemonics)
{
    TQvn3270E s;
    for (const char *good : {"@E", "@C", "@1", "@9", "@a", "@o", "@x", "@z", "@R", "@A@H", "@A@Q"})
        EXPECT_NO_THROW(s.SendHllAid(good)) << good;
    for (const char *bad : {"", "@", "E", "@p", "@A", "@A@X", "@A@HH", "@0"}) {
        s.SetLastErrMsg("");
        EXPECT_THROW(s.SendHllAid(bad), EParameterError) << bad;
        EXPECT_EQ(s.GetLastErrMsg(), "Invalid aid key") << bad;
    }
}

// ---------------------------------------------------------------- inbound records

// A TN3270E conversation scripted byte by byte: negotiation, a logon-like screen,
// the Enter record with the typed text, an ALWAYS-RESPONSE record answered with
// its own sequence number (0x00FF: the IAC byte doubled once), then ATTN while
// the keyboard is locked.
TEST(Tn3270e, InboundRecords)
{
    // Erase/Write, WCC restore, SF unprotected at 0, IC at 1.
    const QByteArray screen = Hex("00 00 00 00 01 F5 C2 11 40 40 1D 40 13 FF EF");
    // SBA to 1 would be 11 40 C1 in every record.
    ScriptedHost host;
    Tn3270eWithResponsesAndSysReq(host, Hex("01") + "LU9")
        .Send(screen)
        // Enter: header 00 00 00 seq 00 01, AID, cursor (after "AB": 3), the field.
        .Expect(Hex("00 00 00 00 01 7D 40 C3 11 40 C1 C1 C2 FF EF"))
        .Delay(300)
        // Write with ALWAYS-RESPONSE, sequence 00 FF: positive response echoes it.
        .Send(Hex("00 00 02 00 FF FF F1 C2 FF EF"))
        .Expect(Hex("02 00 00 00 FF FF 00 FF EF"))
        // ATTN goes out at once, keyboard locked or not.
        .Expect(Hex("FF F4"))
        .Delay(100)
        .Close();
    ASSERT_TRUE(host.Start());

    TQvn3270E s;
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    std::atomic<int> screens{0};
    s.RegisterNotification(&s, ceScreenChanged, 2, [&](QObject *) { ++screens; });
    s.Connect();
    ASSERT_TRUE(WaitUntil([&] { return screens > 0; }))
        << host.Errors().join('\n').toStdString();
    EXPECT_TRUE(s.GetIsExtended());
    EXPECT_EQ(s.GetLUName(), "LU9");
    EXPECT_EQ(s.GetAgreedFunctions(), (TQvn3270ExtendedFunctions{efResponses, efSysReq}));
    EXPECT_EQ(s.GetSessionState(), ssLuLu);
    s.SendKeys("AB");
    s.SendAid("ENTER");
    // The lock event may still be queued behind the reader's events: judge by the
    // keyboard's state, not by the events raised so far.
    EXPECT_TRUE(s.KeyboardLockedNow());
    ASSERT_TRUE(WaitUntil([&] { return !s.KeyboardLockedNow(); }));
    // The Write with keyboard restore unlocked it; lock again by hand and send ATTN.
    s.NotifyEvent(ceKbdLocked);
    const auto t0 = std::chrono::steady_clock::now();
    s.SendAid("ATTN");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_TRUE(host.WaitFinished(5000));
    EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join('\n').toStdString();
    EXPECT_EQ(host.Connections(), 1);
}

// An attention key reports whether its record left: a write that fails is a
// failure, and the keyboard is not left locked waiting for an answer.
TEST(Tn3270e, AidReportsAFailedWrite)
{
    struct FailingSends : TQvn3270E {
        using TQvn3270E::Send;
        int Send(const std::uint8_t *bytes, int count) override { return Fail ? 0 : TQvn3270E::Send(bytes, count); }
        std::atomic<bool> Fail{false};
    };
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing" : "written");
        ScriptedHost host;
        Tn3270eWithResponsesAndSysReq(host, QByteArray())
            .Send(Hex("00 00 00 00 01 F5 C2 11 40 40 1D 40 13 FF EF"))
            .Drain(10000);
        ASSERT_TRUE(host.Start());
        FailingSends s;
        ASSERT_TRUE(ReadyOn(s, host));
        s.Fail = fail;
        EXPECT_EQ(s.SendAid("ENTER"), !fail);
        EXPECT_EQ(s.IsLocked(), !fail);
        s.Fail = false;
        s.Disconnect();
        EXPECT_TRUE(host.WaitFinished(15000));
        EXPECT_EQ(host.Received().contains(Hex("00 00 00 00 01 7D")), !fail);
    }
}

// A state change a record or a key brings is raised with the screen lock free
// (another thread can take it) and after the screen it belongs to is published.
TEST(Tn3270e, StateEventsComeAfterTheLockWithTheirScreen)
{
    // Erase/Write with restore, SF protected at 0, "HELLO".
    const QByteArray hello = Hex("00 00 00 00 01 F5 C2 11 40 40 1D 60 C8 C5 D3 D3 D6 FF EF");
    ScriptedHost host;
    Tn3270eWithResponsesAndSysReq(host, QByteArray())
        .Send(hello)
        .Expect(Hex("FF F5")) // SYSREQ: Abort Output
        .Delay(100)
        .Close();
    ASSERT_TRUE(host.Start());

    struct Seen {
        bool LockFree;
        QByteArray Row;
        TSessionState State;
    };
    std::mutex m;
    std::vector<Seen> seen;
    TQvn3270E s;
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.RegisterNotification(&s, ceSessionState, 3, [&](QObject *) {
        const bool free = std::async(std::launch::async, [&] {
                              if (!s.TryLockScreen())
                                  return false;
                              s.UnLockScreen();
                              return true;
                          }).get();
        std::lock_guard<std::mutex> g(m);
        seen.push_back({free, s.GetScreenRow(1).trimmed(), s.GetSessionState()});
    });
    s.Connect();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(m);
        return !seen.empty();
    })) << host.Errors().join('\n').toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !s.IsLocked(); }));
    s.SendAid("SYSREQ"); // agreed: the terminal's own UNBIND, on this thread
    EXPECT_TRUE(host.WaitFinished(5000));
    EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join('\n').toStdString();
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].LockFree);
    EXPECT_EQ(seen[0].Row, "HELLO");
    EXPECT_EQ(seen[0].State, ssLuLu);
    EXPECT_TRUE(seen[1].LockFree);
    EXPECT_EQ(seen[1].Row, "");
    EXPECT_EQ(seen[1].State, ssSscpLu);
}

// A screen that comes while an older one is shown gets its own fields and is
// shown; the older entries keep theirs.
TEST(Tn3270e, NewScreenInHistoryModeShowsTheNewestWithItsFields)
{
    // Erase/Write with restore: SF unprotected at 0 holding one letter, IC at 1.
    auto screen = [](const char *letter) {
        return Hex("00 00 00 00 01 F5 C2 11 40 40 1D 40") + Hex(letter) + Hex("13 FF EF");
    };
    std::atomic<bool> historyShown{false};
    ScriptedHost host;
    Tn3270eWithResponsesAndSysReq(host, QByteArray())
        .Send(screen("C1")) // A
        .Send(screen("C2")) // B
        .Do([&](TcpServerConnection &) { PumpingWait([&] { return historyShown.load(); }, 5000ms); })
        .Send(screen("C3")) // C
        .Drain(5000);
    ASSERT_TRUE(host.Start());

    TQvn3270E s;
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    ASSERT_TRUE(WaitUntil([&] { return s.GetScreenRow(1).startsWith(" B"); })) << Screen(s).toStdString();
    ASSERT_TRUE(WaitUntil([&] { return s.HistoryCount() == 2; }));
    s.SetHistoryIndex(1);
    EXPECT_EQ(s.FieldsInfo()->GetEditFields()->GetItems(0)->GetData().left(1), "A");
    historyShown = true;
    ASSERT_TRUE(WaitUntil([&] { return s.GetScreenRow(1).startsWith(" C") && s.HistoryCount() == 3; }))
        << Screen(s).toStdString();

    EXPECT_EQ(s.GetHistoryIndex(), 0);
    const IQvnFieldsInfoPtr shown = s.FieldsInfo();
    ASSERT_GE(shown->GetEditFields()->GetCount(), 1);
    EXPECT_EQ(shown->GetEditFields()->GetItems(0)->GetData().left(1), "C");
    const auto data = [&](int entry) {
        TQVNFields *host = s.History(entry);
        return host != nullptr && host->GetCount() > 0 ? host->GetItems(0)->GetData().left(1) : QByteArray();
    };
    EXPECT_EQ(data(1), "B");
    EXPECT_EQ(data(2), "A");
    EXPECT_NO_THROW(s.SendKeys("x"));
    EXPECT_EQ(shown->GetEditFields()->GetItems(0)->GetData().left(1), "x");
    s.Disconnect();
}

// A widget holds the shown lists and reads them on its own thread: the end of the
// connection and the CLEAR key show new, empty lists and leave the held ones as
// they were.
TEST(Tn3270e, DisconnectAndClearLeaveHeldFieldsWhole)
{
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "CLEAR" : "disconnect");
        ScriptedHost host;
        Tn3270eWithResponsesAndSysReq(host, QByteArray())
            .Send(Hex("00 00 00 00 01 F5 C2 11 40 40 1D 60 C1 C2 1D 40 FF EF"))
            .Drain(300)
            .Close();
        ASSERT_TRUE(host.Start());
        TQvn3270E s;
        std::atomic<bool> gone{false};
        s.RegisterNotification(&s, ceSessionDisconnected, 1, [&](QObject *) { gone = true; });
        ASSERT_TRUE(ReadyOn(s, host));
        const IQvnFieldsInfoPtr held = s.FieldsInfo();
        const int count = held->GetHostFields()->GetCount();
        const int edits = held->GetEditFields()->GetCount();
        ASSERT_GE(count, 2);
        if (clear)
            ASSERT_TRUE(s.SendAid("CLEAR"));
        else
            ASSERT_TRUE(WaitUntil([&] { return gone.load(); }));
        EXPECT_EQ(held->GetHostFields()->GetCount(), count);
        EXPECT_EQ(held->GetHostFields()->GetItems(0)->GetData(), "AB");
        EXPECT_EQ(held->GetEditFields()->GetCount(), edits);
        EXPECT_EQ(s.HostFields()->GetCount(), 0);
        s.Disconnect();
    }
}

// A read command's answer is written after the screen lock is released: a host
// that stops reading holds up the reader, never a thread that reads the screen.
TEST(Tn3270e, HostThatStopsReadingLeavesTheScreenReadable)
{
    const QByteArray hello = Hex("00 00 00 00 01 F5 C2 11 40 40 1D 60 C8 C5 D3 D3 D6 FF EF");
    QByteArray readBuffers;
    // Megabytes of Read Buffer answers: more than the socket buffers hold.
    for (int i = 0; i < 3000; ++i)
        readBuffers += Hex("00 00 00 00 02 F2 FF EF");
    ScriptedHost host;
    host.SetReceiveBuffer(4096);
    Tn3270eWithResponsesAndSysReq(host, QByteArray()).Send(hello + readBuffers).StopReading();
    ASSERT_TRUE(host.Start());

    TQvn3270E s;
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.SetSendTimeout(30000);
    s.Connect();
    ASSERT_TRUE(WaitUntil([&] { return s.GetScreenRow(1).trimmed() == "HELLO"; })) << Screen(s).toStdString();
    // Time for the reader to fill the buffers and block in a write.
    PumpingWait([] { return false; }, 2000ms);
    ASSERT_TRUE(s.IsConnected());
    auto row = std::async(std::launch::async, [&s] { return s.GetScreenRow(1); });
    ASSERT_EQ(row.wait_for(5s), std::future_status::ready) << "the screen lock is held by a blocked write";
    EXPECT_EQ(row.get().trimmed(), "HELLO");
    host.Stop();
}

// ATTN locks the keyboard until the host answers it, the way a time-sharing
// host does (a Write with keyboard restore, " ***"), or with its next screen;
// Enter is refused until then (nothing reaches the host), then accepted.
TEST(Tn3270e, AttnWaitsForTheHostThenEnterGoes)
{
    struct Case { const char *name; const char *wcc; } cases[] = {{"Restore", "C2"}, {"NextScreen", "C0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> enterRefused;
        std::atomic<int> earlyBytes{-1};
        ScriptedHost host;
        Tn3270eWithResponsesAndSysReq(host, QByteArray())
            .Send(Hex("00 00 00 00 01 F5 C2 11 40 40 1D 40 13 FF EF"))
            .Expect(Hex("FF F4"))
            // The host answers only once the refused Enter is over.
            .Do([&, done = enterRefused.get_future().share()](TcpServerConnection &conn) {
                if (done.wait_for(20s) != std::future_status::ready)
                    return;
                char b[64];
                earlyBytes = conn.Read(b, sizeof b, 200);
            })
            .Send(Hex("00 00 00 00 02 F1") + Hex(c.wcc) + Hex("40 5C 5C 5C FF EF"))
            .Expect(Hex("00 00 00 00 01 7D"))
            .Delay(100)
            .Close();
        ASSERT_TRUE(host.Start());
        TQvn3270E s;
        ASSERT_TRUE(ReadyOn(s, host));
        EXPECT_TRUE(s.SendAid("ATTN"));
        EXPECT_TRUE(s.KeyboardLockedNow());
        EXPECT_FALSE(s.SendAid("ENTER"));
        enterRefused.set_value();
        ASSERT_TRUE(WaitUntil([&] { return !s.KeyboardLockedNow(); })) << host.Errors().join('\n').toStdString();
        EXPECT_EQ(earlyBytes, 0); // nothing came between ATTN and the host's answer
        EXPECT_TRUE(s.GetScreenRow(1).contains("***"));
        EXPECT_TRUE(s.SendAid("ENTER"));
        EXPECT_TRUE(host.WaitFinished(5000));
        EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join('\n').toStdString();
        s.Disconnect();
    }
}

// The host's side: the terminal's next record up to its IAC EOR (at most 10 s).
QByteArray InboundRecord(TcpServerConnection &conn)
{
    QByteArray in;
    char b[256];
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!in.endsWith(Hex("FF EF")) && std::chrono::steady_clock::now() < end) {
        const int n = conn.Read(b, sizeof b, 200);
        if (n < 0)
            break;
        in.append(b, n);
    }
    return in;
}

// A key sent from a synchronized ceKbdUnLocked handler leaves at once: the reader
// raises the event with no keyboard-state turn held, which the key needs.
TEST(Tn3270e, EnterFromSynchronizedUnlockHandlerGoesAtOnce)
{
    static int argc = 1;
    static char arg0[] = "tn3270e";
    static char *argv[] = {arg0, nullptr};
    const std::unique_ptr<QCoreApplication> app =
        QCoreApplication::instance() ? nullptr : std::make_unique<QCoreApplication>(argc, argv);

    // Erase/Write with restore, SF unprotected at 0, IC.
    const QByteArray restore = Hex("00 00 00 00 01 F5 C2 11 40 40 1D 40 13 FF EF");
    std::mutex m;
    std::vector<QByteArray> records;
    const auto record = [&](TcpServerConnection &conn) {
        const QByteArray in = InboundRecord(conn);
        std::lock_guard<std::mutex> g(m);
        records.push_back(in);
    };
    ScriptedHost host;
    Tn3270eWithResponsesAndSysReq(host, QByteArray())
        .Send(restore)
        .Do(record) // the test's Enter
        .Send(restore)
        .Do(record) // the handler's Enter
        .Send(restore)
        .Delay(100)
        .Close();
    ASSERT_TRUE(host.Start());
    TQvn3270E s;
    ASSERT_TRUE(ReadyOn(s, host));
    std::vector<TCallBackEvent> kbd; // in the order raised, under m
    const auto seen = [&](TCallBackEvent e) {
        return [&, e](QObject *) {
            std::lock_guard<std::mutex> g(m);
            kbd.push_back(e);
        };
    };
    const Subscription locks = s.Subscribe(ceKbdLocked, seen(ceKbdLocked));
    const Subscription unlocksSeen = s.Subscribe(ceKbdUnLocked, seen(ceKbdUnLocked));
    std::atomic<int> unlocks{0};
    std::atomic<bool> handlerSent{false};
    const Subscription sub = s.Subscribe(
        ceKbdUnLocked,
        [&](QObject *) {
            if (unlocks++ == 0)
                handlerSent = s.SendAid("ENTER");
        },
        true);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.SendAid("ENTER"));
    ASSERT_TRUE(WaitUntil([&] { return unlocks >= 2; }, 10000)) << host.Errors().join('\n').toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(handlerSent);
    EXPECT_FALSE(s.IsLocked());
    EXPECT_TRUE(host.WaitFinished(5000));
    EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join('\n').toStdString();
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(records.size(), 2u);
    for (const QByteArray &r : records)
        EXPECT_EQ(r.mid(5, 1), Hex("7D")) << r.toHex(' ').toStdString();
    EXPECT_EQ(kbd, (std::vector<TCallBackEvent>{ceKbdLocked, ceKbdUnLocked, ceKbdLocked, ceKbdUnLocked}));
    s.Disconnect();
}

// The keyboard unlocks at the end of a burst: a second screen close behind the
// one that restored it comes first. A program that answers each record asks for
// the unlock at the end of every restoring record instead.
TEST(Tn3270e, UnlockWaitsForTheBurstUnlessPerRecord)
{
    // Erase/Write with restore: the text at 0, an unprotected field after it, IC.
    const auto screen = [](const char *ebcdicText) {
        return Hex("00 00 00 00 01 F5 C2 11 40 40") + Hex(ebcdicText) + Hex("1D 40 13 FF EF");
    };
    const auto enter = [](TcpServerConnection &conn) { InboundRecord(conn); };
    for (const bool perRecord : {false, true}) {
        SCOPED_TRACE(perRecord ? "per record" : "per burst");
        ScriptedHost host;
        Tn3270eWithResponsesAndSysReq(host, QByteArray())
            .Send(screen("C1"))
            .Do(enter)
            .Send(screen("C6 C9 D9 E2 E3")) // FIRST
            .Delay(100)
            .Send(screen("E2 C5 C3 D6 D5 C4")) // SECOND
            .StopReading();
        ASSERT_TRUE(host.Start());
        TQvn3270E s;
        s.SetXLockDelay(2000);
        ASSERT_TRUE(ReadyOn(s, host));
        s.SetUnlockPerRecord(perRecord);
        std::mutex m;
        QByteArrayList atUnlock;
        const Subscription sub = s.Subscribe(ceKbdUnLocked, [&](QObject *) {
            std::lock_guard<std::mutex> g(m);
            atUnlock.push_back(s.GetScreenRow(1).left(6));
        });
        ASSERT_TRUE(s.SendAid("ENTER"));
        EXPECT_TRUE(WaitUntil([&] { return s.GetScreenRow(1).startsWith("SECOND") && !s.IsLocked(); }, 10000));
        std::lock_guard<std::mutex> g(m);
        EXPECT_EQ(atUnlock, QByteArrayList({perRecord ? "FIRST " : "SECOND"}));
        s.Disconnect();
    }
}

// The Connect line names the session's class, in the log a program's
// LogLevel=4 shows.
TEST(Tn3270e, ConnectLogLineNamesTheSessionClass)
{
    ScriptedHost host;
    host.Close();
    ASSERT_TRUE(host.Start());
    for (int level : {3, 4}) {
        test::GlobalLog log(level);
        TQvn3270E s;
        s.SetHost("127.0.0.1");
        s.SetPort(host.Port());
        s.Connect();
        ASSERT_TRUE(WaitUntil([&] { return !s.HasReader(); }));
        EXPECT_EQ(log.Lines().filter(QStringLiteral("TQvnTelnet.Connect -> Class is TQvn3270E")).size(),
                  level >= 4 ? 1 : 0)
            << level;
    }
}

// A TN3270E start for Type: device type accepted, no functions agreed.
ScriptedHost &AgreeTn3270e(ScriptedHost &host, const QByteArray &Type)
{
    return host.Send(Hex("FF FD 28"))
        .Expect(Hex("FF FB 28"))
        .Send(SubNeg(Hex("28 08 02")))
        .Expect(SubNeg(Hex("28 02 07") + Type))
        .Send(SubNeg(Hex("28 02 04") + Type))
        .Expect(SubNeg(Hex("28 03 07 00 02 03 04")))
        .Send(SubNeg(Hex("28 03 04 00")));
}

// A model 4 keeps nothing of the last connection: a BIND that chose 24 x 80 as
// the alternate size there does not shrink an Erase/Write Alternate here. Rows
// and columns are those of the screen shown; the model's own stay readable.
TEST(Tn3270e, ReconnectForgetsBindSizes)
{
    auto start = [](ScriptedHost &host) -> ScriptedHost & { return AgreeTn3270e(host, "IBM-3278-4-E"); };
    ScriptedHost bound, plain;
    // BIND-IMAGE, size code 0x02 (24 x 80 both), then a screen.
    start(bound)
        .Send(Hex("03 00 00 00 00") + QByteArray(20, '\0') + Hex("18 50 18 50 02 FF EF"))
        .Send(Hex("00 00 00 00 01 7E C3 C1 FF EF"))
        .Delay(300)
        .Close();
    start(plain).Send(Hex("00 00 00 00 01 7E C3 C2 FF EF")).Delay(300).Close();
    ASSERT_TRUE(bound.Start());
    ASSERT_TRUE(plain.Start());

    TQvn3270E s;
    s.SetTerminalType(tt3278m4E);
    s.SetHost("127.0.0.1");
    std::atomic<int> screens{0};
    s.RegisterNotification(&s, ceScreenChanged, 2, [&](QObject *) { ++screens; });
    std::atomic<int> gone{0};
    s.RegisterNotification(&s, ceSessionDisconnected, 1, [&](QObject *) { ++gone; });
    s.SetPort(bound.Port());
    s.Connect();
    ASSERT_TRUE(WaitUntil([&] { return s.GetScreenRow(1).startsWith("A"); })) << bound.Errors().join('\n').toStdString();
    EXPECT_EQ(s.GetRows(), 24);
    EXPECT_EQ(s.GetModelRows(), 43);
    ASSERT_TRUE(WaitUntil([&] { return gone > 0; }));

    s.SetPort(plain.Port());
    s.Connect();
    ASSERT_TRUE(WaitUntil([&] { return s.GetScreenRow(1).startsWith("B"); })) << plain.Errors().join('\n').toStdString();
    EXPECT_EQ(s.GetRows(), 43);
    EXPECT_EQ(s.GetCols(), 80);
    EXPECT_EQ(s.HostFields()->GetRows(), 43);
    s.Disconnect();
}

// A session shows one empty screen until its first record: setting the model it has
// again and connecting keep it; another model or colour makes a new one, and a
// connect after a screen clears it.
TEST(Tn3270e, EmptyScreenIsMadeOnceUntilTheFirstRecord)
{
    std::atomic<bool> agreed{false}, sendScreen{false};
    ScriptedHost host;
    AgreeTn3270e(host, "IBM-3278-4-E")
        .Do([&](TcpServerConnection &) {
            agreed = true;
            PumpingWait([&] { return sendScreen.load(); }, 5000ms);
        })
        .Send(Hex("00 00 00 00 01 F5 C3 C8 C9 FF EF")) // Erase/Write "HI"
        .Delay(300)
        .Close();
    ASSERT_TRUE(host.Start());

    TQvn3270E s;
    const int empty = s.GetScreenId();
    s.SetTerminalType(tt3278m2E);
    EXPECT_EQ(s.GetScreenId(), empty);
    s.SetMono(true);
    s.SetTerminalType(tt3278m2E);
    const int mono = s.GetScreenId();
    EXPECT_NE(mono, empty);
    s.SetTerminalType(tt3278m4E);
    const int model4 = s.GetScreenId();
    EXPECT_NE(model4, mono);
    EXPECT_EQ(s.GetModelRows(), 43);
    EXPECT_EQ(s.GetRows(), 24);
    EXPECT_EQ(Screen(s).trimmed(), QByteArray());

    std::atomic<int> screens{0};
    s.RegisterNotification(&s, ceScreenChanged, 2, [&](QObject *) { ++screens; });
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    ASSERT_TRUE(WaitUntil([&] { return agreed.load(); })) << host.Errors().join('\n').toStdString();
    EXPECT_EQ(s.GetScreenId(), model4);
    sendScreen = true;
    ASSERT_TRUE(WaitUntil([&] { return s.GetScreenRow(1).startsWith("HI"); })) << host.Errors().join('\n').toStdString();
    EXPECT_NE(s.GetScreenId(), model4);
    ASSERT_TRUE(WaitUntil([&] { return !s.HasReader(); }));

    // The next connect clears the screen of the last one.
    const int before = s.GetScreenId();
    s.Connect();
    EXPECT_NE(s.GetScreenId(), before);
    EXPECT_EQ(s.GetScreenRow(1).trimmed(), QByteArray());
    s.Disconnect();
}

// A model 5 that first shows 24 x 80 and then 27 x 132: the whole larger
// screen reads back, up to its last cell.
TEST(Tn3270e, AlternateScreenLargerThanTheFirstReadsToItsLastCell)
{
    ScriptedHost host;
    AgreeTn3270e(host, "IBM-3278-5-E")
        .Send(Hex("00 00 00 00 01 F5 C3 C1 FF EF"))
        .Delay(300)
        // Erase/Write Alternate, "YZ" in the last two cells (14-bit address 3562).
        .Send(Hex("00 00 00 00 02 7E C3 C2 11 0D EA E8 E9 FF EF"))
        .Delay(300)
        .Close();
    ASSERT_TRUE(host.Start());
    TQvn3270E s;
    s.SetTerminalType(tt3278m5E);
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    ASSERT_TRUE(WaitUntil([&] { return s.GetScreenRow(1).startsWith("A"); })) << host.Errors().join('\n').toStdString();
    EXPECT_EQ(s.GetRows(), 24);
    ASSERT_TRUE(WaitUntil([&] { return s.GetRows() == 27 && s.GetScreenRow(1).startsWith("B"); }))
        << host.Errors().join('\n').toStdString();
    EXPECT_EQ(s.GetCols(), 132);
    const QByteArray last = s.GetScreenRow(27);
    EXPECT_EQ(last.size(), 132);
    EXPECT_EQ(last.right(2), "YZ");
    s.Disconnect();
}

// A row is read again whenever anything it shows changed: a record that writes on
// one row may hide the rest of a field on the next, and a new size changes all of
// them. Each plain row reads as the text of its two-byte form, which is always made anew.
TEST(Tn3270e, RowsFollowEveryScreen)
{
    std::atomic<int> step{0};
    const auto next = [&step](int k) {
        return [&step, k](TcpServerConnection &) { PumpingWait([&] { return step.load() >= k; }, 5000ms); };
    };
    ScriptedHost host;
    AgreeTn3270e(host, "IBM-3278-5-E")
        // Erase/Write: "HELLO" at 0, an input field at row 2 column 80 whose "XYZ" runs
        // into row 3, a protected "END" on row 6.
        .Send(Hex("00 00 00 00 01 F5 C3 C8 C5 D3 D3 D6 11 00 9E 1D 40 E7 E8 E9 11 01 90 1D 60 C5 D5 C4 FF EF"))
        .Do(next(1))
        // Write: the field turns non-display; only its attribute, on row 2, is written.
        .Send(Hex("00 00 00 00 02 F1 C3 11 00 9E 1D 4C FF EF"))
        .Do(next(2))
        .Send(Hex("00 00 00 00 03 F1 C3 11 00 00 D1 FF EF")) // "J" over the "H"
        .Do(next(3))
        .Send(Hex("00 00 00 00 04 7E C3 C2 FF EF")) // Erase/Write Alternate (27 x 132): "B"
        .Do(next(4))
        .Send(Hex("00 00 00 00 05 F5 C3 C8 C5 D3 D3 D6 FF EF")) // back to 24 x 80: "HELLO"
        .Do(next(5))
        .Close();
    ASSERT_TRUE(host.Start());
    TQvn3270E s;
    s.SetTerminalType(tt3278m5E);
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();

    // The rows as the two-byte form shows them (made anew on every call).
    const auto wide = [&s](int Row) {
        const QByteArray w = s.GetScreenRowEx(Row, false, true);
        QByteArray text;
        for (qsizetype c = 0; c < w.size(); c += 2)
            text += w[c];
        return text;
    };
    struct Step {
        int Rows;
        const char *Row1, *Row2End, *Row3, *Row6;
    };
    const Step steps[] = {
        {24, "HELLO", " X", "YZ", "END"},
        {24, "HELLO", "  ", "", "END"},
        {24, "JELLO", "  ", "", "END"},
        {27, "B", "  ", "", ""},
        {24, "HELLO", "  ", "", ""},
    };
    for (int k = 0; k < 5; ++k) {
        const Step &e = steps[k];
        SCOPED_TRACE(k + 1);
        ASSERT_TRUE(WaitUntil([&] { return s.GetRows() == e.Rows && wide(1).trimmed() == e.Row1 && wide(3).trimmed() == e.Row3; }))
            << host.Errors().join('\n').toStdString();
        for (int r = 1; r <= e.Rows; ++r)
            EXPECT_EQ(s.GetScreenRow(r), wide(r)) << "row " << r;
        EXPECT_EQ(s.GetScreenRow(1).trimmed(), e.Row1);
        EXPECT_EQ(s.GetScreenRow(2).right(2), e.Row2End);
        EXPECT_EQ(s.GetScreenRow(3).trimmed(), e.Row3);
        EXPECT_EQ(s.GetScreenRow(6).trimmed(), e.Row6);
        step = k + 1;
    }
    EXPECT_TRUE(host.WaitFinished(5000)) << host.Errors().join('\n').toStdString();
    s.Disconnect();
}

// ---------------------------------------------------------------- the demo host

class Tn3270eDemoHost : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_TRUE(host.Start()); }
    demo::DemoHost host;
};

TEST_P(Tn3270eDemoHost, LogonTypeEnterWelcome)
{
    TQvn3270E s;
    s.SetExtended(GetParam());
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    // Field lists are complete when ceScreenChanged comes.
    std::atomic<int> screens{0};
    s.RegisterNotification(&s, ceScreenChanged, 2, [&](QObject *) { ++screens; });
    s.Connect();
    ASSERT_TRUE(WaitUntil([&] { return screens > 0 && s.GetScreenRow(7).contains("USERID"); }))
        << Screen(s).toStdString();
    EXPECT_EQ(s.GetIsExtended(), GetParam());
    EXPECT_EQ(s.GetScreenRow(1).trimmed(), "QVNSUITE DEMO HOST");
    EXPECT_EQ(s.GetScreenRow(24).trimmed(), "ENTER=Logon  CLEAR=Restart  PF3=Exit");
    EXPECT_EQ(s.GetScreenRow(1).size(), 80);
    if (GetParam()) {
        EXPECT_EQ(s.GetLUName(), "DEMOLU01");
    }

    ASSERT_GE(s.EditFields()->GetCount(), 1);
    const int before = screens;
    s.SendKeys("alice");
    s.SendAid("ENTER");
    ASSERT_TRUE(WaitUntil([&] { return screens > before && s.GetScreenRow(3).contains("Welcome"); }))
        << Screen(s).toStdString();
    EXPECT_EQ(s.GetScreenRow(3).trimmed(), "Welcome, alice.");
    EXPECT_EQ(s.GetScreenRow(5).trimmed(), "You are logged on to the demo host.");
    EXPECT_TRUE(WaitUntil([&] { return !s.IsLocked(); }));

    // PF3 ends the conversation; the fields of the last screen go with it.
    std::atomic<bool> disconnected{false};
    s.RegisterNotification(&s, ceSessionDisconnected, 1, [&](QObject *) { disconnected = true; });
    s.SendAid("PF3");
    EXPECT_TRUE(WaitUntil([&] { return disconnected.load(); }));
    EXPECT_EQ(s.HostFields()->GetCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Tn3270eDemoHost, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "TN3270E" : "TN3270"; });

TEST(Tn3270e, ShortNamesOnConnectAndDisconnect)
{
    demo::DemoHost host;
    ASSERT_TRUE(host.Start());
    auto make = [&] {
        auto s = std::make_unique<TQvn3270E>();
        s->SetHost("127.0.0.1");
        s->SetPort(host.Port());
        s->SetSuffixType(utDigits);
        return s;
    };
    auto a = make(), b = make();
    a->Connect();
    ASSERT_TRUE(WaitUntil([&] { return !a->GetSuffixChar().isEmpty(); }));
    b->Connect();
    ASSERT_TRUE(WaitUntil([&] { return !b->GetSuffixChar().isEmpty(); }));
    EXPECT_EQ(a->GetSuffixChar(), "1");
    EXPECT_EQ(b->GetSuffixChar(), "2");

    a->Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !a->HasReader(); }));
    EXPECT_EQ(a->GetSuffixChar(), "");
    auto c = make();
    c->Connect();
    ASSERT_TRUE(WaitUntil([&] { return !c->GetSuffixChar().isEmpty(); }));
    EXPECT_EQ(c->GetSuffixChar(), "1");

    // Destroyed while connected: its name is free again.
    b.reset();
    auto d = make();
    d->Connect();
    ASSERT_TRUE(WaitUntil([&] { return !d->GetSuffixChar().isEmpty(); }));
    EXPECT_EQ(d->GetSuffixChar(), "2");
}

TEST(Tn3270e, FromPool)
{
    const QString pool = QStringLiteral("Tn3270eTestPool");
    EXPECT_EQ(TQvn3270E::FromPool(pool, QStringLiteral("???"), 5), nullptr);
    TQvn3270E *first = TQvn3270E::FromPool(pool, QStringLiteral("S1"), 5);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetInactivityTimeOut(), 5);
    EXPECT_EQ(TQvn3270E::FromPool(pool, QStringLiteral("S1"), 7), first);
    EXPECT_EQ(first->GetInactivityTimeOut(), 7);
    TQvn3270E *second = TQvn3270E::FromPool(pool, QStringLiteral("S2"), 0);
    EXPECT_NE(second, first);
    PoolList()->GetItems(pool)->Clear();
}

// Threads asking at once for one id share one new session.
TEST(Tn3270e, FromPoolRaceMakesOneSession)
{
    const QString pool = QStringLiteral("Tn3270eRacePool");
    std::atomic<TQvn3270E *> got[8] = {};
    std::vector<std::thread> threads;
    for (auto &slot : got)
        threads.emplace_back([&] { slot = TQvn3270E::FromPool(pool, QStringLiteral("S1"), 0); });
    for (auto &th : threads)
        th.join();
    ASSERT_NE(got[0].load(), nullptr);
    for (auto &slot : got)
        EXPECT_EQ(slot.load(), got[0].load());
    EXPECT_EQ(PoolList()->GetItems(pool)->GetCount(), 1);
    PoolList()->GetItems(pool)->Clear();
}

// A pooled session destroyed by its user leaves the pool: it is never handed out
// again and the pool list's end frees nothing twice.
TEST(Tn3270e, DestroyedPooledSessionLeavesThePool)
{
    const QString pool = QStringLiteral("Tn3270eDestroyPool");
    TQvn3270E *session = TQvn3270E::FromPool(pool, QStringLiteral("S1"), 0);
    ASSERT_NE(session, nullptr);
    session->Release();
    delete session;
    TObjectPool *items = PoolList()->GetItems(pool);
    EXPECT_EQ(items->GetCount(), 0);
    EXPECT_EQ(items->Acquire(QString()), nullptr);
    TQvn3270E *fresh = TQvn3270E::FromPool(pool, QStringLiteral("S1"), 0);
    ASSERT_NE(fresh, nullptr);
    fresh->Release();
    FinalizePoolList();
    EXPECT_EQ(ExistingPoolList(), nullptr);
}

} // namespace
} // namespace qvn
