/*
 * Runs one client connection on a non-blocking socket and makes it look blocking by polling up to
 * a deadline. Connect looks up the name, tries the addresses in turn, passes an optional SOCKS
 * proxy, then does the TLS handshake and judges the certificate. The resources of an attempt sit
 * in a shared Conn, which Read and Write hold while they work, so another thread can cancel it by
 * shutting the socket down. FLock guards the client's own state, and separate locks cover the
 * descriptor, the SSL object and the order of writers. After Shutdown, Connect is refused until
 * Close has been called.
 */
#include "runtime/TcpClient.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace qvn {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so 0.9 ms left already counts as 0, and clamps to what poll
// can take. The result is not negative, which matters because poll treats a negative time-out as
// waiting without end.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : int(left);
}

// A negative time-out counts as zero and gives a deadline that has already been reached, so the
// caller makes one attempt without waiting.
Clock::time_point DeadlineIn(int ms)
{
    return Clock::now() + std::chrono::milliseconds(std::max(0, ms));
}

// A deadline counted from its first use: a read or write that never has to wait
// reads no clock.
class LazyDeadline {
public:
    explicit LazyDeadline(int ms) : FMs(ms) {}
    // The first call fixes the deadline and later calls return the same one, so repeated waits
    // share one budget: with 500 ms, a first wait of 300 ms leaves 200 ms for the second.
    Clock::time_point At()
    {
        if (!FSet) {
            FAt = DeadlineIn(FMs);
            FSet = true;
        }
        return FAt;
    }

private:
    int FMs;
    bool FSet = false;
    Clock::time_point FAt{};
};

// The text comes in the locale's encoding. Callers pass errno as an argument because calls in
// between may change it.
QString ErrnoText(int err)
{
    char buf[256];
    // GNU strerror_r returns the text (which may not be in buf).
    return QString::fromLocal8Bit(strerror_r(err, buf, sizeof buf));
}

bool IsIpLiteral(const QByteArray &host)
{
    // Sixteen bytes hold an IPv6 address, the larger of the two forms. The parsed bytes are
    // dropped, as just the success of the parse counts.
    unsigned char addr[16];
    return inet_pton(AF_INET, host.constData(), addr) == 1 || inet_pton(AF_INET6, host.constData(), addr) == 1;
}

// SSL writes through the socket BIO with write(), which raises SIGPIPE on a
// closed peer. Block it for this thread only and swallow a SIGPIPE raised
// meanwhile, so the process-wide disposition stays the application's.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE that was pending before the guard belongs to someone else, so the destructor
        // must leave it in place.
        FWasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &FOld);
    }
    ~SigpipeGuard()
    {
        if (!FWasPending) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                const timespec zero{0, 0};
                // Takes the pending signal off the queue without delivering it. The zero time-out
                // keeps this from blocking, and the loop repeats the call if another signal
                // interrupts it.
                while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
        }
        // Restoring the mask has to come last: a SIGPIPE still pending when the signal is
        // unblocked would be delivered, and its default action ends the process.
        pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    }

private:
    sigset_t FOld;
    bool FWasPending = false;
};

// Owns a getaddrinfo result and frees it on every way out of the caller. Copying is disabled
// because two owners would free the same list twice.
struct AddrList {
    addrinfo *List = nullptr;
    AddrList() = default;
    AddrList(const AddrList &) = delete;
    AddrList &operator=(const AddrList &) = delete;
    ~AddrList()
    {
        if (List)
            freeaddrinfo(List);
    }
};

} // namespace

// One connection's resources. Read/Write hold a reference while they use it, so
// Close() on another thread never frees a descriptor that is being polled.
struct TcpClient::Conn {
    // Up: the client's note of its connected connection, compared and never followed.
    explicit Conn(std::atomic<const Conn *> &up) : Up(up) {}

    // Fd replacement vs. Cancel(). A cancel shuts the socket down, which wakes a
    // poll on it whether it is connecting or connected: a connection holds one
    // descriptor only.
    std::mutex FdLock;
    // Stays -1 until the first socket exists. It is closed by SetFd when the next address is tried
    // and by the destructor, not by Cancel, so its number cannot be reused while a thread still
    // polls it.
    int Fd = -1;
    // Goes from false to true and is not reset. A new attempt gets a new Conn, so an old cancel
    // cannot be undone by reconnecting.
    std::atomic<bool> Cancelled{false};
    std::atomic<bool> Connected{false};
    std::atomic<const Conn *> &Up;
    SSL_CTX *Ctx = nullptr;
    SSL *Ssl = nullptr;
    std::mutex SslLock;             // one SSL_read/SSL_write at a time on Ssl
    std::vector<CertIssue> Issues;  // filled by the verify callback during the handshake
    std::function<void(const QString &)> OnStatus;

