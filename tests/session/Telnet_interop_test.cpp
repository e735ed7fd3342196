// Telnet session against a real TN3270 host: a Hercules console on loopback
// with one 3270 device and no operating system.

#include "session/uQvnTelnet.h"

#include "support/Hercules.h"
#include "support/RecordingStream.h"

#include <gtest/gtest.h>


#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace qvn {
namespace {

using namespace std::chrono_literals;
using test::RecordingStream;


// Answers TERMINAL-TYPE as a 3278 model 2 (the 3270 session class does this for real).
class Tn3270Probe : public TQvnTelnet {
public:
    Tn3270Probe()
    {
        FTnStream = std::make_unique<RecordingStream>();
        CreateTnStream();
        SetConnType("TN3270");
    }
    ~Tn3270Probe() override { DetachReader(); }
    QByteArray GetTermType() override { return QByteArrayLiteral("IBM-3278-2"); }
    RecordingStream *Stream() { return static_cast<RecordingStream *>(FTnStream.get()); }
};

TEST(TelnetInterop, HerculesConsoleNegotiatesAndSendsTheFirstScreen)
{
    if (!test::Hercules::Available())
        GTEST_SKIP() << "hercules is not installed";
    test::Hercules herc;
    ASSERT_TRUE(herc.Start()) << herc.Output().toStdString();
    const quint16 port = herc.Port();

    Tn3270Probe t;
    t.SetHost("127.0.0.1");
    t.SetPort(port);
    t.Connect();
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (t.Stream()->Taken().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    const auto records = t.Stream()->Taken();
    ASSERT_FALSE(records.empty()) << herc.Output().toStdString();
    EXPECT_TRUE(t.GetBinMode());
    EXPECT_EQ(t.GetTermTypeSent(), 1);
    EXPECT_GT(records[0].size(), 2);
    EXPECT_TRUE(t.IsConnected());
    t.Disconnect();
    EXPECT_FALSE(t.HasReader());
    herc.Stop();
}

} // namespace
} // namespace qvn
