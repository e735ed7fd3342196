/*
 * Accepts TCP connections on one thread and runs the handler for each served connection on a
 * thread of its own. Listen binds the socket and starts the accept loop, which either serves a
 * connection at once or parks it until the client has sent something. The shared core holds the
 * descriptors, limits and counters, and the threads keep it alive even after the listener is gone.
 * Stopping makes one event descriptor readable, which ends the waits of the accept loop and the
 * connections alike. Waits inside a connection are measured against a steady-clock deadline, so
 * retries do not extend a time-out.
 */
#include "runtime/TcpListener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace qvn {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left, clamped to 0..INT_MAX. The lower bound matters because poll() takes a
// negative time-out as "wait for ever"; the cast drops fractions, so 0.9 ms left already gives 0.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : int(left));
}

QString ErrnoText(int err)
{
    // This strerror_r returns a char pointer that need not point into buf, so the returned pointer
    // is the one to convert.
    char buf[256];
    return QString::fromLocal8Bit(strerror_r(err, buf, sizeof buf));
}

// 1 ready, 0 time-out, -1 stopping (errno 0) or failure (errno set).
int WaitFd(int fd, int stopFd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, RemainingMs(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        // The stop descriptor is looked at first, so stopping wins even when fd has data too.
        // Errors or a hang-up on fd count as ready: the recv or send that follows then reports
        // them.
        if (fds[1].revents & POLLIN) {
            errno = 0;
            return -1;
        }
        return r == 0 ? 0 : 1;
    }
}

} // namespace

// Takes over fd and closes it in the destructor; stopFd is only borrowed and belongs to the
// listener's core.
TcpServerConnection::TcpServerConnection(int fd, int stopFd, int readTimeoutMs, QString peer,
                                         std::function<void()> leaveSlot)
    : FFd(fd), FStopFd(stopFd), FReadTimeoutMs(readTimeoutMs), FPeer(std::move(peer)), FLeaveSlot(std::move(leaveSlot))
{
}

TcpServerConnection::~TcpServerConnection()
{
    if (FFd >= 0)
        ::close(FFd);
}

// Ends both directions but keeps the descriptor open, so a handler on another thread wakes up
// while its FFd stays valid until the destructor closes it.
void TcpServerConnection::Shutdown()
{
    ::shutdown(FFd, SHUT_RDWR);
}

// Runs the release function made by SlotRelease, which counts only once, so calling this again or
// letting the handler end afterwards does not free a second place.
void TcpServerConnection::LeaveSlot()
{
    if (FLeaveSlot)
        FLeaveSlot();
}

int TcpServerConnection::Read(char *buf, int max, int timeoutMs)
{
    if (!buf || max <= 0)
        return max == 0 ? 0 : -1;
    // Bytes that ReadLine received beyond its line come first, without touching the socket. With
    // 10 bytes pending and max 4, this returns 4 and leaves 6 for the next call.
    if (!FPending.isEmpty()) {
        const int n = int(std::min<qsizetype>(max, FPending.size()));
        std::memcpy(buf, FPending.constData(), size_t(n));
        FPending.remove(0, n);
        return n;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? FReadTimeoutMs : timeoutMs);
    for (;;) {
        const int w = WaitFd(FFd, FStopFd, POLLIN, deadline);
        if (w <= 0) {
            FLastError = w < 0 ? errno : 0;
            return w;
        }
        // The accepted socket is in blocking mode; MSG_DONTWAIT keeps a recv without data from
        // blocking past the deadline.
        const ssize_t n = ::recv(FFd, buf, size_t(max), MSG_DONTWAIT);
        if (n > 0)
            return int(n);
        if (n == 0) {
            FLastError = 0;
            return -1;
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            FLastError = errno;
            return -1;
        }
        // Only an interrupted or empty recv gets here. It is tried again with what is left of the
        // same deadline.
        if (RemainingMs(deadline) == 0)
            return 0;
    }
}