    ~Conn()
    {
        // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and it
        // is closed separately below.
        if (Ssl)
            SSL_free(Ssl);
        if (Ctx)
            SSL_CTX_free(Ctx);
        if (Fd >= 0)
            ::close(Fd);
    }

    // Takes ownership of fd and closes the socket of the previous address.
    void SetFd(int fd)
    {
        std::lock_guard<std::mutex> g(FdLock);
        if (Fd >= 0)
            ::close(Fd);
        Fd = fd;
        // A cancel may have come between two addresses, when it could shut down just the old
        // socket. Repeating the shutdown here carries it over to the new one.
        if (Cancelled && Fd >= 0)
            ::shutdown(Fd, SHUT_RDWR);
    }

    // The connection is down for good: IsConnected says so without a lock.
    void SetDown()
    {
        Connected = false;
        // The exchange clears the note just when it still points to this connection, so a late
        // failure on an old connection cannot mark a newer one as down. A local variable is needed
        // because a failed exchange overwrites it.
        const Conn *self = this;
        Up.compare_exchange_strong(self, nullptr);
    }

    void Cancel()
    {
        std::lock_guard<std::mutex> g(FdLock);
        // The flag is set before the shutdown wakes a poll, so the woken thread finds it in Wait
        // and reports a cancel instead of a ready socket.
        Cancelled = true;
        SetDown();
        if (Fd >= 0)
            ::shutdown(Fd, SHUT_RDWR);
    }

    // Called by OpenSSL during chain verification. It finds the Conn through the app data that
    // DoTls sets, records the problem and lets the handshake continue, so DoTls has to check the
    // collected issues before the connection may be used.
    static int VerifyCallback(int preverifyOk, X509_STORE_CTX *store)
    {
        if (preverifyOk)
            return 1;
        SSL *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto *conn = ssl ? static_cast<Conn *>(SSL_get_app_data(ssl)) : nullptr;
        const int err = X509_STORE_CTX_get_error(store);
        if (conn) {
            CertIssue issue;
            issue.Problem = CertProblemOf(err);
            issue.Depth = X509_STORE_CTX_get_error_depth(store);
            issue.Text = QString::fromLatin1(X509_verify_cert_error_string(err));
            // The same problem at the same depth with the same text is kept once, while the same
            // problem on another certificate of the chain is a separate entry. Depth 0 is the
            // host's own certificate.
            bool seen = false;
            for (const CertIssue &i : conn->Issues)
                seen = seen || (i.Problem == issue.Problem && i.Depth == issue.Depth && i.Text == issue.Text);
            if (!seen)
                conn->Issues.push_back(issue);
        }
        // Go on: the decision is taken after the handshake with all problems known.
        return 1;
    }

    // Passes handshake progress to OnStatus. It runs inside SSL_connect on the connecting thread,
    // because DoTls installs it before the handshake and removes it afterwards.
    static void InfoCallback(const SSL *ssl, int where, int ret)
    {
        auto *c = static_cast<Conn *>(SSL_get_app_data(ssl));
        if (!c || !c->OnStatus)
            return;
        if (where & SSL_CB_ALERT)
            c->OnStatus(QStringLiteral("SSL alert %1: %2")
                            .arg(QString::fromLatin1((where & SSL_CB_READ) ? "read" : "write"),
                                 QString::fromLatin1(SSL_alert_desc_string_long(ret))));
        else if (where & SSL_CB_HANDSHAKE_DONE)
            c->OnStatus(QStringLiteral("SSL handshake done"));
        else if (where & SSL_CB_LOOP)
            c->OnStatus(QStringLiteral("SSL status: ") + QString::fromLatin1(SSL_state_string_long(ssl)));
    }

