// Telnet session: option answers, records and text, and whole connections to
// scripted hosts on loopback.

#include "foundation/uQvnExceptions.h"
#include "session/uQvnCertificateFrm.h"
#include "session/uQvnTelnet.h"

#include "support/RecordingStream.h"
#include "support/ScriptedHost.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace qvn {
namespace {

using test::Hex;
using test::RecordingStream;
using test::ScriptedHost;
using namespace std::chrono_literals;


// A Telnet session with a recording stream, a 3270 terminal type and a log of
// the events it raised. With Offline set, sends are captured instead of written.
class TestTelnet : public TQvnTelnet {
public:
    // The recording stream is put in place before CreateTnStream runs. Events can be raised on the
    // reader's thread while the test thread counts them, hence the lock around the log.
    TestTelnet()
    {
        FTnStream = std::make_unique<RecordingStream>();
        CreateTnStream();
        OnAllEvents = [this](QObject *) {
            std::lock_guard<std::mutex> g(EventLock);
            Events.push_back(GetCurrentEvent());
        };
    }
    // The reader is detached here, not left to the base destructor, because by then this class's
    // overrides and its members such as Events and EventLock are already gone.
    ~TestTelnet() override { DetachReader(); }

    QByteArray GetTermType() override { return TermType; }
    // Offline, the bytes are collected in Sent and the full count is returned, so the caller sees
    // a complete write without a socket.
    int Send(const std::uint8_t *bytes, int count) override
    {
        if (!Offline)
            return TQvnTelnet::Send(bytes, count);
        Sent.append(reinterpret_cast<const char *>(bytes), count);
        return count;
    }
    // Hands bytes to the session as if they had come from the host, on the calling thread.
    // Exceptions from the session therefore reach the test directly.
    void Feed(const QByteArray &bytes)
    {
        NewData(reinterpret_cast<const std::uint8_t *>(bytes.constData()), int(bytes.size()));
    }
    RecordingStream *Stream() { return static_cast<RecordingStream *>(FTnStream.get()); }
    // Reads one screen row, counted from 1, straight from the display buffer: with 80 columns row
    // 2 starts at index 80. Zero cells become spaces, and trimming then removes blanks at both
    // ends.
    QByteArray ScreenText(int row)
    {
        TQvndisplay *d = Stream()->GetDisplay();
        QByteArray r;
        for (int c = 0; c < d->GetCols(); ++c) {
            const char ch = char(d->data[(row - 1) * d->GetCols() + c]);
            r += ch ? ch : ' ';
        }
        return r.trimmed();
    }
    int Count(TCallBackEvent e)
    {
        std::lock_guard<std::mutex> g(EventLock);
        return int(std::count(Events.begin(), Events.end(), e));
    }
    // Polls until the event has been raised at least n times since the session was created. An
    // event that came before the call counts too, so no wake-up can be missed.
    bool WaitFor(TCallBackEvent e, int n = 1, std::chrono::milliseconds timeout = 5s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (Count(e) >= n)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        // One last look after the deadline catches an event raised during the final sleep.
        return Count(e) >= n;
    }

