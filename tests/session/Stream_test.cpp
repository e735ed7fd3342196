/*
 * Runs the presentation space and the terminal stream in memory, with no connection. The display
 * tests cover cursor, size, planes and status. In the stream tests, received bytes go in through
 * AddBuffer and stay pending until ProcessData empties the buffer, while HostWrite doubles each
 * 255, passes the result to OnWriteData and has it dumped. TestStream records those dumps and lets
 * the tests look at the receive buffer. The last test writes from two threads, so whatever the
 * handler or the dump recording shares must be locked or atomic.
 */
#include "session/uQvnDisplay.h"
#include "session/uQvnStream.h"

#include "runtime/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace qvn;

namespace {

// A terminal stream with a plain presentation space; dumps are recorded.
class TestStream : public TQvnStream {
public:
    TestStream() : TQvnStream(24, 80, false) { SetDisplay(new TQvndisplay(24, 80)); }
    void DumpLog(int level, const QString &caption, const std::uint8_t *, int, THECharLang lang) override
    {
        // HostWrite is also called from two threads at once. One lock around the three additions
        // keeps the vectors intact and makes equal indexes belong to the same dump.
        std::lock_guard<std::mutex> g(FLogLock);
        Captions.push_back(caption);
        Levels.push_back(level);
        Langs.push_back(lang);
    }
    const ByteArr &DsBuffer() const { return FDsBuffer; }
    std::vector<QString> Captions;
    std::vector<int> Levels;
    std::vector<THECharLang> Langs;

private:
    std::mutex FLogLock;
};

// Takes int so that the tests can list plain numbers; each one is cut down to a byte here.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> v)
{
    std::vector<std::uint8_t> out;
    for (int b : v)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

} // namespace

TEST(Display, CursorPositionEdges)
{
    TQvndisplay d(24, 80);
    // Positions count from 0, rows and columns from 1. With 80 columns, 81 is row 81 / 80 + 1 = 2
    // and column 81 % 80 + 1 = 2. A position outside 0 to 1919 goes to 0, not to the nearest edge.
    struct Case {
        int pos, expected, y, x;
    } cases[] = {
        {-1, 0, 1, 1}, {24 * 80, 0, 1, 1}, {0, 0, 1, 1}, {81, 81, 2, 2}, {24 * 80 - 1, 1919, 24, 80},
    };
    for (const auto &c : cases) {
        d.SetCursorPosition(c.pos);
        EXPECT_EQ(d.GetCursorPosition(), c.expected) << c.pos;
        EXPECT_EQ(d.CursorY, c.y) << c.pos;
        EXPECT_EQ(d.CursorX, c.x) << c.pos;
    }
}

TEST(Display, SizesPlanesAndFlags)
{
    TQvndisplay d(24, 80);
    EXPECT_TRUE(d.kybdlock);
    EXPECT_FALSE(d.formatted);
    EXPECT_EQ(d.GetSize(), 1920);
    EXPECT_TRUE(d.SetSize(66, 132));
    EXPECT_FALSE(d.SetSize(67, 132)); // more positions than the planes hold
    EXPECT_FALSE(d.SetSize(0, 80));
    // 300 positions would fit easily, so the width is limited separately from the total.
    EXPECT_FALSE(d.SetSize(1, 300));
    // The refused sizes above must leave the last accepted one in place.
    EXPECT_EQ(d.GetRows(), 66);
    // A constructor can't return false as SetSize does, so a size that is too large throws.
    EXPECT_THROW(TQvndisplay(100, 100), ERangeError);

    // Out-of-range plane positions read 0 and ignore writes.
    d.SetEab(5, 0x42);
    EXPECT_EQ(d.GetEab(5), 0x42);
    d.SetEab(-1, 1);
    d.SetEab(TQvndisplay::PlaneSize, 1);
    EXPECT_EQ(d.GetEab(-1), 0);
    EXPECT_EQ(d.GetEab(TQvndisplay::PlaneSize), 0);
    EXPECT_EQ(d.PlaneGet(d.data, 1 << 30), 0);

    // clear marks every position changed; update clears the mark.
    d.attr[10] = 0x10;
    d.clear();
    EXPECT_EQ(d.attr[10], TQvndisplay::ChangeMark);
    // Holds the change mark and another bit. After update 0x10 must be left: the mark goes, the
    // rest of the attribute stays.
    d.attr[11] = 0x18;
    d.update();
    EXPECT_EQ(d.attr[10], 0);
    EXPECT_EQ(d.attr[11], 0x10);
}

// A display holds what its size needs; a larger size grows the planes and keeps the screen.
TEST(Display, PlanesSizedToTheScreenGrowKeepingContent)
{
    TQvndisplay d(24, 80);
    // The planes have one place more than the screen: 1921 for 24 by 80, and 3565 for 27 by 132.
    EXPECT_EQ(d.PlaneCapacity(), 24 * 80 + 1);
    d.data[1919] = 'x';
    d.SetEab(7, 0x42);
    // Cleared by hand so that it differs from the new positions, which start out marked as
    // changed. It shows that growing doesn't mark the old ones again.
    d.attr[3] = 0;
    ASSERT_TRUE(d.SetSize(27, 132));
    EXPECT_EQ(d.PlaneCapacity(), 27 * 132 + 1);
    EXPECT_EQ(d.data[1919], 'x');
    EXPECT_EQ(d.GetEab(7), 0x42);
    EXPECT_EQ(d.attr[3], 0);
    EXPECT_EQ(d.data[27 * 132 - 1], 0);
    EXPECT_EQ(d.attr[27 * 132 - 1], TQvndisplay::ChangeMark);
    for (const std::uint8_t *plane : {d.ori_attr, d.fc, d.hl, d.md, d.eab})
        EXPECT_EQ(plane[27 * 132 - 1], 0);
    d.SetEab(27 * 132 - 1, 5);
    EXPECT_EQ(d.GetEab(27 * 132 - 1), 5);
    // A smaller size keeps the planes.
    ASSERT_TRUE(d.SetSize(24, 80));
    EXPECT_EQ(d.PlaneCapacity(), 27 * 132 + 1);
}

TEST(Display, StatusEventOncePerChange)
{
    TQvndisplay d(24, 80);
    int calls = 0;
    TQvndisplay *sender = nullptr;
    d.SetOnStatusChange([&](TQvndisplay *s) {
        ++calls;
        sender = s;
    });
    d.SetStatus("X SYSTEM");
    d.SetStatus("X SYSTEM");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sender, &d);
    // Unlocking also empties the status, and that change is what raises the second event.
    d.unlock();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(d.kybdlock);
    EXPECT_EQ(d.GetStatus(), QByteArray());
}

