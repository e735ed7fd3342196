#include "session/uQvnTelnetConnection.h"
#include "session/uQvnTelnetConnection_p.h"

#include "runtime/Dispatcher.h"
#include "runtime/ReaderPool.h"
#include "runtime/Rtl.h"
#include "runtime/WaitEvent.h"
#include "session/uQvnCertificateFrm.h"
#include "session/uQvnPasswordFrm.h"
#include "session/uQvnSync.h"

#include <QCoreApplication>
#include <QStringList>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>

namespace qvn {

namespace {

using Clock = std::chrono::steady_clock;

// Timed waits may end this much before their time-out.
constexpr int WakeSlackMs = 2;
// A reader step's answer: the connection waits for input or for its time.
constexpr int MustWait = INT_MIN;

int ElapsedMs(Clock::time_point since, Clock::time_point now = Clock::now())
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

int PollFd(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) && !(p.revents & events))
            return -1;
        return r;
    }
}

// Waits for the socket during a send; on the main thread events keep flowing, so
// that a reader waiting for the main thread can go on reading.
int PumpingWriteWait(int fd, short events, int timeoutMs)
{
    if (!QCoreApplication::instance() || !Dispatcher::IsMainThread())
        return PollFd(fd, events, timeoutMs);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int r = PollFd(fd, events, int(std::clamp<long long>(left, 0, 10)));
        if (r != 0 || left <= 0)
            return r;
        ProcessMainThreadEvents(5);
    }
}

// The TLS results of one connection: written by its reader, read by the session.
struct TSSLState {
    std::mutex Lock;
    TQvnSSLInfo Info;
};

} // namespace

// What the connection object and its readers share. Readers hold it, so it
// outlives the session whose connection they were.
struct TQvnTelnetConnection::Shared {
    TQvnTelnetConnectionSink *Sink = nullptr; // valid while a core is not Detached
    const TQvnComApi *Session = nullptr;
    std::mutex Lock;                          // Reader, Finished, SSL
    CorePtr Reader;
    std::vector<CorePtr> Finished;
    std::shared_ptr<TSSLState> SSL = std::make_shared<TSSLState>();
    std::atomic<bool> Detached{false};
};

// One connection: its socket, its reader task and the flags both sides read.
struct TQvnTelnetConnection::Core : ReaderTask, std::enable_shared_from_this<TQvnTelnetConnection::Core> {
    TQvnTelnetConnectionSink &Sink() const { return *Owner->Sink; }
    Next Step(bool timeUp) override
    {
        TimeUp = timeUp;
        return TQvnTelnetConnection::Step(*this);
    }

    SharedPtr Owner;
    TQvnTelnetConnectionSettings Settings;
    std::shared_ptr<TSSLState> SSL;
    TcpClient Socket;
    std::atomic<bool> Detached{false};   // the session is gone or going: no sink calls
    std::atomic<bool> Terminated{false};
    WaitEvent Finished;                  // the reader has made its last call
    std::atomic<bool> Cancelling{false}; // a connect failure is being reported
    std::atomic<bool> Closed{false};
    std::atomic<bool> IsReader{false};   // the session's current reader (Shared::Reader), set under its lock
    std::atomic<int> HandoffRunning{0};  // the main thread runs work this reader waits for
    std::recursive_mutex WriteMutex;     // whole writes
    std::atomic<std::thread::id> Writer{};

    // The reader's own, one step at a time.
    bool Opened = false;
    int Fd = -1; // the socket's, once open
    // The read buffer of the thread that runs the step (ReadBuffer).
    std::uint8_t *Buffer = nullptr;
    int Carried = 0;     // what the end-of-burst check read (bytes, or < 0: the read failed)
    bool Drained = false; // the end-of-burst check found nothing more to read
    bool TimeUp = false;  // this step's wait ended by its time, the socket showing nothing
    Clock::time_point LastData;
    int FastReturns = 0;
    // What the reader waits for between steps: input (until WaitUntil, counted
    // from WaitStart), or more input before the end of a burst is reported.
    enum class Waiting { None, Input, BurstEnd } Wait = Waiting::None;
    Clock::time_point WaitStart;
    Clock::time_point WaitUntil;
    int WaitMs = 0;
    int ExitCode = 0;
    QString EndReason; // why the connection ended, unless Close ended it
};

