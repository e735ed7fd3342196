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

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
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
        TQvnLPDJob job(&lpd, [&](const QByteArray &b) { answers += b; });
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
        Job = std::make_unique<TQvnLPDJob>(&Lpd, [this](const QByteArray &b) { Answers += b; });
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

// One row per exchange: the bytes, the answers (each refusal answers FF once;
// a queue command its text, then nothing more), the final state.
struct ExchangeCase {
    const char *Name;
    QByteArray Bytes;
    QByteArray Answers;
    TQvnLPDStatus Status;
};

class LpdExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(LpdExchange, AnswersAndWritesNothingOutside)
{
    const ExchangeCase &c = GetParam();
    Fixture f;
    f.Lpd.DeleteQueue(1, true);
    f.Lpd.SetQueueName(QStringLiteral("PRT1"));
    f.Lpd.SetMaxSpoolSize(1 << 20);
    f.Feed(c.Bytes);
    if (c.Status == lsAbortJob || f.Job->GetCloseWanted())
        f.Feed("\x02" "more\n"); // nothing is read after an abort or a queue command
    EXPECT_EQ(f.Answers.toHex(), c.Answers.toHex());
    EXPECT_EQ(f.Job->GetStatus(), c.Status);
    for (const QString &name : f.SpoolFiles())
        EXPECT_TRUE(name.startsWith(QLatin1String("cf")) || name.startsWith(QLatin1String("dfA"))) << name.toStdString();
    EXPECT_EQ(QDir(f.Tmp.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("spool")});
    f.Job->Finish();
}

const QByteArray FF(1, char(0xFF));
const QByteArray OK(1, '\0');

const QByteArray kJobControl = "Hh\nPu\nldfA1h\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, LpdExchange,
    ::testing::Values(
        // Clients number a connection's jobs cfA, cfB, ...; LPRng names them by class (cfC).
        ExchangeCase{"ControlFileB", "\x02PRT1\n" + Sub(2, int(kJobControl.size()), "cfB001h") + kJobControl + '\0',
                     QByteArray(3, '\0'), lsWaitSubCommand},
        ExchangeCase{"ControlFileC",
                     "\x02PRT1\n" + Sub(3, 4, "dfA7h") + "abcd" + '\0' + Sub(2, int(kJobControl.size()), "cfC7h") +
                         kJobControl + '\0',
                     QByteArray(5, '\0'), lsWaitSubCommand},
        // A file is answered once its NUL is read, not before.
        ExchangeCase{"DataWaitsForItsNul", "\x02PRT1\n" + Sub(3, 4, "dfA1h") + "abcd", OK + OK, lsWaitData},
        ExchangeCase{"ControlWaitsForItsNul", "\x02PRT1\n" + Sub(2, int(kJobControl.size()), "cfA1h") + kJobControl,
                     OK + OK, lsWaitControl},
        ExchangeCase{"EmptyFileWaitsForItsNul", "\x02PRT1\n" + Sub(3, 0, "dfA1h"), OK + OK, lsWaitData},
        ExchangeCase{"EmptyFileWithItsNul", "\x02PRT1\n" + Sub(3, 0, "dfA1h") + '\0', OK + OK + OK, lsWaitSubCommand},
        // A client that sends no NUL is answered when its next subcommand comes.
        ExchangeCase{"FileWithoutNul",
                     "\x02PRT1\n" + Sub(3, 4, "dfA1h") + "abcd" + Sub(2, int(kJobControl.size()), "cfA1h") +
                         kJobControl + '\0',
                     QByteArray(5, '\0'), lsWaitSubCommand},
        ExchangeCase{"SpoolFull", "\x02PRT1\n" + Sub(3, (1 << 20) + 1, "dfA1h"), OK + FF, lsAbortJob},
        ExchangeCase{"SpoolFullOverTwoFiles",
                     "\x02PRT1\n" + Sub(3, 3, "dfA1h") + "abc" + '\0' + Sub(3, (1 << 20) - 2, "dfB1h"),
                     OK + OK + OK + FF, lsAbortJob},
        // Queue commands answer and end the connection.
        ExchangeCase{"QueueStateShort", "\x03PRT1\n", "no entries\n", lsWaitCommand},
        ExchangeCase{"QueueStateLongUnknownQueue", "\x04NOPE alice\n", "NOPE: unknown queue\n", lsWaitCommand},
        ExchangeCase{"RemoveWithNothingWaiting", "\x05PRT1 alice 12\n", "no matching job\n", lsWaitCommand},
        ExchangeCase{"PrintWaitingJobsAnswersNothing", "\x01PRT1\n", "", lsWaitCommand},
        ExchangeCase{"UnknownQueue", "\x02" "NOPE\n", FF, lsAbortJob},
        ExchangeCase{"UnknownCommand", "\x09" "PRT1\n", FF, lsAbortJob},
        ExchangeCase{"OversizeCommand", "\x02" + QByteArray(5000, 'A') + "\n", FF, lsAbortJob},
        ExchangeCase{"TraversalData", "\x02PRT1\n" + Sub(3, 4, "dfA../../x"), OK + FF, lsAbortJob},
        ExchangeCase{"SlashData", "\x02PRT1\n" + Sub(3, 4, "dfA/etc/x"), OK + FF, lsAbortJob},
        ExchangeCase{"ControlCharName", "\x02PRT1\n" + Sub(2, 4, "cfA\x01x"), OK + FF, lsAbortJob},
        ExchangeCase{"WrongPrefix", "\x02PRT1\n" + Sub(3, 4, "xfA001"), OK + FF, lsAbortJob},
        ExchangeCase{"NoCount", "\x02PRT1\n\x03 dfA001\n", OK + FF, lsAbortJob},
        ExchangeCase{"NegativeCount", "\x02PRT1\n" + Sub(3, -4, "dfA001"), OK + FF, lsAbortJob},
        ExchangeCase{"OversizeControl", "\x02PRT1\n" + Sub(2, 1 << 20, "cfA001"), OK + FF, lsAbortJob},
        ExchangeCase{"UnknownSubcommand", "\x02PRT1\n\x07junk\n", OK + FF, lsAbortJob},
        ExchangeCase{"EmptySubcommand", "\x02PRT1\n\n", OK + FF, lsAbortJob},
        ExchangeCase{"AbortByClient", "\x02PRT1\n\x01\n", OK + FF, lsAbortJob}),
    [](const auto &info) { return std::string(info.param.Name); });

