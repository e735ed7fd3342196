#pragma once
// A session's own debug logs: a message log and a dump log in the global log
// folder, named after the session's profile or, without one, its host and
// instance number.

#include "foundation/uQvnLogg.h"

#include <QByteArray>
#include <QString>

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

} // namespace qvn