namespace {

// The core whose reader step runs on this thread (null elsewhere).
thread_local void *tlsReaderCore = nullptr;

// One read buffer per reader thread, not per connection: a step delivers all it
// reads before it ends. Left uninitialised: a read fills what it reports.
std::uint8_t *ReadBuffer()
{
    thread_local const std::unique_ptr<std::uint8_t[]> buffer =
        std::make_unique_for_overwrite<std::uint8_t[]>(TQvnTelnetConnection::ReadBufferSize);
    return buffer.get();
}

} // namespace

// ------------------------------------------------------------------ names

QString SSLMethodToString(TQvnSSLMethod method)
{
    switch (method) {
    case metSSL2: return QStringLiteral("SSL2");
    case metSSL3: return QStringLiteral("SSL3");
    case metTLS1: return QStringLiteral("TLS1");
    case metSSL23: break;
    }
    return QStringLiteral("SSL23");
}

TQvnSSLMethod StringToSSLMethod(const QString &name)
{
    if (SameText(name, QStringLiteral("SSL2")))
        return metSSL2;
    if (SameText(name, QStringLiteral("SSL23")))
        return metSSL23;
    if (SameText(name, QStringLiteral("SSL3")))
        return metSSL3;
    if (SameText(name, QStringLiteral("TLS1")))
        return metTLS1;
    return metSSL23;
}

TlsMethod ToTlsMethod(TQvnSSLMethod method)
{
    switch (method) {
    case metSSL2: return TlsMethod::SSL2;
    case metSSL3: return TlsMethod::SSL3;
    case metTLS1: return TlsMethod::TLS1;
    case metSSL23: break;
    }
    return TlsMethod::SSL23;
}

// ------------------------------------------------------------------ the session's side

TQvnTelnetConnection::TQvnTelnetConnection(TQvnTelnetConnectionSink &sink, const TQvnComApi *session)
    : FShared(std::make_shared<Shared>())
{
    FShared->Sink = &sink;
    FShared->Session = session;
}

TQvnTelnetConnection::~TQvnTelnetConnection() { Detach(); }

TQvnTelnetConnection::CorePtr TQvnTelnetConnection::Current(const SharedPtr &shared)
{
    std::lock_guard<std::mutex> g(shared->Lock);
    return shared->Reader;
}

bool TQvnTelnetConnection::HasReader() { return Current(FShared) != nullptr; }

bool TQvnTelnetConnection::IsConnected()
{
    // A record's step asks on every screen: its own reader needs no lock to be found.
    if (const Core *rc = static_cast<const Core *>(tlsReaderCore); rc && rc->Owner == FShared && rc->IsReader)
        return rc->Socket.IsConnected();
    const CorePtr core = Current(FShared);
    return core && core->Socket.IsConnected();
}

void TQvnTelnetConnection::Forget(const CorePtr &core)
{
    Shared &s = *core->Owner;
    std::lock_guard<std::mutex> g(s.Lock);
    if (s.Reader == core) {
        core->IsReader = false;
        s.Reader.reset();
        s.Finished.push_back(core);
    }
}

bool TQvnTelnetConnection::WaitFinished(Core &c)
{
    if (tlsReaderCore == &c || c.HandoffRunning > 0)
        return false; // it waits for the very code that called us (or is us): it ends on its own
    // The main thread serves the hand-offs the reader may be waiting for meanwhile.
    return c.Finished.JoinWait(ReaderJoinTimeoutMs);
}

void TQvnTelnetConnection::JoinFinished()
{
    std::vector<CorePtr> list;
    {
        std::lock_guard<std::mutex> g(FShared->Lock);
        list.swap(FShared->Finished);
    }
    for (const CorePtr &c : list)
        WaitFinished(*c);
}

