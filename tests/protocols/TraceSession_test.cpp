// Recorded TN3270E negotiations replayed against the whole session over
// loopback: a scripted host sends the recorded host's reads in order, each
// after our answers to the previous one arrived, and our Telnet and TN3270E
// answers are compared with the recording client's where the protocol fixes
// them. Then the end state: device name assigned, TN3270E on or off, the first
// screen.

#include "protocols/uQvn3270e.h"

#include "runtime/WaitEvent.h"
#include "support/ScriptedHost.h"
#include "support/TestPaths.h"
#include "support/TracePlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace qvn {
namespace {

using test::Hex;
using test::ScriptedHost;

constexpr char IAC = char(0xFF), SB = char(0xFA), WONT = char(0xFC), DONT = char(0xFE);
constexpr char OPT_NEW_ENVIRON = 0x27;

QByteArray SubNeg(const QByteArray &payload) { return Hex("FF FA") + payload + Hex("FF F0"); }

using test::TraceEvent;
using test::TracePlayer;

// Option and sub-option negotiations; data records and other commands are not compared.
bool IsNegotiation(const TraceEvent &e)
{
    return e.EventKind == TraceEvent::Option || e.EventKind == TraceEvent::SubOption;
}

// One step of the replay: a host read and the recording client's negotiation answers to it.
struct Exchange {
    QByteArray Host;
    std::vector<QByteArray> HostUnits;
    std::vector<QByteArray> Recorded;
};

// The host's reads up to and including the one that carries the first 3270 or
// SSCP-LU record (the first screen).
std::vector<Exchange> Exchanges(const TracePlayer &trace)
{
    std::vector<std::vector<const TraceEvent *>> byRead(trace.Reads().size());
    for (const TraceEvent &e : trace.Events())
        byRead[e.Read].push_back(&e);
    std::vector<Exchange> out;
    for (std::size_t r = 0; r < trace.Reads().size(); ++r) {
        if (!trace.Reads()[r].FromHost) {
            if (!out.empty())
                for (const TraceEvent *e : byRead[r])
                    if (IsNegotiation(*e))
                        out.back().Recorded.push_back(e->Wire);
            continue;
        }
        Exchange ex{trace.Reads()[r].Bytes, {}, {}};
        bool screen = false;
        for (const TraceEvent *e : byRead[r]) {
            ex.HostUnits.push_back(e->Wire);
            if (e->EventKind == TraceEvent::Record && !e->Bytes.isEmpty())
                screen = screen || !e->Tn3270E || e->Bytes[0] == 0x00 || e->Bytes[0] == 0x07; // 3270-DATA or SSCP-LU-DATA
        }
        out.push_back(std::move(ex));
        if (screen)
            break;
    }
    return out;
}

// Terminal type and device name of the recording client's DEVICE-TYPE REQUEST.
void RecordedRequest(const std::vector<Exchange> &ex, QByteArray &type, QByteArray &device)
{
    for (const Exchange &e : ex)
        for (const QByteArray &u : e.Recorded)
            if (u.startsWith(QByteArray("\xFF\xFA\x28\x02\x07", 5))) {
                const QByteArray body = u.mid(5, u.size() - 7);
                const qsizetype connect = body.indexOf('\x01');
                type = connect < 0 ? body : body.left(connect);
                device = connect < 0 ? QByteArray() : body.mid(connect + 1);
                return;
            }
}

// Reads our negotiation units off the connection, skipping data records.
struct OurSide {
    std::mutex Lock;
    TracePlayer Wire;  // what we sent, as read
    std::size_t Seen = 0; // events of Wire already taken
    std::vector<std::vector<QByteArray>> Answers; // per exchange
    int Short = -1; // the first exchange whose answers did not all arrive

    bool ReadNegotiations(TcpServerConnection &conn, std::size_t count, std::vector<QByteArray> &into)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (true) {
            for (; Seen < Wire.Events().size(); ++Seen)
                if (IsNegotiation(Wire.Events()[Seen]))
                    into.push_back(Wire.Events()[Seen].Wire);
            if (into.size() >= count)
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            char buf[4096];
            const int n = conn.Read(buf, sizeof buf, int(left.count()));
            if (n < 0)
                return false;
            Wire.AddRead(false, QByteArray(buf, n));
        }
    }
};

// What our answer to a host unit must be, given the recording client's answer;
// an empty result means the protocol leaves it open (only the kind is checked).
QByteArray Required(const QByteArray &recorded, const QByteArray &hostUnit, TQvn3270E &s)
{
    if (recorded.size() == 3) {
        if (recorded[2] == OPT_NEW_ENVIRON) // ours may refuse the option
            return {};
        // A refusal of the host's own side is acknowledged with DONT.
        if (hostUnit.size() == 3 && hostUnit[1] == WONT && hostUnit[2] == recorded[2])
            return QByteArray() + IAC + DONT + hostUnit[2];
        return recorded;
    }
    if (recorded.startsWith(QByteArray("\xFF\xFA\x27", 3)))
        return {}; // environment variables are the client's own
    if (recorded.startsWith(QByteArray("\xFF\xFA\x18\x00", 4))) // our model's name
        return SubNeg(Hex("18 00") + s.GetTermType());
    if (recorded.startsWith(QByteArray("\xFF\xFA\x28\x03\x07", 5)))
        return SubNeg(Hex("28 03 07") + s.GetExtendedFunctions().Codes()); // our own list
    return recorded;
}

// The host unit a recorded option answer answers: same option, opposite direction.
QByteArray HostUnitFor(const Exchange &ex, const QByteArray &answer)
{
    for (const QByteArray &u : ex.HostUnits)
        if (u.size() == 3 && answer.size() == 3 && u[2] == answer[2])
            return u;
    return {};
}

