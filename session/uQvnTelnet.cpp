#include "session/uQvnTelnet.h"
#include "session/uQvnSync.h"

#include "foundation/uQvnConsts.h"
#include "foundation/uQvnGlbl.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnLogg.h"
#include "foundation/uQvnStrConsts.h"
#include "foundation/uQvnTables.h"
#include "runtime/Dispatcher.h"
#include "runtime/Rtl.h"
#include "runtime/TcpClient.h"
#include "runtime/WaitEvent.h"
#include "session/uQvnCertificateFrm.h"
#include "session/uQvnPasswordFrm.h"

#include <QCoreApplication>

#include <poll.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace qvn {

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

// ------------------------------------------------------------------ connection dialog registry

namespace {
std::mutex &ConnDlgLock()
{
    static std::mutex lock;
    return lock;
}
TQvnConnDlgFactory &ConnDlgFactory()
{
    static TQvnConnDlgFactory factory;
    return factory;
}
} // namespace

void RegisterConnDlg(TQvnConnDlgFactory factory)
{
    std::lock_guard<std::mutex> g(ConnDlgLock());
    ConnDlgFactory() = std::move(factory);
}

std::unique_ptr<TQvnConnDlg> NewConnDlg(TQvnTelnet *owner)
{
    TQvnConnDlgFactory f;
    {
        std::lock_guard<std::mutex> g(ConnDlgLock());
        f = ConnDlgFactory();
    }
    return f ? f(owner) : nullptr;
}

// ------------------------------------------------------------------ connection core

// What the session and its reader share for one connection. The reader holds
// a reference for its whole life, so nothing here goes away under it.
struct TQvnTelnet::Core : std::enable_shared_from_this<TQvnTelnet::Core> {
    ~Core()
    {
        if (Thread.joinable())
            Thread.detach();
    }

    TcpClient Socket;
    std::thread Thread;
    std::mutex JoinLock;                 // Thread: join or detach
    TQvnTelnet *Session = nullptr;       // valid while !Detached
    std::atomic<bool> Detached{false};   // the session is gone or going
    std::atomic<bool> Terminated{false};
    std::atomic<bool> Finished{false};
    std::atomic<bool> Cancelling{false}; // a connect failure is being reported
    std::atomic<bool> Closed{false};
    std::atomic<int> InHandoff{0};       // the reader waits for the main thread
    std::atomic<int> HandoffRunning{0};  // ... and the main thread runs that work now
    std::recursive_mutex WriteMutex;     // whole records
    std::atomic<std::thread::id> Writer{};
    bool SSL = false;
    int KeepAliveTime = DefaultKeepAliveTime;
    int XLockDelay = DefaultXLockDelay;
    int SendTimeout = DefaultSendTimeout;
};

namespace {

// The core of the reader running on this thread (null elsewhere).
thread_local void *tlsReaderCore = nullptr;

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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        const int r = PollFd(fd, events, int(std::clamp<long long>(left, 0, 10)));
        if (r != 0 || left <= 0)
            return r;
        ProcessMainThreadEvents(5);
    }
}

// Timed waits may end this much before their time-out.
constexpr int WakeSlackMs = 2;

int ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
                   .count());
}

QString Latin1(const QByteArray &b) { return QString::fromLatin1(b); }

QByteArray Bytes(const char *data, int count) { return data && count > 0 ? QByteArray(data, count) : QByteArray(); }

std::atomic<int> gTelnetInstances{0}; // identity of a session in its log file names

} // namespace

// ------------------------------------------------------------------ construction

TQvnTelnet::TQvnTelnet(TComponent *AOwner)
    : TQvnComApi(AOwner), FParser(*this), FAliveFlag(std::make_shared<std::atomic<bool>>(true)),
      FInstanceId(++gTelnetInstances % 100000)
{
    FKeepAlive = false;
    FKeepAliveTime = DefaultKeepAliveTime;
    SetDefaults();
    FXLockDelay = DefaultXLockDelay;
    FAllowEcho = true;
}

TQvnTelnet::~TQvnTelnet()
{
    Destroying();
    DetachReader();
    FConnDlg.reset();
    FTnStream.reset();
    std::lock_guard<std::recursive_mutex> g(LogLock());
    FLogText.reset();
    FLogDump.reset();
}

void TQvnTelnet::SetDefaults()
{
    FSSLEnableDialogs = true;
    FTNExtended = false;
    SetScreenSize(24, 80);
    CreateTnStream();
    if (FTnStream && !FTableName.isEmpty())
        FTnStream->SetTableName(Latin1(FTableName));
}

void TQvnTelnet::CreateTnStream()
{
    if (!FTnStream)
        return;
    try {
        LoadTable(Latin1(GetCodePage()), FTnStream->Asc2Ebc, FTnStream->Ebc2Asc);
    } catch (const std::exception &) {
        LoadTable(QStringLiteral("CP037/2"), FTnStream->Asc2Ebc, FTnStream->Ebc2Asc);
    }
}

TQvnStream *TQvnTelnet::TerminalStream()
{
    auto *ts = dynamic_cast<TQvnStream *>(FTnStream.get());
    return ts && ts->GetDisplay() ? ts : nullptr;
}

// ------------------------------------------------------------------ readers

TQvnTelnet::CorePtr TQvnTelnet::CurrentCore()
{
    std::lock_guard<std::recursive_mutex> g(FReaderLock);
    return FReader;
}

bool TQvnTelnet::HasReader() { return CurrentCore() != nullptr; }

void TQvnTelnet::ForgetReader(const CorePtr &core)
{
    std::lock_guard<std::recursive_mutex> g(FReaderLock);
    if (FReader == core) {
        FReader.reset();
        FRetired.push_back(core);
    }
}

void TQvnTelnet::JoinRetired(bool all)
{
    std::vector<CorePtr> list;
    {
        std::lock_guard<std::recursive_mutex> g(FReaderLock);
        list.swap(FRetired);
    }
    std::vector<CorePtr> keep;
    for (const CorePtr &c : list) {
        std::unique_lock<std::mutex> jl(c->JoinLock, std::try_to_lock);
        if (!jl.owns_lock() || (!all && !c->Finished)) {
            keep.push_back(c);
            continue;
        }
        if (!c->Thread.joinable())
            continue;
        if (c->Thread.get_id() == std::this_thread::get_id() || c->HandoffRunning > 0) {
            // It is waiting for the code that called us; it ends on its own.
            c->Thread.detach();
            continue;
        }
        if (!PumpingJoin(c->Thread, std::chrono::milliseconds(all ? ReaderJoinTimeoutMs : 1000)))
            c->Thread.detach();
    }
    std::lock_guard<std::recursive_mutex> g(FReaderLock);
    FRetired.insert(FRetired.end(), keep.begin(), keep.end());
}