    bool Offline = false;
    QByteArray Sent;
    QByteArray TermType = "IBM-3278-2";
    std::mutex EventLock;
    std::vector<TCallBackEvent> Events;
};

// The same polling for an arbitrary condition. The condition runs on the calling thread, possibly
// many times, so it should have no side effects.
template <typename F>
bool Eventually(F done, std::chrono::milliseconds timeout = 5s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// ---------------------------------------------------------------- answers

struct AnswerCase {
    const char *name;
    QByteArray in;
    // All bytes the session sends in reply to the whole input, in order. An empty value means it
    // must stay silent.
    QByteArray out;
};

class TelnetAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TelnetAnswers, DefaultNegotiation)
{
    TestTelnet t;
    t.Offline = true;
    t.SetConnType("TN3270");
    t.Feed(GetParam().in);
    // Both sides are compared as spaced hex so that a failure prints readable bytes.
    EXPECT_EQ(t.Sent.toHex(' '), GetParam().out.toHex(' '));
}

// An answer equal to the last one given for that option is suppressed, which avoids negotiation
// loops. In Status, DO 05 gives WONT and WILL 05 gives DONT, and the final DONT 05 adds nothing.
// RefusalForgetsLastAnswer shows a DONT clearing that memory, so the next DO is answered again.
// The timing mark is exempt and answered both times. In Naws24x80 the size goes out as two 16-bit
// numbers, width first: 00 50 is 80 and 00 18 is 24.
INSTANTIATE_TEST_SUITE_P(
    Table, TelnetAnswers,
    ::testing::Values(
        AnswerCase{"DoBinary", Hex("FF FD 00"), Hex("FF FB 00")},
        AnswerCase{"WillBinary", Hex("FF FB 00"), Hex("FF FD 00")},
        AnswerCase{"RepeatIsNotAnswered", Hex("FF FD 00 FF FD 00"), Hex("FF FB 00")},
        AnswerCase{"RefusalForgetsLastAnswer", Hex("FF FD 00 FF FE 00 FF FD 00"), Hex("FF FB 00 FF FB 00")},
        AnswerCase{"EchoAllowed", Hex("FF FB 01 FF FE 01"), Hex("FF FD 01 FF FC 01")},
        AnswerCase{"SuppressGoAhead", Hex("FF FD 03 FF FB 03"), Hex("FF FB 03 FF FD 03")},
        AnswerCase{"Status", Hex("FF FD 05 FF FB 05 FF FE 05"), Hex("FF FC 05 FF FE 05")},
        AnswerCase{"TimingMarkAlwaysAnswered", Hex("FF FD 06 FF FD 06"), Hex("FF FC 06 FF FC 06")},
        AnswerCase{"TerminalType", Hex("FF FB 18 FF FD 18"), Hex("FF FB 18")},
        AnswerCase{"EndOfRecord", Hex("FF FD 19 FF FB 19"), Hex("FF FB 19 FF FD 19")},
        AnswerCase{"Naws24x80", Hex("FF FD 1F"), Hex("FF FB 1F FF FA 1F 00 50 00 18 FF F0")},
        AnswerCase{"NawsRefusalNotAnswered", Hex("FF FE 1F"), QByteArray()},
        AnswerCase{"NewEnvironUnavailable", Hex("FF FD 27 FF FB 27"), Hex("FF FC 27 FF FD 27")},
        AnswerCase{"Tn3270ENotExtended", Hex("FF FD 28"), Hex("FF FC 28")},
        AnswerCase{"RefusedGroup", Hex("FF FD 1D FF FB 20 FF FD 25"), Hex("FF FC 1D FF FE 20 FF FC 25")},
        AnswerCase{"UnknownOption", Hex("FF FD 63 FF FB 63 FF FE 63"), Hex("FF FC 63 FF FE 63")},
        AnswerCase{"SendLocation", Hex("FF FD 17"), Hex("FF FB 17 FF FA 17 FF F0")},
        AnswerCase{"TermTypeSend", Hex("FF FA 18 01 FF F0"),
                   Hex("FF FA 18 00") + "IBM-3278-2" + Hex("FF F0")},
        AnswerCase{"ShortSubNegotiationIgnored", Hex("FF FA 18 FF F0"), QByteArray()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Telnet, NegotiationFlagsAndVariants)
{
    TestTelnet t;
    t.Offline = true;
    t.Feed(Hex("FF FD 00 FF FB 03"));
    EXPECT_TRUE(t.GetBinMode());
    EXPECT_TRUE(t.GetSuppressGoAhead());
    // WONT from the host alone ends binary mode, although the earlier DO for the session's own
    // direction was never withdrawn.
    t.Feed(Hex("FF FC 00"));
    EXPECT_FALSE(t.GetBinMode());

    TestTelnet ext;
    ext.Offline = true;
    ext.SetExtended(true);
    // With this connection type the session refuses end of record (19) even though it accepts
    // option 28, and with echo disallowed WILL 01 is answered by DONT instead of DO.
    ext.SetConnType("VT");
    ext.SetAllowEcho(false);
    ext.Feed(Hex("FF FD 28 FF FD 19 FF FB 01"));
    EXPECT_EQ(ext.Sent, Hex("FF FB 28 FF FC 19 FF FE 01"));
    EXPECT_TRUE(ext.GetIsExtended());
    // Option 00 was not negotiated in this session, so binary mode follows from accepting option
    // 28.
    EXPECT_TRUE(ext.GetBinMode());

    // IAC inside a sub-negotiation answer is doubled.
    TestTelnet odd;
    odd.Offline = true;
    odd.TermType = QByteArray("A") + char(0xFF) + "B";
    odd.Feed(Hex("FF FA 18 01 FF F0"));
    EXPECT_EQ(odd.Sent, Hex("FF FA 18 00 41 FF FF 42 FF F0"));
}

TEST(Telnet, ThirdTerminalTypeRequestFails)
{
    TestTelnet t;
    t.Offline = true;
    // Three requests arrive in one block. The first two are answered with the same name, and the
    // third leaves an error message instead of an answer.
    t.Feed(Hex("FF FA 18 01 FF F0 FF FA 18 01 FF F0 FF FA 18 01 FF F0"));
    EXPECT_EQ(t.Sent.count("IBM-3278-2"), 2);
    EXPECT_EQ(t.GetLastErrMsg(), QByteArray("Invalid Terminal Type or LU Name"));
}

// ---------------------------------------------------------------- records and text

TEST(Telnet, BinaryRecordsReachTheStreamWhole)
{
    TestTelnet t;
    t.Offline = true;
    // The first record is complete at FF EF and comes out as F5 C1 FF C2, with the doubled FF
    // reduced to one. F1 follows the end of record and has to wait for the next Feed, where C3
    // completes it: record limits do not depend on how the bytes arrive.
    t.Feed(Hex("FF FD 00 F5 C1 FF FF") + Hex("C2 FF EF F1"));
    t.Feed(Hex("C3 FF EF"));
    const auto recs = t.Stream()->Taken();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0], Hex("F5 C1 FF C2"));
    EXPECT_EQ(recs[1], Hex("F1 C3"));
    EXPECT_EQ(t.Count(ceEndRecord), 2);
}

TEST(Telnet, TextRecordsGoToTheScreenAndAreConsumed)
{
    TestTelnet t;
    t.Offline = true;
    // Binary off: host text, from position 0, CR starts a row, LF is skipped.
    t.Feed(QByteArray("Hello\r\nWorld") + Hex("FF EF"));
    EXPECT_EQ(t.ScreenText(1), QByteArray("Hello"));
    EXPECT_EQ(t.ScreenText(2), QByteArray("World"));
    // The text does not prefix the next (binary) record.
    t.Feed(Hex("FF FD 00 F5 C1 FF EF"));
    // One record, not two: the text before it went to the screen and never to the stream.
    const auto recs = t.Stream()->Taken();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0], Hex("F5 C1"));

    // TN3270E NVT data: the five header bytes are skipped.
    TestTelnet e;
    e.Offline = true;
    e.SetExtended(true);
    // Accepting option 28 first is what makes the session expect the header in front of the text.
    e.Feed(Hex("FF FD 28") + Hex("05 00 00 00 00") + "NVT" + Hex("FF EF"));
    EXPECT_EQ(e.ScreenText(1), QByteArray("NVT"));
    EXPECT_TRUE(e.Stream()->Taken().empty());

    // Text longer than the screen stops at its last position.
    TestTelnet big;
    big.Offline = true;
    // The 2420 characters exceed the 1920 positions of the screen by 500, and the carriage returns
    // then ask for 300 more rows. Neither may write past the buffer or wrap round, so row 24 stays
    // full of x.
    big.Feed(QByteArray(24 * 80 + 500, 'x') + QByteArray(300, '\r') + Hex("FF EF"));
    EXPECT_EQ(big.ScreenText(24), QByteArray(80, 'x'));
}

