// LPD clients nobody here wrote deliver jobs to our server: rlpr, and LPRng's
// lpr, lpq and lprm with their own configuration (bind-mounted in a private
// mount namespace, so the machine's /etc is never changed).

#include "PrintingApp.h"
#include "printing/uQvnLPD.h"
#include "support/ChildProcess.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qvn {
namespace {

using test::FindProgram;
using test::RunProgram;
using test::TempFiles;

// Runs real command-line print clients against an LPD server on loopback and compares what reaches
// the spool with what was sent. Server holds an in-process server with a text queue and an EBCDIC
// queue, and its spool folder also holds the input files. Lprng starts its programs under a
// replaced configuration and returns -2 where that cannot work, which a test turns into a skip. A
// test starts the server, reads the port it was given, runs a client, waits for the spool to
// settle, and then checks the files. The last test runs the example server as a separate process
// instead and learns its port from its output.
struct Server {
    // Declared before Lpd so that it is destroyed after it: the spool folder outlives the server
    // that uses it.
    TempFiles Spool;
    TQvnLPD Lpd;
    Server()
    {
        test::EnsureGuiApp();
        Lpd.SetSpoolDir(Spool.Path());
        Lpd.SetBindAddress(QStringLiteral("127.0.0.1"));
        // Port 0 lets the system pick a free port, so clients must be given GetListeningPort(),
        // read after activation.
        Lpd.SetPort(0);
        Lpd.SetPrintDocument(false);
        // Data files must survive the end of their job, because the tests read them afterwards.
        Lpd.SetDeleteFileAfterPrint(ldNo);
        // The default queue becomes the plain text queue; EBC differs from it in converting its
        // data from EBCDIC.
        Lpd.SetQueueName(QStringLiteral("TEXT"));
        Lpd.GetDefaultQueue()->SetEbcdic(false);
        Lpd.CreateQueue(QStringLiteral("EBC"))->SetEbcdic(true);
        // Activation comes last because a running server refuses changes such as the port or a
        // queue's EBCDIC setting with eLPD.
        Lpd.SetActive(true);
    }
    // The contents of the spool data files, oldest first.
    QByteArrayList DataFiles() const
    {
        QByteArrayList out;
        // QDir::Time alone sorts newest first, so Reversed gives oldest first. The dfA mask leaves
        // out the control files and the in.* inputs lying in the same folder.
        const QFileInfoList files =
            QDir(Spool.Path()).entryInfoList({QStringLiteral("dfA*")}, QDir::Files, QDir::Time | QDir::Reversed);
        for (const QFileInfo &f : files) {
            QFile file(f.filePath());
            // A file that cannot be opened is left out, so it does not count towards WaitForFiles.
            if (file.open(QIODevice::ReadOnly))
                out << file.readAll();
        }
        return out;
    }
    bool WaitForFiles(int count)
    {
        // A data file is visible while it is still being received, so the count alone is not
        // enough: the default queue must also have no job left. Gives up after 20 seconds and
        // returns false.
        return test::WaitUntil([&] { return DataFiles().size() >= count && Lpd.GetDefaultQueue()->JobCount() == 0; },
                               20000);
    }
};

// LPRng's programs with an empty printcap of their own; skips the test where
// LPRng or a private mount namespace is missing.
struct Lprng {
    TempFiles Conf;
    QString Unshare = FindProgram(QStringLiteral("unshare"));
    // Reads Unshare, so it must stay declared after it: members are initialized in declaration
    // order. The file must exist because a bind mount needs a target to cover.
    bool Usable = !Unshare.isEmpty() && QFile::exists(QStringLiteral("/etc/lprng/lpd.conf"));
    Lprng()
    {
        Conf.Put(QStringLiteral("printcap"), QByteArray());
        // The whole configuration is this one line, which points LPRng at the empty printcap; the
        // destination then comes from the -P argument alone.
        Conf.Put(QStringLiteral("lpd.conf"), "printcap_path=" + Conf.File(QStringLiteral("printcap")).toLocal8Bit() + "\n");
    }
    // The exit code of an LPRng program (-2 when it cannot run here) and its output.
    int Run(const QString &name, QStringList args, QByteArray &out)
    {
        const QString program = FindProgram(name);
        // Nothing is started in this case and out keeps its former contents.
        if (!Usable || program.isEmpty())
            return -2;
        // $1 is the private lpd.conf; after the shift, "$@" is the program with its arguments.
        // exec replaces the shell, so the exit code seen by the caller is the program's own.
        const QString script = QStringLiteral("mount --bind \"$1\" /etc/lprng/lpd.conf && shift && exec \"$@\"");
        args.prepend(program);
        // Private propagation keeps the bind mount inside the new namespace. The second sh only
        // fills $0, so that the configuration path becomes $1.
        args = QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                           QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                           Conf.File(QStringLiteral("lpd.conf"))} + args;
        const int rc = RunProgram(Unshare, args, 30000, &out);
        // A failure whose output mentions mount is taken as the namespace or bind mount being
        // refused, and becomes -2. An exit code of 0 is passed on whatever was printed.
        return rc != 0 && out.contains("mount") ? -2 : rc;
    }
};