bool TQvnTelnetConnection::Open(const TQvnTelnetConnectionSettings &settings)
{
    if (FShared->Detached)
        return false;
    auto core = std::make_shared<Core>();
    core->Owner = FShared;
    core->Settings = settings;
    core->SSL = std::make_shared<TSSLState>();
    core->Socket.SetSettings(settings.Tcp);
    const std::weak_ptr<Core> weak = core;
    core->Socket.OnPassword = [weak] {
        const CorePtr c = weak.lock();
        return c && !c->Detached ? PassPhrase(c) : QByteArray();
    };
    // SSL 2 and 3 are gone: the first status of such a connection says that
    // another version is negotiated, which users must see.
    const TlsMethod method = settings.Tcp.Tls.Method;
    auto fallbackPending = std::make_shared<std::atomic<bool>>(method == TlsMethod::SSL2 || method == TlsMethod::SSL3);
    core->Socket.OnStatus = [weak, fallbackPending](const QString &text) {
        const CorePtr c = weak.lock();
        if (!c)
            return;
        const int level = fallbackPending->exchange(false) ? 4 : 8;
        if (!c->Detached)
            c->Sink().ConnectionLog(level, QStringLiteral("TQvnTelnet.SSLStatusInfo --> ") + text);
        std::lock_guard<std::mutex> g(c->SSL->Lock);
        c->SSL->Info.Msg += text.toLatin1() + "\r\n";
    };
    // Every certificate completes the handshake; the certificate rule decides after it.
    core->Socket.OnVerify = [](const CertInfo &, CertProblems) { return true; };
    core->Socket.WriteWait = PumpingWriteWait;
    {
        std::lock_guard<std::mutex> g(FShared->Lock);
        FShared->Reader = core;
        core->IsReader = true;
        FShared->SSL = core->SSL;
    }
    if (!ReaderPool::Instance().Start(core)) {
        core->Finished.Set();
        Forget(core);
        FShared->Sink->ConnectionLog(3, QStringLiteral("TThSocketRead.Execute. ERROR: no reader thread could be started"));
        return false;
    }
    return true;
}

void TQvnTelnetConnection::Close()
{
    if (const CorePtr core = Current(FShared))
        CloseCore(core);
}

void TQvnTelnetConnection::CloseCore(const CorePtr &core)
{
    if (core->Closed.exchange(true))
        return;
    if (!core->Detached)
        core->Sink().ConnectionLog(4, QStringLiteral("TQvnTelnet.Close"));
    if (core->Cancelling)
        return;
    core->Terminated = true;
    core->Socket.Shutdown();
    Forget(core);
    // Wait for the reader (it reports the end meanwhile), unless this is its step,
    // which ends its loop when this returns.
    if (WaitFinished(*core)) {
        Shared &s = *core->Owner;
        std::lock_guard<std::mutex> g(s.Lock);
        s.Finished.erase(std::remove(s.Finished.begin(), s.Finished.end(), core), s.Finished.end());
    }
}

void TQvnTelnetConnection::Detach()
{
    if (FShared->Detached.exchange(true))
        return;
    std::vector<CorePtr> cores;
    {
        std::lock_guard<std::mutex> g(FShared->Lock);
        if (FShared->Reader) {
            FShared->Reader->IsReader = false;
            cores.push_back(FShared->Reader);
        }
        cores.insert(cores.end(), FShared->Finished.begin(), FShared->Finished.end());
        FShared->Reader.reset();
        FShared->Finished.clear();
    }
    for (const CorePtr &c : cores) {
        c->Detached = true;
        c->Terminated = true;
        // A reader that waits has nothing left to do: ended here, without a wake of
        // its thread (freeing many sessions in a row costs no round trip each).
        if (ReaderPool::Instance().Withdraw(*c))
            c->Finished.Set();
        c->Socket.Shutdown();
    }
    for (const CorePtr &c : cores)
        WaitFinished(*c);
}