TEST(Telnet, PendingRecordCapAbortsTheConnection)
{
    TestTelnet t;
    t.Offline = true;
    t.Feed(Hex("FF FD 00"));
    // No end of record is ever sent, so the pending record grows by 64 KiB a turn. The cap has to
    // strike within 20 turns, that is at 1.25 MiB or below, and shows itself as EAbort leaving
    // Feed.
    const QByteArray chunk(64 * 1024, 'a');
    bool aborted = false;
    try {
        for (int i = 0; i < 20 && !aborted; ++i)
            t.Feed(chunk);
    } catch (const EAbort &) {
        aborted = true;
    }
    EXPECT_TRUE(aborted);
}

// ---------------------------------------------------------------- names

TEST(Telnet, LogFilePrefixCannotLeaveTheLogFolder)
{
    // Outer blanks are trimmed and the slash and colon become underscores. With an empty first
    // argument the host and the port, padded to five digits, are used: the six dots and slashes of
    // "../../" turn into six underscores, followed by etc00042_.
    EXPECT_EQ(TQvnTelnet::LogFilePrefix(" My/Prof:1 ", "h", 1), QStringLiteral("TNMy_Prof_1_"));
    EXPECT_EQ(TQvnTelnet::LogFilePrefix("", "../../etc", 42), QStringLiteral("TN______etc00042_"));
    EXPECT_FALSE(TQvnTelnet::LogFilePrefix("..", "", 1).contains(QStringLiteral("..")));
}

