// The application types, or reads on other threads, while the host writes screens as
// fast as it can: every change of the screen and its field lists, from either side,
// goes through the screen lock, so neither side sees the other's half-done lists, and
// a row never shows a screen whose fields are not out yet.
#include "protocols/uQvn3270e.h"
#include "protocols/uQvn5250.h"
#include "session/uQvnHotspot.h"
#include "session/uQvnScreenHistory.h"

#include "runtime/Exception.h"
#include "runtime/WaitEvent.h"
#include "support/ScriptedHost.h"
#include "support/SessionCheck.h"
#include "support/Stream5250Harness.h"
#include "support/Tn3270eScript.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace qvn {
namespace {

using test::Hex;
using test::LogicalRead;
using test::ReadLogical;
using test::ScriptedHost;
using namespace std::chrono_literals;

// 96 fields of nine characters, every second one an input field, the first showing the
// screen's number; then one protected field over the last twelve rows (twelve host fields,
// one logical field).
QByteArray ManyFieldsScreen(int i)
{
    QByteArray data = Hex("00 00 00 00 01 F5 C2 11 40 40");
    for (int k = 0; k < 96; ++k) {
        data += Hex(k % 2 ? "1D 40" : "1D 60");
        QByteArray text(9, char(0xC1 + k % 9));
        if (k == 0)
            for (int d = 0; d < 3; ++d)
                text[d] = char(0xF0 + QByteArray::number(i).rightJustified(3, '0').at(d) - '0');
        data += text;
    }
    return data + Hex("1D 60") + QByteArray(959, char(0xC2)) + Hex("FF EF");
}

// Host, its start scripted, writes Screens screens made by Screen, Gap apart, to a Session that
// Setup prepared, while Readers threads run Read on it until the last one is written; then
// Settled, when given, must come true within 5 s. Returns the number of reads.
template <class Session>
int ReadWhileScreensArrive(ScriptedHost &Host, int Screens, std::chrono::milliseconds Gap,
                           const std::function<QByteArray(int)> &Screen, int Readers,
                           const std::function<void(Session &)> &Setup, const std::function<void(Session &)> &Read,
                           const std::function<bool(Session &)> &Settled = {})
{
    std::atomic<bool> written{false};
    Host.Do([&](TcpServerConnection &conn) {
            for (int i = 1; i <= Screens && conn.Write(Screen(i), 5000); ++i)
                std::this_thread::sleep_for(Gap);
            written = true;
        })
        .Drain(10000);
    EXPECT_TRUE(Host.Start());

    Session s;
    Setup(s);
    s.SetHost("127.0.0.1");
    s.SetPort(Host.Port());
    s.Connect();
    std::atomic<int> reads{0};
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    std::vector<std::thread> readers;
    for (int t = 0; t < Readers; ++t)
        readers.emplace_back([&] {
            while (!written && std::chrono::steady_clock::now() < deadline) {
                Read(s);
                ++reads;
            }
        });
    PumpingWait([&] { return written.load() || std::chrono::steady_clock::now() >= deadline; }, 16s);
    for (std::thread &t : readers)
        t.join();
    EXPECT_TRUE(written.load());
    if (Settled) {
        EXPECT_TRUE(PumpingWait([&] { return Settled(s); }, 5000ms));
    }
    s.Disconnect();
    EXPECT_TRUE(Host.WaitFinished(15000));
    return reads;
}

// Screens made by ManyFieldsScreen, 3 ms apart, to a 3270 session, read on three threads.
int ReadWhileScreensArrive(int Screens, const std::function<void(TQvn3270E &)> &Setup,
                           const std::function<void(TQvn3270E &)> &Read)
{
    ScriptedHost host;
    test::Tn3270eWithResponsesAndSysReq(host, QByteArray());
    return ReadWhileScreensArrive<TQvn3270E>(host, Screens, 3ms, ManyFieldsScreen, 3, Setup, Read);
}

// The host writes 300 screens 2 ms apart, each showing one digit (its number modulo 10) at
// every position but the first, while two threads read every row in one call: no read may
// hold two digits, which would mix two screens.
template <class Session>
void ExpectRowsOfOneScreen(ScriptedHost &Host, const std::function<QByteArray(int)> &Screen)
{
    constexpr int kScreens = 300;
    std::atomic<int> mixed{0};
    const int reads = ReadWhileScreensArrive<Session>(
        Host, kScreens, 2ms, Screen, 2, [](Session &) {},
        [&](Session &s) {
            char digit = 0;
            bool two = false;
            for (const QByteArray &row : s.GetScreenRows())
                for (char c : row)
                    if (c >= '0' && c <= '9') {
                        two = two || (digit != 0 && c != digit);
                        digit = c;
                    }
            mixed += two ? 1 : 0;
        },
        // The last screen (300) shows its zeros to the end of row 24.
        [](Session &s) { return s.GetScreenRows().value(23).endsWith('0'); });
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(reads, kScreens);
}

TEST(ScreenStress, RowsReadInOneCallAreOfOneScreen)
{
    const auto digit = [](int i) { return char(0xF0 + i % 10); };
    {
        ScriptedHost host;
        test::Tn3270eWithResponsesAndSysReq(host, QByteArray());
        ExpectRowsOfOneScreen<TQvn3270E>(host, [&](int i) {
            return Hex("00 00 00 00 01 F5 C2 11 40 40 1D 60") + QByteArray(1919, digit(i)) + Hex("FF EF");
        });
    }
    {
        ScriptedHost host;
        test::Tn5250Start(host, "IBM-3179-2");
        ExpectRowsOfOneScreen<TQvn5250>(host, [&](int i) {
            // Clear Unit, then Write To Display: from row 1 column 2 the digit repeated to the end.
            return test::Wire5250(3, Hex("04 40 04 11 00 08 11 01 02 02 18 50") + digit(i));
        });
    }
}

TEST(ScreenStress, TypingWhileTheHostWrites200ScreensASecond)
{
    constexpr int kScreens = 400; // 5 ms apart: about 2 s
    // Erase/Write with restore: an input field of 20 at 1 (the cursor in it),
    // then a protected field showing the screen's digit.
    auto screen = [](int i) {
        return Hex("00 00 00 00 01 F5 C2 11 40 40 1D 40 13 11 40 D5 1D 60") + char(0xF0 + i % 10) + Hex("FF EF");
    };
    std::atomic<bool> written{false};
    ScriptedHost host;
    test::Tn3270eWithResponsesAndSysReq(host, QByteArray())
        .Do([&](TcpServerConnection &conn) {
            for (int i = 0; i < kScreens && conn.Write(screen(i), 5000); ++i)
                std::this_thread::sleep_for(5ms);
            written = true;
        })
        .Drain(10000);
    ASSERT_TRUE(host.Start());

    TQvn3270E s;
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    // The first screen shows its digit.
    ASSERT_TRUE(PumpingWait([&] { return s.GetScreenRow(1).mid(22, 1) != " "; }, 5000ms));

    int typed = 0;
    QStringList failures;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!written && std::chrono::steady_clock::now() < deadline) {
        try {
            // The reader writes these typed fields into the screen before each record.
            s.SendKeys("abcd");
            ++typed;
        } catch (const Exception &e) {
            failures << e.Message();
        }
        PumpingWait([] { return false; }, 3ms);
    }
    EXPECT_TRUE(written.load());
    EXPECT_GT(typed, 50);
    EXPECT_TRUE(failures.isEmpty()) << failures.size() << " failed, first: " << failures.first().toStdString();
    s.Disconnect();
    EXPECT_TRUE(host.WaitFinished(15000));
}

