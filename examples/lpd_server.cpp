// qvn_lpd_server: a small LPD print server. Queues come from a settings file;
// each queue prints to PDF files in a folder or to a CUPS queue; every job is
// logged on standard output.
//
//   qvn_lpd_server lpd.ini
//
//   [server]
//   port=515            ; 515 needs root or CAP_NET_BIND_SERVICE
//   bind=0.0.0.0
//   spool=/var/spool/qvnlpd
//   keep=false          ; keep the spool files after printing
//   timeout=10          ; seconds a silent connection is kept
//   spoolmax=4096       ; MiB the spool may hold; a job that would pass it is refused
//
//   [PRT1]              ; a queue name; "?" matches any character, "*" the rest
//   ebcdic=true         ; the data is EBCDIC SCS, converted to text
//   pdf=/srv/print/prt1 ; one PDF file per job in this folder, or:
//   ; cups=Office_Laser
//
// A group with no keys is refused: QSettings would not see it at all.

#include "printing/uQvnLPD.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSettings>
#include <QTimer>

#include <csignal>
#include <cctype>
#include <cstdio>
#include <map>

using namespace qvn;

volatile std::sig_atomic_t gStop = 0;
extern "C" void OnStop(int) { gStop = 1; }

namespace {

struct Output {
    QString PdfFolder;
    QString CupsQueue;
};

void Say(const QString &Text)
{
    std::printf("%s %s\n", qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)), qPrintable(Text));
    std::fflush(stdout);
}

// The groups of an INI file that hold no key (QSettings lists only the others).
QStringList EmptyGroups(const QString &FileName, const QStringList &Groups)
{
    QStringList empty;
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return empty;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString group = line.mid(1, line.size() - 2).trimmed();
            if (!Groups.contains(group) && !empty.contains(group))
                empty << group;
        }
    }
    return empty;
}

QString SafePart(QByteArray Text)
{
    for (char &c : Text)
        if (!std::isalnum(uchar(c)) && c != '-' && c != '_' && c != '.')
            c = '_';
    return QString::fromLatin1(Text.left(64));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SETTINGS.ini\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // page layout needs fonts, not a screen
    QGuiApplication app(argc, argv);
    QSettings ini(QString::fromLocal8Bit(argv[1]), QSettings::IniFormat);

    TQvnLPD lpd;
    std::map<TQvnLPDQueue *, Output> outputs;
    try {
        lpd.SetPort(ini.value(QStringLiteral("server/port"), 515).toInt());
        lpd.SetBindAddress(ini.value(QStringLiteral("server/bind"), QStringLiteral("0.0.0.0")).toString());
        lpd.SetSpoolDir(ini.value(QStringLiteral("server/spool"), QDir::tempPath()).toString());
        lpd.SetDeleteFileAfterPrint(ini.value(QStringLiteral("server/keep"), false).toBool() ? ldNo : ldYes);
        lpd.SetIdleTimeoutMs(ini.value(QStringLiteral("server/timeout"), 10).toInt() * 1000);
        lpd.SetMaxSpoolSize(ini.value(QStringLiteral("server/spoolmax"), 4096).toLongLong() * 1024 * 1024);
        const QStringList empty = EmptyGroups(QString::fromLocal8Bit(argv[1]), ini.childGroups());
        if (!empty.isEmpty())
            throw eLPD(QString::fromLocal8Bit(argv[1]) + QStringLiteral(": no keys in [") +
                       empty.join(QStringLiteral("], [")) + QLatin1Char(']'));
        bool first = true;
        for (const QString &group : ini.childGroups()) {
            if (group == QLatin1String("server"))
                continue;
            TQvnLPDQueue *q = first ? lpd.GetDefaultQueue() : lpd.CreateQueue(group);
            q->SetName(group);
            first = false;
            ini.beginGroup(group);
            q->SetEbcdic(ini.value(QStringLiteral("ebcdic"), false).toBool());
            Output out{ini.value(QStringLiteral("pdf")).toString(), ini.value(QStringLiteral("cups")).toString()};
            ini.endGroup();
            if (!out.PdfFolder.isEmpty())
                QDir().mkpath(out.PdfFolder);
            else if (!out.CupsQueue.isEmpty())
                q->GetQvnPrinter()->SetDevice(out.CupsQueue);
            else
                q->SetPrintDocument(false); // spool only
            outputs[q] = out;
        }
        if (first)
            throw eLPD(QStringLiteral("No queue in ") + QString::fromLocal8Bit(argv[1]));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    // Runs on this thread, with the queue's printer reserved for this job.
    lpd.OnPrintDocument = [&](TQvnLPD *, bool &Cancel) {
        TQvnLPDQueue *q = lpd.GetCurrentQueue();
        TQvnLPDJob *job = q->GetCurrentJob();
        const Output &out = outputs[q];
        QString target = out.CupsQueue;
        if (!out.PdfFolder.isEmpty()) {
            target = out.PdfFolder + QLatin1Char('/') + SafePart(job->GetQueueName()) + QLatin1Char('-') +
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz")) + QLatin1Char('-') +
                     SafePart(job->GetSourceFileName().isEmpty() ? QByteArray("job") : job->GetSourceFileName()) +
                     QStringLiteral(".pdf");
            q->GetQvnPrinter()->SetOutputFileName(target);
        }
        Say(QStringLiteral("job queue=%1 host=%2 user=%3 file=%4 bytes=%5 -> %6")
                .arg(QString::fromLatin1(job->GetQueueName()), QString::fromLatin1(job->GetHostName()),
                     QString::fromLatin1(job->GetUserName()), QString::fromLatin1(job->GetSourceFileName()))
                .arg(job->GetDataFileLength())
                .arg(Cancel ? QStringLiteral("(spooled only)") : target));
    };
    lpd.OnDisconnect = [&](TQvnLPD *) {
        TQvnLPDJob *job = lpd.GetCurrentQueue()->GetCurrentJob();
        if (!job->GetHasBeenPrinted())
            Say(QStringLiteral("job for queue %1 ended without printing").arg(QString::fromLatin1(job->GetQueueName())));
    };

    try {
        lpd.SetActive(true);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    Say(QStringLiteral("listening on %1:%2").arg(lpd.GetBindAddress()).arg(lpd.GetListeningPort()));
    std::signal(SIGINT, OnStop);
    std::signal(SIGTERM, OnStop);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (gStop)
            QCoreApplication::quit();
    });
    poll.start(200);
    const int rc = app.exec();
    lpd.SetActive(false);
    return rc;
}
