// Row reads of a 5250 session cost what the rows hold: reading twice the rows of a
// screen at most doubles the time, also where no field attribute is near (the row's
// attribute in force must not be looked for over the whole screen before it).

#include "protocols/uQvn5250.h"
#include "runtime/WaitEvent.h"
#include "support/Stream5250Harness.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>

using namespace qvn;
using namespace qvn::test;

namespace {

// CPU seconds of this thread: the session's reader thread and a loaded machine do not count.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Seconds to read rows 1..Rows of S a number of times, as text.
double ReadRows(TQvn5250 &S, int Rows)
{
    const double start = ThreadSeconds();
    std::size_t sum = 0;
    for (int k = 0; k < 50; ++k)
        for (int r = 1; r <= Rows; ++r)
            sum += std::size_t(S.GetScreenRowEx(r, false, false).size());
    EXPECT_GT(sum, 0u);
    return ThreadSeconds() - start;
}

} // namespace

TEST(Growth5250, ReadingTwiceTheRowsAtMostDoublesTheCost)
{
#ifdef QVN_GROWTH_UNDER_SANITIZER
    GTEST_SKIP() << "a sanitizer's own bookkeeping grows the per-call cost unevenly";
#endif
    // Letters over the whole 24x80 screen, written from row 1 column 1 (Clear Unit, Write To Display).
    QByteArray letters;
    for (int p = 0; p < 24 * 80 - 1; ++p)
        letters.append(char(0xC1 + p % 9));
    const struct {
        const char *Name;
        QByteArray Orders;
    } screens[] = {
        {"no attribute", Hex("11 01 01") + letters},
        // Two attributes on row 1, then text to the end of the screen.
        {"few attributes", Hex("11 01 01 22 C1 C2 20") + letters.left(24 * 80 - 5)},
    };
    for (const auto &sc : screens) {
        SCOPED_TRACE(sc.Name);
        ScriptedHost host;
        Tn5250Start(host, "IBM-3179-2").Send(Wire5250(3, Hex("04 40 04 11 00 08") + sc.Orders)).Drain(10000);
        ASSERT_TRUE(host.Start());
        TQvn5250 s;
        s.SetHost("127.0.0.1");
        s.SetPort(host.Port());
        s.Connect();
        ASSERT_TRUE(PumpingWait([&] { return s.GetScreenRow(24).trimmed().size() > 70; }, std::chrono::seconds(10)));
        // The best of rounds taken in turns, so that a busy spell of the machine meets both.
        double half = 1e9, whole = 1e9;
        for (int round = 0; round < 9; ++round) {
            half = std::min(half, ReadRows(s, 12));
            whole = std::min(whole, ReadRows(s, 24));
        }
        EXPECT_LT(whole / half, 3.0) << half * 1e3 << " ms for 12 rows, " << whole * 1e3 << " ms for 24";
        s.Disconnect();
        host.Stop();
    }
}