    // 1 ready, 0 time-out, -1 cancelled or poll failure.
    int Wait(short events, Clock::time_point deadline)
    {
        for (;;) {
            // Cancelled is tested before and after the poll. The first test catches a cancel made
            // earlier; the second tells a wake-up caused by the shutdown from real readiness.
            if (Cancelled)
                return -1;
            pollfd p{Fd, events, 0};
            // The remaining time is worked out anew on each round, so interrupting signals do not
            // prolong the wait. An error or hang-up on the socket also counts as ready, and the
            // caller's next socket call then reports it.
            const int r = ::poll(&p, 1, RemainingMs(deadline));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || Cancelled)
                return -1;
            if (r == 0)
                return 0;
            return 1;
        }
    }

    // Whole buffer or false with why.
    bool SendAll(const char *data, qsizetype len, Clock::time_point deadline, QString &why)
    {
        // Tries to send first and polls just when the kernel buffer is full. A partial send moves
        // off forward: if 4 of 9 bytes are taken, the next call starts at byte 4 with 5 left.
        qsizetype off = 0;
        while (off < len) {
            const ssize_t n = ::send(Fd, data + off, size_t(len - off), MSG_NOSIGNAL);
            if (n > 0) {
                off += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const int w = Wait(POLLOUT, deadline);
                if (w == 0) {
                    why = QStringLiteral("timed out");
                    return false;
                }
                if (w < 0) {
                    why = QStringLiteral("cancelled");
                    return false;
                }
                continue;
            }
            // A send that returns 0 sets no errno, so it is reported as a broken pipe to avoid
            // showing a stale error.
            why = ErrnoText(n < 0 ? errno : EPIPE);
            return false;
        }
        return true;
    }

    // Reads exactly len bytes and leaves the following ones in the socket. That matters in the
    // proxy dialogue, where bytes after the reply already belong to the tunnelled stream.
    bool RecvExact(char *buf, int len, Clock::time_point deadline, QString &why)
    {
        int off = 0;
        while (off < len) {
            const ssize_t n = ::recv(Fd, buf + off, size_t(len - off), 0);
            if (n > 0) {
                off += int(n);
                continue;
            }
            if (n == 0) {
                why = QStringLiteral("the connection was closed");
                return false;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                const int w = Wait(POLLIN, deadline);
                if (w == 0) {
                    why = QStringLiteral("timed out");
                    return false;
                }
                if (w < 0) {
                    why = QStringLiteral("cancelled");
                    return false;
                }
                continue;
            }
            why = ErrnoText(errno);
            return false;
        }
        return true;
    }
};

namespace {

// Name lookup bounded by the deadline: getaddrinfo has no time-out, so it runs on a
// helper thread that owns its result; an abandoned lookup frees it when it ends.
struct LookupState {
    std::mutex M;
    std::condition_variable Cv;
    bool Done = false;
    int Rc = 0;
    addrinfo *Res = nullptr;
    ~LookupState()
    {
        if (Res)
            freeaddrinfo(Res);
    }
};

// On success, out owns the address list; on failure, why holds the reason. A numeric address is
// handled directly on the calling thread, and just a real name costs a helper thread.
bool Resolve(const QByteArray &host, quint16 port, int family, const std::atomic<bool> &cancelled,
             Clock::time_point deadline, AddrList &out, QString &why)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST makes this first call fail at once for a name instead of asking a name
    // server, so it cannot block.
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(host.constData(), service.constData(), &hints, &out.List) == 0)
        return true;
    out.List = nullptr;

    auto state = std::make_shared<LookupState>();
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    try {
        // Everything is captured by value because this thread may outlive the call: after a
        // time-out or cancel, Resolve returns while getaddrinfo is still running.
        std::thread([state, host, service, hints] {
            addrinfo *res = nullptr;
            const int rc = ::getaddrinfo(host.constData(), service.constData(), &hints, &res);
            std::lock_guard<std::mutex> g(state->M);
            state->Rc = rc;
            state->Res = res;
            state->Done = true;
            state->Cv.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        why = QStringLiteral("no thread for the name lookup");
        return false;
    }
    std::unique_lock<std::mutex> lk(state->M);
    while (!state->Done) {
        if (cancelled) {
            why = QStringLiteral("cancelled");
            return false;
        }
        if (Clock::now() >= deadline) {
            why = QStringLiteral("name lookup timed out");
            return false;
        }
        // Cancelling does not signal this condition variable, so the wait is cut into slices of at
        // most 50 ms to notice it. With 3000 ms left it waits 50, with 20 left it waits 20, and
        // the minimum of 1 avoids a busy loop in the last fraction.
        state->Cv.wait_for(lk, std::chrono::milliseconds(std::min(50, std::max(1, RemainingMs(deadline)))));
    }
    if (state->Rc != 0 || !state->Res) {
        why = QString::fromLocal8Bit(gai_strerror(state->Rc));
        return false;
    }
    // Ownership moves to out. Clearing Res keeps the LookupState destructor from freeing the list
    // a second time.
    out.List = state->Res;
    state->Res = nullptr;
    return true;
}

} // namespace