// A queue that keeps its files keeps only whole jobs, readable by the server's
// user alone; what a connection leaves unfinished is removed when it ends, and
// the spool's count of bytes follows.
TEST(LpdJob, SpoolKeepsOnlyWholeJobsPrivately)
{
    const QByteArray control = Sub(2, int(kControl.size()), "cfA001client") + kControl + '\0';
    const QByteArray data = Sub(3, int(kData.size()), "dfA001client") + kData + '\0';
    const QByteArray second = Sub(2, int(kControl.size()), "cfB001client") + kControl + '\0' +
                              Sub(3, int(kData.size()), "dfB001client") + kData + '\0';
    struct Row { const char *Name; QByteArray Bytes; int Kept; TQvnLPDDelete Rule = ldNo; } rows[] = {
        {"WholeJob", "\x02PRT1\n" + control + data, 2},
        {"NoControlFile", "\x02PRT1\n" + data, 0},
        {"DataCutOff", "\x02PRT1\n" + control + data.left(data.size() - 4), 0},
        {"AbortedAfterData", "\x02PRT1\n" + data + "\x01\n", 0},
        // An abort takes back every file of the receive-job command, printed or not.
        {"AbortedAfterPrintedJob", "\x02PRT1\n" + control + data + "\x01\n", 0},
        {"SecondDataCutOff", "\x02PRT1\n" + control + data + Sub(3, 10, "dfB001client") + "abc", 2},
        {"TwoJobsOneConnectionUnlinked", "\x02PRT1\n" + control + data + second, 0, ldYes},
    };
    for (const Row &r : rows) {
        Fixture f;
        f.Lpd.Queue(1)->SetDeleteFileAfterPrint(r.Rule);
        f.Feed(r.Bytes);
        f.Job->Finish();
        const QStringList files = f.SpoolFiles();
        EXPECT_EQ(files.size(), r.Kept) << r.Name;
        qint64 bytes = 0;
        for (const QString &name : files) {
            const QFileInfo info(f.Spool() + QLatin1Char('/') + name);
            bytes += info.size();
            EXPECT_EQ(info.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ReadUser | QFileDevice::WriteUser)
                << r.Name;
        }
        EXPECT_EQ(f.Lpd.GetSpoolSize(), bytes) << r.Name;
    }
}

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
    TQvnLPDJob a(&lpd, [&](const QByteArray &b) { answers += b; });
    TQvnLPDJob b(&lpd, [&](const QByteArray &b) { answers += b; });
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

