// The embedded demo host is judged by an independent TN3270 client (s3270)
// before the host is used to judge our own session.
#include "examples/DemoHost.h"
#include "protocols/uQvn3270e.h"
#include "runtime/WaitEvent.h"
#include "support/S3270.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace qvn {
namespace {

using test::RunS3270;

// Each test runs once per mode string, with a host of its own that SetUp starts, so no logon state
// carries over from one test to the next.
class DemoHostS3270 : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp keeps the test body from running, so the bodies can call s3270
        // without checking for it again.
        if (!test::S3270Available())
            GTEST_SKIP() << "s3270 is not installed";
        ASSERT_TRUE(host.Start());
    }
    demo::DemoHost host;
};

TEST_P(DemoHostS3270, LogonThenWelcome)
{
    // The mode string goes in front of the address within Connect(), and arg() fills in the port
    // of the host already started.
    const QString script = QStringLiteral("Connect(") + QLatin1String(GetParam()) +
                           QStringLiteral("127.0.0.1:%1)\nWait(5,InputField)\nAscii()\nString(\"alice\")\n"
                                          "Enter()\nWait(5,Output)\nAscii()\nDisconnect()\nQuit()\n")
                               .arg(host.Port());
    const QStringList data = RunS3270(script);
    // Each of the two Ascii() calls yields 24 rows, so rows 0 to 23 are the logon screen and 24 to
    // 47 the one after Enter. The size must be asserted first, as the fixed indexes below rely on
    // it.
    ASSERT_EQ(data.size(), 48) << data.join('\n').toStdString();
    EXPECT_EQ(data[0].trimmed(), "QVNSUITE DEMO HOST");
    EXPECT_EQ(data[6].trimmed(), "USERID   ===>");
    EXPECT_EQ(data[23].trimmed(), "ENTER=Logon  CLEAR=Restart  PF3=Exit");
    // Index 24 + 2 = 26 is the third row of the second screen.
    EXPECT_EQ(data[24 + 2].trimmed(), "Welcome, alice.");
    EXPECT_EQ(data[24 + 4].trimmed(), "You are logged on to the demo host.");
}

// Our session sees the same two screens as s3270.
TEST_P(DemoHostS3270, SameScreensAsOurSession)
{
    const QString script = QStringLiteral("Connect(") + QLatin1String(GetParam()) +
                           QStringLiteral("127.0.0.1:%1)\nWait(5,InputField)\nAscii()\nString(\"bob\")\n"
                                          "Enter()\nWait(5,Output)\nAscii()\nDisconnect()\nQuit()\n")
                               .arg(host.Port());
    const QStringList theirs = RunS3270(script);
    ASSERT_EQ(theirs.size(), 48);

    TQvn3270E s;
    // An empty mode string gives true and "N:" gives false, so our session connects in the same
    // mode as s3270.
    s.SetExtended(QLatin1String(GetParam()).isEmpty());
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    std::atomic<int> screens{0};
    s.RegisterNotification(&s, ceScreenChanged, 1, [&](QObject *) { ++screens; });
    auto rows = [&s] {
        QStringList out;
        // GetScreenRow counts from 1, while the list counts from 0: row 7 here is theirs[6].
        for (int r = 1; r <= 24; ++r)
            out << QString::fromLatin1(s.GetScreenRow(r));
        return out;
    };
    // Rows are compared without their leading and trailing blanks, so differences in padding do
    // not count.
    auto same = [](const QStringList &a, const QStringList &b) {
        if (a.size() != b.size())
            return false;
        for (int i = 0; i < a.size(); ++i)
            if (a[i].trimmed() != b[i].trimmed())
                return false;
        return true;
    };
    s.Connect();
    ASSERT_TRUE(PumpingWait([&] { return screens > 0 && s.GetScreenRow(7).contains("USERID"); },
                            std::chrono::milliseconds(5000)));
    EXPECT_TRUE(same(rows(), theirs.mid(0, 24))) << rows().join('\n').toStdString();
    // Taken before any key is sent, so the next wait needs a screen change later than the logon
    // screen as well as the welcome text.
    const int before = screens;
    s.SendKeys("bob");
    s.SendAid("ENTER");
    ASSERT_TRUE(PumpingWait([&] { return screens > before && s.GetScreenRow(3).contains("Welcome"); },
                            std::chrono::milliseconds(5000)));
    EXPECT_TRUE(same(rows(), theirs.mid(24, 24))) << rows().join('\n').toStdString();
}

// "" negotiates TN3270E, "N:" makes the client refuse it (plain TN3270).
INSTANTIATE_TEST_SUITE_P(Modes, DemoHostS3270, ::testing::Values("", "N:"));

} // namespace
} // namespace qvn