const QByteArray kText = "first line\nsecond line\n";
// Has no final NL, so the expected text ends at the bar without a line end.
const QByteArray kEbcdic = QByteArray::fromHex("C885939396") + '\x15' + QByteArray::fromHex("E6969993844F"); // Hello NL World|

TEST(LpdInterop, RlprDeliversTextAndEbcdicJobs)
{
    const QString rlpr = FindProgram(QStringLiteral("rlpr"));
    if (rlpr.isEmpty())
        GTEST_SKIP() << "rlpr is not installed";
    Server s;
    s.Spool.Put(QStringLiteral("in.txt"), kText);
    s.Spool.Put(QStringLiteral("in.ebc"), kEbcdic);
    const QString port = QStringLiteral("--port=%1").arg(s.Lpd.GetListeningPort());
    QByteArray out;
    // Each input goes to the queue that matches its encoding: plain text to TEXT, EBCDIC to EBC.
    for (const auto &[queue, file] : {std::pair{"TEXT", "in.txt"}, std::pair{"EBC", "in.ebc"}}) {
        const int rc = RunProgram(rlpr,
                                  {QStringLiteral("-N"), QStringLiteral("-H"), QStringLiteral("127.0.0.1"), port,
                                   QStringLiteral("-P"), QLatin1String(queue), s.Spool.File(QLatin1String(file))},
                                  30000, &out);
        EXPECT_EQ(rc, 0) << out.toStdString();
    }
    // A client may exit before the server has finished with its job, so the files are read only
    // after this wait.
    ASSERT_TRUE(s.WaitForFiles(2));
    const QByteArrayList files = s.DataFiles();
    // Looks for the text anywhere in the list, so the result does not depend on how the two files'
    // times sort.
    EXPECT_TRUE(files.contains(kText));
    // The EBCDIC NL (0x15) arrives as CR LF, and the unfinished last line is kept without a line
    // end added.
    EXPECT_TRUE(files.contains(QByteArray("Hello\r\nWorld|"))) << files.join("|").toStdString();
    s.Lpd.SetActive(false);
}

// A class letter names the control file (cfC...): the job is kept all the same.
TEST(LpdInterop, LprngLprDeliversAJob)
{
    Server s;
    Lprng lprng;
    s.Spool.Put(QStringLiteral("in.txt"), kText);
    const QString target = QStringLiteral("-PTEXT@127.0.0.1%%1").arg(s.Lpd.GetListeningPort());
    // Two runs, one without a class and one with class C, so two jobs are expected below.
    for (const QStringList &options : {QStringList{}, QStringList{QStringLiteral("-C"), QStringLiteral("C")}}) {
        QByteArray out;
        const int rc = lprng.Run(QStringLiteral("lpr"), options + QStringList{target, s.Spool.File(QStringLiteral("in.txt"))}, out);
        if (rc == -2)
            GTEST_SKIP() << "LPRng cannot run here: " << out.toStdString();
        EXPECT_EQ(rc, 0) << out.toStdString();
    }
    ASSERT_TRUE(s.WaitForFiles(2));
    // The TEXT queue does not convert, so the bytes match with their bare LF line ends.
    EXPECT_EQ(s.DataFiles(), (QByteArrayList{kText, kText}));
    // Exactly one control file carries the class letter: the one from the second run.
    EXPECT_EQ(QDir(s.Spool.Path()).entryList({QStringLiteral("cfC*")}, QDir::Files).size(), 1);
    s.Lpd.SetActive(false);
}