bool ClosedWithin(int fd, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char b[256];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0 && ::recv(fd, b, sizeof b, 0) <= 0)
            return true;
    }
    return false;
}

// A whole job in one send, as a client that does not wait between steps; the answers.
QByteArray SendJob(int port, const QByteArray &queue, const QByteArray &user, const QByteArray &number,
                   const QByteArray &data)
{
    const QByteArray control = "Hh\nP" + user + "\nNreport-" + number + "\nldfA" + number + "h\n";
    const QByteArray job = "\x02" + queue + "\n" + Sub(2, int(control.size()), "cfA" + number + "h") + control + '\0' +
                           Sub(3, int(data.size()), "dfA" + number + "h") + data + '\0';
    const int fd = ConnectTo(port);
    ::send(fd, job.constData(), size_t(job.size()), MSG_NOSIGNAL);
    QByteArray answers;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (answers.size() < 5 && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        char b[8];
        ssize_t n = 0;
        if (::poll(&p, 1, 50) > 0 && (n = ::recv(fd, b, sizeof b, 0)) <= 0)
            break;
        answers.append(b, n);
    }
    ::close(fd);
    return answers;
}

// The answer to a queue command, up to the server's close.
QByteArray Ask(int port, const QByteArray &command)
{
    const int fd = ConnectTo(port);
    ::send(fd, command.constData(), size_t(command.size()), MSG_NOSIGNAL);
    const QByteArray answer = ReadAll(fd, 3000);
    ::close(fd);
    return answer;
}

// While a job prints, its connection leaves its place under the cap: the next
// job comes in and waits its turn, a state command lists both and closes, and
// a removal takes the waiting one off the queue, so that it never prints.
TEST(LpdServer, QueueCommandsWhileAJobPrints)
{
    TempFiles tmp;
    TQvnLPD lpd;
    lpd.SetSpoolDir(tmp.Path());
    lpd.SetBindAddress(QStringLiteral("127.0.0.1"));
    lpd.SetPort(0);
    lpd.SetEbcdic(false);
    lpd.SetDeleteFileAfterPrint(ldNo);
    lpd.SetMaxConnections(1);
    int port = 0;
    QByteArrayList printed, states;
    QByteArray second, removal;
    // Set last by the handler: what it recorded is read only after it.
    std::atomic<bool> handled{false};
    lpd.OnPrintDocument = [&](TQvnLPD *, bool &cancel) {
        cancel = true;
        TQvnLPDJob *job = lpd.GetCurrentQueue()->GetCurrentJob();
        printed << job->GetJobNumber();
        if (printed.size() > 1)
            return;
        second = SendJob(port, "lp", "bob", "002", "two");
        EXPECT_TRUE(test::WaitUntil([&] { return Ask(port, "\x03lp\n").contains("1st"); }, 3000));
        states << Ask(port, "\x03lp\n") << Ask(port, "\x04lp bob\n");
        removal = Ask(port, "\x05lp alice 002\n") + Ask(port, "\x05lp bob 002\n");
        states << Ask(port, "\x03lp\n");
        handled = true;
    };
    lpd.SetActive(true);
    port = lpd.GetListeningPort();
    EXPECT_EQ(SendJob(port, "lp", "alice", "001", "one"), QByteArray(5, '\0'));
    PumpingWait([&] { return handled && lpd.GetDefaultQueue()->JobCount() == 0; }, std::chrono::seconds(30));
    EXPECT_EQ(second, QByteArray(5, '\0'));
    ASSERT_EQ(states.size(), 3);
    EXPECT_TRUE(states[0].contains("active alice      001  report-001")) << states[0].toStdString();
    EXPECT_TRUE(states[0].contains("1st    bob        002  report-002")) << states[0].toStdString();
    EXPECT_FALSE(states[1].contains("alice")) << states[1].toStdString();
    EXPECT_TRUE(states[1].contains("bob: 1st")) << states[1].toStdString();
    EXPECT_EQ(removal, "no matching job\ncfA002h dequeued\n");
    EXPECT_FALSE(states[2].contains("bob")) << states[2].toStdString();
    EXPECT_EQ(printed, QByteArrayList{"001"});
    // The removed job left nothing in the spool; the printed one is kept.
    EXPECT_EQ(QDir(tmp.Path()).entryList({QStringLiteral("*002h*")}, QDir::Files), QStringList());
    EXPECT_EQ(QDir(tmp.Path()).entryList({QStringLiteral("*001h*")}, QDir::Files).size(), 2);
    lpd.SetActive(false);
}

