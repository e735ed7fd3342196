// Untrusted bytes from an LPR client into one LPD job, cut into chunks where the
// input says: every answer is one byte, the state stays valid, and every spool
// file the job writes lies in the spool folder.

#include "printing/uQvnLPD.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace qvn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    static QTemporaryDir spool;
    static TQvnLPD *lpd = [] {
        auto *l = new TQvnLPD;
        l->SetSpoolDir(spool.path());
        l->SetPrintDocument(false);
        l->SetDeleteFileAfterPrint(ldYes);
        l->SetMaxDataFileSize(64 * 1024);
        l->CreateQueue(QStringLiteral("TEXT"))->SetEbcdic(false);
        return l;
    }();
    const int chunk = 1 + data[0] % 64;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const int len = int(size - 1);
    {
        // One byte 00 or FF, or the text of a queue command.
        TQvnLPDJob job(lpd, [](const QByteArray &b) {
            if (b.size() == 1 ? b[0] != '\0' && b[0] != char(0xFF) : !b.endsWith('\n'))
                __builtin_trap();
        });
        for (int i = 0; i < len; i += chunk)
            job.ProcessDataStream(bytes + i, std::min(chunk, len - i));
        for (const QString &name : job.GetDataFileNames() + QStringList{job.GetControlFileName()})
            if (!name.isEmpty() && QFileInfo(name).absolutePath() != QDir(spool.path()).absolutePath())
                __builtin_trap();
        job.Finish();
    }
    // Jobs that never asked to unlink leave files: keep the folder small.
    for (const QString &f : QDir(spool.path()).entryList(QDir::Files))
        QFile::remove(spool.path() + QLatin1Char('/') + f);
    return 0;
}
