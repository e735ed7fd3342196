#pragma once
// TCP client for the Telnet transport: POSIX sockets, optional SOCKS 4/4A/5
// proxy and optional TLS (inside the proxy tunnel when both are set).
//
// Threads: Connect() and Read() run on one reader thread at a time; Write()
// may be called from any thread (writes are serialised); Shutdown() may be
// called from any thread and wakes a reader or a connect in progress.

#include "runtime/Socks.h"
#include "runtime/TlsContext.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace qvn {

struct TcpClientSettings {
    QString Host;
    int Port = 23;
    int ConnectTimeoutMs = 30000;   // name lookup, connect, proxy and TLS handshakes together
    SocksSettings Socks;
    TlsSettings Tls;
};

class TcpClient {
public:
    // Waits until fd is ready for events (POLLIN/POLLOUT) or timeoutMs passes;
    // returns > 0 when ready, 0 on time-out, < 0 on error (poll semantics).
    using WaitFn = std::function<int(int fd, short events, int timeoutMs)>;

    TcpClient();
    ~TcpClient();
    TcpClient(const TcpClient &) = delete;
    TcpClient &operator=(const TcpClient &) = delete;

    // Settings are copied at Connect(); changing them later does not touch an open connection.
    void SetSettings(const TcpClientSettings &settings);
    TcpClientSettings Settings() const;

    // Opens the connection (proxy and TLS included) within ConnectTimeoutMs.
    // false: LastError() says why. An open connection is closed first.
    bool Connect();

    // Up to max bytes: > 0 bytes read, 0 time-out, -1 closed or failed.
    int Read(char *buf, int max, int timeoutMs);
    // Writes the whole buffer within timeoutMs. On failure the connection is shut
    // down (so the reader ends) and LastError() holds the reason.
    bool Write(const char *data, qsizetype len, int timeoutMs);
    bool Write(const QByteArray &data, int timeoutMs) { return Write(data.constData(), data.size(), timeoutMs); }

    // Wakes a blocked Read() or a Connect() in progress; the connection is unusable
    // afterwards and a Connect() fails until Close() has run.
    void Shutdown();
    // Releases the connection; the next Connect() starts afresh.
    void Close();
    bool IsConnected() const;
    // The socket to wait on for input (-1 when there is none); it stays open until Close().
    int Handle() const;
    QString LastError() const;

    // About the last TLS handshake (kept after Close until the next Connect).
    CertInfo PeerCertificate() const;
    CertProblems VerifyProblems() const;
    std::vector<CertIssue> VerifyIssues() const;
    std::optional<CipherInfo> Cipher() const;   // none until the handshake is complete
    QString ProtocolVersion() const;            // "TLSv1.3", ...; empty without TLS

    // Hooks; set them before Connect(), they run on the thread that calls Connect/Write.
    std::function<QByteArray()> OnPassword;                       // pass phrase of the key file
    std::function<void(const QString &)> OnStatus;                // TLS status lines
    std::function<bool(const CertInfo &, CertProblems)> OnVerify;  // true: accept the peer
    WaitFn WriteWait;                                             // default: poll()

private:
    struct Conn;
    std::shared_ptr<Conn> Current() const;
    void Release();
    void SetError(const QString &text);
    bool DoConnect(const std::shared_ptr<Conn> &conn, const TcpClientSettings &s);
    bool DoTls(const std::shared_ptr<Conn> &conn, const TcpClientSettings &s, const QString &host);
    void Fail(const std::shared_ptr<Conn> &conn, const QString &text);

    mutable std::recursive_mutex FLock;   // settings, state and results below
    std::mutex FWriteLock;                // one writer at a time
    TcpClientSettings FSettings;
    std::shared_ptr<Conn> FConn;
    std::atomic<const Conn *> FUp{nullptr}; // FConn while it is connected
    bool FCancelled = false;
    QString FLastError;
    CertInfo FPeer;
    std::vector<CertIssue> FIssues;
    std::optional<CipherInfo> FCipher;
    QString FProtocol;
};

} // namespace qvn