TEST(Telnet, DebugIsPerSession)
{
    TestTelnet t;
    t.SetDebug(true);
    EXPECT_TRUE(t.GetDebug());
    // Switching debugging on sets level 9 and switching it off sets 0, so the flag and the level
    // move together.
    EXPECT_EQ(t.GetDebugLevel(), 9);
    t.SetDebug(false);
    EXPECT_FALSE(t.GetDebug());
    EXPECT_EQ(t.GetDebugLevel(), 0);
}

TEST(Telnet, CertificateNameLines)
{
    // The lines come in display order, not in the order of the input: common name first, region
    // with the country in brackets last. Missing parts leave no blank line.
    EXPECT_EQ(TQvnCertificateFrm::NameLines(QStringLiteral("/C=XX/ST=Region/L=City/O=Org/OU=Unit/CN=host")),
              (QStringList{"host", "Org", "Unit", "City", "Region (XX)"}));
    // A slash starts a new part only where a key and an equals sign follow, so the one in "A/B
    // Inc" stays in the name.
    EXPECT_EQ(TQvnCertificateFrm::NameLines(QStringLiteral("/O=A/B Inc/CN=x")), (QStringList{"x", "A/B Inc"}));
}

// A code page name no table has is refused, naming the tables there are; the
// name and the tables in use stay. Numbers and list entries are names too.
TEST(Telnet, UnknownCodePageIsRefused)
{
    using Setter = void (TQvnTelnet::*)(const QByteArray &);
    using Getter = QByteArray (TQvnComApi::*)() const;
    // Member pointers let one loop cover three settings. The getters are declared in the base
    // class TQvnComApi, hence the two pointer types. Stored is read for accepted values alone and
    // is null in the refused rows.
    const struct {
        const char *Name;
        Setter Set;
        Getter Get;
        const char *Value;
        bool Refused;
        const char *Stored;
    } rows[] = {
        {"CodePage", &TQvnTelnet::SetCodePage, &TQvnComApi::GetCodePage, "Nonsense", true, nullptr},
        {"CodePageNumber", &TQvnTelnet::SetCodePage, &TQvnComApi::GetCodePage, "9999", true, nullptr},
        {"CodePageEntry", &TQvnTelnet::SetCodePage, &TQvnComApi::GetCodePage, "Atlantis [CP999]", true, nullptr},
        {"CodePageEmpty", &TQvnTelnet::SetCodePage, &TQvnComApi::GetCodePage, "", true, nullptr},
        {"KbdCodePage", &TQvnTelnet::SetKbdCodePage, &TQvnComApi::GetKbdCodePage, "Nonsense", true, nullptr},
        {"DisplayCodePage", &TQvnTelnet::SetDisplayCodePage, &TQvnComApi::GetDisplayCodePage, "Nonsense", true, nullptr},
        {"KnownNumber", &TQvnTelnet::SetCodePage, &TQvnComApi::GetCodePage, "297", false, "CP297"},
        {"KnownEntry", &TQvnTelnet::SetCodePage, &TQvnComApi::GetCodePage, "France [CP297]", false, "France [CP297]"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Name);
        TestTelnet t;
        // A known code page is set first so that the later checks compare with a definite earlier
        // state.
        t.SetCodePage("CP500");
        const QByteArray before = (t.*r.Get)();
        // One translated byte stands for the whole table: if a refused name had swapped the table
        // before failing, this entry could differ afterwards.
        const std::uint8_t a = t.Stream()->Ebc2Asc[0xC1];
        if (!r.Refused) {
            (t.*r.Set)(r.Value);
            // A bare number is stored with its prefix, so "297" reads back as "CP297", while a
            // list entry is kept as it was given.
            EXPECT_EQ((t.*r.Get)(), QByteArray(r.Stored));
            continue;
        }
        try {
            (t.*r.Set)(r.Value);
            // ADD_FAILURE does not leave the loop, so the checks for an unchanged name and table
            // still run, and so do the remaining rows.
            ADD_FAILURE() << "accepted";
        } catch (const EParameterError &e) {
            const QString text = QString::fromUtf8(e.what());
            EXPECT_TRUE(text.contains(QLatin1String(r.Value))) << text.toStdString();
            EXPECT_TRUE(text.contains(QLatin1String("CP037/2"))) << text.toStdString();
            EXPECT_TRUE(text.contains(QLatin1String("CP1141"))) << text.toStdString();
        }
        EXPECT_EQ((t.*r.Get)(), before);
        EXPECT_EQ(t.Stream()->Ebc2Asc[0xC1], a);
    }
}

