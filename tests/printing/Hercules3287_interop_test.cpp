// Hercules (without an operating system) as a real host for the printer
// session: it takes our session as its 3287 device over plain TN3270 (it offers
// no TN3270E). Nothing prints without an operating system, so the test ends at
// the device being connected and the session staying up.

#include "printing/uQvn3287.h"
#include "runtime/WaitEvent.h"
#include "support/Hercules.h"

#include <gtest/gtest.h>

namespace qvn {
namespace {

TEST(Hercules3287, HostTakesTheSessionAsItsPrinter)
{
    if (!test::Hercules::Available())
        GTEST_SKIP() << "hercules is not installed";
    test::Hercules herc;
    ASSERT_TRUE(herc.Start()) << herc.Output().toStdString();
    TQvn3287 s;
    s.SetHost("127.0.0.1");
    s.SetPort(herc.Port());
    s.Connect();
    EXPECT_TRUE(PumpingWait([&] { return herc.Output().contains("connected to 3287 device 0:0701"); },
                            std::chrono::seconds(20)))
        << herc.Output().toStdString();
    EXPECT_TRUE(s.IsConnected());
    EXPECT_TRUE(s.GetBinMode());
    s.Disconnect();
}

} // namespace
} // namespace qvn
