// The LPD server: queue masks, the job protocol (bytes in, answers and spool
// files out), settings while running, and hostile clients on a real socket.

#include "PrintingApp.h"
#include "printing/uQvnLPD.h"
#include "runtime/WaitEvent.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qvn {
namespace {

using test::TempFiles;

// ---------------------------------------------------------------- masks

TEST(LpdMask, ScoresAndRefusals)
{
    struct Row { const char *Mask, *Name; int Score; } rows[] = {
        {"*", "PRT1", 0},        {"PRT?", "PRT1", 3},   {"PR", "PRINTER", -1}, {"PRINTER", "PRINTER", 7},
        {"PRINTER", "PRI", 3},   {"PR*", "PRINT", 2},   {"prt1", "PRT1", -1},  {"PRT1", "PRT2", -1},
        {"P?T*", "PXTYZ", 2},
    };
    for (const Row &r : rows)
        EXPECT_EQ(TMaskParser::Parse(r.Mask, r.Name), r.Score) << r.Mask << " / " << r.Name;
}

TEST(LpdMask, BestQueueWins)
{
    TempFiles tmp;
    TQvnLPD lpd;
    lpd.SetSpoolDir(tmp.Path());
    lpd.CreateQueue(QStringLiteral("PRT?"));
    lpd.CreateQueue(QStringLiteral("PRINTER"));
    QByteArray answers;
    auto queueOf = [&](const QByteArray &name) {
        TQvnLPDJob job(&lpd, [&](char b) { answers += b; });
        job.ProcessDataStream(("\x02" + name + "\n").constData(), int(name.size() + 2));
        QString q = job.GetQueue() ? job.GetQueue()->GetName() : QString();
        job.Finish();
        return q;
    };
    EXPECT_EQ(queueOf("PRT1"), QStringLiteral("PRT?"));
    EXPECT_EQ(queueOf("PRINTER"), QStringLiteral("PRINTER"));
    EXPECT_EQ(queueOf("OTHER"), QStringLiteral("*"));
}

// ---------------------------------------------------------------- protocol

QByteArray Sub(char verb, int count, const QByteArray &name)
{
    return QByteArray(1, verb) + QByteArray::number(count) + ' ' + name + '\n';
}

const QByteArray kControl = "Hclient\nPalice\nJmy job\nLalice\nNreport.txt\nMmail\nldfA001client\nUdfA001client\n";
const QByteArray kData = "hello\nworld\n";

struct Fixture {
    TempFiles Tmp;
    TQvnLPD Lpd;
    QByteArray Answers;
    std::unique_ptr<TQvnLPDJob> Job;
    Fixture(bool ebcdic = false)
    {
        test::EnsureGuiApp(); // the printer's page geometry sets the SCS page
        Lpd.SetSpoolDir(Spool()); // one level down: a name that escaped would land beside it
        Lpd.SetEbcdic(ebcdic);
        Lpd.SetPrintDocument(false);
        Lpd.SetDeleteFileAfterPrint(ldNo);
        Lpd.CreateQueue(QStringLiteral("PRT1"));
        Job = std::make_unique<TQvnLPDJob>(&Lpd, [this](char b) { Answers += b; });
    }
    void Feed(const QByteArray &bytes, int chunk = 0)
    {
        if (chunk <= 0)
            chunk = int(bytes.size());
        for (int i = 0; i < bytes.size(); i += chunk)
            Job->ProcessDataStream(bytes.constData() + i, int(std::min<qsizetype>(chunk, bytes.size() - i)));
    }
    QString Spool() const { return Tmp.File(QStringLiteral("spool")); }
    QStringList SpoolFiles() const { return QDir(Spool()).entryList(QDir::Files, QDir::Name); }
};

// A whole job in every chunking, from one byte at a time to all at once.
TEST(LpdJob, WholeJobInAnyChunking)
{
    const QByteArray job = "\x02PRT1\n" + Sub(2, int(kControl.size()), "cfA001client") + kControl + '\0' +
                           Sub(3, int(kData.size()), "dfA001client") + kData + '\0';
    for (int chunk : {1, 2, 7, 64, 0}) {
        Fixture f;
        f.Feed(job, chunk);
        EXPECT_EQ(f.Answers, QByteArray(5, '\0')) << "chunk " << chunk;
        EXPECT_EQ(f.Job->GetStatus(), lsWaitSubCommand);
        EXPECT_EQ(f.Job->GetHostName(), "client");
        EXPECT_EQ(f.Job->GetUserName(), "alice");
        EXPECT_EQ(f.Job->GetBannerName(), "myjob"); // blanks dropped
        EXPECT_EQ(f.Job->GetSourceFileName(), "report.txt");
        EXPECT_TRUE(f.Job->GetCmdPrintBanner());
        EXPECT_EQ(f.Job->GetDeleteFile(), ldNo); // the queue keeps its files whatever the client says
        ASSERT_EQ(f.SpoolFiles().size(), 2) << f.SpoolFiles().join(' ').toStdString();
        QFile data(f.Job->GetDataFileName());
        ASSERT_TRUE(data.open(QIODevice::ReadOnly));
        EXPECT_EQ(data.readAll(), kData);
        QFile control(f.Job->GetControlFileName());
        ASSERT_TRUE(control.open(QIODevice::ReadOnly));
        EXPECT_EQ(control.readAll(), kControl);
        EXPECT_TRUE(f.Job->GetHasBeenPrinted());
        f.Job->Finish();
    }
}

// One row per refusal: the bytes, the answers (each refusal answers FF once), the final state.
struct RefusalCase {
    const char *Name;
    QByteArray Bytes;
    QByteArray Answers;
    TQvnLPDStatus Status;
};

class LpdRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LpdRefusal, AnswersOnceAndWritesNothingOutside)
{
    const RefusalCase &c = GetParam();
    Fixture f;
    f.Lpd.DeleteQueue(1, true);
    f.Lpd.SetQueueName(QStringLiteral("PRT1"));
    f.Feed(c.Bytes);
    f.Feed("\x02" "more\n"); // nothing is read after an abort
    EXPECT_EQ(f.Answers.toHex(), c.Answers.toHex());
    EXPECT_EQ(f.Job->GetStatus(), c.Status);
    for (const QString &name : f.SpoolFiles())
        EXPECT_TRUE(name.startsWith(QLatin1String("cfA")) || name.startsWith(QLatin1String("dfA"))) << name.toStdString();
    EXPECT_EQ(QDir(f.Tmp.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("spool")});
    f.Job->Finish();
}