// Searches FPending for a line feed and receives more until one turns up. An unfinished line stays
// in FPending after a time-out, so the next call goes on with it.
TcpServerConnection::LineResult TcpServerConnection::ReadLine(QByteArray &line, int maxLen, int timeoutMs)
{
    line.clear();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? FReadTimeoutMs : timeoutMs);
    for (;;) {
        const qsizetype nl = FPending.indexOf('\n');
        if (nl >= 0) {
            // The flag says that the start of this line was dropped earlier. What is left may look
            // short enough, yet it is only the tail and must be reported as TooLong.
            const bool discarded = FDiscarding;
            FDiscarding = false;
            line = FPending.left(nl);
            FPending.remove(0, nl + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            // Checked after the CR is cut off: with maxLen 5, "HELLO\r\n" arriving in one piece
            // gives a line of 5 and passes, while "HELLOS\r\n" is too long.
            if (discarded || line.size() > maxLen) {
                line.clear();
                return LineResult::TooLong;
            }
            return LineResult::Line;
        }
        if (FPending.size() > maxLen) {
            // Keep memory bounded: drop what is known to be too long, remember it.
            FPending.clear();
            // Kept in a member, not a local, because the call may time out before the end of the
            // line arrives; the next call then still knows to discard the rest.
            FDiscarding = true;
        }
        char chunk[4096];
        const int left = RemainingMs(deadline);
        const auto sliceDeadline = Clock::now() + std::chrono::milliseconds(left);
        const int w = WaitFd(FFd, FStopFd, POLLIN, sliceDeadline);
        if (w == 0)
            return LineResult::TimedOut;
        if (w < 0)
            return LineResult::Closed;
        const ssize_t n = ::recv(FFd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0)
            return LineResult::Closed;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return LineResult::Closed;
        }
        // One receive may bring several lines or raw data after a line; all of it is kept for
        // later ReadLine or Read calls. FPending is at most maxLen + 4096 bytes here.
        FPending.append(chunk, n);
    }
}

// Sends first and waits only when the socket buffer is full, so a time-out of 0 still writes what
// fits at once. A negative time-out counts as 0 here, not as the listener's read time-out. After a
// failure part of the data may already have been sent.
bool TcpServerConnection::Write(const char *data, qsizetype len, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    qsizetype off = 0;
    while (off < len) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE,
        // which would end the process by default.
        const ssize_t n = ::send(FFd, data + off, size_t(len - off), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const int w = WaitFd(FFd, FStopFd, POLLOUT, deadline); w <= 0) {
                // WaitFd leaves errno at 0 when the listener is stopping, which tells that case
                // apart from running out of time.
                FLastError = w < 0 ? errno : ETIMEDOUT;
                return false;
            }
            continue;
        }
        FLastError = n < 0 ? errno : EIO;
        return false;
    }
    return true;
}

// State shared by the listener, the accept thread and the handler threads through shared_ptr. M
// guards Active, Busy, Open and Handlers; the settings and Refused are atomics, so they can be
// used without it.
struct TcpListener::Core {
    Handler OnConnection;
    int ListenFd = -1;
    // Written by Stop and read back only by Listen, so it stays readable and wakes every thread
    // polling it, not just the first.
    int StopFd = -1;
    int SlotFreedFd = -1; // wakes the accept thread when a place under the cap frees
    std::atomic<int> MaxConnections{16};
    std::atomic<int> ReadTimeoutMs{30000};
    std::atomic<bool> ClientSpeaksFirst{false};
    std::atomic<int> Refused{0};
    std::mutex M;
    std::condition_variable Cv;
    int Active = 0; // handler threads running
    int Busy = 0;   // those counting under the cap
    // Weak, so that this list does not hold a socket open once its handler has ended; Stop uses it
    // to reach the live ones.
    std::vector<std::weak_ptr<TcpServerConnection>> Open;
    // Handler threads are joined once they are done: a thread still unwinding (its
    // thread-local data) while the process exits crashes in the runtime's teardown.
    struct HandlerThread {
        std::thread Thread;
        bool Done = false;
    };
    std::list<HandlerThread> Handlers;

    // A connection accepted but not served yet.
    struct Waiting {
        int Fd;
        QString Peer;
        Clock::time_point Deadline;
        bool Ready; // it sent something or closed: served as soon as there is a place
    };

    ~Core()
    {
        // The last handler may be what frees the core: it cannot join itself.
        for (HandlerThread &h : Handlers)
            if (h.Thread.joinable())
                h.Thread.detach();
        // Connections know StopFd only by number. Each handler thread holds the core, so the
        // descriptor is not closed while a handler still polls it.
        for (int fd : {ListenFd, StopFd, SlotFreedFd})
            if (fd >= 0)
                ::close(fd);
    }

