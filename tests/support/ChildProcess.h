#pragma once
// Runs an external program for interop tests: output captured, always killed
// and reaped by the destructor.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <mutex>
#include <thread>

namespace qvn::test {

// Absolute path of a program found in PATH, /usr/sbin or /sbin; empty when missing.
QString FindProgram(const QString &name);

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // stdin is /dev/null unless keepStdin (then Input() writes to it).
    bool Start(const QString &program, const QStringList &args, bool keepStdin = false);
    // Waits until the output (stdout and stderr) contains text; returns the output so far.
    bool WaitForOutput(const QByteArray &text, int timeoutMs, QByteArray *output = nullptr);
    QByteArray Output() const;
    bool Running();
    // SIGTERM, then SIGKILL after graceMs; reaps the child.
    void Stop(int graceMs = 2000);
    // Waits for the exit (killing it after timeoutMs); the exit code, or -1.
    int Wait(int timeoutMs);

private:
    pid_t FPid = -1;
    int FStdin = -1;
    int FOut = -1;
    int FExitCode = -1;
    std::thread FReader;
    mutable std::mutex FLock;
    QByteArray FOutput;
};

// Runs a program to its end within timeoutMs; returns the exit code (-1 when it
// could not run or timed out) and its output.
int RunProgram(const QString &program, const QStringList &args, int timeoutMs, QByteArray *output = nullptr);

// A loopback port that was free a moment ago (for external peers that need a port number).
quint16 FreeLoopbackPort();

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool WaitForPort(quint16 port, int timeoutMs);

} // namespace qvn::test
