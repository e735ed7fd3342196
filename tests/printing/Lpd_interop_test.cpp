// LPD clients nobody here wrote deliver jobs to our server: rlpr, and LPRng's
// lpr with its own configuration (bind-mounted in a private mount namespace,
// so the machine's /etc is never changed).

#include "PrintingApp.h"
#include "printing/uQvnLPD.h"
#include "support/ChildProcess.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace qvn {
namespace {

using test::FindProgram;
using test::RunProgram;
using test::TempFiles;

struct Server {
    TempFiles Spool;
    TQvnLPD Lpd;
    Server()
    {
        test::EnsureGuiApp();
        Lpd.SetSpoolDir(Spool.Path());
        Lpd.SetBindAddress(QStringLiteral("127.0.0.1"));
        Lpd.SetPort(0);
        Lpd.SetPrintDocument(false);
        Lpd.SetDeleteFileAfterPrint(ldNo);
        Lpd.SetQueueName(QStringLiteral("TEXT"));
        Lpd.GetDefaultQueue()->SetEbcdic(false);
        Lpd.CreateQueue(QStringLiteral("EBC"))->SetEbcdic(true);
        Lpd.SetActive(true);
    }
    // The contents of the spool data files, oldest first.
    QByteArrayList DataFiles() const
    {
        QByteArrayList out;
        const QFileInfoList files =
            QDir(Spool.Path()).entryInfoList({QStringLiteral("dfA*")}, QDir::Files, QDir::Time | QDir::Reversed);
        for (const QFileInfo &f : files) {
            QFile file(f.filePath());
            if (file.open(QIODevice::ReadOnly))
                out << file.readAll();
        }
        return out;
    }
    bool WaitForFiles(int count)
    {
        return test::WaitUntil([&] { return DataFiles().size() >= count && Lpd.GetDefaultQueue()->JobCount() == 0; },
                               20000);
    }
};

const QByteArray kText = "first line\nsecond line\n";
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
    for (const auto &[queue, file] : {std::pair{"TEXT", "in.txt"}, std::pair{"EBC", "in.ebc"}}) {
        const int rc = RunProgram(rlpr,
                                  {QStringLiteral("-N"), QStringLiteral("-H"), QStringLiteral("127.0.0.1"), port,
                                   QStringLiteral("-P"), QLatin1String(queue), s.Spool.File(QLatin1String(file))},
                                  30000, &out);
        EXPECT_EQ(rc, 0) << out.toStdString();
    }
    ASSERT_TRUE(s.WaitForFiles(2));
    const QByteArrayList files = s.DataFiles();
    EXPECT_TRUE(files.contains(kText));
    EXPECT_TRUE(files.contains(QByteArray("Hello\r\nWorld|"))) << files.join("|").toStdString();
    s.Lpd.SetActive(false);
}

TEST(LpdInterop, LprngLprDeliversAJob)
{
    const QString lpr = FindProgram(QStringLiteral("lpr"));
    const QString unshare = FindProgram(QStringLiteral("unshare"));
    if (lpr.isEmpty() || unshare.isEmpty() || !QFile::exists(QStringLiteral("/etc/lprng/lpd.conf")))
        GTEST_SKIP() << "LPRng is not installed";
    Server s;
    TempFiles conf;
    conf.Put(QStringLiteral("printcap"), QByteArray());
    conf.Put(QStringLiteral("lpd.conf"), "printcap_path=" + conf.File(QStringLiteral("printcap")).toLocal8Bit() + "\n");
    s.Spool.Put(QStringLiteral("in.txt"), kText);
    const QString target = QStringLiteral("-PTEXT@127.0.0.1%%1").arg(s.Lpd.GetListeningPort());
    const QString script = QStringLiteral("mount --bind \"$1\" /etc/lprng/lpd.conf && shift && exec \"$@\"");
    QByteArray out;
    const int rc = RunProgram(unshare,
                              {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                               QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                               conf.File(QStringLiteral("lpd.conf")), lpr, target, s.Spool.File(QStringLiteral("in.txt"))},
                              30000, &out);
    if (rc != 0 && out.contains("mount"))
        GTEST_SKIP() << "no private mount namespace here: " << out.toStdString();
    EXPECT_EQ(rc, 0) << out.toStdString();
    ASSERT_TRUE(s.WaitForFiles(1));
    EXPECT_EQ(s.DataFiles().value(0), kText);
    s.Lpd.SetActive(false);
}

} // namespace
} // namespace qvn