    void SignalSlotFreed()
    {
        // An eventfd takes 8-byte integers and adds them up: three places freed before the accept
        // thread wakes make a counter of 3, which one read clears.
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(SlotFreedFd, &one, sizeof one);
    }

    // Frees the place of a connection once (LeaveSlot or the handler's end).
    static std::function<void()> SlotRelease(const std::shared_ptr<Core> &core)
    {
        // All copies of the returned function share this flag. If LeaveSlot took Busy from 5 to 4,
        // the call at the handler's end finds the flag set and leaves it at 4.
        auto left = std::make_shared<std::atomic<bool>>(false);
        return [weak = std::weak_ptr<Core>(core), left] {
            if (left->exchange(true))
                return;
            if (auto core = weak.lock()) {
                {
                    std::lock_guard<std::mutex> g(core->M);
                    core->Busy--;
                }
                core->SignalSlotFreed();
            }
        };
    }

    // false: no place under the cap.
    static bool Serve(const std::shared_ptr<Core> &core, int fd, const QString &peer)
    {
        // On false the caller still owns fd; on true it has passed to the connection object, even
        // if no thread could be started. The lock covers the cap check and both counters, as
        // handlers ending meanwhile change them.
        std::unique_lock<std::mutex> lk(core->M);
        if (core->Busy >= core->MaxConnections)
            return false;
        auto release = SlotRelease(core);
        auto conn = std::make_shared<TcpServerConnection>(fd, core->StopFd, core->ReadTimeoutMs, peer, release);
        core->Active++;
        core->Busy++;
        // Entries of ended connections are swept on each new one, otherwise the list would grow
        // for as long as the listener runs.
        std::erase_if(core->Open, [](const auto &w) { return w.expired(); });
        core->Open.push_back(conn);
        std::vector<std::thread> ended = TakeEnded(*core);
        // Made under the lock: the thread marks its end under it, after the handle is stored.
        const auto self = core->Handlers.emplace(core->Handlers.end());
        try {
            // The thread keeps self as an iterator into the list; std::list iterators stay valid
            // while other entries are added or erased.
            self->Thread = std::thread([core, conn, release, self]() mutable {
                try {
                    if (core->OnConnection)
                        core->OnConnection(*conn);
                } catch (...) {
                    // A failing handler ends its own connection only.
                }
                conn.reset(); // closes the socket before the handler counts as ended
                // Must come before the lock below: release() takes M itself, and M is not
                // recursive.
                release();
                std::lock_guard<std::mutex> g(core->M);
                core->Active--;
                self->Done = true;
                core->Cv.notify_all();
            });
        } catch (const std::system_error &) {
            // No thread was started, so its entry and counts are undone, with M unlocked before
            // release() locks it. The socket closes when conn goes out of scope.
            core->Handlers.erase(self);
            core->Active--;
            lk.unlock();
            release();
        }
        if (lk.owns_lock())
            lk.unlock();
        JoinAll(ended);
        return true;
    }

    // The threads of handlers that are done, out of the list (the caller holds M).
    static std::vector<std::thread> TakeEnded(Core &core)
    {
        std::vector<std::thread> ended;
        for (auto it = core.Handlers.begin(); it != core.Handlers.end();) {
            if (it->Done) {
                // Moved out before the entry is erased, because destroying a std::thread that is
                // still joinable terminates the process.
                ended.push_back(std::move(it->Thread));
                it = core.Handlers.erase(it);
            } else {
                ++it;
            }
        }
        return ended;
    }

    // Outside M: a done handler only unwinds, it takes no lock.
    static void JoinAll(std::vector<std::thread> &threads)
    {
        for (std::thread &t : threads)
            if (t.joinable())
                t.join();
    }