TcpClient::TcpClient() = default;

TcpClient::~TcpClient()
{
    Close();
}

// Connect works on a copy of the settings, so a change made during or after an attempt takes
// effect with the next Connect.
void TcpClient::SetSettings(const TcpClientSettings &settings)
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    FSettings = settings;
}

TcpClientSettings TcpClient::Settings() const
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FSettings;
}

// The returned reference keeps the descriptor and the SSL object alive for the caller even if
// Close drops FConn in the meantime.
std::shared_ptr<TcpClient::Conn> TcpClient::Current() const
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FConn;
}

void TcpClient::SetError(const QString &text)
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    FLastError = text;
}

QString TcpClient::LastError() const
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FLastError;
}

bool TcpClient::IsConnected() const
{
    // Asked on every record: the note is set once connected and cleared when the connection goes down.
    return FUp.load() != nullptr;
}

// Gives -1 without a connection or before its first socket. After a failure the number is still
// returned until Close or the next Connect, so it is no sign of being connected.
int TcpClient::Handle() const
{
    auto c = Current();
    if (!c)
        return -1;
    std::lock_guard<std::mutex> g(c->FdLock);
    return c->Fd;
}

CertInfo TcpClient::PeerCertificate() const
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FPeer;
}

// Merges the recorded issues into one bit set. Like the other TLS details, they survive a refused
// certificate so the caller can see why, and the next Connect that is not cancelled clears them.
CertProblems TcpClient::VerifyProblems() const
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    CertProblems p = cpNone;
    for (const CertIssue &i : FIssues)
        p |= i.Problem;
    return p;
}

std::vector<CertIssue> TcpClient::VerifyIssues() const
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FIssues;
}

std::optional<CipherInfo> TcpClient::Cipher() const
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FCipher;
}

QString TcpClient::ProtocolVersion() const
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FProtocol;
}

// Meant to be callable while another thread is inside Connect, Read or Write: it wakes them but
// frees nothing. FCancelled stays set, so a Connect that has not begun yet fails as well.
void TcpClient::Shutdown()
{
    std::lock_guard<std::recursive_mutex> g(FLock);
    FCancelled = true;
    if (FConn)
        FConn->Cancel();
}

void TcpClient::Close()
{
    {
        std::lock_guard<std::recursive_mutex> g(FLock);
        // Lifts an earlier Shutdown. Release leaves the flag alone because Connect calls it too,
        // and clearing it there would lose a Shutdown made just before Connect.
        FCancelled = false;
    }
    Release();
}

void TcpClient::Release()
{
    std::shared_ptr<Conn> conn;
    {
        std::lock_guard<std::recursive_mutex> g(FLock);
        // The connection is taken out under the lock but ended outside it, so other threads can
        // use the client while this one waits for SslLock.
        conn = std::move(FConn);
    }
    if (!conn)
        return;
    // A connection that failed or was cancelled has Connected false and skips the TLS goodbye.
    if (conn->Ssl && conn->Connected) {
        // Polite close_notify; the socket is non-blocking, so this never waits.
        std::lock_guard<std::mutex> g(conn->SslLock);
        SigpipeGuard guard;
        ERR_clear_error();
        SSL_shutdown(conn->Ssl);
        ERR_clear_error();
    }
    // Wakes threads still using the connection. The descriptor is closed once the last of them
    // lets go of its reference.
    conn->Cancel();
}

// Stores the reason and then takes the whole connection down, which also wakes a reader waiting on
// it.
void TcpClient::Fail(const std::shared_ptr<Conn> &conn, const QString &text)
{
    SetError(text);
    conn->Cancel();
}

