#pragma once
// Hercules (Debian package "hercules") without an operating system, used as a
// real TN3270 host by interop tests: one 3270 device 0700 and one 3287 printer 0701 behind a console port
// on 127.0.0.1. The process is always stopped and its files removed.

#include "support/ChildProcess.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <memory>

namespace qvn::test {

class Hercules {
public:
    Hercules() = default;
    ~Hercules();
    Hercules(const Hercules &) = delete;
    Hercules &operator=(const Hercules &) = delete;

    // True when the program is installed.
    static bool Available();
    // Starts it on a free loopback port and waits until it accepts consoles.
    bool Start(int timeoutMs = 20000);
    void Stop();
    quint16 Port() const { return FPort; }
    QByteArray Output() const;

private:
    std::unique_ptr<QTemporaryDir> FDir;
    ChildProcess FProcess;
    quint16 FPort = 0;
};

} // namespace qvn::test