    // Each round polls, marks parked connections that became readable, serves or drops parked
    // ones, then accepts new ones. The core is passed by value, so it lives at least as long as
    // this thread.
    static void AcceptLoop(std::shared_ptr<Core> core)
    {
        std::deque<Waiting> waiting; // oldest first
        std::vector<pollfd> fds;
        for (;;) {
            // The first three places are fixed; parked connection i is at index 3 + i.
            fds.assign({{core->ListenFd, POLLIN, 0}, {core->StopFd, POLLIN, 0}, {core->SlotFreedFd, POLLIN, 0}});
            auto next = Clock::time_point::max();
            for (const Waiting &w : waiting) {
                // poll() skips negative descriptors. A connection with unread data that waits for
                // a place would otherwise make every poll return at once.
                fds.push_back({w.Ready ? -1 : w.Fd, POLLIN, 0});
                next = std::min(next, w.Deadline);
            }
            const int r = ::poll(fds.data(), nfds_t(fds.size()), next == Clock::time_point::max() ? -1 : RemainingMs(next));
            if (r < 0 && errno != EINTR)
                break;
            if (r < 0)
                continue;
            if (fds[1].revents & POLLIN)
                break;
            if (fds[2].revents & POLLIN) {
                uint64_t n = 0;
                // Resets the counter; left unread, it would keep the descriptor readable and the
                // loop spinning.
                [[maybe_unused]] ssize_t drained = ::read(core->SlotFreedFd, &n, sizeof n);
            }
            const auto now = Clock::now();
            // Has to run before anything is erased from waiting, since fds matches it by index.
            for (size_t i = 0; i < waiting.size(); ++i)
                if (!waiting[i].Ready && (fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    waiting[i].Ready = true;
                    // Waiting for a place gets a time-out of its own. With 30000 ms, a client that
                    // first sends after 20 s may wait until 50 s after it was accepted.
                    waiting[i].Deadline = now + std::chrono::milliseconds(core->ReadTimeoutMs);
                }
            // Served in the order they came; silent ones leave at their time-out.
            for (auto it = waiting.begin(); it != waiting.end();) {
                if (it->Ready && Serve(core, it->Fd, it->Peer)) {
                    it = waiting.erase(it);
                } else if (it->Deadline <= now) {
                    ::close(it->Fd);
                    it = waiting.erase(it);
                } else {
                    ++it;
                }
            }
            // Every connection the kernel holds, up to a bound: a burst must not
            // fill the backlog while this thread takes one per wake.
            for (int taken = 0; (fds[0].revents & POLLIN) && taken < 256; ++taken) {
                sockaddr_storage addr{};
                socklen_t len = sizeof addr;
                const int fd = ::accept4(core->ListenFd, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_CLOEXEC);
                if (fd < 0) {
                    // The accept is not repeated here: the pending connection keeps the listening
                    // socket readable, so the next round tries again with the freed descriptor.
                    if ((errno == EMFILE || errno == ENFILE) && !waiting.empty()) {
                        ::close(waiting.front().Fd); // the oldest waiting gives its descriptor up
                        waiting.pop_front();
                    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED) {
                        ::poll(fds.data() + 1, 1, 100); // out of descriptors and the like: do not spin
                    }
                    break;
                }
                char host[NI_MAXHOST] = "";
                char serv[NI_MAXSERV] = "";
                ::getnameinfo(reinterpret_cast<sockaddr *>(&addr), len, host, sizeof host, serv, sizeof serv,
                              NI_NUMERICHOST | NI_NUMERICSERV);
                const QString peer = QString::fromLatin1(host) + QLatin1Char(':') + QString::fromLatin1(serv);
                if (core->ClientSpeaksFirst) {
                    // The limit holds after the push as well: at 1024 the oldest goes and the new
                    // one makes 1024 again. Connections closed this way do not count as refused.
                    if (waiting.size() >= size_t(MaxWaiting)) {
                        ::close(waiting.front().Fd);
                        waiting.pop_front();
                    }
                    waiting.push_back({fd, peer, now + std::chrono::milliseconds(core->ReadTimeoutMs), false});
                } else if (!Serve(core, fd, peer)) {
                    core->Refused++;
                    ::close(fd);
                }
            }
        }
        // Parked connections have no TcpServerConnection yet that would close them, so the loop
        // does it on leaving.
        for (const Waiting &w : waiting)
            ::close(w.Fd);
    }
};

TcpListener::TcpListener(Handler handler) : FCore(std::make_shared<Core>())
{
    FCore->OnConnection = std::move(handler);
    // Non-blocking, so that reading an unset counter in Listen returns at once. A failed eventfd
    // leaves -1, which Listen reports.
    FCore->StopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    FCore->SlotFreedFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TcpListener::~TcpListener()
{
    Stop();
}

void TcpListener::SetMaxConnections(int count)
{
    // At least 1, as a cap of 0 would refuse everything. A lower cap does not end running
    // connections; it applies when the next one is to be served.
    FCore->MaxConnections = std::max(1, count);
}

void TcpListener::SetReadTimeoutMs(int ms)
{
    // Each connection copies the value when it is served, so a change reaches later connections
    // only.
    FCore->ReadTimeoutMs = std::max(0, ms);
}

void TcpListener::SetClientSpeaksFirst(bool on)
{
    FCore->ClientSpeaksFirst = on;
}

bool TcpListener::Listen(quint16 port, const QString &bindAddress)
{
    std::lock_guard<std::mutex> g(FLock);
    auto failWith = [&](const QString &text) {
        FLastError = text;
        return false;
    };
    // The accept thread stays joinable until Stop has joined it, even if its loop has already
    // ended, so Stop is needed before listening again.
    if (FAcceptThread.joinable())
        return failWith(QStringLiteral("Already listening"));
    if (FCore->StopFd < 0 || FCore->SlotFreedFd < 0)
        return failWith(QStringLiteral("Listener could not be prepared"));
    // A listener stopped before listens again: forget that stop.
    uint64_t stopped = 0;
    [[maybe_unused]] ssize_t drained = ::read(FCore->StopFd, &stopped, sizeof stopped);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Only numeric addresses are taken, IPv4 or IPv6, so no name lookup can block here. With
    // AI_PASSIVE, an empty bind address means all interfaces.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *res = nullptr;
    const QByteArray host = bindAddress.toLatin1();
    const QByteArray service = QByteArray::number(port);
    const int rc = ::getaddrinfo(host.isEmpty() ? nullptr : host.constData(), service.constData(), &hints, &res);
    if (rc != 0 || !res)
        return failWith(QStringLiteral("Invalid bind address \"%1\": %2").arg(bindAddress, QString::fromLocal8Bit(gai_strerror(rc))));
    // Non-blocking because the accept loop takes connections until there are none left; a blocking
    // accept would then hang and miss the stop signal.
    const int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        freeaddrinfo(res);
        return failWith(ErrnoText(errno));
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, res->ai_addr, res->ai_addrlen) < 0 || ::listen(fd, SOMAXCONN) < 0) {
        // Saved first, since freeaddrinfo and close may change errno.
        const int err = errno;
        freeaddrinfo(res);
        ::close(fd);
        return failWith(QStringLiteral("Cannot listen on %1:%2: %3").arg(bindAddress).arg(port).arg(ErrnoText(err)));
    }
    freeaddrinfo(res);
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    // Read back from the socket because for port 0 the kernel has picked the number.
    FPort = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
    // Set before the thread starts, as AcceptLoop reads it without a lock.
    FCore->ListenFd = fd;
    try {
        FAcceptThread = std::thread(&Core::AcceptLoop, FCore);
    } catch (const std::system_error &) {
        return failWith(QStringLiteral("No thread for the listener"));
    }
    return true;
}