void TQvnTelnet::DetachReader()
{
    if (FDetached.exchange(true))
        return;
    FAliveFlag->store(false);
    Destroying();
    std::vector<CorePtr> cores;
    {
        std::lock_guard<std::recursive_mutex> g(FReaderLock);
        if (FReader)
            cores.push_back(FReader);
        cores.insert(cores.end(), FRetired.begin(), FRetired.end());
        FReader.reset();
        FRetired.clear();
    }
    for (const CorePtr &c : cores) {
        c->Detached = true;
        c->Terminated = true;
        c->Socket.Shutdown();
    }
    for (const CorePtr &c : cores) {
        std::unique_lock<std::mutex> jl(c->JoinLock, std::try_to_lock);
        if (!jl.owns_lock() || !c->Thread.joinable())
            continue; // an outer frame of this thread is joining it already
        if (c->Thread.get_id() == std::this_thread::get_id() || c->HandoffRunning > 0) {
            c->Thread.detach(); // freed from its own handler: it unwinds without us
            continue;
        }
        if (!PumpingJoin(c->Thread, std::chrono::milliseconds(ReaderJoinTimeoutMs)))
            c->Thread.detach();
    }
}

bool TQvnTelnet::TryToFree()
{
    if (HasReader())
        return false;
    delete this;
    return true;
}

void TQvnTelnet::ResetConnectionState()
{
    FParser.Reset();
    FRecordKind = TRecordKind::None;
    FTextRecord.clear();
    {
        std::lock_guard<std::mutex> g(FSSLLock);
        FSSLMsgList.clear();
        FSSLMsgErrorCount = 0;
        FSSLCertificateSubject.clear();
        FSSLCertificateIssuer.clear();
        FSSLCertificateValidFrom = QDateTime();
        FSSLCertificateValidTo = QDateTime();
        FSSLMsg.clear();
    }
    FIsExtended = false;
    wTermTypeSent = 0;
    FFirstPckg = true;
    FBinMode = false;
    FLastNeg.clear();
    FSuppressGoAhead = false;
    FEcho = false;
}

TQvnTelnet::TConnectTarget TQvnTelnet::ConnectTarget()
{
    TConnectTarget t;
    QByteArray host = GetHost();
    int port = GetPort();
    const QByteArray gw = Trim(FGwIp);
    const bool httpGw = !gw.isEmpty() && (LowerCase(gw).startsWith("http") || FIsHttpGw);
    if (!gw.isEmpty() && !httpGw) {
        host = gw;
        const int gwPort = StrToIntDef(Trim(FGwPort), 0);
        port = gwPort > 0 ? gwPort : GetPort();
        t.ViaTelnetGateway = true;
    }
    t.Host = Latin1(host);
    t.Port = port < 0 ? 23 : port;
    if (httpGw) {
        // A connection-local copy: the application's SOCKS settings stay as they are.
        t.Socks.Version = SocksVersion::Socks4A;
        t.Socks.Host = QStringLiteral("localhost");
        t.Socks.Port = StrToIntDef(Trim(FGwPort), 0);
        t.Socks.Authentication = true;
        t.Socks.UserName = Latin1(FGwIp);
        t.Socks.Password = Latin1(FGwIp);
    } else {
        t.Socks = FSocksInfo;
    }
    return t;
}

void TQvnTelnet::Connect()
{
    // A session with a reader is connected or connecting: nothing to do.
    if (HasReader())
        return;
    MsgLog(4, QStringLiteral("TQvnTelnet.Connect -> Class is ") + QString::fromLatin1(metaObject()->className()));
    if (HasState(csDesigning) || FDetached)
        return;
    // A reader that has ended may still be finishing its last event; the new one
    // starts after it (unless we are that reader, or running its hand-off).
    JoinRetired(true);
    ResetConnectionState();
    MsgLog(4, QStringLiteral("TQvnTelnet.Connect -> I10"));
    if (FTnStream)
        FTnStream->ClearOutput();

    const TConnectTarget target = ConnectTarget();
    auto core = std::make_shared<Core>();
    core->Session = this;
    core->SSL = FSSL;
    core->KeepAliveTime = FKeepAliveTime;
    core->XLockDelay = FXLockDelay;
    core->SendTimeout = FSendTimeout;

    TcpClientSettings s;
    s.Host = target.Host;
    s.Port = target.Port;
    s.ConnectTimeoutMs = FConnectTimeout;
    s.Socks = target.Socks;
    s.Tls.Enabled = FSSL;
    switch (FSSLMethod) {
    case metSSL2: s.Tls.Method = TlsMethod::SSL2; break;
    case metSSL3: s.Tls.Method = TlsMethod::SSL3; break;
    case metTLS1: s.Tls.Method = TlsMethod::TLS1; break;
    case metSSL23: s.Tls.Method = TlsMethod::SSL23; break;
    }
    s.Tls.RootCertFile = Latin1(fSSLRootCertFile);
    s.Tls.KeyFile = Latin1(fSSLKeyFile);
    s.Tls.CertFile = Latin1(fSSLCertFile);
    s.Tls.VerifyDepth = 9;
    core->Socket.SetSettings(s);
    const auto alive = FAliveFlag;
    core->Socket.OnPassword = [this, alive] { return alive->load() ? SSLGetPassword() : QByteArray(); };
    core->Socket.OnStatus = [this, alive](const QString &text) {
        if (alive->load())
            SSLStatusInfo(text);
    };
    // Every certificate completes the handshake; the certificate rule decides after it.
    core->Socket.OnVerify = [](const CertInfo &, CertProblems) { return true; };
    core->Socket.WriteWait = PumpingWriteWait;

    MsgLog(2, Format("InactivityTimeout: %d", GetInactivityTimeOut()));
    MsgLog(2, Format("ActivityTimeout: %d", GetActivityTimeOut()));

    if (FTnStream) {
        auto *ts = dynamic_cast<TQvnStream *>(FTnStream.get());
        std::unique_lock<std::recursive_mutex> wl;
        if (ts)
            wl = std::unique_lock<std::recursive_mutex>(ts->WriteLock());
        FTnStream->OnWriteData = [this](const std::uint8_t *b, int n) { return tcpWrite(b, n); };
        FTnStream->SetOnStatusChange([this](TQvndisplay *) { StatusChange(); });
    }
    {
        std::lock_guard<std::recursive_mutex> g(FReaderLock);
        FReader = core;
    }
    // The base clears the last error: it runs before the reader can set one.
    TQvnComApi::Connect();
    try {
        std::lock_guard<std::mutex> jl(core->JoinLock);
        core->Thread = std::thread(&TQvnTelnet::ReaderMain, core);
    } catch (const std::system_error &e) {
        ForgetReader(core);
        SetLastErrMsg(_(SCantEstablishTheConnection).toLatin1());
        MsgLog(3, QStringLiteral("TThSocketRead.Execute. ERROR: ") + QString::fromLocal8Bit(e.what()));
        NotifyEvent(ceSessionConnectFail);
    }
}

void TQvnTelnet::Disconnect()
{
    if (HasState(csDesigning))
        return;
    MsgLog(4, QStringLiteral("TQvnTelnet.Disconnect"));
    TQvnComApi::Disconnect();
    if (HasReader())
        Close();
}