// While a job prints, lpq lists it and the job waiting behind it, lprm removes
// the waiting one, and neither program waits for the server to hang up.
TEST(LpdInterop, LprngLpqAndLprmSeeAndRemoveAWaitingJob)
{
    Server s;
    Lprng lprng;
    const QString rlpr = FindProgram(QStringLiteral("rlpr"));
    if (rlpr.isEmpty() || !lprng.Usable)
        GTEST_SKIP() << "rlpr or LPRng is not installed";
    s.Spool.Put(QStringLiteral("in.txt"), kText);
    s.Lpd.SetActive(false); // handlers are set while the server is stopped
    // Captured by reference and filled in after the restart, since the port is not known when the
    // handler is set.
    QString target;
    int prints = 0;
    int rc[4] = {};
    QByteArray out[4];
    bool done = false;
    s.Lpd.OnPrintDocument = [&](TQvnLPD *, bool &) {
        // Printing a second job would mean lprm had failed. It is only counted here, so that the
        // client programs are not started again.
        if (++prints > 1)
            return;
        // The first job is still printing while this handler runs, so the job sent here has to
        // wait behind it.
        rc[0] = lprng.Run(QStringLiteral("lpr"), {target, s.Spool.File(QStringLiteral("in.txt"))}, out[0]);
        // Only lpq is timed, and the limit of 5 seconds is far below the 30 seconds a program is
        // allowed to run.
        const auto start = std::chrono::steady_clock::now();
        rc[1] = lprng.Run(QStringLiteral("lpq"), {target}, out[1]);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // Takes the job number from the waiting line: in "1st    bob        002  report-002" the
        // user is skipped and 002 is captured. lprm then removes just that job.
        const QString waiting = QRegularExpression(QStringLiteral("1st +\\S+ +(\\d+)")).match(QString::fromLatin1(out[1])).captured(1);
        rc[2] = lprng.Run(QStringLiteral("lprm"), {target, waiting}, out[2]);
        rc[3] = lprng.Run(QStringLiteral("lpq"), {target}, out[3]);
        // Set last, because the main test reads the exit codes and outputs once it sees this flag.
        done = true;
    };
    s.Lpd.SetActive(true);
    // Restarting with port 0 can give another port, so it is read again. This must come before the
    // first job, which triggers the handler that uses target.
    target = QStringLiteral("-PTEXT@127.0.0.1%%1").arg(s.Lpd.GetListeningPort());
    QByteArray first;
    ASSERT_EQ(RunProgram(rlpr,
                         {QStringLiteral("-N"), QStringLiteral("-H"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--port=%1").arg(s.Lpd.GetListeningPort()), QStringLiteral("-P"),
                          QStringLiteral("TEXT"), s.Spool.File(QStringLiteral("in.txt"))},
                         30000, &first),
              0)
        << first.toStdString();
    ASSERT_TRUE(test::WaitUntil([&] { return done; }, 60000));
    // A -2 from Run also fails here, since whether LPRng can be used was checked before.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rc[i], 0) << i << ": " << out[i].toStdString();
    EXPECT_TRUE(out[1].contains("active")) << out[1].toStdString();
    EXPECT_TRUE(out[1].contains("1st")) << out[1].toStdString();
    EXPECT_TRUE(out[2].contains("dequeued")) << out[2].toStdString();
    EXPECT_TRUE(out[3].contains("active")) << out[3].toStdString();
    EXPECT_FALSE(out[3].contains("1st")) << out[3].toStdString();
    // The first job is still in the queue when done is set. Waiting for an empty queue gives a job
    // that was not removed the chance to print before prints is checked.
    ASSERT_TRUE(test::WaitUntil([&] { return s.Lpd.GetDefaultQueue()->JobCount() == 0; }, 20000));
    EXPECT_EQ(prints, 1);
    EXPECT_EQ(s.DataFiles().size(), 1); // the removed job left no file
    // The handler refers to locals declared after s, which are destroyed before it, so the server
    // is stopped while they still exist.
    s.Lpd.SetActive(false);
}

// 300 connections that never say anything do not keep rlpr from printing.
TEST(LpdInterop, RlprPrintsBesideThreeHundredIdleConnections)
{
    const QString rlpr = FindProgram(QStringLiteral("rlpr"));
    if (rlpr.isEmpty())
        GTEST_SKIP() << "rlpr is not installed";
    Server s;
    std::vector<int> idle;
    // Every connection is checked and kept open until rlpr has printed; closing one earlier would
    // take its load off the server.
    for (int i = 0; i < 300; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(s.Lpd.GetListeningPort()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        idle.push_back(fd);
    }
    s.Spool.Put(QStringLiteral("in.txt"), kText);
    QByteArray out;
    // Started after the connections are made, so the limit covers rlpr alone.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunProgram(rlpr,
                         {QStringLiteral("-N"), QStringLiteral("-H"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--port=%1").arg(s.Lpd.GetListeningPort()), QStringLiteral("-P"),
                          QStringLiteral("TEXT"), s.Spool.File(QStringLiteral("in.txt"))},
                         30000, &out),
              0)
        << out.toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(s.WaitForFiles(1));
    EXPECT_EQ(s.DataFiles(), QByteArrayList{kText});
    for (int fd : idle)
        ::close(fd);
    s.Lpd.SetActive(false);
}

// The example server from its settings file: rlpr prints a PDF through it, and a
// settings group with no keys stops it with a message instead of being skipped.
TEST(LpdInterop, ExampleServerFromItsSettingsFile)
{
    const QString rlpr = FindProgram(QStringLiteral("rlpr"));
    if (rlpr.isEmpty())
        GTEST_SKIP() << "rlpr is not installed";
    TempFiles tmp;
    // The spool and pdf folders are only named here, not created by the test. The timeout line
    // carries a trailing comment that the server's reader has to cope with.
    const QByteArray settings = "[server]\nport=0\nbind=127.0.0.1\nspool=" + tmp.File(QStringLiteral("spool")).toLocal8Bit() +
                                "\ntimeout=2 ; seconds\nspoolmax=16\n\n[TEXT]\npdf=" +
                                tmp.File(QStringLiteral("pdf")).toLocal8Bit() + "\n";
    // Differs from lpd.ini only by the group without keys, so the exit code 1 below comes from
    // that group.
    tmp.Put(QStringLiteral("empty.ini"), settings + "\n[PRT2]\n");
    QByteArray out;
    EXPECT_EQ(RunProgram(QStringLiteral(QVN_LPD_SERVER), {tmp.File(QStringLiteral("empty.ini"))}, 30000, &out), 1);
    EXPECT_TRUE(out.contains("no keys in [PRT2]")) << out.toStdString();

    tmp.Put(QStringLiteral("lpd.ini"), settings);
    test::ChildProcess server;
    ASSERT_TRUE(server.Start(QStringLiteral(QVN_LPD_SERVER), {tmp.File(QStringLiteral("lpd.ini"))}));
    ASSERT_TRUE(server.WaitForOutput("listening on", 30000, &out)) << out.toStdString();
    const QString port = QRegularExpression(QStringLiteral("listening on 127.0.0.1:(\\d+)")).match(QString::fromLatin1(out)).captured(1);
    tmp.Put(QStringLiteral("in.txt"), kText);
    EXPECT_EQ(RunProgram(rlpr,
                         {QStringLiteral("-N"), QStringLiteral("-H"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--port=") + port, QStringLiteral("-P"), QStringLiteral("TEXT"),
                          tmp.File(QStringLiteral("in.txt"))},
                         30000, &out),
              0)
        << out.toStdString();
    ASSERT_TRUE(server.WaitForOutput(".pdf", 30000, &out)) << out.toStdString();
    ASSERT_TRUE(test::WaitUntil([&] { return !QDir(tmp.File(QStringLiteral("pdf"))).entryList(QDir::Files).isEmpty(); }, 30000));
    // value(0) gives an empty name instead of failing if the folder lists nothing.
    const QString pdf = tmp.File(QStringLiteral("pdf/")) + QDir(tmp.File(QStringLiteral("pdf"))).entryList(QDir::Files).value(0);
    // The file can appear before it is completely written, so its text is read again until the
    // last line of the input is found.
    EXPECT_TRUE(test::WaitUntil([&] { return test::PdfText(pdf).contains(QStringLiteral("second line")); }, 30000))
        << test::PdfText(pdf).toStdString();
    server.Stop();
}

} // namespace
} // namespace qvn