TEST(ScreenStress, RowsReadOnOtherThreadsNeverRunAheadOfTheirFields)
{
    constexpr int kScreens = 300; // 2 ms apart
    // Erase/Write with restore: a protected field at 0 showing the screen's number.
    auto screen = [](int i) {
        QByteArray digits;
        for (char c : QByteArray::number(i).rightJustified(3, '0'))
            digits += char(0xF0 + (c - '0'));
        return Hex("00 00 00 00 01 F5 C2 11 40 40 1D 60") + digits + Hex("FF EF");
    };
    std::atomic<bool> written{false};
    ScriptedHost host;
    test::Tn3270eWithResponsesAndSysReq(host, QByteArray())
        .Do([&](TcpServerConnection &conn) {
            for (int i = 1; i <= kScreens && conn.Write(screen(i), 5000); ++i)
                std::this_thread::sleep_for(2ms);
            written = true;
        })
        .Drain(10000);
    ASSERT_TRUE(host.Start());

    TQvn3270E s;
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    // Each reader takes row 1, then the fields: those are of the same screen or a newer
    // one. Another takes only the fields, which once there never go missing.
    std::atomic<int> reads{0}, ahead{0}, missing{0};
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    const auto reader = [&] {
        while (!written && std::chrono::steady_clock::now() < deadline) {
            const int row = s.GetScreenRow(1).trimmed().toInt();
            const IQvnFieldsInfoPtr info = s.FieldsInfo();
            TQVNFields *fields = info->GetHostFields();
            const int field = fields->GetCount() > 0 ? fields->GetItems(0)->GetData().left(3).toInt() : 0;
            ahead += field < row ? 1 : 0;
            ++reads;
        }
    };
    const auto fieldReader = [&] {
        bool seen = false;
        while (!written && std::chrono::steady_clock::now() < deadline) {
            const int count = s.FieldsInfo()->GetHostFields()->GetCount();
            missing += seen && count == 0 ? 1 : 0;
            seen = seen || count > 0;
        }
    };
    std::thread a(reader), b(reader), c(fieldReader);
    PumpingWait([&] { return written.load() || std::chrono::steady_clock::now() >= deadline; }, 16s);
    a.join();
    b.join();
    c.join();
    EXPECT_TRUE(written.load());
    EXPECT_GT(reads.load(), kScreens);
    EXPECT_EQ(ahead.load(), 0);
    EXPECT_EQ(missing.load(), 0);
    // The last screens may still be on their way when the host has written them.
    EXPECT_TRUE(PumpingWait([&] { return s.GetScreenRow(1).trimmed() == QByteArray::number(kScreens); }, 5000ms));
    s.Disconnect();
    EXPECT_TRUE(host.WaitFinished(15000));
}