void TQvnTelnet::Close()
{
    const CorePtr core = CurrentCore();
    if (!core || core->Closed.exchange(true))
        return;
    MsgLog(4, QStringLiteral("TQvnTelnet.Close"));
    if (core->Cancelling)
        return;
    core->Terminated = true;
    core->Socket.Shutdown();
    ForgetReader(core);
    if (tlsReaderCore == core.get())
        return; // the reader ends its loop when this returns
    // Wait for the reader (it reports ceSessionDisconnected meanwhile), unless
    // it is waiting for the very code that called us.
    std::unique_lock<std::mutex> jl(core->JoinLock, std::try_to_lock);
    if (!jl.owns_lock() || !core->Thread.joinable() || core->HandoffRunning > 0)
        return;
    if (PumpingJoin(core->Thread, std::chrono::milliseconds(ReaderJoinTimeoutMs))) {
        jl.unlock();
        std::lock_guard<std::recursive_mutex> g(FReaderLock);
        FRetired.erase(std::remove(FRetired.begin(), FRetired.end(), core), FRetired.end());
    }
}

bool TQvnTelnet::IsConnected()
{
    const CorePtr core = CurrentCore();
    return core && core->Socket.IsConnected();
}

TSessionState TQvnTelnet::GetSessionState() { return IsConnected() ? ssLuLu : ssNoSession; }

void TQvnTelnet::ReadThreadTerminate(const CorePtr &core)
{
    ForgetReader(core);
    bool newer;
    {
        std::lock_guard<std::recursive_mutex> g(FReaderLock);
        newer = FReader != nullptr;
    }
    // Not when a handler has started a new connection meanwhile.
    if (core->Terminated && !IsBeingDestroyed() && !newer)
        ClearStream();
}

void TQvnTelnet::ClearStream()
{
    if (!FTnStream)
        return;
    FTnStream->ClearOutput();
    auto *ts = dynamic_cast<TQvnStream *>(FTnStream.get());
    std::unique_lock<std::recursive_mutex> wl;
    if (ts)
        wl = std::unique_lock<std::recursive_mutex>(ts->WriteLock());
    FTnStream->OnWriteData = nullptr;
    FTnStream->SetOnStatusChange(nullptr);
}

// ------------------------------------------------------------------ reader thread

void TQvnTelnet::ReaderMain(CorePtr core)
{
    tlsReaderCore = core.get();
    TQvnTelnet *s = core->Detached ? nullptr : core->Session;
    if (s) {
        // Waits bound to this session cannot succeed on its own reader thread.
        const TQvnSync::TReaderThreadMark mark(s);
        try {
            s->ReaderRun(core);
        } catch (...) {
            // ESessionGone: the session was freed by a handler; nothing else may be touched.
        }
    }
    tlsReaderCore = nullptr;
    core->Finished = true;
}

void TQvnTelnet::DumpBytes(int level, const QString &caption, const char *data, int count, THECharLang lang)
{
    TQvnComApi::DumpLog(level, caption, Bytes(data, count), count, lang);
}

void TQvnTelnet::LogExit(int code) { MsgLog(9, Format("TThSocketRead.Execute. Break: %d", code)); }

bool TQvnTelnet::ReaderConnect(const CorePtr &core, QString &error, bool &certificateError)
{
    const TcpClientSettings s = core->Socket.Settings();
    if (s.Port < 1 || s.Port > 65535) {
        error = Format("Invalid port %d", s.Port);
        return false;
    }
    if (core->Terminated) {
        error = QStringLiteral("Connection cancelled");
        return false;
    }
    if (!core->Socket.Connect()) {
        error = core->Socket.LastError();
        return false;
    }
    if (core->SSL && !CheckCertificate(core)) {
        certificateError = true;
        error = _(SInvalidCertificate);
        return false;
    }
    return true;
}

bool TQvnTelnet::CheckCertificate(const CorePtr &core)
{
    const CertInfo peer = core->Socket.PeerCertificate();
    const std::vector<CertIssue> issues = core->Socket.VerifyIssues();
    std::vector<std::pair<QString, bool>> list;
    int errors = 0;
    for (const CertIssue &i : issues) {
        TQvnSSLVerifyFlags accept = sslAcceptInvalid;
        switch (i.Problem) {
        case cpSelfSigned: accept = sslAcceptSelfSigned; break;
        case cpExpired: accept = sslAcceptExpired; break;
        case cpNotYetValid: accept = sslAcceptNotYetValid; break;
        case cpInvalidCA: accept = sslAcceptInvalidCA; break;
        default: accept = sslAcceptInvalid; break;
        }
        const bool isError = !FSSLVerifyFlags.Contains(accept);
        list.emplace_back(i.Text, isError);
        if (isError)
            ++errors;
    }
    {
        std::lock_guard<std::mutex> g(FSSLLock);
        FSSLCertificateSubject = peer.Subject.toLatin1();
        FSSLCertificateIssuer = peer.Issuer.toLatin1();
        FSSLCertificateValidFrom = peer.NotBefore;
        FSSLCertificateValidTo = peer.NotAfter;
        FSSLMsgList = list;
        FSSLMsgErrorCount = errors;
    }
    for (const auto &p : list)
        MsgLog(1, (p.second ? QStringLiteral("SSL certificate error: ") : QStringLiteral("SSL certificate warning: ")) +
                      p.first);
    if (errors == 0 && !FSSLVerifyFlags.Contains(sslDisplay))
        return true;

    // The certificate dialog runs on the main thread while the reader waits.
    bool shown = false;
    int result = TQvnCertificateFrm::mrCancel;
    const auto alive = FAliveFlag;
    const std::optional<CipherInfo> cipher = core->Socket.Cipher();
    auto show = [&, alive] {
        core->HandoffRunning++;
        struct Done {
            Core *c;
            ~Done() { c->HandoffRunning--; }
        } done{core.get()};
        if (!alive->load())
            return;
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
    };
    core->InHandoff++;
    try {
        Dispatcher::Send(show);
    } catch (...) {
        core->InHandoff--;
        if (core->Detached)
            throw ESessionGone();
        return false;
    }
    core->InHandoff--;
    if (core->Detached)
        throw ESessionGone();
    if (!shown)
        return errors == 0; // headless: problems that are not accepted refuse the connection
    return result == TQvnCertificateFrm::mrOk && !core->Terminated;
}

bool TQvnTelnet::ReaderDataAvailable(const CorePtr &core, const std::uint8_t *bytes, int count,
                                     Clock::time_point &recvFirst, int &recvCount)
{
    (void)core;
    if (count != 0 && NewData(bytes, count))
        NotifyEvent(ceScreenChanged);
    if (ElapsedMs(recvFirst) >= BurstWindowMs) {
        recvFirst = Clock::now();
        recvCount = 0;
    } else if (++recvCount >= MaxReadsPerWindow) {
        DumpBytes(6, Format("TN STREAM RECEIVED (ASCII): %d BYTES", count), reinterpret_cast<const char *>(bytes),
                count, clASCII);
        return false;
    }
    return true;
}