quint16 TcpListener::Port() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FPort;
}

// The order matters: once the accept thread is joined, nothing polls the listening socket and no
// connection can be added to Open, so both can then be cleared.
void TcpListener::Stop(int waitMs)
{
    std::lock_guard<std::mutex> g(FLock);
    if (FCore->StopFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t r = ::write(FCore->StopFd, &one, sizeof one);
    }
    if (FAcceptThread.joinable())
        FAcceptThread.join();
    // Connection threads keep the core alive; the port must be free now, so that
    // a server moved to another address can bind it again at once.
    if (FCore->ListenFd >= 0) {
        ::close(FCore->ListenFd);
        FCore->ListenFd = -1;
    }
    std::unique_lock<std::mutex> lk(FCore->M);
    for (auto &weak : FCore->Open)
        if (auto conn = weak.lock())
            conn->Shutdown();
    FCore->Open.clear();
    // The wait gives M up, which the handlers need to count themselves out. Those still running
    // after waitMs stay in Handlers and are not joined here.
    FCore->Cv.wait_for(lk, std::chrono::milliseconds(std::max(0, waitMs)), [&] { return FCore->Active == 0; });
    std::vector<std::thread> ended = Core::TakeEnded(*FCore);
    lk.unlock();
    Core::JoinAll(ended);
}

int TcpListener::ActiveConnections() const
{
    std::lock_guard<std::mutex> g(FCore->M);
    // Includes handlers that called LeaveSlot; only Busy leaves those out.
    return FCore->Active;
}

int TcpListener::RefusedConnections() const
{
    return FCore->Refused;
}

QString TcpListener::LastError() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FLastError;
}

} // namespace qvn