TEST(Telnet, SSLMethodNames)
{
    EXPECT_EQ(StringToSSLMethod(QStringLiteral("tls1")), metTLS1);
    EXPECT_EQ(StringToSSLMethod(QStringLiteral("ssl23")), metSSL23);
    // An unknown name is not an error; it falls back to metSSL23.
    EXPECT_EQ(StringToSSLMethod(QStringLiteral("bogus")), metSSL23);
    EXPECT_EQ(SSLMethodToString(metSSL3), QStringLiteral("SSL3"));
}

// ---------------------------------------------------------------- connections

// A loopback port nobody listens on.
int UnusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the system to pick a free one.
    // getsockname then reads back which it was. The socket never listens and is closed before the
    // function returns.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class TelnetHost : public ::testing::Test {
protected:
    // Takes the port from the scripted host, so the tests start the host before calling this.
    void Point(TestTelnet &t, const ScriptedHost &h)
    {
        t.SetHost("127.0.0.1");
        t.SetPort(h.Port());
    }
};

TEST_F(TelnetHost, NegotiatesAndExchangesRecords)
{
    ScriptedHost host;
    // The script runs in order, and an Expect step must be met before the next Send. The terminal
    // type is thus settled first, then end of record and binary, and the data record goes out once
    // both are agreed.
    host.Send(Hex("FF FD 18"))
        .Expect(Hex("FF FB 18"))
        .Send(Hex("FF FA 18 01 FF F0"))
        .Expect(Hex("FF FA 18 00") + "IBM-3278-2" + Hex("FF F0"))
        .Send(Hex("FF FD 19 FF FB 19 FF FD 00 FF FB 00"))
        .Expect(Hex("FF FB 19 FF FD 19 FF FB 00 FF FD 00"))
        .Send(Hex("F5 C3 11 40 40 FF FF C1 FF EF"))
        .Expect(Hex("7D 40 40 FF FF FF EF"))
        .Close();
    ASSERT_TRUE(host.Start());
    TestTelnet t;
    Point(t, host);
    t.Connect();
    // The record arrives on the reader's thread, so the test polls for it. After that the
    // connection and session state can be checked.
    ASSERT_TRUE(Eventually([&] { return t.Stream()->Taken().size() == 1; }));
    EXPECT_EQ(t.Stream()->Taken()[0], Hex("F5 C3 11 40 40 FF C1"));
    EXPECT_TRUE(t.IsConnected());
    EXPECT_EQ(t.GetSessionState(), ssLuLu);
    const std::uint8_t aid[] = {0x7D, 0x40, 0x40, 0xFF};
    // The stream hands over four plain bytes. On the wire the FF is doubled and FF EF is appended,
    // which gives the seven bytes the script expects.
    EXPECT_TRUE(t.Stream()->HostWrite(aid, 4));
    ASSERT_TRUE(t.WaitFor(ceSessionDisconnected));
    EXPECT_TRUE(host.WaitFinished());
    EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join(";").toStdString();
    EXPECT_EQ(t.Count(ceConnecting), 1);
    EXPECT_EQ(t.Count(ceSessionConnected), 1);
    // A connection closed by the host after it was established counts as disconnected, not as a
    // failed connect.
    EXPECT_EQ(t.Count(ceSessionConnectFail), 0);
    EXPECT_FALSE(t.IsConnected());
    EXPECT_FALSE(t.HasReader());
}

