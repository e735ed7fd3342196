/*
 * Lists recorded traces to TCP clients and streams the one each client picks, record by record.
 * The trace list sits under one lock in a core that the client handler shares by pointer, and
 * clients work from a copy of it, so file reads and network waits do not hold that lock. Shutting
 * down goes in a fixed order: raise the stop flag, wake waiting clients, stop the listener, then
 * close the traces. Changing the port restarts the listener but keeps the list.
 */
#include "session/uQvnTraceServer.h"

#include "foundation/uQvnIntfLogg.h"
#include "runtime/Rtl.h"
#include "runtime/Stream.h"
#include "runtime/TcpListener.h"
#include "runtime/ValueStream.h"
#include "session/uQvnTraceFile.h"

#include <poll.h>

#include <chrono>
#include <mutex>
#include <vector>

namespace qvn {

namespace {

using Clock = std::chrono::steady_clock;
using TTraceInfoPtr = std::shared_ptr<TTraceInfo>;

// A client that sent part of its session id and then nothing for this long is done.
constexpr int kClientIdleMs = 200;
// Longest wait for a new record before looking whether the client hung up.
constexpr int kRecordPollMs = 100;
// How long stopping the server waits for its client threads.
constexpr int kClientJoinMs = 10000;

// True when the client closed its side or the connection failed; bytes it
// sent meanwhile stay unread.
bool ClientHungUp(const TcpServerConnection &Conn)
{
    // POLLIN is left out of the request, so reply bytes still waiting to be read do not count as a
    // hang-up. The zero time-out makes this a pure check.
    pollfd p{Conn.Descriptor(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace

bool TraceRequestComplete(const QByteArray &Request)
{
    return Request.contains('\n') || Request.size() >= MaxTraceClientRequest;
}

QByteArray TraceRequestSessionId(const QByteArray &Request)
{
    // The cap is applied before the search, so a line end beyond 256 bytes has no effect.
    // "ABC\r\nxyz" gives "ABC"; a CR is dropped only when it stands directly before the LF.
    QByteArray id = Request.left(MaxTraceClientRequest);
    const qsizetype eol = id.indexOf('\n');
    if (eol >= 0) {
        id.truncate(eol);
        if (id.endsWith('\r'))
            id.chop(1);
    }
    return id;
}

struct TTraceServer::TCore {
    std::mutex Lock;
    std::vector<TTraceInfoPtr> Traces;

    // Copies the pointers, not the traces: a client's copy keeps a trace object alive after the
    // list has been cleared.
    std::vector<TTraceInfoPtr> Snapshot()
    {
        std::lock_guard<std::mutex> g(Lock);
        return Traces;
    }
};

// Serves one client of the trace server.
void TTraceServer::ServeClient(const std::shared_ptr<TCore> &Core, const std::shared_ptr<std::atomic<bool>> &Stop,
                               TcpServerConnection &Conn)
{
    auto sendMessage = [&Conn](const QByteArray &Payload) {
        return Conn.Write(FrameTraceBytes(Payload), TraceClientReplyTimeoutMs);
    };
    // 1. The list of traces.
    const std::vector<TTraceInfoPtr> traces = Core->Snapshot();
    {
        TMemoryStream ms;
        ValueWriter w(ms);
        w.WriteListBegin();
        for (const auto &t : traces) {
            const TTimeStamp start = t->StartStamp();
            const TTimeStamp end = t->EndStamp();
            w.WriteInteger(start.Date);
            w.WriteInteger(start.Time);
            w.WriteString(QString::fromLatin1(t->SessionId()));
            w.WriteInteger(end.Date);
            w.WriteInteger(end.Time);
        }
        w.WriteListEnd();
        if (!sendMessage(ms.Data()))
            return;
    }

    // 2. The session id wanted: up to CR LF, or what came before a short pause.
    QByteArray request;
    char buf[MaxTraceClientRequest];
    // Limits the wait for the first bytes only. Once something has arrived, each further read gets
    // kClientIdleMs instead.
    const auto deadline = Clock::now() + std::chrono::milliseconds(TraceClientReplyTimeoutMs);
    for (;;) {
        int wait = kClientIdleMs;
        if (request.isEmpty()) {
            wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (wait <= 0)
                return;
        }
        // Asks for no more than the room left, so the request stops at 256 bytes. A full request
        // leaves the loop below, which keeps the size asked for above zero.
        const int n = Conn.Read(buf, MaxTraceClientRequest - int(request.size()), wait);
        if (n < 0)
            return;
        if (n == 0) {
            if (request.isEmpty())
                return;
            break;
        }
        request.append(buf, n);
        if (TraceRequestComplete(request))
            break;
    }
    const QByteArray wanted = TraceRequestSessionId(request);
    if (wanted.isEmpty())
        return;
    TTraceInfoPtr trace;
    // Looks in the copy the client was shown, so a trace added since then is not found. The first
    // match wins.
    for (const auto &t : traces)
        if (SameText(t->SessionId(), wanted)) {
            trace = t;
            break;
        }
    if (!trace)
        return;

    // 3. Its records from the first, each answered by the client.
    std::int64_t pos = 0;
    while (!*Stop) {
        // The end and the sequence number are read before the record. A last record written in
        // between is then still sent on the next pass, and one written after a fruitless read has
        // already changed seq, so the wait does not miss it.
        const bool ended = trace->Terminated();
        const std::uint64_t seq = trace->Seq();
        QByteArray record;
        const TTraceInfo::TRead r = trace->getTrace(pos, record);
        if (r == TTraceInfo::rdRecord) {
            if (!sendMessage(record))
                return;
            // The content of the reply is ignored; it only paces the stream, one record per
            // answer.
            if (Conn.Read(buf, MaxTraceClientRequest, TraceClientReplyTimeoutMs) <= 0)
                return;
            continue;
        }
        if (r == TTraceInfo::rdBad || ended || ClientHungUp(Conn))
            return;
        // The short wait brings the loop back to check the stop flag and the connection even when
        // the trace stays quiet.
        trace->WaitChange(seq, kRecordPollMs);
    }
}

TTraceServer::TTraceServer(int Port, QString BindAddress)
    : FCore(std::make_shared<TCore>()), FPort(Port), FBindAddress(std::move(BindAddress))
{
}

TTraceServer::~TTraceServer() { SetActive(false); }

// Activation can fail, and Active() then stays false; a port below 2 counts as active without a
// listener. Deactivation closes the listed traces even if no listener was open.
void TTraceServer::SetActive(bool Value)
{
    if (Value) {
        FActive = CreateListener();
        return;
    }
    FActive = false;
    DestroyListener();
    ClearTraceList();
}

void TTraceServer::SetPort(int Port, const QString &BindAddress)
{
    if (Port == FPort && BindAddress == FBindAddress)
        return;
    FPort = Port;
    FBindAddress = BindAddress;
    // If reopening fails, the server becomes inactive, and later calls only store the new values.
    if (FActive) {
        DestroyListener();
        FActive = CreateListener();
    }
}

int TTraceServer::Count()
{
    std::lock_guard<std::mutex> g(FCore->Lock);
    return int(FCore->Traces.size());
}

void TTraceServer::Add(const TTraceInfoPtr &Trace)
{
    std::lock_guard<std::mutex> g(FCore->Lock);
    Trace->InServer = true;
    FCore->Traces.push_back(Trace);
}

void TTraceServer::ClearTraceList()
{
    std::vector<TTraceInfoPtr> traces;
    {
        // The list is emptied under the lock, but files are closed and deleted outside it, so Add
        // and Count are not held up.
        std::lock_guard<std::mutex> g(FCore->Lock);
        traces.swap(FCore->Traces);
    }
    for (const auto &t : traces) {
        // Set before closing, so a writer that finds its file closed can already see why.
        t->Freed = true;
        t->Close(FPurge);
    }
}

bool TTraceServer::CreateListener()
{
    if (FListener || FPort < 2)
        return true;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The handler captures the shared core and flag rather than this, so it does not depend on the
    // server object's lifetime.
    auto core = FCore;
    auto listener =
        std::make_unique<TcpListener>([core, stop](TcpServerConnection &conn) { ServeClient(core, stop, conn); });
    listener->SetReadTimeoutMs(TraceClientReplyTimeoutMs);
    // The range is tested before the cast, which would otherwise turn 65537 into port 1.
    if (FPort > 65535 || !listener->Listen(quint16(FPort), FBindAddress)) {
        MsgLog(1, QStringLiteral("Trace server: %1").arg(FPort > 65535 ? QStringLiteral("invalid port %1").arg(FPort)
                                                                         : listener->LastError()));
        return false;
    }
    // Stored only after listening succeeded; a failed attempt leaves no listener behind and can be
    // repeated.
    FListener = std::move(listener);
    FStop = stop;
    return true;
}

void TTraceServer::DestroyListener()
{
    if (!FListener)
        return;
    *FStop = true;
    // Must follow the stop flag, so that a client woken here finds it set.
    for (const auto &t : FCore->Snapshot())
        t->Wake();
    FListener->Stop(kClientJoinMs);
    FListener.reset();
    FStop.reset();
}

} // namespace qvn
