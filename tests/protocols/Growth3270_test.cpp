// Costs that must grow no faster than the screen: each workload is timed on a
// 6x40 screen and on one of 32 times the positions (60x128); linear work takes
// at most about 32 times as long, work that grows with the square up to 1,024
// times. The best of several rounds is compared, with a generous bound, so that
// a loaded machine does not fail it. With a reader after every record (the field
// lists made and read, the last three kept as the screen history keeps them),
// doubling the fields, the records or the positions of a screen with a field
// attribute every 2 positions at most doubles the cost.

#include "protocols/uQvn3270Fields_p.h"
#include "support/Stream3270Harness.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>

using namespace qvn;
using qvn::test::Stream3270Harness;

namespace {

constexpr char Write = char(0xF1), Wcc = char(0xC2), SBA = 0x11, SF = 0x1D;

QByteArray At(int pos) { return QByteArray(1, SBA) + char((pos >> 8) & 0x3F) + char(pos & 0xFF); }

// A Write from position 0: a field attribute every 2 positions, each followed by a letter.
QByteArray AttributesEvery2(int size, int seed)
{
    QByteArray r = QByteArray(1, Write) + Wcc + At(0);
    for (int p = 0; p + 1 < size; p += 2)
        r.append(SF).append(char((p / 2 + seed) % 2 ? 0x40 : 0x60)).append(char(0xC1 + p % 9));
    return r;
}

// A Write of letters over the whole screen: every field attribute on it goes.
QByteArray TextOver(int size)
{
    QByteArray r = QByteArray(1, Write) + Wcc + At(0);
    for (int p = 0; p < size; ++p)
        r.append(char(0xC1 + p % 9));
    return r;
}

// Fields spread evenly over an Erase/Write of the whole screen, each filled with letters.
QByteArray FieldScreen(int size, int fields)
{
    QByteArray r = QByteArray(1, char(0x7E)) + Wcc;
    for (int i = 0; i < fields; ++i) {
        const int at = int(std::int64_t(i) * size / fields), next = int(std::int64_t(i + 1) * size / fields);
        r.append(At(at)).append(SF).append(char(i % 3 == 0 ? 0x40 : 0x60));
        for (int p = at + 1; p < next; ++p)
            r.append(char(0xC1 + p % 9));
    }
    return r;
}

// What a session does for a reader after a record: the screen's field list, made with
// the session's cache and read field by field; the oldest of the lists kept goes.
class Reader {
public:
    void Read(Stream3270Harness &h)
    {
        auto list = std::make_unique<THostFields>();
        Build3270Fields(h.Screen().Snapshot(), *list, {}, &FCache);
        for (int i = 0; i < list->GetCount(); ++i)
            FSum += std::size_t(list->GetItems(i)->GetData().size());
        FKept.push_back(std::move(list));
        if (FKept.size() > 3)
            FKept.pop_front();
    }

private:
    T3270FieldCache FCache;
    std::deque<std::unique_ptr<THostFields>> FKept;
    std::size_t FSum = 0;
};

// CPU seconds of this thread: on a loaded machine the longer of two runs is the likelier
// to wait for a core, which wall-clock time would count.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds that the work Prepare returns takes on a rows x cols screen that it set up.
double TimeOf(int rows, int cols, const std::function<std::function<void()>(Stream3270Harness &)> &Prepare)
{
    Stream3270Harness h(rows, cols);
    h.FeedHex("7E C2");
    const std::function<void()> work = Prepare(h);
    const double start = ThreadSeconds();
    work();
    return ThreadSeconds() - start;
}

struct Workload {
    const char *Name;
    // Sets the screen up (not timed), then returns the work to time.
    std::function<std::function<void()>(Stream3270Harness &, int size)> Prepare;
};

double BestSeconds(int rows, int cols, const Workload &w)
{
    double best = 1e9;
    for (int round = 0; round < 7; ++round) {
        Stream3270Harness h(rows, cols);
        h.FeedHex("7E C2"); // Erase/Write Alternate: the screen takes the model's size
        const std::function<void()> work = w.Prepare(h, rows * cols);
        // The thread's own time: a round the machine takes the processor from is not charged for it.
        const double start = ThreadSeconds();
        for (int k = 0; k < 4; ++k)
            work();
        best = std::min(best, ThreadSeconds() - start);
    }
    return best;
}

} // namespace

