/*
 * Builds the file names of a session's two logs, opens both, and routes log lines to them or to
 * the global logs. OpenSessionLogs takes the prefix from SessionLogPrefix and puts the Id into the
 * suffix when the prefix lacks it. The logging functions look at Own only once they hold the log
 * lock, since the pointer may be replaced under it.
 */
#include "session/uQvnSessionLogs.h"

#include "foundation/uQvnGlbl.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnNetUtils.h"
#include "runtime/Rtl.h"

#include <algorithm>
#include <mutex>

namespace qvn {

QString SessionLogPrefix(const QByteArray &Profile, const QByteArray &Host, int Id)
{
    auto clean = [](const QString &in) {
        QString s = in;
        for (QChar &ch : s) {
            if (ch.unicode() < 32 || QStringLiteral(" \"*/:<>?\\|").contains(ch))
                ch = QLatin1Char('_');
        }
        // With separators already replaced, a profile "a/../b" ends as "a____b", so the prefix is
        // "TNa____b_".
        while (s.contains(QStringLiteral("..")))
            s.replace(QStringLiteral(".."), QStringLiteral("__"));
        return s;
    };
    const QString p = Trim(QString::fromLatin1(Profile));
    if (!p.isEmpty())
        return QStringLiteral("TN") + clean(p) + QLatin1Char('_');
    return Format("TN%s%.5d_", clean(QString::fromLatin1(Host)), Id);
}

SessionLogFiles OpenSessionLogs(int Level, const QByteArray &Profile, const QByteArray &Host, int Id)
{
    const QString prefix = SessionLogPrefix(Profile, Host, Id);
    // A prefix made from a profile has no Id, so the Id goes here to tell sessions of one profile
    // apart.
    const QString suffix = Trim(Profile).isEmpty() ? QString() : Format("%5d.", Id);
    SessionLogFiles files;
    files.Text = std::make_unique<CFechaLogg>(Level, gLogDir(), prefix, suffix + gLogExt());
    files.Dump = std::make_unique<CFechaLogg>(Level, gLogDir(), prefix, suffix + gDumpExt());
    return files;
}

void LogSessionMessage(const std::unique_ptr<CFechaLogg> &Own, int Level, const QString &Text)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    if (Own)
        Own->LoggMsg(Level, Text);
    else
        MsgLog(Level, Text);
}

void LogSessionDump(const std::unique_ptr<CFechaLogg> &Own, int Level, const QString &Title, const QByteArray &Bytes,
                    int Count, THECharLang Lang)
{
    // A negative Count becomes 0, and one beyond the data becomes its size, so the copy below
    // stays inside Bytes.
    const int count = std::clamp(Count, 0, int(Bytes.size()));
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    if (Own) {
        Own->Dump(Level, Title, Lang, count, Bytes.constData());
    } else if (Lang == clEBCDIC) {
        ByteArr bytes(Bytes.begin(), Bytes.begin() + count);
        SnaDump(Level, Title, bytes, count);
    } else {
        DumpLog(Level, Title, Bytes, count);
    }
}

void LogSessionArgs(const std::unique_ptr<CFechaLogg> &Own, int Level, const QString &Caption,
                    const QStringList &Names, const QVariantList &Args)
{
    std::lock_guard<std::recursive_mutex> guard(LogLock());
    if (Own)
        Own->MsgArgs(Level, Caption, Names, Args);
    else
        MsgArgs(Level, Caption, Names, Args);
}

} // namespace qvn