bool TQvnTelnetConnection::Write(const QByteArray &bytes)
{
    // The reader's own core lives while its step runs: only another thread's needs holding.
    Core *core = static_cast<Core *>(tlsReaderCore);
    CorePtr held;
    if (!(core && core->Owner == FShared && !core->Detached)) {
        held = Current(FShared);
        core = held.get();
    }
    if (!core || bytes.isEmpty())
        return false;
    TQvnTelnetConnectionSink &sink = *FShared->Sink;
    if (!core->Socket.IsConnected()) {
        sink.ConnectionLog(1, QStringLiteral("Send error: not connected."));
        return false;
    }
    // A send started while this thread pumps events inside its own send would
    // interleave bytes in the middle of a record.
    if (core->Writer.load() == std::this_thread::get_id()) {
        sink.ConnectionLog(1, QStringLiteral("Send error: a send of this thread is in progress."));
        return false;
    }
    bool ok;
    {
        std::lock_guard<std::recursive_mutex> g(core->WriteMutex);
        core->Writer = std::this_thread::get_id();
        ok = core->Socket.Write(bytes, core->Settings.SendTimeout);
        core->Writer = std::thread::id();
    }
    if (!ok) {
        const QString err = core->Socket.LastError();
        sink.ConnectionLog(1, QStringLiteral("Send error: ") + err);
        sink.ConnectionWriteFailed(err);
        core->Socket.Shutdown(); // the reader ends and reports the disconnection
    }
    return ok;
}

std::optional<CipherInfo> TQvnTelnetConnection::Cipher()
{
    const CorePtr core = Current(FShared);
    if (!core || !core->Settings.Tcp.Tls.Enabled)
        return std::nullopt;
    return core->Socket.Cipher();
}

TQvnSSLInfo TQvnTelnetConnection::SSLInfo()
{
    std::shared_ptr<TSSLState> state;
    {
        std::lock_guard<std::mutex> g(FShared->Lock);
        state = FShared->SSL;
    }
    TQvnSSLInfo info;
    {
        std::lock_guard<std::mutex> g(state->Lock);
        info = state->Info;
    }
    info.Cipher = Cipher();
    return info;
}

// ------------------------------------------------------------------ hand-offs

void TQvnTelnetConnection::HandOff(const std::function<void()> &work)
{
    auto *rc = static_cast<Core *>(tlsReaderCore);
    const CorePtr keep = rc ? rc->shared_from_this() : nullptr;
    auto run = [keep, work] {
        if (keep)
            keep->HandoffRunning++;
        struct Done {
            Core *c;
            ~Done()
            {
                if (c)
                    c->HandoffRunning--;
            }
        } done{keep.get()};
        if (!(keep && keep->Detached))
            work();
    };
    try {
        Dispatcher::Send(run);
    } catch (...) {
        if (keep && keep->Detached)
            throw ESessionGone();
        throw;
    }
    // A handler freed the session: unwind the reader without touching it.
    if (keep && keep->Detached)
        throw ESessionGone();
}

void TQvnTelnetConnection::ThrowIfSessionGone()
{
    if (auto *rc = static_cast<Core *>(tlsReaderCore); rc && rc->Detached)
        throw ESessionGone();
}

// ------------------------------------------------------------------ the reader

ReaderTask::Next TQvnTelnetConnection::Step(Core &c)
{
    tlsReaderCore = &c;
    ReaderTask::Next next = ReaderTask::Ended();
    if (!c.Detached) {
        // Waits bound to the session cannot succeed on its own reader.
        const TQvnSync::TReaderThreadMark mark(c.Owner->Session);
        try {
            next = Run(c);
        } catch (...) {
            // ESessionGone: the session was freed by a handler; nothing else may be touched.
        }
    }
    tlsReaderCore = nullptr;
    if (next.Done)
        c.Finished.Set();
    return next;
}

// Connect, then read until the connection must wait or ends; report the end.
// The pool holds the core while its step runs: only the parts that share it take a reference.
ReaderTask::Next TQvnTelnetConnection::Run(Core &c)
{
    if (!c.Opened) {
        c.Sink().ConnectionConnecting();
        if (!ConnectStep(c.shared_from_this()))
            return ReaderTask::Ended();
        c.Opened = true;
        c.Fd = c.Socket.Handle();
        c.LastData = Clock::now();
    }
    c.Buffer = ReadBuffer();
    if (ReadLoop(c))
        return ReaderTask::WaitFor(c.Fd, c.WaitUntil);
    if (!c.Detached)
        EndStep(c.shared_from_this(), c.ExitCode);
    return ReaderTask::Ended();
}

