// Costs that must grow no faster than the screen: each workload is timed on a
// 6x40 screen and on one of 32 times the positions (60x128); linear work takes
// at most about 32 times as long, work that grows with the square up to 1,024
// times. The best of several rounds is compared, with a generous bound, so that
// a loaded machine does not fail it.

#include "support/Stream3270Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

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
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < 4; ++k)
            work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

TEST(Growth3270, WorkOnAScreenGrowsWithItsPositionsOnly)
{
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