void TQvnTelnet::ReaderRun(const CorePtr &core)
{
    if (core->SSL) {
        MsgLog(3, QStringLiteral("TThSocketRead.Execute. SSLMethod: ") + SSLMethodToString(FSSLMethod));
        MsgLog(3, QStringLiteral("TThSocketRead.Execute. RootCertFile: ") + Latin1(fSSLRootCertFile));
        MsgLog(3, QStringLiteral("TThSocketRead.Execute. CertFile: ") + Latin1(fSSLCertFile));
        MsgLog(3, QStringLiteral("TThSocketRead.Execute. KeyFile: ") + Latin1(fSSLKeyFile));
    }
    const int keepAlive = core->KeepAliveTime;
    NotifyEvent(ceConnecting);

    QString error;
    bool certificateError = false;
    bool ok = false;
    try {
        ok = ReaderConnect(core, error, certificateError);
    } catch (const ESessionGone &) {
        throw;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (core->Detached)
        return;
    if (!ok) {
        if (!core->Cancelling.exchange(true)) {
            SetLastErrMsg((certificateError ? error : _(SCantEstablishTheConnection)).toLatin1());
            MsgLog(3, QStringLiteral("TThSocketRead.Execute. ERROR: ") + error);
            core->Socket.Close();
            // Forgotten first, so that a handler may connect again at once.
            ForgetReader(core);
            NotifyEvent(ceSessionConnectFail); // the last use of the session
        }
        return;
    }

    NotifyEvent(ceSessionConnected);
    std::vector<std::uint8_t> buffer(ReadBufferSize);
    auto recvFirst = Clock::now();
    auto lastAlive = Clock::now();
    int fastReturns = 0;
    int recvCount = 0;
    int carried = 0; // bytes the end-of-burst check already read (-1: it saw the end)
    int exitCode = 0;
    try {
        while (!core->Terminated) {
            if (core->Detached)
                return;
            int n;
            int waitMs = 0;
            const auto t0 = Clock::now();
            if (carried != 0) {
                n = carried;
                carried = 0;
            } else {
                // Wake for the keep-alive probe even when the read wait is longer.
                waitMs = std::clamp(keepAlive - ElapsedMs(lastAlive), 1, ReadWaitMs);
                n = core->Socket.Read(reinterpret_cast<char *>(buffer.data()), ReadBufferSize, waitMs);
            }
            if (core->Detached)
                return;
            if (n == 0) {
                if (!core->Socket.IsConnected()) {
                    exitCode = 7;
                    break;
                }
                const int elapsed = ElapsedMs(t0);
                // Only a wait that came back early counts, never one that ran its time
                // (poll may wake a millisecond before the time-out).
                if (elapsed < FastReturnMs && elapsed + WakeSlackMs < waitMs && ++fastReturns > MaxFastReturns) {
                    exitCode = 8;
                    break;
                }
                if (ElapsedMs(lastAlive) + WakeSlackMs >= keepAlive) {
                    if (!IsAlive()) {
                        exitCode = 9;
                        break;
                    }
                    lastAlive = Clock::now();
                }
                if (GetTimedOut()) {
                    exitCode = 10;
                    break;
                }
                continue;
            }
            if (n < 0) {
                if (!core->Cancelling)
                    Close();
                core->Terminated = true;
                exitCode = 4;
                break;
            }
            fastReturns = 0;
            lastAlive = Clock::now();
            const bool ascii = buffer[0] == tn::IAC || !FBinMode;
            DumpBytes(6,
                    Format(ascii ? "TN STREAM RECEIVED (ASCII): %d BYTES" : "TN STREAM RECEIVED (EBCDIC): %d BYTES", n),
                    reinterpret_cast<const char *>(buffer.data()), n, ascii ? clASCII : clEBCDIC);

            bool delivered = true;
            try {
                delivered = ReaderDataAvailable(core, buffer.data(), n, recvFirst, recvCount);
            } catch (const ESessionGone &) {
                throw;
            } catch (const EAbort &) {
                core->Terminated = true;
                exitCode = 6;
                break;
            } catch (const std::exception &e) {
                MsgLog(1, Format("Exception in TThSocketRead.Execute. ERROR: %s", QString::fromUtf8(e.what())));
            }
            if (!delivered) {
                MsgLog(1, QStringLiteral("Receive error(loop)."));
                if (!core->Cancelling)
                    Close();
                core->Terminated = true;
                exitCode = 5;
                break;
            }
            if (!core->Terminated && FTnStream && FTnStream->GetDsLen() == 0) {
                // End of a burst: report it unless more input follows at once.
                const int more =
                    core->Socket.Read(reinterpret_cast<char *>(buffer.data()), ReadBufferSize, core->XLockDelay);
                if (more == 0)
                    EndNewData();
                else
                    carried = more;
            }
            if (GetTimedOut()) {
                exitCode = 10;
                break;
            }
        }
    } catch (const ESessionGone &) {
        throw;
    } catch (const std::exception &e) {
        MsgLog(9, QStringLiteral("TThSocketRead.Execute. Break: 11 -> Connected: ") +
                      (IsConnected() ? QStringLiteral("True") : QStringLiteral("False")) +
                      QStringLiteral(" - Message: ") + QString::fromUtf8(e.what()));
    }
    if (core->Detached)
        return;
    if (exitCode != 0)
        LogExit(exitCode);
    if (!core->Cancelling)
        core->Socket.Close();
    if (IsBeingDestroyed())
        return;
    ReadThreadTerminate(core);
    if (!core->Cancelling)
        NotifyEvent(ceSessionDisconnected); // the last use of the session
}

// ------------------------------------------------------------------ events

void TQvnTelnet::SendEvent(TCallBackEvent Event) { NotifyEvent(Event); }

void TQvnTelnet::NotifyEvent(TCallBackEvent Event)
{
    Core *rc = static_cast<Core *>(tlsReaderCore);
    if (GetSynchronizeEvents() && !Dispatcher::IsMainThread()) {
        // The whole notification runs on the main thread; the closure carries its own event.
        std::shared_ptr<Core> keep = rc ? rc->shared_from_this() : nullptr;
        const auto alive = FAliveFlag;
        auto work = [this, alive, keep, Event] {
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
            if (alive->load() && !(keep && keep->Detached))
                DispatchEvent(Event);
        };
        if (rc)
            rc->InHandoff++;
        try {
            Dispatcher::Send(work);
        } catch (...) {
            if (rc) {
                rc->InHandoff--;
                if (rc->Detached)
                    throw ESessionGone();
            }
            throw;
        }
        if (rc) {
            rc->InHandoff--;
            // A handler freed the session: unwind the reader without touching it.
            if (rc->Detached)
                throw ESessionGone();
        }
        return;
    }
    DispatchEvent(Event);
    if (rc && rc->Detached)
        throw ESessionGone();
}

void TQvnTelnet::LogSSLData()
{
    QByteArray msg;
    {
        std::lock_guard<std::mutex> g(FSSLLock);
        msg = FSSLMsg;
    }
    if (!msg.isEmpty()) {
        msg.replace("\r\n", " | ");
        MsgLog(4, QStringLiteral("SSLData: ") + Latin1(msg));
    }
}

void TQvnTelnet::DispatchEvent(TCallBackEvent Event)
{
    switch (Event) {
    case ceSessionConnected:
        if (FTnStream)
            FTnStream->clear();
        MsgLog(4, QStringLiteral("Notify event ceSessionConnected"));
        LogSSLData();
        FLocked = false;
        break;
    case ceSessionConnectFail:
        FLocked = false;
        MsgLog(4, QStringLiteral("Notify event ceSessionConnectedFail"));
        LogSSLData();
        break;
    case ceSessionDisconnected:
        MsgLog(4, QStringLiteral("Notify event ceSessionDisconnected"));
        FLocked = false;
        break;
    case ceSessionState: MsgLog(4, QStringLiteral("Notify event ceSessionState")); break;
    case ceScreenChanged: MsgLog(4, QStringLiteral("Notify event ceScreenChanged")); break;
    case ceKbdLocked:
        MsgLog(4, QStringLiteral("Notify event ceSystemLocked"));
        FLocked = true;
        break;
    case ceKbdUnLocked:
        MsgLog(4, QStringLiteral("Notify event ceSystemUnLocked"));
        FLocked = false;
        break;
    default: break;
    }
    TQvnComApi::NotifyEvent(Event);
}

void TQvnTelnet::StatusChange()
{
    // One thread at a time, so lock and unlock events follow the status changes in
    // order; the main thread keeps its events flowing while it waits its turn.
    std::unique_lock<std::recursive_timed_mutex> turn(FKbdStateLock, std::defer_lock);
    if (!turn.try_lock() && !PumpingWait([&turn] { return turn.try_lock(); }, std::chrono::milliseconds(DefaultSendTimeout)))
        MsgLog(1, QStringLiteral("StatusChange: the keyboard state is busy; judging without it"));
    QByteArray status;
    if (TQvnStream *ts = TerminalStream())
        status = ts->GetDisplay()->GetStatus();
    else if (FTnStream)
        status = FTnStream->GetStatus();
    else
        return;
    if (!status.isEmpty() && !FLocked)
        SendEvent(ceKbdLocked);
    else if (status.isEmpty() && FLocked)
        SendEvent(ceKbdUnLocked);
}

void TQvnTelnet::EndNewData()
{
    if (TQvnStream *ts = TerminalStream())
        ts->GetDisplay()->SetStatus(ts->GetStatus());
}

// ------------------------------------------------------------------ receiving

bool TQvnTelnet::NewData(const std::uint8_t *bytes, int count)
{
    FReadChangedScreen = false;
    if (!bytes || count <= 0)
        return false;
    for (int i = 0; i < count; ++i) {
        try {
            FParser.ReceiveChar(bytes[i]);
        } catch (const EAbort &) {
            throw;
        } catch (const std::exception &e) {
            MsgLog(1, Format("Exception in TQvnTelnet.NewData. ERROR: %s", QString::fromUtf8(e.what())));
            Abort();
        }
    }
    FParser.FlushBuffer();
    return std::exchange(FReadChangedScreen, false);
}

void TQvnTelnet::TelnetData(const std::uint8_t *data, int count)
{
    if (count <= 0)
        return;
    // The first bytes decide where the whole record goes.
    if (FRecordKind == TRecordKind::None)
        FRecordKind = !FBinMode || (FIsExtended && data[0] == 5) ? TRecordKind::Text : TRecordKind::Data;
    if (FRecordKind == TRecordKind::Text) {
        const int room = MaxTextRecord - int(FTextRecord.size());
        if (room > 0)
            FTextRecord.append(reinterpret_cast<const char *>(data), std::min(room, count));
        return;
    }
    if (!DataAvailable(data, count)) {
        MsgLog(1, Format("Receive error: the pending record exceeds %d bytes.", TQvnStream::MaxPendingRecord));
        Abort();
    }
}

void TQvnTelnet::TelnetOption(std::uint8_t verb, std::uint8_t option)
{
    // A refusal forgets the last answer for that option, so that a later
    // request for it is answered again.
    if ((verb == tn::WONT || verb == tn::DONT) && FLastNeg.size() == 2 &&
        std::uint8_t(FLastNeg[1]) == option)
        FLastNeg.clear();
    NegociateOption(verb, option);
    NotifyEvent(ceNegociateOption);
}

void TQvnTelnet::TelnetSubOption(const std::uint8_t *data, int length)
{
    NegociateSubOption(data, length);
    NotifyEvent(ceNegociateSubOption);
}

void TQvnTelnet::TelnetSubOptionDropped(int length)
{
    MsgLog(1, Format("Sub-negotiation of %d bytes is too long; dropped.", length));
}

void TQvnTelnet::TelnetEndOfRecord()
{
    EndOfRecord();
    NotifyEvent(ceEndRecord);
}

void TQvnTelnet::TelnetDataMark() { NotifyEvent(ceKbdUnLocked); }

bool TQvnTelnet::DataAvailable(const std::uint8_t *bytes, int count)
{
    if (count == 0 || !FTnStream)
        return true;
    return FTnStream->AddBuffer(bytes, count);
}

// A record's road on the reader thread: ceReadFields before any lock, then
// ApplyToScreen (lock, interpret, publish, unlock, fields, events).
void TQvnTelnet::EndOfRecord()
{
    FParser.FlushBuffer();
    const bool text =
        FRecordKind == TRecordKind::None ? !FBinMode : FRecordKind == TRecordKind::Text;
    FRecordKind = TRecordKind::None;
    TQvnRecordResult done;
    if (text) {
        QByteArray t;
        t.swap(FTextRecord);
        if (FBinMode)
            DumpBytes(6, Format("TN STREAM RECEIVED (ASCII): %d BYTES", int(t.size())), t.constData(), int(t.size()),
                    clASCII);
        done = ApplyToScreen([this, &t] {
            TelnetErrorMessage(reinterpret_cast<const std::uint8_t *>(t.constData()), int(t.size()));
            TQvnRecordResult r;
            r.ScreenChanged = TerminalStream() != nullptr;
            return r;
        });
    } else if (FTnStream) {
        // Subscribers of ceReadFields may run on the main thread: raised before any lock is taken.
        if (FTnStream->PendingDataRecord())
            NotifyEvent(ceReadFields);
        // The stream's read hook writes the typed edits into the screen first.
        done = ApplyToScreen([this] { return FTnStream->ProcessData(); });
    }
    FReadChangedScreen = FReadChangedScreen || done.ScreenChanged;
}

TQvnRecordResult TQvnTelnet::ApplyToScreen(const std::function<TQvnRecordResult()> &work)
{
    TQvnRecordResult r;
    {
        std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
        r = work();
        if (r.ScreenChanged)
            PublishScreen();
    }
    // Outside the lock: hotspots and handlers run on the main thread.
    if (r.ScreenChanged)
        TQvnComApi::GenHostFields(nullptr);
    for (TCallBackEvent e : r.Events)
        NotifyEvent(e);
    if (r.Alarm && OnSoundAlarm)
        Synchronize(OnSoundAlarm);
    if (r.CopyToPrinter && OnCopyToPrinter)
        Synchronize(OnCopyToPrinter);
    if (r.StatusChanged)
        StatusChange();
    return r;
}

void TQvnTelnet::PublishScreen() {}

void TQvnTelnet::TelnetErrorMessage(const std::uint8_t *bytes, int count)
{
    TQvnStream *ts = TerminalStream();
    if (!ts)
        return;
    TQvndisplay *d = ts->GetDisplay();
    std::lock_guard<std::recursive_mutex> g(d->ScreenLock());
    ts->ClearOutput();
    const int cols = d->GetCols();
    const int size = d->GetSize();
    int pos = 0;
    // The TN3270E header precedes the text only when TN3270E is agreed.
    for (int i = FIsExtended ? 5 : 0; bytes && i < count && pos < size && cols > 0; ++i) {
        const std::uint8_t c = bytes[i];
        if (c == 13)
            pos = (pos / cols + 1) * cols;
        else if (c != 10)
            TQvndisplay::PlaneSet(d->data, pos++, c);
    }
    d->SetCursorPosition(0);
}

// ------------------------------------------------------------------ negotiation

QByteArray TQvnTelnet::GetTermType() { return QByteArrayLiteral("VT100"); }

void TQvnTelnet::Answer(std::uint8_t verb, std::uint8_t option)
{
    QByteArray neg;
    neg += char(verb);
    neg += char(option);
    if (option != tn::OptTimingMark && neg == FLastNeg)
        return;
    MsgLog(2, Format("Answer(%s, %s)", TnActionToString(verb), TnOptionToString(option)));
    FLastNeg = neg;
    const std::uint8_t out[3] = {tn::IAC, verb, option};
    DumpBytes(6, Format("TN STREAM SENT (ASCII): %d BYTES", 3), reinterpret_cast<const char *>(out), 3, clASCII);
    Send(out, 3);
}

bool TQvnTelnet::SendSubNegotiation(const QByteArray &payload, const QString &dumpCaption)
{
    QByteArray out;
    out.reserve(payload.size() * 2 + 4);
    out += char(tn::IAC);
    out += char(tn::SB);
    for (char c : payload) {
        out += c;
        if (std::uint8_t(c) == tn::IAC)
            out += c;
    }
    out += char(tn::IAC);
    out += char(tn::SE);
    DumpBytes(6, Format(dumpCaption, int(out.size())), out.constData(), int(out.size()), clASCII);
    return Send(out, int(out.size())) == out.size();
}

void TQvnTelnet::NegociateOption(std::uint8_t verb, std::uint8_t option)
{
    const bool will = verb == tn::WILL;
    const bool doo = verb == tn::DO;
    const bool refusal = verb == tn::WONT || verb == tn::DONT;
    const QString sent = QStringLiteral("TN STREAM SENT (ASCII): %d BYTES");
    switch (option) {
    case tn::OptBinary:
        if (will || doo) {
            FBinMode = true;
            Answer(will ? tn::DO : tn::WILL, option);
        } else {
            FBinMode = false;
        }
        break;
    case tn::OptEcho:
        if (FAllowEcho) {
            FEcho = will || doo;
            if (will)
                Answer(tn::DO, option);
            else if (doo)
                Answer(tn::WILL, option);
            else if (verb == tn::DONT)
                Answer(tn::WONT, option);
            else if (verb == tn::WONT)
                Answer(tn::DONT, option);
        } else {
            FEcho = false;
            if (will)
                Answer(tn::DONT, option);
            else if (doo)
                Answer(tn::WONT, option);
        }
        break;
    case tn::OptSuppressGoAhead:
        FSuppressGoAhead = will || doo;
        if (will || doo)
            Answer(will ? tn::DO : tn::WILL, option);
        break;
    case tn::OptStatus:
    case tn::OptTimingMark:
    case 29:
    case 32:
    case 33:
    case 35:
    case 36:
    case 37:
        // Refusals of options that are off anyway need no answer.
        if (will || doo)
            Answer(will ? tn::DONT : tn::WONT, option);
        break;
    case tn::OptSendLocation:
        if (doo) {
            Answer(tn::WILL, option);
            SendSubNegotiation(QByteArray(1, char(tn::OptSendLocation)) + FLocation, sent);
        }
        break;
    case tn::OptTerminalType:
        if (doo)
            Answer(tn::WILL, option);
        break;
    case tn::OptEndOfRecord: {
        const bool vt = GetConnType() == "VT";
        if (will)
            Answer(vt ? tn::DONT : tn::DO, option);
        else if (doo)
            Answer(vt ? tn::WONT : tn::WILL, option);
        break;
    }
    case tn::OptNaws:
        // A refusal is not answered with WILL: that would invite the refusal again.
        if (!refusal) {
            Answer(tn::WILL, option);
            const int cols = GetCols();
            const int rows = GetRows();
            QByteArray p;
            p += char(tn::OptNaws);
            p += char((cols >> 8) & 0xFF);
            p += char(cols & 0xFF);
            p += char((rows >> 8) & 0xFF);
            p += char(rows & 0xFF);
            SendSubNegotiation(p, sent);
        }
        break;
    case tn::OptNewEnviron:
        if (will)
            Answer(tn::DO, option);
        else if (doo)
            Answer(FNewEnviromentAvailable ? tn::WILL : tn::WONT, option);
        break;
    case tn::OptTn3270E:
        if (!FTNExtended) {
            Answer(tn::WONT, option);
        } else if (doo) {
            Answer(tn::WILL, option);
            FIsExtended = true;
            FBinMode = true;
        }
        break;
    default:
        MsgLog(1, QStringLiteral("WARNING: Negociate option is ignored: $") + IntToHex(option, 2) +
                      QStringLiteral("."));
        if (will)
            Answer(tn::DONT, option);
        else if (doo)
            Answer(tn::WONT, option);
        break;
    }
}

void TQvnTelnet::NegociateSubOption(const std::uint8_t *buffer, int length)
{
    if (!buffer || length < 2)
        return;
    const QString invalid = QStringLiteral("Invalid Terminal Type or LU Name");
    if (buffer[0] == tn::OptTerminalType && buffer[1] == 1) {
        ++wTermTypeSent;
        if (wTermTypeSent <= MaxTermTypeAnswers) {
            QByteArray p;
            p += char(tn::OptTerminalType);
            p += char(0);
            p += GetTermType();
            SendSubNegotiation(p, QStringLiteral("TN STREAM SENT (ASCII): %d BYTES"));
        } else {
            SetLastErrMsg(invalid.toLatin1());
            MsgLog(1, Format("TN_ERROR: %s.", invalid));
            Close();
        }
        return;
    }
    if (buffer[0] == tn::OptGatewayHost && buffer[1] == 1) {
        if (!FFirstPckg) {
            SetLastErrMsg(invalid.toLatin1());
            MsgLog(1, Format("TN_ERROR: %s.", invalid));
            Close();
            return;
        }
        FFirstPckg = false;
        QByteArray text = GetHost() + ' ' + QByteArray::number(GetPort());
        if (LowerCase(Trim(FGwIp)).startsWith("http") || FIsHttpGw)
            text = FGwIp + ' ' + text;
        QByteArray p;
        p += char(tn::OptGatewayHost);
        p += char(0);
        p += text;
        SendSubNegotiation(p, QStringLiteral("GATEWAY SENT (ASCII): %d BYTES"));
    }
}

// ------------------------------------------------------------------ sending

bool TQvnTelnet::WriteBytes(const CorePtr &core, const QByteArray &bytes)
{
    if (!core || bytes.isEmpty())
        return false;
    if (!core->Socket.IsConnected()) {
        MsgLog(1, QStringLiteral("Send error: not connected."));
        return false;
    }
    // A send started while this thread pumps events inside its own send would
    // interleave bytes in the middle of a record.
    if (core->Writer.load() == std::this_thread::get_id()) {
        MsgLog(1, QStringLiteral("Send error: a send of this thread is in progress."));
        return false;
    }
    bool ok;
    {
        std::lock_guard<std::recursive_mutex> g(core->WriteMutex);
        core->Writer = std::this_thread::get_id();
        ok = core->Socket.Write(bytes, core->SendTimeout);
        core->Writer = std::thread::id();
    }
    if (!ok) {
        const QString err = core->Socket.LastError();
        MsgLog(1, QStringLiteral("Send error: ") + err);
        SetLastErrMsg(err.toLatin1());
        core->Socket.Shutdown(); // the reader ends and reports the disconnection
    }
    return ok;
}

int TQvnTelnet::Send(const std::uint8_t *bytes, int count)
{
    if (!bytes || count <= 0)
        return 0;
    CorePtr core;
    if (auto *rc = static_cast<Core *>(tlsReaderCore); rc && rc->Session == this && !rc->Detached)
        core = rc->shared_from_this();
    else
        core = CurrentCore();
    return WriteBytes(core, QByteArray(reinterpret_cast<const char *>(bytes), count)) ? count : 0;
}

int TQvnTelnet::Send(const QByteArray &bytes, int count)
{
    count = std::min(count, int(bytes.size()));
    return Send(reinterpret_cast<const std::uint8_t *>(bytes.constData()), count);
}

bool TQvnTelnet::tcpWrite(const std::uint8_t *bytes, int count)
{
    if (count < 0 || (count > 0 && !bytes))
        return false;
    QByteArray out(reinterpret_cast<const char *>(bytes), count);
    out += char(tn::IAC);
    out += char(tn::EOR);
    return Send(out, int(out.size())) == out.size();
}

bool TQvnTelnet::SendCommand(std::uint8_t Command, bool UnlockOnScreenChanged)
{
    if (!IsConnected())
        return false;
    const std::uint8_t out[2] = {tn::IAC, Command};
    DumpBytes(6, Format("TN STREAM SENT (EBCDIC): %d BYTES", 2), reinterpret_cast<const char *>(out), 2, clEBCDIC);
    if (UnlockOnScreenChanged)
        FUnlockOnScreenChanged = true;
    return Send(out, 2) == 2;
}

bool TQvnTelnet::SendAO() { return SendCommand(tn::AO, true); }

bool TQvnTelnet::SendBreak() { return SendCommand(tn::BRK, true); }

bool TQvnTelnet::SendInterruptProcess() { return SendCommand(tn::IP, false); }

bool TQvnTelnet::IsAlive()
{
    NotifyEvent(ceIsAlive);
    if (FKeepAlive) {
        const std::uint8_t nop[2] = {tn::IAC, tn::NOP};
        DumpBytes(6, Format("TN STREAM SENT (ASCII): %d BYTES", 2), reinterpret_cast<const char *>(nop), 2, clASCII);
        Send(nop, 2);
    }
    return IsConnected();
}

// ------------------------------------------------------------------ properties

void TQvnTelnet::SetHost(const QByteArray &Value)
{
    {
        std::lock_guard<std::recursive_mutex> g(LogLock());
        FLogText.reset();
        FLogDump.reset();
    }
    TQvnComApi::SetHost(Value);
    if (FDebugLevel > 0)
        SetDebugLevel(FDebugLevel); // the log names follow the host
}

int TQvnTelnet::GetCols() { return FTnStream ? FTnStream->GetCols() : TQvnComApi::GetCols(); }
int TQvnTelnet::GetRows() { return FTnStream ? FTnStream->GetRows() : TQvnComApi::GetRows(); }

QByteArray TQvnTelnet::GetConversionTable() { return FTableName; }

void TQvnTelnet::SetConversionTable(const QByteArray &Value)
{
    FTableName = Value;
    if (FTnStream)
        FTnStream->SetTableName(Latin1(Value));
}

void TQvnTelnet::ReloadTable(const QByteArray &Old, const QByteArray &Name,
                             const std::function<void(const QString &)> &Load)
{
    if (!FTnStream || Name == Old)
        return;
    try {
        Load(Latin1(Name));
    } catch (const std::exception &) {
        MsgLog(1, QStringLiteral("Unknown code page: ") + Latin1(Name));
    }
}

void TQvnTelnet::SetCodePage(const QByteArray &Value)
{
    const QByteArray old = GetCodePage();
    TQvnComApi::SetCodePage(Value);
    ReloadTable(old, GetCodePage(),
                [this](const QString &n) { LoadTable(n, FTnStream->Asc2Ebc, FTnStream->Ebc2Asc); });
}

void TQvnTelnet::SetKbdCodePage(const QByteArray &Value)
{
    const QByteArray old = GetKbdCodePage();
    TQvnComApi::SetKbdCodePage(Value);
    // The keyboard page is the local-to-host direction.
    ReloadTable(old, GetKbdCodePage(), [this](const QString &n) { LoadEbcTable(n, FTnStream->Asc2Ebc); });
}

void TQvnTelnet::SetDisplayCodePage(const QByteArray &Value)
{
    const QByteArray old = GetDisplayCodePage();
    TQvnComApi::SetDisplayCodePage(Value);
    // The display page is the host-to-local direction.
    ReloadTable(old, GetDisplayCodePage(), [this](const QString &n) { LoadAscTable(n, FTnStream->Ebc2Asc); });
}

void TQvnTelnet::SetEbcdic(bool Value)
{
    TQvnComApi::SetEbcdic(Value);
    if (FTnStream)
        FTnStream->SetEbcdic(Value);
}

void TQvnTelnet::SaveEbcTable(const QString &file, int kind)
{
    if (!FTnStream)
        return;
    if (kind == 2)
        SaveTableToBinFile(file, FTnStream->Asc2Ebc, FTnStream->Ebc2Asc);
    else
        SaveTableToFile(file, FTnStream->Asc2Ebc, FTnStream->Ebc2Asc);
}

void TQvnTelnet::ChangeAscChar(std::uint8_t a, std::uint8_t b)
{
    if (!FTnStream)
        return;
    const std::uint8_t ea = FTnStream->Asc2Ebc[a];
    const std::uint8_t eb = FTnStream->Asc2Ebc[b];
    FTnStream->Ebc2Asc[ea] = b;
    FTnStream->Ebc2Asc[eb] = a;
    FTnStream->Asc2Ebc[b] = ea;
    FTnStream->Asc2Ebc[a] = eb;
}

void TQvnTelnet::ShowEditor(std::uintptr_t HandleParent)
{
    std::unique_ptr<TQvnConnDlg> dlg = NewConnDlg(this);
    if (!dlg)
        return;
    dlg->HandleParent = HandleParent;
    dlg->SetTelnet(this);
    if (HandleParent == 0) {
        dlg->Edit(); // modal; freed when it returns
        return;
    }
    FConnDlg = std::move(dlg);
    FConnDlg->Edit();
}

void TQvnTelnet::CloseEditor(bool ok)
{
    if (!FConnDlg)
        return;
    FConnDlg->SetModalResult(ok ? TQvnConnDlg::mrOk : TQvnConnDlg::mrCancel);
    FConnDlg->Close();
    FConnDlg.reset();
}

void TQvnTelnet::ReadProfile(const QByteArray &Profile, const QByteArray &AId)
{
    FZolqHost.clear();
    FZolqPort = 0;
    TQvnComApi::ReadProfile(Profile, AId);
}

// ------------------------------------------------------------------ SSL data

QByteArray TQvnTelnet::GetSSLCertificateSubject()
{
    std::lock_guard<std::mutex> g(FSSLLock);
    return FSSLCertificateSubject;
}

QByteArray TQvnTelnet::GetSSLCertificateIssuer()
{
    std::lock_guard<std::mutex> g(FSSLLock);
    return FSSLCertificateIssuer;
}

QDateTime TQvnTelnet::GetSSLCertificateValidFrom()
{
    std::lock_guard<std::mutex> g(FSSLLock);
    return FSSLCertificateValidFrom;
}

QDateTime TQvnTelnet::GetSSLCertificateValidTo()
{
    std::lock_guard<std::mutex> g(FSSLLock);
    return FSSLCertificateValidTo;
}

std::vector<std::pair<QString, bool>> TQvnTelnet::GetSSLMsgList()
{
    std::lock_guard<std::mutex> g(FSSLLock);
    return FSSLMsgList;
}

int TQvnTelnet::GetSSLMsgErrorCount()
{
    std::lock_guard<std::mutex> g(FSSLLock);
    return FSSLMsgErrorCount;
}

QByteArray TQvnTelnet::GetSSLMsg()
{
    std::lock_guard<std::mutex> g(FSSLLock);
    return FSSLMsg;
}

std::optional<CipherInfo> TQvnTelnet::GetSSLCipherInfo()
{
    const CorePtr core = CurrentCore();
    if (!core || !core->SSL)
        return std::nullopt;
    return core->Socket.Cipher();
}

QString TQvnTelnet::GetSSLCipherInfoStr()
{
    const std::optional<CipherInfo> c = GetSSLCipherInfo();
    return c ? QStringLiteral("SSL - %1 bit").arg(c->Bits) : QString();
}

QByteArray TQvnTelnet::SSLGetPassword()
{
    MsgLog(8, QStringLiteral("TQvnTelnet.SSLGetPassword --> Getting Password"));
    if (!FSSLEnableDialogs || !fSSLCertPassword.isEmpty())
        return fSSLCertPassword;
    // The dialog runs on the main thread; headless the pass phrase is empty.
    QByteArray password;
    const auto alive = FAliveFlag;
    auto *rc = static_cast<Core *>(tlsReaderCore);
    std::shared_ptr<Core> keep = rc ? rc->shared_from_this() : nullptr;
    if (keep)
        keep->InHandoff++;
    try {
        Dispatcher::Send([&password, alive, keep] {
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
            if (!alive->load())
                return;
            if (std::unique_ptr<TQvnPasswordFrm> frm = NewPasswordFrm()) {
                QByteArray typed;
                if (frm->InputPassword(typed))
                    password = typed;
            }
        });
    } catch (...) {
        password.clear();
    }
    if (keep)
        keep->InHandoff--;
    return password;
}

void TQvnTelnet::SSLStatusInfo(const QString &text)
{
    MsgLog(8, QStringLiteral("TQvnTelnet.SSLStatusInfo --> ") + text);
    std::lock_guard<std::mutex> g(FSSLLock);
    FSSLMsg += text.toLatin1() + "\r\n";
}

// ------------------------------------------------------------------ debug logs

QString TQvnTelnet::LogFilePrefix(const QByteArray &profile, const QByteArray &host, int id)
{
    auto clean = [](const QString &in) {
        QString s = in;
        for (QChar &ch : s) {
            if (ch.unicode() < 32 || QStringLiteral(" \"*/:<>?\\|").contains(ch))
                ch = QLatin1Char('_');
        }
        while (s.contains(QStringLiteral("..")))
            s.replace(QStringLiteral(".."), QStringLiteral("__"));
        return s;
    };
    const QString p = Trim(Latin1(profile));
    if (!p.isEmpty())
        return QStringLiteral("TN") + clean(p) + QLatin1Char('_');
    return Format("TN%s%.5d_", clean(Latin1(host)), id);
}

void TQvnTelnet::SetDebugLevel(int level)
{
    FDebugLevel = std::max(0, level);
    std::lock_guard<std::recursive_mutex> g(LogLock());
    FLogText.reset();
    FLogDump.reset();
    if (FDebugLevel == 0 || HasState(csDesigning))
        return;
    const QByteArray profile = GetCurrentProfile();
    const QString prefix = LogFilePrefix(profile, GetHost(), FInstanceId);
    const QString suffix = Trim(profile).isEmpty() ? QString() : Format("%5d.", FInstanceId);
    FLogText = std::make_unique<CFechaLogg>(FDebugLevel, gLogDir(), prefix, suffix + gLogExt());
    FLogDump = std::make_unique<CFechaLogg>(FDebugLevel, gLogDir(), prefix, suffix + gDumpExt());
}

QString TQvnTelnet::GetDebugDir() const { return gLogDir(); }

void TQvnTelnet::SetDebugDir(const QString &dir)
{
    SetLoggingDir(dir);
    if (FDebugLevel > 0)
        SetDebugLevel(FDebugLevel);
}

} // namespace qvn