bool TQvnTelnetConnection::ConnectStep(const CorePtr &core)
{
    QString error;
    bool certificateRefused = false;
    bool ok = false;
    try {
        const int port = core->Settings.Tcp.Port;
        if (port < 1 || port > 65535) {
            error = Format("Invalid port %d", port);
        } else if (core->Terminated) {
            error = QStringLiteral("Connection cancelled");
        } else if (!core->Socket.Connect()) {
            error = core->Socket.LastError();
        } else if (core->Settings.Tcp.Tls.Enabled && !CheckCertificate(core, error)) {
            certificateRefused = true;
        } else {
            ok = true;
        }
    } catch (const ESessionGone &) {
        throw;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (core->Detached)
        return false;
    if (!ok) {
        if (!core->Cancelling.exchange(true)) {
            core->Sink().ConnectionFailed(error, certificateRefused);
            core->Socket.Close();
            // Forgotten first, so that a handler may connect again at once.
            Forget(core);
            core->Sink().ConnectionClosed(false, false, error); // the last use of the session
        }
        return false;
    }
    core->Sink().ConnectionOpened();
    return true;
}

bool TQvnTelnetConnection::CheckCertificate(const CorePtr &core, QString &refusal)
{
    const TQvnSSLVerifyFlagsSet flags = core->Settings.VerifyFlags;
    const CertInfo peer = core->Socket.PeerCertificate();
    std::vector<std::pair<QString, bool>> list;
    int errors = 0;
    for (const CertIssue &i : core->Socket.VerifyIssues()) {
        TQvnSSLVerifyFlags accept = sslAcceptInvalid;
        switch (i.Problem) {
        case cpSelfSigned: accept = sslAcceptSelfSigned; break;
        case cpExpired: accept = sslAcceptExpired; break;
        case cpNotYetValid: accept = sslAcceptNotYetValid; break;
        case cpInvalidCA: accept = sslAcceptInvalidCA; break;
        default: accept = sslAcceptInvalid; break;
        }
        const bool isError = !flags.testFlag(accept);
        list.emplace_back(i.Text, isError);
        if (isError)
            ++errors;
    }
    {
        std::lock_guard<std::mutex> g(core->SSL->Lock);
        TQvnSSLInfo &info = core->SSL->Info;
        info.CertificateSubject = peer.Subject.toLatin1();
        info.CertificateIssuer = peer.Issuer.toLatin1();
        info.ValidFrom = peer.NotBefore;
        info.ValidTo = peer.NotAfter;
        info.MsgList = list;
        info.MsgErrorCount = errors;
    }
    for (const auto &p : list)
        core->Sink().ConnectionLog(1, (p.second ? QStringLiteral("SSL certificate error: ")
                                                : QStringLiteral("SSL certificate warning: ")) +
                                          p.first);
    if (errors == 0 && !flags.testFlag(sslDisplay))
        return true;
    QStringList failed;
    for (const auto &p : list)
        if (p.second)
            failed << p.first;
    refusal = QStringLiteral("Certificate refused: ") + failed.join(QStringLiteral("; "));

    // The certificate dialog runs on the main thread while the reader waits.
    bool shown = false;
    int result = TQvnCertificateFrm::mrCancel;
    const std::optional<CipherInfo> cipher = core->Socket.Cipher();
    try {
        HandOff([&] {
            std::unique_ptr<TQvnCertificateFrm> frm = NewCertificateFrm();
            if (!frm)
                return;
            shown = true;
            frm->SetSubject(peer.Subject);
            frm->SetIssuer(peer.Issuer);
            frm->SetValidFrom(peer.NotBefore);
            frm->SetValidTo(peer.NotAfter);
            for (const auto &p : list)
                frm->AddError(p.first, p.second ? cetError : cetWarning);
            if (cipher) {
                frm->SetCipherName(cipher->Name);
                frm->SetCipherDescription(cipher->Description);
                frm->SetCipherVersion(cipher->Version);
                frm->SetCipherBits(cipher->Bits);
            }
            result = frm->ShowModal();
        });
    } catch (const ESessionGone &) {
        throw;
    } catch (const std::exception &e) {
        refusal = QStringLiteral("Certificate dialog failed: ") + QString::fromUtf8(e.what());
        return false;
    } catch (...) {
        refusal = QStringLiteral("Certificate dialog failed");
        return false;
    }
    if (!shown)
        return errors == 0; // headless: problems that are not accepted refuse the connection
    if (result != TQvnCertificateFrm::mrOk || core->Terminated) {
        refusal = QStringLiteral("Certificate refused in the certificate dialog");
        return false;
    }
    return true;
}

// Called from inside the TLS library during the connect: nothing may be thrown
// through it.
QByteArray TQvnTelnetConnection::PassPhrase(const CorePtr &core)
{
    core->Sink().ConnectionLog(8, QStringLiteral("TQvnTelnet.SSLGetPassword --> Getting Password"));
    const TQvnTelnetConnectionSettings &s = core->Settings;
    if (!s.PassPhraseDialog || !s.PassPhrase.isEmpty())
        return s.PassPhrase;
    // The dialog runs on the main thread; headless the pass phrase is empty.
    QByteArray password;
    try {
        HandOff([&password] {
            if (std::unique_ptr<TQvnPasswordFrm> frm = NewPasswordFrm()) {
                QByteArray typed;
                if (frm->InputPassword(typed))
                    password = typed;
            }
        });
    } catch (...) {
        password.clear();
    }
    return password;
}

// Reads and delivers until the connection must wait for input (true) or ends
// (false; the exit code says why: 0 when closed on purpose, -1 when the session
// went away).
bool TQvnTelnetConnection::ReadLoop(Core &c)
{
    try {
        while (!c.Terminated && c.ExitCode == 0 && !c.Detached) {
            if (c.Wait == Core::Waiting::BurstEnd) {
                const int code = BurstCheck(c);
                if (code == MustWait)
                    return true;
                c.ExitCode = code;
                continue;
            }
            const int n = ReadStep(c);
            if (n == MustWait)
                return true;
            if (c.Detached)
                break;
            if (n == 0)
                continue; // nothing came, and the guards let the connection go on
            if (n < 0) {
                c.ExitCode = -n;
                break;
            }
            const int code = Deliver(c, n);
            if (code == MustWait)
                return true;
            c.ExitCode = code;
        }
    } catch (const ESessionGone &) {
        throw;
    } catch (const std::exception &e) {
        c.EndReason = QString::fromUtf8(e.what());
        if (!c.Detached)
            c.Sink().ConnectionLog(9, QStringLiteral("TThSocketRead.Execute. Break: 11 -> Connected: ") +
                                          (c.Socket.IsConnected() ? QStringLiteral("True")
                                                                  : QStringLiteral("False")) +
                                          QStringLiteral(" - Message: ") + QString::fromUtf8(e.what()));
    }
    if (c.Detached)
        c.ExitCode = -1;
    return false;
}

// One read with its guards: > 0 bytes read, 0 nothing (go on), MustWait, or the
// exit code of an ending connection, negated.
int TQvnTelnetConnection::ReadStep(Core &c)
{
    const int keepAlive = c.Settings.KeepAliveTime;
    int n;
    int waitMs = 0;
    Clock::time_point t0;
    if (c.Carried != 0) {
        n = c.Carried;
        c.Carried = 0;
    } else {
        if (c.Wait != Core::Waiting::Input) {
            // Wake for the keep-alive probe even when the read wait is longer.
            const auto now = Clock::now();
            c.Wait = Core::Waiting::Input;
            c.WaitMs = std::clamp(keepAlive - ElapsedMs(c.LastData, now), 1, ReadWaitMs);
            c.WaitStart = now;
            c.WaitUntil = now + std::chrono::milliseconds(c.WaitMs);
        }
        // The end-of-burst check has just found nothing to read: wait at once.
        if (c.Drained) {
            c.Drained = false;
            return MustWait;
        }
        n = c.Socket.Read(reinterpret_cast<char *>(c.Buffer), ReadBufferSize, 0);
        if (n == 0 && Clock::now() < c.WaitUntil)
            return MustWait;
        c.Wait = Core::Waiting::None;
        t0 = c.WaitStart;
        waitMs = c.WaitMs;
    }
    if (c.Detached || n > 0)
        return n;
    if (n < 0) {
        // A read that fails after Close was told to end the connection is no failure.
        if (!c.Closed)
            c.EndReason = c.Socket.LastError();
        if (!c.Cancelling)
            CloseCore(c.shared_from_this());
        c.Terminated = true;
        return -4;
    }
    if (!c.Socket.IsConnected()) {
        c.EndReason = QStringLiteral("Connection lost");
        return -7;
    }
    const int elapsed = ElapsedMs(t0);
    // Only a wait that came back early counts, never one that ran its time
    // (a wake may come a millisecond before the time-out).
    if (elapsed < FastReturnMs && elapsed + WakeSlackMs < waitMs && ++c.FastReturns > MaxFastReturns) {
        c.EndReason = QStringLiteral("The connection kept waking without data");
        return -8;
    }
    if (ElapsedMs(c.LastData) + WakeSlackMs >= keepAlive) {
        if (!c.Sink().ConnectionKeepAlive()) {
            c.EndReason = QStringLiteral("The host did not answer the keep-alive probe");
            return -9;
        }
        c.LastData = Clock::now();
    }
    return -TimedOut(c);
}

// Hands count bytes of the buffer to the session and reports the end of a burst;
// the exit code of an ending connection, 0, or MustWait. Reads that bring data
// never end the connection, however fast they come: a spinning reader shows as
// waits that return early without data (ReadStep).
int TQvnTelnetConnection::Deliver(Core &c, int count)
{
    c.FastReturns = 0;
    try {
        c.Sink().ConnectionData(c.Buffer, count);
    } catch (const ESessionGone &) {
        throw;
    } catch (const EAbort &) {
        // The session ended it itself, and said why.
        c.Terminated = true;
        return 6;
    } catch (const std::exception &e) {
        c.Sink().ConnectionLog(1, Format("Exception in TThSocketRead.Execute. ERROR: %s", QString::fromUtf8(e.what())));
    }
    // One clock read for both: the data came a handling ago, far less than a keep-alive.
    const Clock::time_point handled = Clock::now();
    c.LastData = handled;
    if (!c.Terminated && !c.Sink().ConnectionRecordPending()) {
        c.WaitUntil = handled + std::chrono::milliseconds(c.Settings.XLockDelay);
        // A plain socket that the read did not drain to a full buffer wakes the wait
        // itself when more comes; TLS may hold decrypted bytes back, so look now.
        if (!c.Settings.Tcp.Tls.Enabled && count < ReadBufferSize) {
            c.Wait = Core::Waiting::BurstEnd;
            return MustWait;
        }
        return BurstCheck(c);
    }
    return TimedOut(c);
}

// The end of a burst: reported unless more input follows before WaitUntil; the
// exit code of an ending connection, 0, or MustWait.
int TQvnTelnetConnection::BurstCheck(Core &c)
{
    // Woken by the time with the socket quiet: nothing to read (a TLS connection
    // found nothing buffered before the wait, and buffers nothing since).
    const bool quiet = std::exchange(c.TimeUp, false) && c.Wait == Core::Waiting::BurstEnd;
    const int more = quiet ? 0 : c.Socket.Read(reinterpret_cast<char *>(c.Buffer), ReadBufferSize, 0);
    if (more == 0 && Clock::now() < c.WaitUntil) {
        c.Wait = Core::Waiting::BurstEnd;
        return MustWait;
    }
    c.Wait = Core::Waiting::None;
    c.Drained = more == 0;
    if (more == 0)
        c.Sink().ConnectionBurstEnd();
    else
        c.Carried = more;
    return TimedOut(c);
}

// 10 when the session's own time limit passed, with its reason; else 0.
int TQvnTelnetConnection::TimedOut(Core &c)
{
    if (!c.Sink().ConnectionTimedOut())
        return 0;
    c.EndReason = QStringLiteral("The session's time limit passed");
    return 10;
}

void TQvnTelnetConnection::EndStep(const CorePtr &core, int exitCode)
{
    if (exitCode != 0)
        core->Sink().ConnectionLog(9, Format("TThSocketRead.Execute. Break: %d", exitCode));
    core->Socket.Close();
    Forget(core);
    core->Sink().ConnectionClosed(true, core->Terminated, core->EndReason); // the last use of the session
}

} // namespace qvn
