#pragma once
// A session's own debug logs: a message log and a dump log in the global log
// folder, named after the session's profile or, without one, its host and
// instance number; and the way of a session's log lines: to its own logs when
// it has them, else to the global ones.

#include "foundation/uQvnConsts.h"
#include "foundation/uQvnLogg.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

namespace qvn {

// File-name prefix of the session's logs; every character that could leave the
// log folder is replaced.
QString SessionLogPrefix(const QByteArray &Profile, const QByteArray &Host, int Id);

// The two logs of a session at Level (> 0).
struct SessionLogFiles {
    std::unique_ptr<CFechaLogg> Text;
    std::unique_ptr<CFechaLogg> Dump;
};
SessionLogFiles OpenSessionLogs(int Level, const QByteArray &Profile, const QByteArray &Host, int Id);

// Under the log lock, under which a session replaces its own logs. Count is cut
// to the bytes there; EBCDIC bytes go to the global SNA dump.
void LogSessionMessage(const std::unique_ptr<CFechaLogg> &Own, int Level, const QString &Text);
void LogSessionDump(const std::unique_ptr<CFechaLogg> &Own, int Level, const QString &Title, const QByteArray &Bytes,
                    int Count, THECharLang Lang);
void LogSessionArgs(const std::unique_ptr<CFechaLogg> &Own, int Level, const QString &Caption,
                    const QStringList &Names, const QVariantList &Args);

} // namespace qvn