// Closes fd with a reset instead of an orderly close.
void Reset(int fd)
{
    const linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// How connections end, each in the server's log: an unknown command is refused
// and closed at once (not after the idle time), and a silent client, a read that
// fails and an answer that cannot be sent are written down with the thread, the
// port and the system error.
TEST(LpdServer, ConnectionEndsAreLogged)
{
    struct Row {
        const char *Name;
        int IdleMs;
        std::function<void(int fd)> Client;  // talks, then closes fd
        std::function<void(int fd)> OnConnect; // the application's handler, with the client's socket
        QString Logged;
    } rows[] = {
        {"UnknownCommandClosesAtOnce", 10000,
         [](int fd) {
             ::send(fd, "\x1F" "lp\n", 4, MSG_NOSIGNAL);
             const auto start = std::chrono::steady_clock::now();
             EXPECT_EQ(ReadAll(fd, 3000), FF);
             EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
             ::close(fd);
         },
         {}, QStringLiteral("ERROR ProcessCommands - Unknown verb: 31")},
        // A job that falls silent (one that never speaks waits in the listener).
        {"IdleTimeOut", 300,
         [](int fd) {
             ::send(fd, "\x02lp\n", 4, MSG_NOSIGNAL);
             EXPECT_EQ(ReadAll(fd, 3000), OK);
             ::close(fd);
         },
         {},
         QStringLiteral("no data for 300 ms: the connection is closed")},
        {"ReadError", 10000,
         [](int fd) {
             ::send(fd, "\x02lp\n", 4, MSG_NOSIGNAL);
             char b = 1;
             EXPECT_EQ(::recv(fd, &b, 1, 0), 1);
             Reset(fd);
         },
         {}, QStringLiteral("WSAGetLastError: %1").arg(ECONNRESET)},
        {"FailedReply", 10000, [](int fd) { ::send(fd, "\x02lp\n", 4, MSG_NOSIGNAL); },
         [](int fd) {
             Reset(fd);
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
         },
         QStringLiteral("- Ports ")},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.Name);
        TempFiles tmp;
        TQvnLPD lpd;
        lpd.SetSpoolDir(tmp.Path());
        lpd.SetDebugDir(tmp.File(QStringLiteral("logs")));
        lpd.SetDebug(true);
        lpd.SetBindAddress(QStringLiteral("127.0.0.1"));
        lpd.SetPort(0);
        lpd.SetIdleTimeoutMs(r.IdleMs);
        std::atomic<int> client{-1};
        if (r.OnConnect)
            lpd.OnConnect = [&](TQvnLPD *, bool &) { r.OnConnect(client); };
        lpd.SetActive(true);
        client = ConnectTo(lpd.GetListeningPort());
        ASSERT_GE(client.load(), 0);
        std::thread talk(r.Client, client.load());
        const auto logged = [&] {
            for (const QFileInfo &f : QDir(tmp.File(QStringLiteral("logs"))).entryInfoList({QStringLiteral("*.LOG")})) {
                QFile file(f.filePath());
                if (file.open(QIODevice::ReadOnly) && QString::fromLatin1(file.readAll()).contains(r.Logged))
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(PumpingWait(logged, std::chrono::seconds(5)));
        talk.join();
        lpd.SetActive(false);
    }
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

    // Many silent connections and a few that stop within a line: a real client
    // still prints at once, and the silent and the stalled are dropped after the idle time.
    std::vector<int> fds;
    for (int i = 0; i < 100; ++i)
        fds.push_back(ConnectTo(port));
    for (int i = 0; i < 3; ++i) {
        fds.push_back(ConnectTo(port));
        ::send(fds.back(), "\x02l", 2, MSG_NOSIGNAL);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendJob(port, "lp", "alice", "001", {}), QByteArray(5, '\0'));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    for (int fd : fds) {
        EXPECT_TRUE(ClosedWithin(fd, 4000));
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