TEST_F(TelnetHost, SecondConnectWhileReaderExistsDoesNothing)
{
    ScriptedHost host;
    // The delay keeps the first connection open while the second Connect is made, so that call
    // really meets a running reader.
    host.Delay(300).Close();
    ASSERT_TRUE(host.Start());
    TestTelnet t;
    Point(t, host);
    t.Connect();
    t.Connect();
    ASSERT_TRUE(t.WaitFor(ceSessionDisconnected));
    EXPECT_EQ(host.Connections(), 1);
    EXPECT_EQ(t.Count(ceConnecting), 1);
}

TEST_F(TelnetHost, ThirdTerminalTypeRequestClosesTheConnection)
{
    ScriptedHost host;
    // The script has no Close step and merely reads on after sending. Unlike the offline test of
    // the same requests, this one also checks that the third ends the connection.
    host.Send(Hex("FF FA 18 01 FF F0 FF FA 18 01 FF F0 FF FA 18 01 FF F0")).Drain(3000);
    ASSERT_TRUE(host.Start());
    TestTelnet t;
    Point(t, host);
    t.Connect();
    ASSERT_TRUE(t.WaitFor(ceSessionDisconnected));
    EXPECT_EQ(t.GetLastErrMsg(), QByteArray("Invalid Terminal Type or LU Name"));
    ASSERT_TRUE(host.WaitFinished(5000));
    EXPECT_EQ(host.Received().count("IBM-3278-2"), 2);
}

TEST_F(TelnetHost, OverlongSubNegotiationIsDroppedAndTheSessionGoesOn)
{
    ScriptedHost host;
    // With the option byte this makes 5001 bytes, above the parser's cap. The DO 00 directly
    // behind it must still be answered, which proves that the dropped bytes neither ended the
    // session nor spilled into what follows.
    host.Send(Hex("FF FA 18") + QByteArray(5000, 'x') + Hex("FF F0 FF FD 00"))
        .Expect(Hex("FF FB 00"))
        .Close();
    ASSERT_TRUE(host.Start());
    TestTelnet t;
    Point(t, host);
    t.Connect();
    ASSERT_TRUE(t.WaitFor(ceSessionDisconnected));
    EXPECT_TRUE(host.WaitFinished());
    EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join(";").toStdString();
}

TEST_F(TelnetHost, KeepAliveProbes)
{
    // ceIsAlive is raised with probes on and off; what differs is whether FF F1 goes out on the
    // wire. With probes off the host must receive nothing at all, and two intervals of 200 fit
    // well inside its 900 drain.
    for (bool keepAlive : {true, false}) {
        ScriptedHost host;
        if (keepAlive)
            host.Expect(Hex("FF F1"), 3000).Close();
        else
            host.Drain(900).Close();
        ASSERT_TRUE(host.Start());
        TestTelnet t;
        Point(t, host);
        t.SetKeepAlive(keepAlive);
        t.SetKeepAliveTime(200);
        t.Connect();
        ASSERT_TRUE(t.WaitFor(ceIsAlive, keepAlive ? 1 : 2)) << keepAlive;
        // Checked without probes alone, since in the other case the host closes as soon as the
        // probe arrives and the session may already be down.
        if (!keepAlive) {
            EXPECT_TRUE(t.IsConnected());
        }
        ASSERT_TRUE(host.WaitFinished(5000));
        EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join(";").toStdString();
        if (!keepAlive) {
            EXPECT_TRUE(host.Received().isEmpty());
        }
        EXPECT_TRUE(t.WaitFor(ceSessionDisconnected));
    }
}