bool TcpClient::Connect()
{
    Release();
    auto conn = std::make_shared<Conn>(FUp);
    TcpClientSettings s;
    {
        std::lock_guard<std::recursive_mutex> g(FLock);
        // This test and the publishing of FConn share one lock. A Shutdown therefore either comes
        // first and is seen here, or comes later and finds the new connection to cancel.
        if (FCancelled) {
            FLastError = QStringLiteral("Connection cancelled");
            return false;
        }
        s = FSettings;
        FConn = conn;
        FLastError.clear();
        FPeer = CertInfo();
        FIssues.clear();
        FCipher.reset();
        FProtocol.clear();
    }
    conn->OnStatus = OnStatus;
    if (!DoConnect(conn, s)) {
        conn->Cancel();
        return false;
    }
    conn->Connected = true;
    // The note is stored before Cancelled is tested. A cancel that set its flag earlier is seen by
    // the test below; a later one runs SetDown after this store and clears the note itself.
    FUp = conn.get();
    // A Shutdown() that raced with the last step wins.
    if (conn->Cancelled) {
        conn->SetDown();
        SetError(QStringLiteral("Connection cancelled"));
        return false;
    }
    return true;
}

bool TcpClient::DoConnect(const std::shared_ptr<Conn> &conn, const TcpClientSettings &s)
{
    // One deadline covers the name lookups, all address attempts and the proxy dialogue, so a slow
    // lookup leaves less time for the rest.
    const auto deadline = DeadlineIn(s.ConnectTimeoutMs);
    const QString host = s.Host.trimmed();
    if (host.isEmpty()) {
        SetError(QStringLiteral("No host name given"));
        return false;
    }
    // The range is tested before the cast to 16 bits, which would wrap silently: 70000 would
    // become port 4464.
    if (s.Port < 1 || s.Port > 65535) {
        SetError(QStringLiteral("Invalid port number %1 for host %2").arg(s.Port).arg(host));
        return false;
    }
    const bool proxied = s.Socks.Version != SocksVersion::None;
    const QString proxyHost = s.Socks.Host.trimmed();
    if (proxied) {
        if (proxyHost.isEmpty()) {
            SetError(QStringLiteral("No SOCKS proxy host given"));
            return false;
        }
        if (s.Socks.Port < 1 || s.Socks.Port > 65535) {
            SetError(QStringLiteral("Invalid port number %1 for SOCKS proxy %2").arg(s.Socks.Port).arg(proxyHost));
            return false;
        }
    }
    const QString peerHost = proxied ? proxyHost : host;
    const quint16 peerPort = quint16(proxied ? s.Socks.Port : s.Port);

    // SOCKS 4 carries an IPv4 address only: the client resolves the target itself.
    quint32 ipv4 = 0;
    if (s.Socks.Version == SocksVersion::Socks4) {
        AddrList target;
        QString why;
        if (!Resolve(host.toUtf8(), quint16(s.Port), AF_INET, conn->Cancelled, deadline, target, why)) {
            SetError(QStringLiteral("Host name %1 could not be resolved to an IPv4 address: %2").arg(host, why));
            return false;
        }
        // Turned into host byte order, with the first octet in the highest byte. For the other
        // modes ipv4 stays 0 and SocksConnect gets the host as text.
        ipv4 = ntohl(reinterpret_cast<sockaddr_in *>(target.List->ai_addr)->sin_addr.s_addr);
    }

    AddrList addrs;
    QString why;
    if (!Resolve(peerHost.toUtf8(), peerPort, AF_UNSPEC, conn->Cancelled, deadline, addrs, why)) {
        SetError(QStringLiteral("Host name %1 could not be resolved: %2").arg(peerHost, why));
        return false;
    }

    QString lastWhy = QStringLiteral("no address");
    bool connected = false;
    // A refused or unreachable address moves on to the next one, and lastWhy keeps the latest
    // reason for the final message. A time-out ends the loop instead, because the shared deadline
    // has left no time for further addresses.
    for (addrinfo *ai = addrs.List; ai && !connected; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastWhy = ErrnoText(errno);
            continue;
        }
        conn->SetFd(fd);
        int r;
        do {
            r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        } while (r < 0 && errno == EINTR);
        if (r < 0 && errno != EINPROGRESS) {
            lastWhy = ErrnoText(errno);
            continue;
        }
        if (r < 0) {
            const int w = conn->Wait(POLLOUT, deadline);
            if (w < 0) {
                SetError(QStringLiteral("Connection cancelled"));
                return false;
            }
            if (w == 0) {
                lastWhy = QStringLiteral("timed out");
                break;
            }
            // Writability just says that the connection attempt has ended. SO_ERROR tells how: 0
            // for success, otherwise the error that connect would have returned.
            int soErr = 0;
            socklen_t len = sizeof soErr;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) < 0)
                soErr = errno;
            if (soErr != 0) {
                lastWhy = ErrnoText(soErr);
                continue;
            }
        }
        connected = true;
    }
    if (!connected) {
        const QString peerName = proxied ? QStringLiteral("SOCKS proxy %1:%2").arg(peerHost).arg(peerPort)
                                         : QStringLiteral("%1:%2").arg(peerHost).arg(peerPort);
        SetError(QStringLiteral("Connection to %1 failed: %2").arg(peerName, lastWhy));
        return false;
    }
    // Turns off the delay that collects small segments, so short writes go out without waiting for
    // earlier data to be acknowledged.
    const int one = 1;
    ::setsockopt(conn->Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    if (proxied) {
        QString ioWhy;
        auto send = [&](const QByteArray &b) { return conn->SendAll(b.constData(), b.size(), deadline, ioWhy); };
        auto recv = [&](char *buf, int n) { return conn->RecvExact(buf, n, deadline, ioWhy); };
        QString error;
        if (!SocksConnect(s.Socks, host, quint16(s.Port), ipv4, send, recv, error)) {
            // A cancel also makes the proxy dialogue fail with an I/O error, so it is tested first
            // to report the real cause. Otherwise the socket's reason is added in brackets to the
            // proxy error.
            if (conn->Cancelled)
                error = QStringLiteral("Connection cancelled");
            else if (!ioWhy.isEmpty())
                error += QStringLiteral(" (") + ioWhy + QStringLiteral(")");
            SetError(error);
            return false;
        }
    }

    // TLS starts after the proxy tunnel is up, so it runs with the target itself and the
    // certificate is checked against host, not against the proxy.
    if (s.Tls.Enabled)
        return DoTls(conn, s, host);
    return true;
}