// Several threads hold the shown entry and read its logical lists while the host writes a
// screen every 3 ms: each reader gets them whole (every field of the screen, input fields
// among them), and what it was given stays as it was while it holds the entry.
TEST(ScreenStress, LogicalListsReadOnManyThreadsWhileScreensArrive)
{
    constexpr int kScreens = 300;
    std::atomic<int> partial{0}, changed{0};
    const int reads = ReadWhileScreensArrive(
        kScreens, [](TQvn3270E &) {},
        [&](TQvn3270E &s) {
            const IQvnFieldsInfoPtr info = s.FieldsInfo();
            const LogicalRead first = ReadLogical(*info);
            // An entry is shown empty only before its screen is out; once filled it is whole.
            if (first.Count != 0 &&
                (first.Count != 97 || first.Inputs != 48 || first.Texts.size() != 97 || first.Texts.last().size() != 959))
                ++partial;
            if (!(ReadLogical(*info) == first))
                ++changed;
        });
    EXPECT_GT(reads, kScreens);
    EXPECT_EQ(partial.load(), 0);
    EXPECT_EQ(changed.load(), 0);
}

// The same readers while the program connects and disconnects over and over, each
// connection writing screens until it is closed: every connection change shows new lists,
// and what a reader holds stays whole.
TEST(ScreenStress, LogicalListsReadOnManyThreadsThroughConnectAndDisconnect)
{
    ScriptedHost host;
    test::Tn3270eWithResponsesAndSysReq(host, QByteArray())
        .Do([&](TcpServerConnection &conn) {
            for (int i = 1; i <= 40 && conn.Write(ManyFieldsScreen(i), 5000); ++i)
                std::this_thread::sleep_for(1ms);
        })
        .Drain(300);
    ASSERT_TRUE(host.Start());

    TQvn3270E s;
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, changed{0};
    const auto reader = [&] {
        while (!stop) {
            const IQvnFieldsInfoPtr info = s.FieldsInfo();
            const LogicalRead first = ReadLogical(*info);
            TQVNFields *hostFields = info->GetHostFields();
            for (int i = 0; i < hostFields->GetCount(); ++i)
                if (TQvnField *f = hostFields->GetItems(i))
                    (void)f->GetData();
            if (!(ReadLogical(*info) == first))
                ++changed;
            ++reads;
        }
    };
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back(reader);
    for (int round = 0; round < 40; ++round) {
        s.Connect();
        PumpingWait([] { return false; }, std::chrono::milliseconds(5 + round % 7 * 5));
        s.Disconnect();
    }
    stop = true;
    for (std::thread &t : readers)
        t.join();
    EXPECT_GT(reads.load(), 40);
    EXPECT_EQ(changed.load(), 0);
}

// Hotspots splice their fields into each new screen's host fields while other threads
// hold the entry and read every field: what they read is never freed or rewritten under
// them, and the hotspot fields reach them.
TEST(ScreenStress, FieldsReadOnManyThreadsWhileHotspotsSpliceThem)
{
    constexpr int kScreens = 300;
    // Nine letters A in five protected fields: three hotspots each, the field cut around them.
    TQvnHotspots hotspots;
    TQvnHotspot *h = hotspots.GetItems().Add();
    h->SetDescription(QStringLiteral("A"));
    h->SetPattern(QStringLiteral("AAA"));
    h->SetActionFieldData(QStringLiteral("@E"));
    h->SetViewAs(hsButton);
    std::atomic<int> hot{0};
    const int reads = ReadWhileScreensArrive(
        kScreens, [&](TQvn3270E &s) { s.SetQvnHotSpots(&hotspots); },
        [&](TQvn3270E &s) {
            const IQvnFieldsInfoPtr info = s.FieldsInfo();
            ReadLogical(*info);
            TQVNFields *hostFields = info->GetHostFields();
            for (int i = 0; i < hostFields->GetCount(); ++i)
                if (TQvnField *f = hostFields->GetItems(i)) {
                    (void)f->GetData();
                    hot += dynamic_cast<TQvnHotSpotField *>(f) != nullptr ? 1 : 0;
                }
            ReadLogical(*info);
        });
    EXPECT_GT(reads, kScreens);
    EXPECT_GT(hot.load(), 0);
}

} // namespace
} // namespace qvn
