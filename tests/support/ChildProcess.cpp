/*
 * Spawns programs with posix_spawn and collects their stdout and stderr through one pipe, which a
 * reader thread drains into a mutex-guarded buffer while the test thread polls. The exit is
 * noticed by Running(), a non-blocking waitpid that WaitForOutput, Wait and Stop loop on; it reaps
 * the child, keeps the exit code and sets FPid back to -1. Start stops an earlier child first, so
 * one object can run several programs in turn. The free functions find programs and loopback ports
 * for such peers.
 */
#include "support/ChildProcess.h"

#include <QDir>
#include <QFileInfo>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char **environ;

namespace qvn::test {

using Clock = std::chrono::steady_clock;

// PATH is searched first and in order; the added folders matter only for a program it does not
// offer, such as a daemon in /usr/sbin.
QString FindProgram(const QString &name)
{
    QStringList dirs = QString::fromLocal8Bit(qgetenv("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    dirs << QStringLiteral("/usr/sbin") << QStringLiteral("/sbin") << QStringLiteral("/usr/bin");
    for (const QString &d : dirs) {
        QFileInfo fi(QDir(d).filePath(name));
        if (fi.isFile() && fi.isExecutable())
            return fi.absoluteFilePath();
    }
    return {};
}

ChildProcess::~ChildProcess()
{
    Stop(500);
}

bool ChildProcess::Start(const QString &program, const QStringList &args, bool keepStdin)
{
    // Also joins the old reader: assigning a new thread to FReader while it is joinable would end
    // the process.
    Stop(500);
    {
        std::lock_guard<std::mutex> g(FLock);
        FOutput.clear();
    }
    FExitCode = -1;
    int out[2];
    int in[2] = {-1, -1};
    // Close-on-exec keeps the pipes' original descriptors out of spawned programs; the dup2 copies
    // made as 0, 1 and 2 lose that flag and survive the exec.
    if (pipe2(out, O_CLOEXEC) < 0)
        return false;
    if (keepStdin && pipe2(in, O_CLOEXEC) < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (keepStdin)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so a stop reaches helpers the program forks.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    QList<QByteArray> argBytes;
    argBytes << program.toLocal8Bit();
    for (const QString &a : args)
        argBytes << a.toLocal8Bit();
    // The pointers lead into argBytes, which must stay unchanged until posix_spawn returns. There
    // is no PATH search, so program has to be a path such as FindProgram gives.
    std::vector<char *> argv;
    for (QByteArray &a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    // As long as the parent held a write end of the output pipe, the reader would never see end of
    // file and the joins in Wait and Stop would hang.
    if (keepStdin)
        ::close(in[0]);
    if (rc != 0) {
        ::close(out[0]);
        if (keepStdin)
            ::close(in[1]);
        return false;
    }
    FPid = pid;
    FOut = out[0];
    FStdin = keepStdin ? in[1] : -1;
    FReader = std::thread([this] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(FOut, buf, sizeof buf);
            if (n <= 0)
                break;
            // Locked for the append alone, so a read that blocks does not hold up Output() or
            // WaitForOutput().
            std::lock_guard<std::mutex> g(FLock);
            FOutput.append(buf, n);
        }
    });
    return true;
}

bool ChildProcess::WaitForOutput(const QByteArray &text, int timeoutMs, QByteArray *output)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(FLock);
            // Copied before the test for text, so the caller gets the output of a failed wait too.
            if (output)
                *output = FOutput;
            if (FOutput.contains(text))
                return true;
        }
        if (Clock::now() >= deadline || !Running())
            return false;
        ::usleep(20000);
    }
}

QByteArray ChildProcess::Output() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FOutput;
}

bool ChildProcess::Running()
{
    if (FPid <= 0)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(FPid, &status, WNOHANG);
    if (r == FPid) {
        // The status can be fetched just once, so it is kept here: exit(3) gives 3, death by a
        // signal gives -1. Clearing FPid stops later calls from signalling a number the system may
        // reuse.
        FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        FPid = -1;
        return false;
    }
    return r == 0;
}

int ChildProcess::Wait(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running() && Clock::now() < deadline)
        ::usleep(10000);
    if (Running())
        Stop(500);
    // The reader ends at end of file, so after this join Output() holds all that was written;
    // RunProgram relies on that.
    if (FReader.joinable())
        FReader.join();
    return FExitCode;
}

void ChildProcess::Stop(int graceMs)
{
    // End of file on stdin comes before the signals, and the reader is joined last, once the child
    // is gone.
    if (FStdin >= 0) {
        ::close(FStdin);
        FStdin = -1;
    }
    if (Running()) {
        ::kill(-FPid, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
        while (Running() && Clock::now() < deadline)
            ::usleep(10000);
        if (Running()) {
            ::kill(-FPid, SIGKILL);
            // SIGKILL cannot be caught, so a blocking wait is fine. The status is dropped and
            // FExitCode stays -1.
            int status = 0;
            ::waitpid(FPid, &status, 0);
            FPid = -1;
        }
    }
    if (FReader.joinable())
        FReader.join();
    // Closed only after the join, because the reader uses this descriptor.
    if (FOut >= 0) {
        ::close(FOut);
        FOut = -1;
    }
}

int RunProgram(const QString &program, const QStringList &args, int timeoutMs, QByteArray *output)
{
    ChildProcess p;
    if (!p.Start(program, args))
        return -1;
    const int code = p.Wait(timeoutMs);
    if (output)
        *output = p.Output();
    return code;
}

quint16 FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    quint16 port = 0;
    // Binding to port 0 lets the kernel choose; getsockname then tells which port it was. A
    // failure gives 0.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool WaitForPort(quint16 port, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        // A fresh socket for each try, as one whose connect failed should not be used again. A
        // successful probe is a real connection that the server sees open and close.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        if (fd >= 0)
            ::close(fd);
        if (ok)
            return true;
        ::usleep(20000);
    }
    return false;
}

} // namespace qvn::test
