#pragma once
// Small TCP server: one accept thread, one thread per connection up to a cap,
// reads bounded by time-outs and lines bounded in length. Binds to loopback
// unless told otherwise, since the servers built on it expose session data.
// For protocols where the client speaks first, connections that have sent
// nothing yet wait in the accept thread without taking a place under the cap.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qvn {

class TcpServerConnection {
public:
    enum class LineResult { Line, TimedOut, TooLong, Closed };

    TcpServerConnection(int fd, int stopFd, int readTimeoutMs, QString peer,
                        std::function<void()> leaveSlot = {});
    ~TcpServerConnection();
    TcpServerConnection(const TcpServerConnection &) = delete;
    TcpServerConnection &operator=(const TcpServerConnection &) = delete;

    // > 0 bytes, 0 time-out, -1 closed, failed or listener stopping.
    // timeoutMs < 0 uses the listener's read time-out.
    int Read(char *buf, int max, int timeoutMs = -1);
    // One line without its CR LF / LF. A line longer than maxLen is dropped up to
    // its end and reported as TooLong.
    LineResult ReadLine(QByteArray &line, int maxLen, int timeoutMs = -1);
    bool Write(const char *data, qsizetype len, int timeoutMs);
    bool Write(const QByteArray &data, int timeoutMs) { return Write(data.constData(), data.size(), timeoutMs); }
    // The system error (errno) of the last Read or Write that failed: ETIMEDOUT
    // for a write out of time, 0 when the peer closed or the listener stopped.
    int LastError() const { return FLastError; }
    void Shutdown();
    // The handler goes on without counting under the cap (a long step after the
    // exchange, such as printing); the listener still waits for it when it stops.
    void LeaveSlot();
    QString PeerAddress() const { return FPeer; }
    int Descriptor() const { return FFd; }

private:
    int FFd;
    int FStopFd;
    int FReadTimeoutMs;
    QString FPeer;
    QByteArray FPending;   // bytes read past the last line
    bool FDiscarding = false;
    int FLastError = 0;
    std::function<void()> FLeaveSlot;
};

class TcpListener {
public:
    using Handler = std::function<void(TcpServerConnection &)>;

    explicit TcpListener(Handler handler);
    ~TcpListener();
    TcpListener(const TcpListener &) = delete;
    TcpListener &operator=(const TcpListener &) = delete;

    void SetMaxConnections(int count);   // default 16; more are accepted and closed at once
    void SetReadTimeoutMs(int ms);       // default 30000
    // A connection is served once it has sent something (or closed); until then
    // it waits without a thread for at most the read time-out. At most
    // MaxWaiting connections wait: the oldest is closed to make room. Off by default.
    void SetClientSpeaksFirst(bool on);
    static constexpr int MaxWaiting = 1024;
    // Port 0 picks a free port; Port() tells which. false: LastError() says why.
    bool Listen(quint16 port = 0, const QString &bindAddress = QStringLiteral("127.0.0.1"));
    quint16 Port() const;
    // Stops accepting, shuts every connection down and waits up to waitMs for
    // the handlers to return (a handler still running then finishes on its own).
    void Stop(int waitMs = 5000);
    int ActiveConnections() const;
    int RefusedConnections() const;
    QString LastError() const;

private:
    struct Core;
    std::shared_ptr<Core> FCore;
    std::thread FAcceptThread;
    mutable std::mutex FLock;
    quint16 FPort = 0;
    QString FLastError;
};

} // namespace qvn