const QByteArray FF(1, char(0xFF));
const QByteArray OK(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Cases, LpdRefusal,
    ::testing::Values(
        RefusalCase{"UnknownQueue", "\x02" "NOPE\n", FF, lsAbortJob},
        RefusalCase{"UnknownCommand", "\x09" "PRT1\n", FF, lsAbortJob},
        RefusalCase{"OversizeCommand", "\x02" + QByteArray(5000, 'A') + "\n", FF, lsAbortJob},
        RefusalCase{"TraversalData", "\x02PRT1\n" + Sub(3, 4, "dfA../../x"), OK + FF, lsAbortJob},
        RefusalCase{"SlashData", "\x02PRT1\n" + Sub(3, 4, "dfA/etc/x"), OK + FF, lsAbortJob},
        RefusalCase{"ControlCharName", "\x02PRT1\n" + Sub(2, 4, "cfA\x01x"), OK + FF, lsAbortJob},
        RefusalCase{"WrongPrefix", "\x02PRT1\n" + Sub(3, 4, "xfA001"), OK + FF, lsAbortJob},
        RefusalCase{"NoCount", "\x02PRT1\n\x03 dfA001\n", OK + FF, lsAbortJob},
        RefusalCase{"NegativeCount", "\x02PRT1\n" + Sub(3, -4, "dfA001"), OK + FF, lsAbortJob},
        RefusalCase{"OversizeControl", "\x02PRT1\n" + Sub(2, 1 << 20, "cfA001"), OK + FF, lsAbortJob},
        RefusalCase{"UnknownSubcommand", "\x02PRT1\n\x07junk\n", OK + FF, lsAbortJob},
        RefusalCase{"EmptySubcommand", "\x02PRT1\n\n", OK + FF, lsAbortJob},
        RefusalCase{"AbortByClient", "\x02PRT1\n\x01\n", OK + FF, lsAbortJob},
        // The state answer, then the test's next line: a subcommand with no queue, refused.
        RefusalCase{"QueueStateGetsAnAnswer", "\x04PRT1\n", OK + FF, lsAbortJob}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(LpdJob, DisabledQueueAndRejectedJobAreRefused)
{
    {
        Fixture f;
        f.Lpd.Queue(1)->SetEnabled(false);
        f.Feed("\x02PRT1\n");
        EXPECT_EQ(f.Answers, FF);
    }
    Fixture f;
    int calls = 0;
    f.Lpd.OnConnect = [&](TQvnLPD *, bool &cancel) {
        ++calls;
        EXPECT_EQ(f.Lpd.GetCurrentQueue()->GetName(), QStringLiteral("PRT1"));
        cancel = true;
    };
    f.Feed("\x02PRT1\n");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(f.Answers, FF);
    EXPECT_EQ(f.Lpd.GetCurrentQueue(), nullptr);
}

TEST(LpdJob, EventsSeeTheControlFileInPackets)
{
    Fixture f;
    QList<int> sizes;
    QList<bool> last;
    int ended = 0;
    f.Lpd.OnReceiveControlFile = [&](TQvnLPD *, const char *, int n, bool isLast) {
        sizes << n;
        last << isLast;
    };
    f.Lpd.OnEndControlFile = [&](TQvnLPD *) { ++ended; };
    const QByteArray control = "Hhost\nPuser\nfdfA1h\n";
    f.Feed("\x02PRT1\n" + Sub(2, int(control.size()), "cfA1h"));
    f.Feed(control.left(10));
    EXPECT_EQ(f.Answers, OK + OK); // nothing for the first half
    f.Feed(control.mid(10) + '\0');
    EXPECT_EQ(sizes, (QList<int>{10, int(control.size()) - 10}));
    EXPECT_EQ(last, (QList<bool>{false, true}));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(f.Answers, OK + OK + OK);
}

// Several data files in one job: each is answered, each is kept and printed once.
TEST(LpdJob, MultiFileJobsAreAnsweredAndPrintedOnce)
{
    Fixture f;
    QStringList printed;
    f.Lpd.OnPrintDocument = [&](TQvnLPD *, bool &cancel) {
        printed += f.Lpd.GetCurrentQueue()->GetCurrentJob()->GetDataFileNames();
        cancel = true;
    };
    const QByteArray control = "Hh\nPu\nfdfA1h\nfdfB1h\n";
    f.Feed("\x02PRT1\n" + Sub(3, 3, "dfA1h") + "one" + '\0' + Sub(2, int(control.size()), "cfA1h") + control + '\0' +
           Sub(3, 3, "dfB1h") + "two" + '\0');
    EXPECT_EQ(f.Answers, QByteArray(7, '\0'));
    ASSERT_EQ(printed.size(), 2);
    EXPECT_TRUE(QFileInfo(printed[0]).fileName().startsWith(QLatin1String("dfA1h")));
    EXPECT_TRUE(QFileInfo(printed[1]).fileName().startsWith(QLatin1String("dfB1h")));
}

// Two jobs naming the same files keep their own spool files; "U" deletes a job's own.
TEST(LpdJob, SpoolNamesAreUniquePerJobAndUnlinkDeletesOnlyThem)
{
    TempFiles tmp;
    TQvnLPD lpd;
    lpd.SetSpoolDir(tmp.Path());
    lpd.SetEbcdic(false);
    lpd.SetPrintDocument(false);
    QByteArray answers;
    const QByteArray control = "Hh\nPu\nldfA1h\nUdfA1h\n";
    const QByteArray bytes = "\x02lp\n" + Sub(3, 4, "dfA1h") + "abcd" + '\0' + Sub(2, int(control.size()), "cfA1h") +
                             control + '\0';
    TQvnLPDJob a(&lpd, [&](char b) { answers += b; });
    TQvnLPDJob b(&lpd, [&](char b) { answers += b; });
    a.ProcessDataStream(bytes.constData(), int(bytes.size()));
    b.ProcessDataStream(bytes.constData(), int(bytes.size()));
    EXPECT_EQ(answers, QByteArray(10, '\0'));
    EXPECT_NE(a.GetDataFileName(), b.GetDataFileName());
    EXPECT_EQ(QDir(tmp.Path()).entryList(QDir::Files).size(), 4);
    a.Finish();
    EXPECT_EQ(QDir(tmp.Path()).entryList(QDir::Files).size(), 2);
    EXPECT_TRUE(QFile::exists(b.GetDataFileName()));
    b.Finish();
    EXPECT_TRUE(QDir(tmp.Path()).entryList(QDir::Files).isEmpty());
}

// EBCDIC queues: the last line without NL is kept; the queue's table is the server's own.
TEST(LpdJob, EbcdicDataConvertsWithTheServersTable)
{
    Fixture f(true);
    f.Lpd.SetCodePage("CP037/2");
    // "AB" NL "C$" (0x5B is "$" in CP037, "£" in CP285), no final NL.
    const QByteArray ebcdic = QByteArray::fromHex("C1C215C35B");
    TAEATable a2e, e2a;
    LoadTable(QStringLiteral("CP285"), a2e, e2a); // a session may change the process-wide table
    f.Feed("\x02PRT1\n" + Sub(3, int(ebcdic.size()), "dfA1h"));
    f.Feed(ebcdic.left(3)); // split between the lines
    f.Feed(ebcdic.mid(3) + '\0');
    QFile data(f.Job->GetDataFileName());
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    EXPECT_EQ(data.readAll(), QByteArray("AB\r\nC$"));
    LoadTable(QStringLiteral("CP037/2"), a2e, e2a);
}

// Large EBCDIC reads reach the interpreter in pieces: a control cut off at any
// piece's end (here transparent data, TRN) is completed by the next one, and
// only the end of the file ends the last line.
TEST(LpdJob, EbcdicFilesConvertTheSameInAnyChunking)
{
    const QByteArray line = QByteArray::fromHex("C1C2C3" "3503787A79" "15"); // "ABC", TRN "xzy", NL
    const int lines = 20000;
    const QByteArray ebcdic = line.repeated(lines) + QByteArray::fromHex("C1C2"); // no final NL
    QByteArray first;
    for (int chunk : {0, 65539, 1000}) {
        Fixture f(true);
        f.Feed("\x02PRT1\n" + Sub(3, int(ebcdic.size()), "dfA1h"));
        f.Feed(ebcdic + '\0', chunk);
        EXPECT_EQ(f.Answers, QByteArray(3, '\0')) << "chunk " << chunk;
        QFile data(f.Job->GetDataFileName());
        ASSERT_TRUE(data.open(QIODevice::ReadOnly));
        const QByteArray text = data.readAll();
        EXPECT_EQ(text.count("ABCxzy"), lines) << "chunk " << chunk;
        EXPECT_TRUE(text.endsWith("AB")) << "chunk " << chunk;
        if (first.isEmpty())
            first = text;
        EXPECT_EQ(text, first) << "chunk " << chunk;
        f.Job->Finish();
    }
}

// ---------------------------------------------------------------- component

TEST(LpdServer, SettingsWhileRunningAndBindFailure)
{
    TempFiles tmp;
    TQvnLPD lpd;
    lpd.SetSpoolDir(tmp.Path());
    lpd.SetBindAddress(QStringLiteral("127.0.0.1"));
    lpd.SetPort(0);
    lpd.SetActive(true);
    const int first = lpd.GetListeningPort();
    EXPECT_GT(first, 0);
    EXPECT_THROW(lpd.SetPort(1), eLPD);
    EXPECT_THROW(lpd.GetDefaultQueue()->SetEbcdic(false), eLPD);
    EXPECT_NO_THROW(lpd.SetUseFormFeedChar(false));
    EXPECT_THROW(lpd.DeleteQueue(0, true), eLPD);

    // A second server on the same port cannot bind: it stays inactive.
    TQvnLPD other;
    other.SetBindAddress(QStringLiteral("127.0.0.1"));
    other.SetPort(first);
    EXPECT_THROW(other.SetActive(true), eLPD);
    EXPECT_FALSE(other.GetActive());

    // A port set after the first activation is the one listened on next time.
    lpd.SetActive(false);
    lpd.SetPort(0);
    other.SetPort(0);
    other.SetActive(true);
    const int taken = other.GetListeningPort();
    lpd.SetPort(taken);
    EXPECT_THROW(lpd.SetActive(true), eLPD);
    EXPECT_FALSE(lpd.GetActive());
    other.SetActive(false);
    lpd.SetActive(true);
    EXPECT_EQ(lpd.GetListeningPort(), taken);
    lpd.SetActive(false);
}

TEST(LpdServer, SettingsRoundTripThroughAStream)
{
    TempFiles tmp;
    TQvnLPD a;
    a.SetSpoolDir(tmp.Path());
    a.SetPort(1515);
    a.SetEbcdic(false);
    a.SetDeleteFileAfterPrint(ldYes);
    a.SetQueueName(QStringLiteral("DEF"));
    a.CreateQueue(QStringLiteral("PRT?"))->SetPrintBanner(true);
    a.SaveToFile(tmp.File(QStringLiteral("lpd.bin")));
    TQvnLPD b;
    b.LoadFromFile(tmp.File(QStringLiteral("lpd.bin")));
    EXPECT_EQ(b.GetPort(), 1515);
    EXPECT_FALSE(b.GetEbcdic());
    EXPECT_EQ(b.GetDeleteFileAfterPrint(), ldYes);
    ASSERT_EQ(b.QueueCount(), 2);
    EXPECT_EQ(b.Queue(0)->GetName(), QStringLiteral("DEF"));
    EXPECT_EQ(b.Queue(1)->GetName(), QStringLiteral("PRT?"));
    EXPECT_TRUE(b.Queue(1)->GetPrintBanner());
    EXPECT_THROW(b.Queue(1)->SetName(QStringLiteral("DEF")), eLPD);
    // A truncated stream is refused, not read past its end.
    QByteArray bytes = tmp.Get(QStringLiteral("lpd.bin"));
    tmp.Put(QStringLiteral("cut.bin"), bytes.left(bytes.size() / 2));
    EXPECT_ANY_THROW(b.LoadFromFile(tmp.File(QStringLiteral("cut.bin"))));
}

// ---------------------------------------------------------------- hostile clients on a socket

int ConnectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The bytes the server sends until it closes or timeoutMs passes.
QByteArray ReadAll(int fd, int timeoutMs)
{
    QByteArray out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char b[256];
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0)
            break;
        out.append(b, n);
    }
    return out;
}

