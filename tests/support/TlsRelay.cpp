/*
 * Accepts TLS clients on a loopback port and passes their decrypted bytes to a plain target port,
 * and the answers back. An accept thread starts one worker per client; the worker does the
 * handshake, connects to the target and then serves both directions from one poll loop. FStop ends
 * the loops, while FLock guards the error text and the worker list. Stop joins the threads before
 * it releases the socket and context they use.
 */
#include "support/TlsRelay.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qvn::test {

namespace {

// Idle loops wake at this interval to look at FStop, so it bounds how long Stop waits for them.
constexpr int PollSliceMs = 100;
constexpr int HandshakeTimeoutMs = 5000;
constexpr int WriteTimeoutMs = 5000;

void SetTimeouts(int fd, int ms)
{
    // 1500 ms, for example, becomes 1 s and 500000 µs.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool WaitFd(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    // A time-out (0) and a failed poll (-1) both give false.
    return ::poll(&p, 1, ms) > 0;
}

// Writes all bytes to a plain socket (bounded by its send time-out).
bool WriteAll(int fd, const char *data, int len)
{
    while (len > 0) {
        // send may take just a part, so the loop advances by n. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of SIGPIPE.
        const ssize_t n = ::send(fd, data, size_t(len), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        len -= int(n);
    }
    return true;
}

// Writes all bytes through TLS on a non-blocking socket.
bool SslWriteAll(SSL *ssl, int fd, const char *data, int len)
{
    // One deadline covers the whole buffer, not each piece of it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WriteTimeoutMs);
    while (len > 0) {
        // After a WANT result OpenSSL expects the same write again; data and len change only on
        // success, so the retry meets that.
        const int n = SSL_write(ssl, data, len);
        if (n > 0) {
            data += n;
            len -= n;
            continue;
        }
        const int e = SSL_get_error(ssl, n);
        if ((e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) || std::chrono::steady_clock::now() > deadline)
            return false;
        // TLS may need to read before it can write, so the wait follows the direction asked for.
        // Its result is not needed: the next try and the deadline decide.
        WaitFd(fd, e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, PollSliceMs);
    }
    return true;
}

// OpenSSL writes with write(): a client that has gone must give this thread
// EPIPE, not end the process with SIGPIPE.
class NoSigPipe {
public:
    NoSigPipe()
    {
        sigemptyset(&FSet);
        sigaddset(&FSet, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &FSet, &FOld);
    }
    ~NoSigPipe()
    {
        const timespec zero{0, 0};
        // A SIGPIPE raised while blocked is still pending and would strike once the old mask
        // returns, so it is consumed first. The zero time-out keeps this from waiting.
        while (sigtimedwait(&FSet, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }
    NoSigPipe(const NoSigPipe &) = delete;
    NoSigPipe &operator=(const NoSigPipe &) = delete;

private:
    sigset_t FSet, FOld;
};

} // namespace

TlsRelay::~TlsRelay() { Stop(); }

QString TlsRelay::Error() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FError;
}

void TlsRelay::SetError(const QString &text)
{
    std::lock_guard<std::mutex> g(FLock);
    // The first error is kept, as later ones may just follow from it.
    if (FError.isEmpty())
        FError = text;
}

bool TlsRelay::Start(const QString &certFile, const QString &keyFile, quint16 targetPort)
{
    // Ending an earlier run first makes the object reusable. FStop must be false again before the
    // accept thread starts, or its loop would end at once.
    Stop();
    FStop = false;
    FTarget = targetPort;
    FCtx = SSL_CTX_new(TLS_server_method());
    // After a failure here or below, what was already opened stays in the members until the next
    // Stop, which the destructor also calls.
    if (FCtx == nullptr || SSL_CTX_use_certificate_chain_file(FCtx, certFile.toLocal8Bit().constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(FCtx, keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1) {
        char buf[256];
        ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
        SetError(QStringLiteral("certificate or key not loaded: ") + QString::fromLatin1(buf));
        ERR_clear_error();
        return false;
    }
    FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is 0, so bind picks a free one and getsockname writes it back for
    // FPort.
    if (FListenFd < 0 || ::bind(FListenFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(FListenFd, 8) != 0 || ::getsockname(FListenFd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        SetError(QStringLiteral("cannot listen on loopback"));
        return false;
    }
    FPort = ntohs(a.sin_port);
    FAcceptThread = std::thread(&TlsRelay::AcceptLoop, this);
    return true;
}

void TlsRelay::Stop()
{
    FStop = true;
    // The accept thread goes first because it alone adds workers; once it is joined, the list is
    // complete.
    if (FAcceptThread.joinable())
        FAcceptThread.join();
    std::vector<std::thread> workers;
    {
        // The list is moved out under the lock but joined outside it: a worker may be waiting for
        // FLock in SetError, and joining while holding it would deadlock.
        std::lock_guard<std::mutex> g(FLock);
        workers.swap(FWorkers);
    }
    for (std::thread &t : workers)
        t.join();
    if (FListenFd >= 0)
        ::close(FListenFd);
    FListenFd = -1;
    if (FCtx != nullptr)
        SSL_CTX_free(FCtx);
    FCtx = nullptr;
    FPort = 0;
}

void TlsRelay::AcceptLoop()
{
    while (!FStop) {
        if (!WaitFd(FListenFd, POLLIN, PollSliceMs))
            continue;
        const int client = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard<std::mutex> g(FLock);
        FWorkers.emplace_back(&TlsRelay::Serve, this, client);
    }
}

void TlsRelay::Serve(int client)
{
    // Declared first so that it is destroyed last, after the SSL object is gone.
    const NoSigPipe noSigPipe;
    SSL *ssl = SSL_new(FCtx);
    int target = -1;
    auto finish = [&] {
        if (ssl != nullptr)
            SSL_free(ssl);
        if (target >= 0)
            ::close(target);
        ::close(client);
    };
    // The handshake runs on a blocking socket, so without this limit a silent client would hold
    // the worker, and with it Stop.
    SetTimeouts(client, HandshakeTimeoutMs);
    if (ssl == nullptr || SSL_set_fd(ssl, client) != 1 || SSL_accept(ssl) != 1) {
        ERR_clear_error();
        finish();
        return;
    }
    ++FHandshakes;

    target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(FTarget);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SetTimeouts(target, WriteTimeoutMs);
    if (target < 0 || ::connect(target, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        SetError(QStringLiteral("target port %1 refused the relay").arg(FTarget));
        SSL_shutdown(ssl);
        finish();
        return;
    }
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);

    char buf[16384];
    bool open = true;
    while (open && !FStop) {
        pollfd p[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
        // Bytes that OpenSSL has already decrypted are invisible to poll, so waiting could stall
        // them. When poll is skipped, revents stays 0 and the target gets its turn in a later
        // round.
        const int ready = SSL_pending(ssl) > 0 ? 1 : ::poll(p, 2, PollSliceMs);
        if (ready <= 0)
            continue;
        if (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0) {
                open = WriteAll(target, buf, n);
            } else {
                const int e = SSL_get_error(ssl, n);
                // The client socket is non-blocking by now, so an incomplete TLS record gives
                // WANT_READ and the loop goes on. A close or a real error ends it.
                open = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
            }
        }
        // The buffer can be reused because the client's bytes have already been written out. A
        // recv of 0 means the target has closed, which ends the relay.
        if (open && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::recv(target, buf, sizeof buf, 0);
            open = n > 0 && SslWriteAll(ssl, client, buf, int(n));
        }
    }
    ERR_clear_error();
    finish();
}

} // namespace qvn::test