bool TcpClient::DoTls(const std::shared_ptr<Conn> &conn, const TcpClientSettings &s, const QString &host)
{
    // The handshake gets its own full time-out. With ConnectTimeoutMs at 10000, connecting may
    // take up to 10 seconds and the handshake another 10.
    const auto deadline = DeadlineIn(s.ConnectTimeoutMs);
    TlsCallbacks callbacks;
    callbacks.OnPassword = OnPassword;
    callbacks.OnStatus = conn->OnStatus;
    QString error;
    conn->Ctx = CreateClientTlsContext(s.Tls, callbacks, error);
    if (!conn->Ctx) {
        SetError(error);
        return false;
    }
    conn->Ssl = SSL_new(conn->Ctx);
    if (!conn->Ssl || SSL_set_fd(conn->Ssl, conn->Fd) != 1) {
        SetError(TakeOpenSslErrors(QStringLiteral("TLS session could not be created")));
        return false;
    }
    // Must be set before the handshake, because both callbacks find their Conn through it.
    SSL_set_app_data(conn->Ssl, conn.get());
    SSL_set_verify(conn->Ssl, SSL_VERIFY_PEER, Conn::VerifyCallback);
    // A configured TLS host name replaces the dialled one, for a host whose certificate carries a
    // different name.
    const QByteArray checkName = (s.Tls.HostName.isEmpty() ? host : s.Tls.HostName).toUtf8();
    X509_VERIFY_PARAM *param = SSL_get0_param(conn->Ssl);
    // An address is compared with the IP entries of the certificate and sent without a server
    // name, since that TLS extension carries host names. For names, a wildcard has to fill a whole
    // label: "*.test" can match, "w*.test" cannot.
    if (IsIpLiteral(checkName)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, checkName.constData());
    } else {
        SSL_set_tlsext_host_name(conn->Ssl, checkName.constData());
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, checkName.constData(), size_t(checkName.size()));
    }
    if (conn->OnStatus)
        SSL_set_info_callback(conn->Ssl, Conn::InfoCallback);

    for (;;) {
        int r, err;
        {
            SigpipeGuard guard;
            // SSL_get_error also looks at the thread's error queue, so leftovers from earlier
            // calls must be cleared or they would be taken for a failure of this one.
            ERR_clear_error();
            r = SSL_connect(conn->Ssl);
            err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(conn->Ssl, r);
        }
        if (r == 1)
            break;
        short events = 0;
        if (err == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (err == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        if (events == 0) {
            // A system-level error with an empty queue carries no OpenSSL text, so it is reported
            // as the peer hanging up.
            const QString reason = err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0
                                       ? QStringLiteral("the connection was closed during the handshake")
                                       : TakeOpenSslErrors(QStringLiteral("handshake failed"));
            SetError(conn->Cancelled ? QStringLiteral("Connection cancelled")
                                     : QStringLiteral("TLS handshake failed: ") + reason);
            return false;
        }
        const int w = conn->Wait(events, deadline);
        if (w < 0) {
            SetError(QStringLiteral("Connection cancelled"));
            return false;
        }
        if (w == 0) {
            SetError(QStringLiteral("TLS handshake timed out"));
            return false;
        }
    }
    // Stops the status reports here, so protocol messages handled by later reads do not call
    // OnStatus.
    SSL_set_info_callback(conn->Ssl, nullptr);

    CertInfo peer;
    if (X509 *cert = SSL_get1_peer_certificate(conn->Ssl)) {
        peer = CertInfoOf(cert);
        X509_free(cert);
    } else {
        // Recorded as an issue so that a missing certificate goes through the same decision as a
        // bad one.
        conn->Issues.push_back({cpInvalid, 0, QStringLiteral("the host sent no certificate")});
    }
    // A verify result the callback did not see still counts.
    const long result = SSL_get_verify_result(conn->Ssl);
    if (result != X509_V_OK && conn->Issues.empty())
        conn->Issues.push_back({CertProblemOf(int(result)), 0, QString::fromLatin1(X509_verify_cert_error_string(result))});
    CertProblems problems = cpNone;
    for (const CertIssue &i : conn->Issues)
        problems |= i.Problem;
    {
        // Published before the decision, so OnVerify and the caller of a refused Connect can
        // already query the certificate, the cipher and the issues.
        std::lock_guard<std::recursive_mutex> g(FLock);
        FPeer = peer;
        FIssues = conn->Issues;
        FCipher = CipherInfoOf(conn->Ssl);
        FProtocol = QString::fromLatin1(SSL_get_version(conn->Ssl));
    }
    // When OnVerify is set, its answer alone decides. Otherwise every problem bit must be in
    // Accept: problems 0b110 with Accept 0b010 leave 0b100, and the certificate is refused.
    const bool accepted = OnVerify ? OnVerify(peer, problems) : (problems & ~s.Tls.Accept) == 0;
    if (!accepted) {
        SetError(QStringLiteral("Invalid certificate"));
        return false;
    }
    return true;
}

// Returns the bytes read, possibly fewer than max, 0 when time runs out or max is not positive,
// and -1 when the connection is unusable. Unlike recv, 0 does not mean that the host closed the
// connection.
int TcpClient::Read(char *buf, int max, int timeoutMs)
{
    auto c = Current();
    if (!c || !c->Connected || !buf)
        return -1;
    if (max <= 0)
        return 0;
    LazyDeadline deadline(timeoutMs);
    // Waits for input until the deadline: > 0 ready, 0 the time ran out, < 0 the connection failed.
    const auto awaitInput = [&] {
        const int w = c->Wait(POLLIN, deadline.At());
        if (w < 0)
            c->SetDown();
        return w;
    };
    for (;;) {
        if (c->Ssl) {
            bool pending;
            {
                std::lock_guard<std::mutex> g(c->SslLock);
                // Bytes already inside the SSL object do not make the socket readable, so polling
                // first could wait for data that is here. If a 16384-byte record is read with max
                // 4096, the other 12288 bytes stay in there.
                pending = SSL_has_pending(c->Ssl) == 1;
            }
            if (!pending) {
                // The wait happens without SslLock, so an idle reader does not hold up a writer.
                if (const int w = awaitInput(); w <= 0)
                    return w < 0 ? -1 : 0;
            }
            int n, err;
            QString reason;
            {
                std::lock_guard<std::mutex> g(c->SslLock);
                SigpipeGuard guard;
                ERR_clear_error();
                n = SSL_read(c->Ssl, buf, max);
                err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(c->Ssl, n);
                if (err == SSL_ERROR_SSL)
                    reason = TakeOpenSslErrors(QStringLiteral("TLS error"));
            }
            if (n > 0)
                return n;
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                // Only protocol records arrived (a session ticket, for example).
                if (RemainingMs(deadline.At()) == 0)
                    return 0;
                // TLS may have to send before it can deliver data, so this waits for room in the
                // socket. A time-out here is left to the next round, which finds the deadline used
                // up.
                if (err == SSL_ERROR_WANT_WRITE && c->Wait(POLLOUT, deadline.At()) < 0) {
                    c->SetDown();
                    return -1;
                }
                continue;
            }
            // The first case is an orderly TLS close, the second an end of the stream without one.
            // Both are reported as closed by the host.
            if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && n == 0))
                reason = QStringLiteral("Connection closed by the host");
            else if (reason.isEmpty())
                reason = QStringLiteral("Receive failed: ") + ErrnoText(errno);
            SetError(reason);
            c->SetDown();
            return -1;
        }

        // The socket does not block: it is read at once, and waited for only when
        // it has nothing (a reader woken for its input makes one system call).
        if (c->Cancelled) {
            c->SetDown();
            return -1;
        }
        const ssize_t n = ::recv(c->Fd, buf, size_t(max), 0);
        if (n > 0)
            return int(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // With a time-out of 0 this returns after a single recv, without a poll.
            if (RemainingMs(deadline.At()) == 0)
                return 0;
            if (const int w = awaitInput(); w <= 0)
                return w < 0 ? -1 : 0;
            continue;
        }
        SetError(n == 0 ? QStringLiteral("Connection closed by the host")
                        : QStringLiteral("Receive failed: ") + ErrnoText(errno));
        c->SetDown();
        return -1;
    }
}