TEST(Growth3270, WorkOnAScreenGrowsWithItsPositionsOnly)
{
#ifdef QVN_GROWTH_UNDER_SANITIZER
    GTEST_SKIP() << "a sanitizer's own bookkeeping (shadow state, quarantined memory) grows faster than the work";
#endif
    const Workload workloads[] = {
        {"attributes every 2 over a text screen",
         [](Stream3270Harness &h, int size) {
             return [&h, size] {
                 h.Feed(TextOver(size));
                 h.Feed(AttributesEvery2(size, 0));
             };
         }},
        {"text over attributes every 2",
         [](Stream3270Harness &h, int size) {
             return [&h, size] {
                 h.Feed(AttributesEvery2(size, 1));
                 h.Feed(TextOver(size));
             };
         }},
    };
    for (const Workload &w : workloads) {
        const double small = BestSeconds(6, 40, w), large = BestSeconds(60, 128, w);
        EXPECT_LT(large / small, 40.0) << w.Name << ": " << small * 1e3 << " ms on 6x40, " << large * 1e3
                                       << " ms on 60x128";
    }
}

TEST(Growth3270, WithAReaderDoublingFieldsOrRecordsAtMostDoublesTheCost)
{
#ifdef QVN_GROWTH_UNDER_SANITIZER
    GTEST_SKIP() << "a sanitizer's own bookkeeping (shadow state, quarantined memory) grows faster than the work";
#endif
    // Each case: the cost of one unit of work and of twice as much.
    struct Case {
        const char *Name;
        std::function<double(int Times)> Cost;
    };
    // Writes of 3 letters into one field of a 24x80 screen holding 100 or 200 fields, each read.
    const auto fields = [](int times) {
        return TimeOf(24, 80, [times](Stream3270Harness &h) {
            constexpr int size = 24 * 80;
            const int count = 100 * times;
            h.Feed(FieldScreen(size, count));
            auto reader = std::make_shared<Reader>();
            reader->Read(h);
            return [&h, reader, count] {
                for (int k = 0; k < 40; ++k) {
                    const int field = k * 37 % count;
                    h.Feed(QByteArray(1, Write) + Wcc + At(int(std::int64_t(field) * size / count) + 1) +
                           QByteArray(3, char(0xC1 + k % 9)));
                    reader->Read(h);
                }
            };
        });
    };
    // 100 or 200 small Writes into a 24x80 screen of 20 fields, each read.
    const auto records = [](int times) {
        return TimeOf(24, 80, [times](Stream3270Harness &h) {
            h.Feed(FieldScreen(24 * 80, 20));
            auto reader = std::make_shared<Reader>();
            return [&h, times, reader] {
                for (int k = 0; k < 100 * times; ++k) {
                    h.Feed(QByteArray(1, Write) + Wcc + At(1 + 96 * (k % 20)) + QByteArray(8, char(0xC1 + k % 9)));
                    reader->Read(h);
                }
            };
        });
    };
    // Writes of a field attribute every 2 positions over a 27x132 or a 54x132 screen, each read: the
    // build's large blocks must not go back to the system and be faulted in again on every record.
    const auto every2 = [](int times) {
        constexpr int cols = 132;
        const int rows = 27 * times;
        return TimeOf(rows, cols, [rows](Stream3270Harness &h) {
            // Timed once the reader keeps as many lists as it will: a session's history is full.
            auto reader = std::make_shared<Reader>();
            for (int k = 0; k < 4; ++k) {
                h.Feed(AttributesEvery2(rows * cols, k));
                reader->Read(h);
            }
            return [&h, reader, rows] {
                for (int k = 1; k <= 10; ++k) {
                    h.Feed(AttributesEvery2(rows * cols, k));
                    reader->Read(h);
                }
            };
        });
    };
    const Case cases[] = {{"100 and 200 fields", fields},
                          {"100 and 200 records", records},
                          {"attributes every 2 on 27x132 and 54x132", every2}};
    for (const Case &c : cases) {
        // The best of rounds taken in turns, so that a busy spell of the machine meets both sizes;
        // a workload takes well under a millisecond, so a loaded machine needs many rounds.
        double once = 1e9, twice = 1e9;
        for (int round = 0; round < 15; ++round) {
            once = std::min(once, c.Cost(1));
            twice = std::min(twice, c.Cost(2));
        }
        // Twice the work at most doubles the time; the rest of the bound is the machine's noise.
        EXPECT_LT(twice / once, 3.0) << c.Name << ": " << once * 1e3 << " ms, then " << twice * 1e3 << " ms";
    }
}
