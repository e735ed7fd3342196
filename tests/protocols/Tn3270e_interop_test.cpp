// The TN3270E display session against a real host: Hercules without an
// operating system shows its logo on its 3270 console device.
#include "protocols/uQvn3270e.h"

#include "runtime/WaitEvent.h"
#include "support/Hercules.h"
#include "support/SessionCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace qvn {
namespace {

bool WaitUntil(const std::function<bool()> &done, int ms = 10000)
{
    return PumpingWait(done, std::chrono::milliseconds(ms));
}

using test::ScreenText;

class HerculesConsole : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::Hercules::Available())
            GTEST_SKIP() << "hercules is not installed";
    }
};

// Hercules frees a console device only some time after its client left, so each
// connection gets a host of its own.
TEST_F(HerculesConsole, LogoOnModel2AndModel4)
{
    for (TQvn3270TerminalType model : {tt3278m2, tt3278m4E}) {
        test::Hercules herc;
        ASSERT_TRUE(herc.Start()) << herc.Output().toStdString();
        TQvn3270E s;
        s.SetTerminalType(model);
        s.SetHost("127.0.0.1");
        s.SetPort(herc.Port());
        std::atomic<int> screens{0};
        s.RegisterNotification(&s, ceScreenChanged, 1, [&](QObject *) { ++screens; });
        s.Connect();
        ASSERT_TRUE(WaitUntil([&] { return screens > 0 && ScreenText(s).contains("0700"); }))
            << ScreenText(s).toStdString() << herc.Output().toStdString();
        // Hercules speaks plain TN3270 over binary records.
        EXPECT_FALSE(s.GetIsExtended());
        EXPECT_TRUE(s.GetBinMode());
        EXPECT_EQ(s.GetSessionState(), ssLuLu);
        EXPECT_EQ(s.GetModelRows(), model == tt3278m2 ? 24 : 43);
        EXPECT_TRUE(ScreenText(s).contains("Hercules")) << ScreenText(s).toStdString();
        s.Disconnect();
        ASSERT_TRUE(WaitUntil([&] { return !s.HasReader(); }));
    }
}

TEST_F(HerculesConsole, UnknownDeviceIsRejected)
{
    test::Hercules herc;
    ASSERT_TRUE(herc.Start()) << herc.Output().toStdString();
    TQvn3270E s;
    s.SetDeviceName("0799");
    s.SetHost("127.0.0.1");
    s.SetPort(herc.Port());
    std::atomic<bool> disconnected{false};
    std::mutex lock;
    QByteArray shown;
    s.RegisterNotification(&s, ceScreenChanged, 1, [&](QObject *) {
        std::lock_guard<std::mutex> g(lock);
        shown = ScreenText(s);
    });
    s.RegisterNotification(&s, ceSessionDisconnected, 2, [&](QObject *) { disconnected = true; });
    s.Connect();
    ASSERT_TRUE(WaitUntil([&] { return disconnected.load(); })) << ScreenText(s).toStdString();
    // The host's rejection text was shown before it closed.
    std::lock_guard<std::mutex> g(lock);
    EXPECT_TRUE(shown.contains("rejected")) << shown.toStdString();
    EXPECT_FALSE(herc.Output().contains("HHCTE009I")) << herc.Output().toStdString();
}

} // namespace
} // namespace qvn
