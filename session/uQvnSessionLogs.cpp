#include "session/uQvnSessionLogs.h"

#include "foundation/uQvnGlbl.h"
#include "runtime/Rtl.h"

namespace qvn {

QString SessionLogPrefix(const QByteArray &Profile, const QByteArray &Host, int Id)
{
    auto clean = [](const QString &in) {
        QString s = in;
        for (QChar &ch : s) {
            if (ch.unicode() < 32 || QStringLiteral(" \"*/:<>?\\|").contains(ch))
                ch = QLatin1Char('_');
        }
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
    const QString suffix = Trim(Profile).isEmpty() ? QString() : Format("%5d.", Id);
    SessionLogFiles files;
    files.Text = std::make_unique<CFechaLogg>(Level, gLogDir(), prefix, suffix + gLogExt());
    files.Dump = std::make_unique<CFechaLogg>(Level, gLogDir(), prefix, suffix + gDumpExt());
    return files;
}

} // namespace qvn