struct TraceCase {
    const char *Name;
    const char *File;
    bool Tn3270E;        // at the first screen
    const char *LUName;  // assigned device name; nullptr: not checked
    int Row;             // row of the first screen to check (0: none)
    const char *RowText; // text that row contains
};

class TraceSession : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceSession, AnswersLikeTheRecordedClient)
{
    const TraceCase &c = GetParam();
    TracePlayer trace;
    ASSERT_TRUE(trace.Load(test::TestDataDir() + QStringLiteral("/x3270-traces/") + QLatin1String(c.File))) << c.File;
    ASSERT_FALSE(trace.Reads().empty()) << c.File;
    const std::vector<Exchange> ex = Exchanges(trace);
    QByteArray type, device;
    RecordedRequest(ex, type, device);
    ASSERT_FALSE(type.isEmpty()) << "no DEVICE-TYPE REQUEST in " << c.File;

    TQvn3270E s;
    s.SetTermType(type);
    s.SetDeviceName(device);

    auto ours = std::make_shared<OurSide>();
    ours->Answers.resize(ex.size());
    ScriptedHost host;
    for (std::size_t i = 0; i < ex.size(); ++i) {
        host.Send(ex[i].Host);
        const std::size_t want = ex[i].Recorded.size();
        if (want == 0)
            continue;
        host.Do([ours, i, want](TcpServerConnection &conn) {
            std::vector<QByteArray> got;
            const bool ok = ours->ReadNegotiations(conn, want, got);
            std::lock_guard<std::mutex> g(ours->Lock);
            ours->Answers[i] = std::move(got);
            if (!ok && ours->Short < 0)
                ours->Short = int(i);
        });
    }
    host.Drain(5000);
    ASSERT_TRUE(host.Start());
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();

    if (c.Row > 0) {
        EXPECT_TRUE(PumpingWait([&] { return s.GetScreenRow(c.Row).contains(c.RowText); },
                                std::chrono::milliseconds(5000)))
            << "row " << c.Row << ": " << s.GetScreenRow(c.Row).toStdString();
    } else {
        PumpingWait([] { return false; }, std::chrono::milliseconds(300));
    }
    EXPECT_EQ(s.GetIsExtended(), c.Tn3270E);
    if (c.LUName) {
        EXPECT_EQ(s.GetLUName(), QByteArray(c.LUName));
    }
    s.Disconnect();
    EXPECT_TRUE(host.WaitFinished(8000));
    EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join('\n').toStdString();

    std::lock_guard<std::mutex> g(ours->Lock);
    EXPECT_EQ(ours->Short, -1) << "answers missing after host read " << ours->Short;
    for (std::size_t i = 0; i < ex.size(); ++i) {
        const std::vector<QByteArray> &rec = ex[i].Recorded;
        const std::vector<QByteArray> &got = ours->Answers[i];
        ASSERT_EQ(got.size(), rec.size()) << "host read " << i << ": " << ex[i].Host.toHex(' ').toStdString();
        for (std::size_t k = 0; k < rec.size(); ++k) {
            const QByteArray need = Required(rec[k], HostUnitFor(ex[i], rec[k]), s);
            const std::string where = "host read " + std::to_string(i) + " (" + ex[i].Host.toHex(' ').toStdString() +
                                      "), answer " + std::to_string(k) + ": ours " + got[k].toHex(' ').toStdString() +
                                      ", recorded " + rec[k].toHex(' ').toStdString();
            if (!need.isEmpty()) {
                EXPECT_EQ(got[k], need) << where;
            } else {
                // Same option, same kind of unit.
                EXPECT_EQ(got[k].size() == 3, rec[k].size() == 3) << where;
                EXPECT_EQ(got[k].mid(0, 1), rec[k].mid(0, 1)) << where;
                EXPECT_EQ(got[k][2], rec[k][2]) << where;
                if (rec[k][1] == SB) {
                    EXPECT_EQ(got[k][1], SB) << where;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recorded, TraceSession,
    ::testing::Values(
        TraceCase{"DevnameSuccess", "s3270/devname_success.trc", true, "IBM0TE09", 1, "test target (formatted 3270)"},
        TraceCase{"DevnameFailure", "s3270/devname_failure.trc", true, "IBM0TE00", 1, "test target (formatted 3270)"},
        TraceCase{"DevnameChange1", "s3270/devname_change1.trc", true, "IBM0TE01", 1, "test target (formatted 3270)"},
        TraceCase{"DevnameChange2", "s3270/devname_change2.trc", true, "IBM0TE02", 1, "test target (formatted 3270)"},
        // TN3270E switched off and on again: the second DEVICE-TYPE IS counts.
        TraceCase{"Renegotiate", "s3270/tn3270e-renegotiate.trc", true, "IBM0TE01", 1, " z/VM ONLINE"},
        TraceCase{"SscpLuData", "s3270/sscp-lu-data.trc", true, "IBM0TE00", 1, "test target (TN3270E SSCP-LU mode)"},
        TraceCase{"SscpLu", "s3270/sscp-lu.trc", true, "SC0TCP03", 2, "VTAM Terminal = SC0TCP03"},
        // The host withdraws TN3270E after DEVICE-TYPE IS and goes on in plain TN3270.
        TraceCase{"WontTn3270e", "s3270/wont-tn3270e.trc", false, nullptr, 1, " IKJ56700A ENTER USERID -"}),
    [](const auto &info) { return std::string(info.param.Name); });

} // namespace
} // namespace qvn