TEST_F(TelnetHost, ResetConnectionEndsWithDisconnected)
{
    ScriptedHost host;
    host.Send(Hex("FF FD 00")).Delay(100).Reset();
    ASSERT_TRUE(host.Start());
    TestTelnet t;
    Point(t, host);
    t.Connect();
    ASSERT_TRUE(t.WaitFor(ceSessionDisconnected));
    // The connection had been established, so even an abrupt reset is reported as a disconnect.
    EXPECT_EQ(t.Count(ceSessionConnectFail), 0);
    EXPECT_FALSE(t.IsConnected());
}

TEST_F(TelnetHost, SendToAHostThatStopsReadingFails)
{
    ScriptedHost host;
    // A small receive buffer on a host that does not read fills quickly, after which further
    // writes have to wait and run into the send timeout.
    host.SetReceiveBuffer(4096).StopReading();
    ASSERT_TRUE(host.Start());
    TestTelnet t;
    Point(t, host);
    t.SetSendTimeout(300);
    t.Connect();
    ASSERT_TRUE(t.WaitFor(ceSessionConnected));
    const std::vector<std::uint8_t> record(64 * 1024, 0x40);
    bool failed = false;
    const auto start = std::chrono::steady_clock::now();
    // Up to 200 writes of 64 KiB, 12.5 MiB in all, are offered so that the buffers on both sides
    // fill up. The loop ends at the first write that reports failure.
    for (int i = 0; i < 200 && !failed; ++i)
        failed = !t.tcpWrite(record.data(), int(record.size()));
    EXPECT_TRUE(failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_FALSE(t.GetLastErrMsg().isEmpty());
    // The failed write also takes the session down; the caller does not have to disconnect.
    EXPECT_TRUE(t.WaitFor(ceSessionDisconnected));
    host.Stop();
}

TEST_F(TelnetHost, ConnectFailureAndReconnectFromTheHandler)
{
    ScriptedHost live;
    live.Delay(200).Close();
    ASSERT_TRUE(live.Start());
    const int deadPort = UnusedPort();

    TestTelnet t;
    t.SetHost("127.0.0.1");
    t.SetPort(deadPort);
    // Atomic because the handler can run on the reader's thread while the test thread reads the
    // counter.
    std::atomic<int> fails{0};
    QByteArray error;
    t.OnConnectionFail = [&](QObject *) {
        error = t.GetLastErrMsg();
        // The first failure alone starts a new attempt, on the live port. Connect is called from
        // inside the failure handler, so the session must accept it there although the failed
        // attempt is still winding up.
        if (fails++ == 0) {
            t.SetPort(live.Port());
            t.Connect();
        }
    };
    t.Connect();
    ASSERT_TRUE(t.WaitFor(ceSessionConnected));
    // Reading error is in order here: the handler wrote it before starting the attempt whose
    // success was just awaited.
    EXPECT_EQ(error, QByteArray("The connection could not be established."));
    EXPECT_EQ(fails.load(), 1);
    ASSERT_TRUE(t.WaitFor(ceSessionDisconnected));
    // The failed first attempt raises no disconnect event, so the one counted belongs to the
    // second connection.
    EXPECT_EQ(t.Count(ceSessionDisconnected), 1);
}

TEST_F(TelnetHost, PortOutOfRangeIsAConnectFailure)
{
    // One value below and one above the valid range of 1 to 65535. Both take the same path as a
    // refused connection, with the same message, and do not throw from Connect.
    for (int port : {0, 70000}) {
        TestTelnet t;
        t.SetHost("127.0.0.1");
        t.SetPort(port);
        t.Connect();
        ASSERT_TRUE(t.WaitFor(ceSessionConnectFail)) << port;
        EXPECT_EQ(t.GetLastErrMsg(), QByteArray("The connection could not be established."));
        EXPECT_EQ(t.Count(ceSessionDisconnected), 0);
        // The event is raised while the reader is still finishing, so its end is polled for.
        EXPECT_TRUE(Eventually([&] { return !t.HasReader(); }));
    }
}

TEST_F(TelnetHost, DestroyWhileTheReaderRuns)
{
    ScriptedHost host;
    host.Send(Hex("FF FD 00")).StopReading();
    ASSERT_TRUE(host.Start());
    auto *t = new TestTelnet;
    Point(*t, host);
    t->Connect();
    // Waiting for the first option makes sure the reader is running and has handled data before
    // the session is deleted under it.
    ASSERT_TRUE(t->WaitFor(ceNegociateOption));
    const auto start = std::chrono::steady_clock::now();
    delete t;
    // The host stays connected and silent, so the destructor must get the reader out of its wait
    // by itself and cannot count on the host closing.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    host.Stop();
}

// A published handler may free its session; nothing touches it afterwards.
TEST_F(TelnetHost, SessionFreedFromItsOwnHandler)
{
    ScriptedHost host;
    host.Send(Hex("FF FD 00")).Delay(100).Close();
    ASSERT_TRUE(host.Start());
    auto *t = new TestTelnet;
    Point(*t, host);
    // The flag is shared because it has to outlive the session. Deleting the session destroys the
    // handler and its captures, so the local copy keeps the flag reachable for the store that
    // follows.
    auto freed = std::make_shared<std::atomic<bool>>(false);
    t->OnDisconnect = [t, freed](QObject *) {
        const auto keep = freed; // the handler itself goes with the session
        delete t;
        keep->store(true);
    };
    // From here on the test does not touch t, since the handler may delete it at any moment.
    t->Connect();
    EXPECT_TRUE(Eventually([&] { return freed->load(); }));
    std::this_thread::sleep_for(100ms); // the reader unwinds on its own
}

TEST_F(TelnetHost, DisconnectFromTheCallerJoinsTheReader)
{
    ScriptedHost host;
    host.Send(Hex("FF FD 00")).StopReading();
    ASSERT_TRUE(host.Start());
    TestTelnet t;
    Point(t, host);
    t.Connect();
    ASSERT_TRUE(t.WaitFor(ceNegociateOption));
    t.Disconnect();
    // Checked without polling: once Disconnect returns to a caller outside the reader, the reader
    // must be gone.
    EXPECT_FALSE(t.HasReader());
    EXPECT_EQ(t.Count(ceDisconnecting), 1);
    EXPECT_TRUE(t.WaitFor(ceSessionDisconnected));
    host.Stop();
}

// Reads that bring data are a healthy host, however fast they come: only waits
// that return early without data show a spinning reader.
TEST_F(TelnetHost, FastReadsWithDataKeepTheConnection)
{
    // Set on the host's thread and read by the test, hence atomic. It stays false if a write
    // fails, so a session that hangs up early fails the assertion on it.
    std::atomic<bool> sent{false};
    ScriptedHost host;
    host.Do([&sent](TcpServerConnection &c) {
        // The pauses spread 1200 single bytes over at least 1.8 seconds, so the session sees many
        // short reads in a row that each bring data.
        for (int i = 0; i < 1200; ++i) {
            if (!c.Write(QByteArray("x"), 1000))
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(1500));
        }
        sent = true;
    }).StopReading(); // the connection stays open: only a guard could end it
    ASSERT_TRUE(host.Start());
    TestTelnet t;
    Point(t, host);
    t.Connect();
    for (auto end = std::chrono::steady_clock::now() + 60s; !sent && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(sent);
    // Leaves the session time to handle the last bytes and to raise a disconnect, if there were
    // one, before the count is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(t.Count(ceSessionDisconnected), 0);
    EXPECT_TRUE(t.IsConnected());
    t.Disconnect();
    EXPECT_TRUE(t.WaitFor(ceSessionDisconnected));
    host.Stop();
}

} // namespace
} // namespace qvn
