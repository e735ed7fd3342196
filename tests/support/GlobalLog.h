#pragma once
// The process's global message log switched on at a level, in a folder of its
// own, for the life of the object: what a program with that LogLevel in its
// Telnet.ini would find in its log.

#include "foundation/uQvnInit.h"

#include <QStringList>
#include <QTemporaryDir>

namespace qvn::test {

class GlobalLog {
public:
    explicit GlobalLog(int Level);
    ~GlobalLog();
    GlobalLog(const GlobalLog &) = delete;
    GlobalLog &operator=(const GlobalLog &) = delete;

    // The lines written so far.
    QStringList Lines() const;

private:
    LibraryInit FLibrary; // started first, so that its start does not reset the level
    QTemporaryDir FDir;
    QString FFile;
};

} // namespace qvn::test
