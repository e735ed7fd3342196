#pragma once
// Real SOCKS proxies for interop tests, on a loopback port: microsocks (SOCKS 5,
// optionally with user name and password) and danted (SOCKS 4 and 5). The
// process is always stopped by the destructor.

#include "support/ChildProcess.h"

#include <QString>
#include <QTemporaryDir>

namespace qvn::test {

class SocksPeer {
public:
    // False when the program is missing or did not come up.
    bool StartMicrosocks(const QString &user = QString(), const QString &pass = QString());
    bool StartDanted();

    QTemporaryDir Dir;
    ChildProcess Process;
    quint16 Port = 0;
};

} // namespace qvn::test