TEST(Stream, FreshStateAndAbstractCalls)
{
    TestStream s;
    EXPECT_EQ(s.GetStatus(), QByteArray("WAITING"));
    EXPECT_EQ(s.GetDsLen(), 0);
    EXPECT_EQ(s.GetRows(), 24);
    EXPECT_EQ(s.GetCols(), 80);
    EXPECT_EQ(s.DsBuffer().size(), size_t(TQvnStream::DsBufferInitialSize));
    EXPECT_THROW(s.readModifiedCommand(), EAbstractError);
    EXPECT_THROW(s.eraseUnprotectedCharacter(0, 1), EAbstractError);

    TQvnStreamBase base;
    EXPECT_EQ(base.GetRows(), 24);
    EXPECT_EQ(base.GetCols(), 80);
    EXPECT_THROW(base.ProcessData(), EAbstractError);
    EXPECT_THROW(base.GetDsLen(), EAbstractError);

    // The status handler goes to the presentation space, and follows a new one.
    int calls = 0;
    s.SetOnStatusChange([&](TQvndisplay *) { ++calls; });
    s.GetDisplay()->SetStatus("A");
    EXPECT_EQ(calls, 1);
    s.SetDisplay(new TQvndisplay(27, 132));
    EXPECT_EQ(s.GetCols(), 132);
    // The handler is kept by the display and not by the stream. The new display has none, so
    // whoever replaces a display must set the handler again.
    EXPECT_FALSE(s.GetOnStatusChange());
}

TEST(Stream, AddBufferGrowsAndCapsPendingRecord)
{
    TestStream s;
    // The bytes vary so that the seam can be checked: the first block ends in 105 (69993 modulo
    // 256) and the second starts with 0.
    std::vector<std::uint8_t> block(10000);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(s.AddBuffer(block.data(), 10000));
    ASSERT_TRUE(s.AddBuffer(block.data(), 10000)); // beyond 16405: grows by need + 1024
    EXPECT_EQ(s.GetDsLen(), 20000);
    // 20000 bytes needed plus 1024 spare gives 21024.
    EXPECT_EQ(s.DsBuffer().size(), size_t(20000 + 1024));
    EXPECT_EQ(s.DsBuffer()[9999], block[9999]);
    EXPECT_EQ(s.DsBuffer()[10000], block[0]);
    EXPECT_TRUE(s.AddBuffer(nullptr, 0));
    s.ProcessData();
    EXPECT_EQ(s.GetDsLen(), 0);

    // Up to the cap is accepted; one byte more drops the record.
    std::vector<std::uint8_t> big(TQvnStream::MaxPendingRecord - 1, 0x40);
    EXPECT_TRUE(s.AddBuffer(big.data(), static_cast<int>(big.size())));
    EXPECT_TRUE(s.AddBuffer(block.data(), 1));
    EXPECT_EQ(s.GetDsLen(), TQvnStream::MaxPendingRecord);
    EXPECT_FALSE(s.AddBuffer(block.data(), 1));
    // A refused call drops the pending bytes too, not just the new one. Half a record is of no
    // use, and the buffer must be free for the next.
    EXPECT_EQ(s.GetDsLen(), 0);
    EXPECT_TRUE(s.AddBuffer(block.data(), 5)); // the next record starts afresh
    EXPECT_EQ(s.GetDsLen(), 5);
}

