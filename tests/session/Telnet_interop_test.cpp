// Telnet session against a real TN3270 host: a Hercules console on loopback
// with one 3270 device and no operating system.

#include "session/uQvnTelnet.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace qvn {
namespace {

using namespace std::chrono_literals;

class RecordingStream : public TQvnStream {
public:
    RecordingStream() : TQvnStream(24, 80, false) { SetDisplay(new TQvndisplay(24, 80)); }
    void ProcessData() override
    {
        {
            std::lock_guard<std::mutex> g(Lock);
            Records.push_back(QByteArray(reinterpret_cast<const char *>(FDsBuffer.data()), FDsLen));
        }
        TQvnStream::ProcessData();
    }
    std::vector<QByteArray> Taken()
    {
        std::lock_guard<std::mutex> g(Lock);
        return Records;
    }
    std::mutex Lock;
    std::vector<QByteArray> Records;
};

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
    const QString hercules = test::FindProgram(QStringLiteral("hercules"));
    if (hercules.isEmpty())
        GTEST_SKIP() << "hercules is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const quint16 port = test::FreeLoopbackPort();
    QFile conf(dir.filePath(QStringLiteral("hercules.cnf")));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(QStringLiteral("CPUSERIAL 000611\nCPUMODEL 3090\nMAINSIZE 16\nXPNDSIZE 0\nNUMCPU 1\n"
                              "ARCHMODE S/370\nCNSLPORT 127.0.0.1:%1\n0700 3270\n")
                   .arg(port)
                   .toLatin1());
    conf.close();

    test::ChildProcess herc;
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(dir.path()); // whatever Hercules writes stays in the temporary folder
    const bool started = herc.Start(hercules, {QStringLiteral("-f"), conf.fileName(), QStringLiteral("-d")});
    QDir::setCurrent(cwd);
    ASSERT_TRUE(started);
    QByteArray out;
    ASSERT_TRUE(herc.WaitForOutput("HHCTE003I", 20000, &out)) << out.toStdString();
    ASSERT_TRUE(test::WaitForPort(port, 5000));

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