// Sends the whole buffer or fails. An error or time-out while sending takes the connection down,
// since part of the data may already be out and the peer could not tell where the next message
// starts.
bool TcpClient::Write(const char *data, qsizetype len, int timeoutMs)
{
    // Held for the whole call, so buffers written by different threads do not mix even when one
    // goes out in several pieces.
    std::lock_guard<std::mutex> writer(FWriteLock);
    auto c = Current();
    if (!c || !c->Connected) {
        SetError(QStringLiteral("Not connected"));
        return false;
    }
    if (len <= 0)
        return true;
    if (!data) {
        SetError(QStringLiteral("Nothing to send"));
        return false;
    }
    LazyDeadline deadline(timeoutMs);
    // Set before Connect and left alone while connected: no copy per write.
    const WaitFn &hook = WriteWait;
    // The hook replaces the poll and must answer like Wait: positive for ready, 0 for time-out,
    // negative for a connection that is down. It gets the time left of the whole write, not a
    // fresh time-out per piece.
    auto wait = [&](short events) {
        if (hook)
            return hook(c->Fd, events, RemainingMs(deadline.At()));
        return c->Wait(events, deadline.At());
    };
    auto fail = [&](const QString &text) {
        Fail(c, text);
        return false;
    };

    qsizetype off = 0;
    while (off < len) {
        if (c->Cancelled)
            return fail(QStringLiteral("Send failed: the connection was shut down"));
        // SSL_write takes an int length, so larger buffers go out in pieces of at most INT_MAX
        // bytes.
        const int chunk = int(std::min<qsizetype>(len - off, INT_MAX));
        short waitFor = 0;
        if (c->Ssl) {
            std::lock_guard<std::mutex> g(c->SslLock);
            SigpipeGuard guard;
            ERR_clear_error();
            // After a request to wait, OpenSSL expects the same data again. That holds here
            // because off moves just on success and FWriteLock keeps other writers out until this
            // buffer is done.
            const int n = SSL_write(c->Ssl, data + off, chunk);
            if (n > 0) {
                off += n;
                continue;
            }
            const int err = SSL_get_error(c->Ssl, n);
            if (err == SSL_ERROR_WANT_WRITE)
                waitFor = POLLOUT;
            else if (err == SSL_ERROR_WANT_READ)
                waitFor = POLLIN;
            else
                return fail(QStringLiteral("Send failed: ") +
                            (err == SSL_ERROR_SSL ? TakeOpenSslErrors(QStringLiteral("TLS error")) : ErrnoText(errno)));
        } else {
            const ssize_t n = ::send(c->Fd, data + off, size_t(chunk), MSG_NOSIGNAL);
            if (n > 0) {
                off += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                waitFor = POLLOUT;
            else
                return fail(QStringLiteral("Send failed: ") + ErrnoText(n < 0 ? errno : EPIPE));
        }
        // Tested before waiting, so a write with a time-out of 0 fails as soon as the socket is
        // full and the hook is not called with no time left.
        if (RemainingMs(deadline.At()) == 0)
            return fail(QStringLiteral("Send timed out: the host does not take the data"));
        const int w = wait(waitFor);
        if (w < 0)
            return fail(QStringLiteral("Send failed: the connection was shut down"));
        if (w == 0)
            return fail(QStringLiteral("Send timed out: the host does not take the data"));
    }
    return true;
}

} // namespace qvn