TEST(Stream, HostWriteDoublesEveryIacWhereverItStands)
{
    struct Case {
        std::vector<std::uint8_t> In, Out;
    } cases[] = {
        {{}, {}},
        {{7, 8}, {7, 8}},
        {{255}, {255, 255}},
        {{255, 1}, {255, 255, 1}},
        {{1, 255}, {1, 255, 255}},
        {{255, 255, 2, 255}, {255, 255, 255, 255, 2, 255, 255}},
    };
    for (const Case &c : cases) {
        TestStream s;
        // The starting byte shows whether the handler ran. For the empty record it must have been
        // called with length 0, which leaves sent empty.
        std::vector<std::uint8_t> sent{0xEE};
        s.OnWriteData = [&](const std::uint8_t *b, int n) {
            sent.assign(b, b + n);
            return true;
        };
        EXPECT_TRUE(s.HostWrite(c.In.data(), int(c.In.size())));
        EXPECT_EQ(sent, c.Out) << c.In.size() << " bytes in";
    }
}

TEST(Stream, HostWriteDoublesIacAndReportsFailure)
{
    TestStream s;
    const auto rec = Bytes({1, 255, 2});
    EXPECT_FALSE(s.HostWrite(rec.data(), 3)); // no handler: nothing written
    EXPECT_TRUE(s.Captions.empty());

    std::vector<std::uint8_t> sent;
    // The handler reads this by reference, so the test can switch it to failure later without
    // setting a new handler.
    bool result = true;
    s.OnWriteData = [&](const std::uint8_t *b, int n) {
        sent.assign(b, b + n);
        return result;
    };
    EXPECT_TRUE(s.HostWrite(rec.data(), 3));
    EXPECT_EQ(sent, Bytes({1, 255, 255, 2}));
    ASSERT_EQ(s.Captions.size(), 1u);
    // The caption counts the bytes after doubling: three go in, and the single 255 makes it four.
    EXPECT_EQ(s.Captions[0], QStringLiteral("DATA STREAM SENT (EBCDIC): 4 BYTES"));
    EXPECT_EQ(s.Levels[0], 6);
    EXPECT_EQ(s.Langs[0], clEBCDIC);

    // During a file transfer the dump is labelled as ASCII instead of EBCDIC.
    s.SetInFTData(true);
    result = false;
    EXPECT_FALSE(s.HostWrite(rec.data(), 3)); // a failed write is reported
    EXPECT_EQ(s.Langs.back(), clASCII);

    // A record of IAC bytes longer than the initial send buffer.
    result = true;
    std::vector<std::uint8_t> iacs(20000, 255);
    EXPECT_TRUE(s.HostWrite(iacs.data(), 20000));
    // The worst case, in which every byte is doubled and the output is twice as long as the input.
    EXPECT_EQ(sent.size(), 40000u);
}

TEST(Stream, HostWriteKeepsConcurrentRecordsWhole)
{
    TestStream s;
    // The handler runs on both writer threads, so plain counters would race and could lose counts.
    std::atomic<int> bad{0}, records{0};
    s.OnWriteData = [&](const std::uint8_t *b, int n) {
        // Each record is one repeated byte; a mixed record means two writers shared the buffer.
        for (int i = 1; i < n; ++i)
            if (b[i] != b[0])
                ++bad;
        ++records;
        return true;
    };
    auto writer = [&](std::uint8_t value) {
        // Each thread sends records of its own byte value, so a single foreign byte gives away a
        // mixed record.
        std::vector<std::uint8_t> rec(3000, value);
        for (int i = 0; i < 200; ++i)
            s.HostWrite(rec.data(), static_cast<int>(rec.size()));
    };
    std::thread a(writer, 0x11), b(writer, 0x22);
    a.join();
    b.join();
    // Two threads with 200 records each; none may be lost or merged with another.
    EXPECT_EQ(records.load(), 400);
    EXPECT_EQ(bad.load(), 0);
}
