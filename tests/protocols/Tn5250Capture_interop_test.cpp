// Our TN5250 records read by an independent decoder: a session of ours talks to
// a scripted host on loopback while dumpcap captures the port; tshark's TN5250
// dissector must decode every record without a malformed-packet or error mark.

#include "protocols/uQvn5250.h"

#include "runtime/WaitEvent.h"
#include "support/ChildProcess.h"
#include "support/ScriptedHost.h"
#include "support/Stream5250Harness.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>

using namespace qvn;
using namespace qvn::test;

namespace {

bool WaitUntil(const std::function<bool()> &Done, int Ms = 10000)
{
    return PumpingWait(Done, std::chrono::milliseconds(Ms));
}

} // namespace

TEST(Tn5250Capture, TsharkDecodesOurRecords)
{
    const QString dumpcap = FindProgram(QStringLiteral("dumpcap"));
    const QString tshark = FindProgram(QStringLiteral("tshark"));
    if (dumpcap.isEmpty() || tshark.isEmpty())
        GTEST_SKIP() << "dumpcap or tshark is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("tn5250.pcapng"));

    // A sign-on-like screen with one input field, then a query once the
    // session has answered it: our Enter record and our query reply.
    ScriptedHost host;
    Tn5250Start(host, "IBM-3179-2")
        .Send(Wire5250(3, Hex("04 40 04 11 00 08 11 01 01 C8 C9 11 02 01 1D 40 00 20 00 08 13 02 02 04 52 00 00")))
        .Drain(3000)
        .Send(Wire5250(3, Hex("04 F3 00 05 D9 70 00")))
        .Drain(3000)
        .Close();
    ASSERT_TRUE(host.Start());

    ChildProcess capture;
    ASSERT_TRUE(capture.Start(dumpcap, {QStringLiteral("-i"), QStringLiteral("lo"), QStringLiteral("-f"),
                                        QStringLiteral("tcp port %1").arg(host.Port()), QStringLiteral("-w"), file}));
    if (!capture.WaitForOutput("Capturing on", 10000))
        GTEST_SKIP() << "no capture on the loopback interface here: " << capture.Output().constData();

    TQvn5250 s;
    s.SetNewEnviromentAvailable(false);
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    ASSERT_TRUE(WaitUntil([&] { return !s.IsLocked() && s.FieldsInfo()->GetEditFields()->GetCount() == 1; }));
    s.SendKeys("QSECOFR@E");
    ASSERT_TRUE(host.WaitFinished(20000)) << host.Errors().join('\n').toStdString();
    s.Disconnect();
    // dumpcap drops what it has not yet taken from the kernel when it is stopped: on a
    // loaded machine that can be the whole session. Stopped once its file holds the
    // session's packets and has not grown for 300 ms (10 s at most).
    qint64 size = -1;
    auto grew = std::chrono::steady_clock::now();
    WaitUntil([&] {
        const qint64 now = QFileInfo(file).size();
        if (now != size) {
            size = now;
            grew = std::chrono::steady_clock::now();
        }
        return size > 2000 && std::chrono::steady_clock::now() - grew > std::chrono::milliseconds(300);
    });
    capture.Stop(5000);

    QByteArray decoded;
    ASSERT_EQ(RunProgram(tshark,
                         {QStringLiteral("-r"), file, QStringLiteral("-d"),
                          QStringLiteral("tcp.port==%1,telnet").arg(host.Port()), QStringLiteral("-V")},
                         60000, &decoded),
              0)
        << decoded.constData();
    // Our records were decoded as 5250 records: the Enter record with its field, the query reply...
    EXPECT_GE(decoded.count("Record Type: General Data Stream"), 4) << decoded.right(4000).constData();
    EXPECT_TRUE(decoded.contains("Attention Identification: Enter")) << decoded.right(4000).constData();
    EXPECT_TRUE(decoded.contains("Repeated Character: QSECOFR")) << decoded.right(4000).constData();
    EXPECT_TRUE(decoded.contains("Query Reply")) << decoded.right(4000).constData();
    // ...and none of them was malformed or marked as an error.
    EXPECT_FALSE(decoded.contains("Malformed")) << decoded.constData();
    EXPECT_FALSE(decoded.contains("Severity level: Error")) << decoded.constData();
}