TEST(LpdServer, HostileClientsAreRefusedWithoutHarm)
{
    TempFiles tmp;
    TQvnLPD lpd;
    lpd.SetSpoolDir(tmp.Path());
    lpd.SetBindAddress(QStringLiteral("127.0.0.1"));
    lpd.SetPort(0);
    lpd.SetMaxConnections(4);
    lpd.SetIdleTimeoutMs(1000);
    lpd.SetMaxDataFileSize(1024);
    lpd.SetActive(true);
    const int port = lpd.GetListeningPort();

    // Many connections: only the cap is served; the rest are closed at once.
    std::vector<int> fds;
    for (int i = 0; i < 12; ++i)
        fds.push_back(ConnectTo(port));
    int closedAtOnce = 0;
    for (int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 300) > 0)
            ++closedAtOnce;
    }
    EXPECT_GE(closedAtOnce, 8);
    // Slow clients: silent ones are dropped after the idle time, freeing the slots.
    for (int fd : fds) {
        ReadAll(fd, 4000);
        ::close(fd);
    }

    // Oversize data file and traversal names are refused with FF; nothing lands outside.
    const QByteArray cases[] = {
        "\x02lp\n" + Sub(3, 1 << 20, "dfA1h"),
        "\x02lp\n" + Sub(3, 4, "dfA1/../../../escape"),
        "\x02" + QByteArray(100000, 'x'),
    };
    for (const QByteArray &c : cases) {
        const int fd = ConnectTo(port);
        ASSERT_GE(fd, 0);
        ::send(fd, c.constData(), size_t(c.size()), MSG_NOSIGNAL);
        const QByteArray got = ReadAll(fd, 3000);
        EXPECT_TRUE(got.endsWith(FF)) << got.toHex().toStdString();
        ::close(fd);
    }
    EXPECT_FALSE(QFile::exists(QDir(tmp.Path()).absoluteFilePath(QStringLiteral("../escape.LPD"))));
    EXPECT_TRUE(test::WaitUntil([&] { return lpd.GetDefaultQueue()->JobCount() == 0; }, 10000));

    // The server still serves a well-behaved client afterwards.
    const int fd = ConnectTo(port);
    ::send(fd, "\x02lp\n", 4, MSG_NOSIGNAL);
    EXPECT_EQ(ReadAll(fd, 500), OK);
    ::close(fd);
    lpd.SetActive(false);
}

} // namespace
} // namespace qvn
