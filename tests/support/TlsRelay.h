#pragma once
// A TLS-terminating relay on a loopback ephemeral port: it accepts TLS with a
// server certificate and copies the plain bytes both ways to 127.0.0.1:target.
// Lets a session with TLS on reach a host that speaks plain TCP (the demo host).
// Every wait is bounded; Stop() (and the destructor) ends every connection.

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace qvn::test {

class TlsRelay {
public:
    TlsRelay() = default;
    ~TlsRelay();
    TlsRelay(const TlsRelay &) = delete;
    TlsRelay &operator=(const TlsRelay &) = delete;

    // Loads the certificate and key (PEM) and listens; false with Error() on failure.
    bool Start(const QString &certFile, const QString &keyFile, quint16 targetPort);
    void Stop();
    quint16 Port() const { return FPort; }
    QString Error() const;
    // Completed TLS handshakes so far.
    int Handshakes() const { return FHandshakes; }

private:
    void AcceptLoop();
    void Serve(int client);
    void SetError(const QString &text);

    SSL_CTX *FCtx = nullptr;
    int FListenFd = -1;
    quint16 FPort = 0;
    quint16 FTarget = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FHandshakes{0};
    std::thread FAcceptThread;
    mutable std::mutex FLock; // FWorkers, FError
    std::vector<std::thread> FWorkers;
    QString FError;
};

} // namespace qvn::test
