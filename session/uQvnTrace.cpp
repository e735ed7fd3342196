#include "session/uQvnTrace.h"

#include "foundation/uQvnCommon.h"
#include "foundation/uQvnIntfLogg.h"
#include "runtime/Rtl.h"
#include "runtime/TcpListener.h"
#include "runtime/ValueStream.h"
#include "session/uQvnComApi.h"
#include "session/uQvnEvMgr.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <vector>

namespace qvn {

namespace {

using Clock = std::chrono::steady_clock;

// Julian day of 1 January of year 1 (proleptic Gregorian), minus one.
constexpr qint64 kJulianDayBeforeYear1 = 1721425;
// Session-id numbers tried when the file name is taken.
constexpr int kMaxNameTries = 100;
// A client that sent part of its session id and then nothing for this long is done.
constexpr int kClientIdleMs = 200;
// Longest wait for a new record before looking again.
constexpr int kRecordPollMs = 1000;
// How long stopping the server waits for its client threads.
constexpr int kClientJoinMs = 10000;

void Log(int Level, const QString &Text) { MsgLog(Level, Text); }

QString ErrnoText(int err)
{
    char buf[256];
    return QString::fromLocal8Bit(strerror_r(err, buf, sizeof buf));
}

QByteArray LE32(std::uint32_t v)
{
    QByteArray b(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

std::uint32_t ReadLE32(const char *p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | std::uint8_t(p[i]);
    return v;
}

// Whole buffer at Offset; false on any failure.
bool PWriteAll(int fd, const QByteArray &bytes, std::int64_t offset)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(offset + done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
    return true;
}

bool PReadAll(int fd, char *buf, std::int64_t count, std::int64_t offset)
{
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, buf + done, size_t(count - done), off_t(offset + done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
    return true;
}

// Text of one argument of a text record; false for types that are left out.
bool ArgText(const QVariant &V, QByteArray &Text)
{
    switch (V.typeId()) {
    case QMetaType::Bool:
        Text = V.toBool() ? QByteArrayLiteral("True") : QByteArrayLiteral("False");
        return true;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
        Text = QByteArray::number(V.toLongLong());
        return true;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        Text = QByteArray::number(V.toULongLong());
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        Text = FloatToStr(V.toDouble()).toLatin1();
        return true;
    case QMetaType::QString:
        Text = V.toString().toLatin1();
        return true;
    case QMetaType::QByteArray:
        Text = V.toByteArray();
        return true;
    default:
        return false;
    }
}

const char *SessionStateName(TSessionState State)
{
    switch (State) {
    case ssNoSession: return "ssNoSession";
    case ssSscpLu: return "ssSscpLu";
    case ssLuLu: return "ssLuLu";
    }
    return "";
}

std::mutex &ViewerFactoryLock()
{
    static std::mutex lock;
    return lock;
}

TTraceViewerFactory &ViewerFactory()
{
    static TTraceViewerFactory *factory = new TTraceViewerFactory;
    return *factory;
}

} // namespace

// ====================================================================== record format

TTimeStamp DateTimeToTimeStamp(const QDateTime &DateTime)
{
    TTimeStamp ts;
    ts.Date = std::int32_t(DateTime.date().toJulianDay() - kJulianDayBeforeYear1);
    ts.Time = std::int32_t(DateTime.time().msecsSinceStartOfDay());
    return ts;
}

QByteArray EncodeTraceRecord(const TTraceRecord &Record)
{
    TMemoryStream ms;
    ValueWriter w(ms);
    w.WriteInteger(Record.Date);
    w.WriteInteger(Record.Time);
    w.WriteInteger(Record.Version);
    w.WriteString(QString::fromLatin1(Record.SessionId));
    w.WriteInt64(Record.ThreadId);
    w.WriteInteger(Record.Kind);
    w.WriteInteger(Record.ValueType);
    if (Record.ValueType == TraceValueImage)
        ms.WriteBuffer(Record.Image);
    else
        w.WriteString(QString::fromLatin1(Record.Text));
    return ms.Data();
}

bool DecodeTraceRecord(const QByteArray &Bytes, TTraceRecord &Record, QString *Error)
{
    auto fail = [Error](const QString &text) {
        if (Error)
            *Error = text;
        return false;
    };
    if (Bytes.size() > MaxTraceRecordSize)
        return fail(QStringLiteral("Trace record too long"));
    TMemoryStream ms(Bytes);
    ValueReader r(ms);
    TTraceRecord rec;
    try {
        rec.Date = r.ReadInteger();
        rec.Time = r.ReadInteger();
        rec.Version = r.ReadInteger();
        rec.SessionId = r.ReadString().toLatin1();
        rec.ThreadId = r.ReadInt64();
        const std::int32_t kind = r.ReadInteger();
        if (kind < 0 || kind >= TracekindCount)
            return fail(QStringLiteral("Unknown trace kind %1").arg(kind));
        rec.Kind = TTracekind(kind);
        rec.ValueType = r.ReadInteger();
        if (rec.ValueType == TraceValueText)
            rec.Text = r.ReadString().toLatin1();
        else if (rec.ValueType == TraceValueImage)
            rec.Image = ms.ReadBytes(ms.Remaining());
        else
            return fail(QStringLiteral("Unknown trace value type %1").arg(rec.ValueType));
    } catch (const Exception &e) {
        return fail(e.Message());
    }
    Record = std::move(rec);
    return true;
}

TTraceFrame NextTraceFrame(const QByteArray &Data, qsizetype &Pos, QByteArray &Record)
{
    if (Pos < 0 || Pos > Data.size())
        return TTraceFrame::Corrupt;
    if (Pos == Data.size())
        return TTraceFrame::End;
    if (Data.size() - Pos < 4)
        return TTraceFrame::Corrupt;
    const std::uint32_t len = ReadLE32(Data.constData() + Pos);
    if (len > std::uint32_t(MaxTraceRecordSize) || qsizetype(len) > Data.size() - Pos - 4)
        return TTraceFrame::Corrupt;
    Record = Data.mid(Pos + 4, qsizetype(len));
    Pos += 4 + qsizetype(len);
    return TTraceFrame::Record;
}

TTraceFileReader::TTraceFileReader(const QString &FileName)
{
    const QByteArray name = QFile::encodeName(FileName);
    FFd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (FFd >= 0) {
        struct stat st {};
        if (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(FFd);
            FFd = -1;
        }
    }
}

TTraceFileReader::~TTraceFileReader()
{
    if (FFd >= 0)
        ::close(FFd);
}

TTraceFrame TTraceFileReader::Next(QByteArray &Record)
{
    if (FFd < 0)
        return TTraceFrame::End;
    struct stat st {};
    if (::fstat(FFd, &st) != 0)
        return TTraceFrame::End;
    const std::int64_t size = st.st_size;
    if (size - FPos < 4)
        return TTraceFrame::End;
    char head[4];
    if (!PReadAll(FFd, head, 4, FPos))
        return TTraceFrame::End;
    const std::uint32_t len = ReadLE32(head);
    if (len > std::uint32_t(MaxTraceRecordSize))
        return TTraceFrame::Corrupt;
    if (std::int64_t(len) > size - FPos - 4)
        return TTraceFrame::End;
    QByteArray rec(qsizetype(len), Qt::Uninitialized);
    if (len > 0 && !PReadAll(FFd, rec.data(), len, FPos + 4))
        return TTraceFrame::End;
    FPos += 4 + std::int64_t(len);
    Record = std::move(rec);
    return TTraceFrame::Record;
}

// ====================================================================== one trace

class TTraceInfo {
public:
    enum TRead { rdRecord, rdNone, rdBad };

    TTraceInfo(QByteArray SessionId, QByteArray FileName)
        : FSessionId(std::move(SessionId)), FFileName(std::move(FileName)),
          FStart(DateTimeToTimeStamp(QDateTime::currentDateTime()))
    {
    }
    ~TTraceInfo() { Close(false); }
    TTraceInfo(const TTraceInfo &) = delete;
    TTraceInfo &operator=(const TTraceInfo &) = delete;

    // Creates the file: never an existing name, never through a symbolic link,
    // readable by the owner only. 0 or the errno.
    int Create()
    {
        std::lock_guard<std::mutex> g(Fcs);
        const int fd = ::open(FFileName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno;
        FFd = fd;
        return 0;
    }

    // Appends one framed record. A record that cannot be written whole is cut
    // back, so the file always ends on a record boundary.
    bool addTrace(const QByteArray &Record)
    {
        if (Record.size() > MaxTraceRecordSize)
            return false;
        {
            std::lock_guard<std::mutex> g(Fcs);
            if (FFd < 0)
                return false;
            const QByteArray frame = LE32(std::uint32_t(Record.size())) + Record;
            if (!PWriteAll(FFd, frame, FEnd)) {
                [[maybe_unused]] const int rc = ::ftruncate(FFd, off_t(FEnd));
                return false;
            }
            FEnd += frame.size();
            ++FSeq;
        }
        FCv.notify_all();
        return true;
    }

    // The record at Pos (Pos moves past it).
    TRead getTrace(std::int64_t &Pos, QByteArray &Record)
    {
        std::lock_guard<std::mutex> g(Fcs);
        if (FFd < 0 || Pos < 0 || FEnd - Pos < 4)
            return rdNone;
        char head[4];
        if (!PReadAll(FFd, head, 4, Pos))
            return rdBad;
        const std::uint32_t len = ReadLE32(head);
        if (len > std::uint32_t(MaxTraceRecordSize) || std::int64_t(len) > FEnd - Pos - 4)
            return rdBad;
        QByteArray rec(qsizetype(len), Qt::Uninitialized);
        if (len > 0 && !PReadAll(FFd, rec.data(), len, Pos + 4))
            return rdBad;
        Pos += 4 + std::int64_t(len);
        Record = std::move(rec);
        return rdRecord;
    }

    void Terminate()
    {
        {
            std::lock_guard<std::mutex> g(Fcs);
            if (!FTerminated) {
                FTerminated = true;
                FEndStamp = DateTimeToTimeStamp(QDateTime::currentDateTime());
            }
            ++FSeq;
        }
        FCv.notify_all();
    }

    // Closes the file, deleting it when Purge is set; the trace counts as ended.
    void Close(bool Purge)
    {
        {
            std::lock_guard<std::mutex> g(Fcs);
            if (!FTerminated) {
                FTerminated = true;
                FEndStamp = DateTimeToTimeStamp(QDateTime::currentDateTime());
            }
            if (FFd >= 0) {
                ::close(FFd);
                FFd = -1;
                if (Purge)
                    ::unlink(FFileName.constData());
            }
            ++FSeq;
        }
        FCv.notify_all();
    }

    // Waits up to Ms for a record or the end after Seq.
    void WaitChange(std::uint64_t Seq, int Ms)
    {
        std::unique_lock<std::mutex> g(Fcs);
        FCv.wait_for(g, std::chrono::milliseconds(Ms), [&] { return FSeq != Seq; });
    }

    void Wake() { FCv.notify_all(); }

    std::uint64_t Seq()
    {
        std::lock_guard<std::mutex> g(Fcs);
        return FSeq;
    }
    bool Terminated()
    {
        std::lock_guard<std::mutex> g(Fcs);
        return FTerminated;
    }
    TTimeStamp EndStamp()
    {
        std::lock_guard<std::mutex> g(Fcs);
        return FTerminated ? FEndStamp : TTimeStamp{};
    }
    TTimeStamp StartStamp() const { return FStart; }
    const QByteArray &SessionId() const { return FSessionId; }
    const QByteArray &FileName() const { return FFileName; }

    // Listed by the trace server, which closes it when it frees its traces.
    std::atomic<bool> InServer{false};
    // Freed by the trace server: its writer starts a new trace.
    std::atomic<bool> Freed{false};

private:
    const QByteArray FSessionId;
    const QByteArray FFileName;
    const TTimeStamp FStart;
    std::mutex Fcs;
    std::condition_variable FCv;
    int FFd = -1;
    std::int64_t FEnd = 0;
    std::uint64_t FSeq = 0;
    bool FTerminated = false;
    TTimeStamp FEndStamp;
};

// ====================================================================== trace server

namespace {

using TTraceInfoPtr = std::shared_ptr<TTraceInfo>;

// What the client threads share with the server; outlives both.
struct TServerCore {
    std::mutex Lock;
    std::vector<TTraceInfoPtr> Traces;

    std::vector<TTraceInfoPtr> Snapshot()
    {
        std::lock_guard<std::mutex> g(Lock);
        return Traces;
    }
};

// Serves one client of the trace server.
void ServeClient(const std::shared_ptr<TServerCore> &Core, const std::shared_ptr<std::atomic<bool>> &Stop,
                 TcpServerConnection &Conn)
{
    auto sendMessage = [&Conn](const QByteArray &Payload) {
        return Conn.Write(LE32(std::uint32_t(Payload.size())) + Payload, TraceClientReplyTimeoutMs);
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
    const auto deadline = Clock::now() + std::chrono::milliseconds(TraceClientReplyTimeoutMs);
    for (;;) {
        int wait = kClientIdleMs;
        if (request.isEmpty()) {
            wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (wait <= 0)
                return;
        }
        const int n = Conn.Read(buf, MaxTraceClientRequest - int(request.size()), wait);
        if (n < 0)
            return;
        if (n == 0) {
            if (request.isEmpty())
                return;
            break;
        }
        request.append(buf, n);
        if (request.contains('\n') || request.size() >= MaxTraceClientRequest)
            break;
    }
    const qsizetype eol = request.indexOf('\n');
    if (eol >= 0) {
        request.truncate(eol);
        if (request.endsWith('\r'))
            request.chop(1);
    }
    if (request.isEmpty())
        return;
    TTraceInfoPtr trace;
    for (const auto &t : traces)
        if (SameText(t->SessionId(), request)) {
            trace = t;
            break;
        }
    if (!trace)
        return;

    // 3. Its records from the first, each answered by the client.
    std::int64_t pos = 0;
    while (!*Stop) {
        const bool ended = trace->Terminated();
        const std::uint64_t seq = trace->Seq();
        QByteArray record;
        const TTraceInfo::TRead r = trace->getTrace(pos, record);
        if (r == TTraceInfo::rdRecord) {
            if (!sendMessage(record))
                return;
            if (Conn.Read(buf, MaxTraceClientRequest, TraceClientReplyTimeoutMs) <= 0)
                return;
            continue;
        }
        if (r == TTraceInfo::rdBad || ended)
            return;
        trace->WaitChange(seq, kRecordPollMs);
    }
}

class TTraceServer {
public:
    TTraceServer(int Port, QString BindAddress) : FPort(Port), FBindAddress(std::move(BindAddress)) {}
    ~TTraceServer() { SetActive(false); }
    TTraceServer(const TTraceServer &) = delete;
    TTraceServer &operator=(const TTraceServer &) = delete;

    // True: the listener is opened (none for ports below 2). False: the listener
    // is closed, its client threads are stopped and joined, then every trace of
    // the list is freed.
    void SetActive(bool Value)
    {
        if (Value) {
            FActive = CreateListener();
            return;
        }
        FActive = false;
        DestroyListener();
        ClearTraceList();
    }
    bool Active() const { return FActive; }

    void SetPort(int Port, const QString &BindAddress)
    {
        if (Port == FPort && BindAddress == FBindAddress)
            return;
        FPort = Port;
        FBindAddress = BindAddress;
        if (FActive) {
            DestroyListener();
            FActive = CreateListener();
        }
    }

    int Count()
    {
        std::lock_guard<std::mutex> g(FCore->Lock);
        return int(FCore->Traces.size());
    }

    void Add(const TTraceInfoPtr &Trace)
    {
        std::lock_guard<std::mutex> g(FCore->Lock);
        Trace->InServer = true;
        FCore->Traces.push_back(Trace);
    }

    void ClearTraceList(bool Purge)
    {
        std::vector<TTraceInfoPtr> traces;
        {
            std::lock_guard<std::mutex> g(FCore->Lock);
            traces.swap(FCore->Traces);
        }
        for (const auto &t : traces) {
            t->Freed = true;
            t->Close(Purge);
        }
    }
    void ClearTraceList() { ClearTraceList(FPurge); }

    // Whether freed traces lose their files (the components' PurgeTraceFiles).
    void SetPurge(bool Value) { FPurge = Value; }

private:
    bool CreateListener()
    {
        if (FListener || FPort < 2)
            return true;
        auto stop = std::make_shared<std::atomic<bool>>(false);
        auto core = FCore;
        auto listener = std::make_unique<TcpListener>(
            [core, stop](TcpServerConnection &conn) { ServeClient(core, stop, conn); });
        listener->SetReadTimeoutMs(TraceClientReplyTimeoutMs);
        if (FPort > 65535 || !listener->Listen(quint16(FPort), FBindAddress)) {
            Log(1, QStringLiteral("Trace server: %1").arg(FPort > 65535 ? QStringLiteral("invalid port %1").arg(FPort)
                                                                          : listener->LastError()));
            return false;
        }
        FListener = std::move(listener);
        FStop = stop;
        return true;
    }

    void DestroyListener()
    {
        if (!FListener)
            return;
        *FStop = true;
        for (const auto &t : FCore->Snapshot())
            t->Wake();
        FListener->Stop(kClientJoinMs);
        FListener.reset();
        FStop.reset();
    }

    std::shared_ptr<TServerCore> FCore = std::make_shared<TServerCore>();
    std::unique_ptr<TcpListener> FListener;
    std::shared_ptr<std::atomic<bool>> FStop;
    int FPort;
    QString FBindAddress;
    bool FActive = false;
    bool FPurge = true;
};

// The process-wide trace state, guarded by the trace lock.
struct TTraceGlobals {
    std::recursive_mutex Lock;
    int Instances = 0;
    std::unique_ptr<TTraceServer> Server;
};

TTraceGlobals &G()
{
    static TTraceGlobals *globals = new TTraceGlobals;
    return *globals;
}

} // namespace

void SetTraceViewerFactory(TTraceViewerFactory Factory)
{
    std::lock_guard<std::mutex> g(ViewerFactoryLock());
    ViewerFactory() = std::move(Factory);
}

// ====================================================================== component

TQvnTrace::TQvnTrace(TComponent *AOwner) : TComponent(AOwner)
{
    std::lock_guard<std::recursive_mutex> g(G().Lock);
    ++G().Instances;
}

TQvnTrace::~TQvnTrace()
{
    Destroying();
    FfrmTrace.reset();
    if (FQvnCom != nullptr) {
        TQvnComApi *session = FQvnCom.data();
        FQvnCom = nullptr;
        Unsubscribe(session);
        if (session->GetQvnTrace() == this)
            session->SetQvnTrace(nullptr);
    }
    EndTrace();
    std::unique_ptr<TTraceServer> last;
    {
        std::lock_guard<std::recursive_mutex> g(G().Lock);
        if (--G().Instances == 0)
            last = std::move(G().Server);
    }
    last.reset(); // stops the listener and frees the traces
}

// ---------------------------------------------------------------- records

void TQvnTrace::Trace(TTracekind Kind, const QByteArray &Text) { WriteRecord(Kind, true, Text); }

void TQvnTrace::Trace(TTracekind Kind, const QByteArray &Text, const QVariant &Value)
{
    Trace(Kind, Text, QVariantList{Value});
}

void TQvnTrace::Trace(TTracekind Kind, const QByteArray &Caption, const QVariantList &Args)
{
    QByteArray text = Caption;
    for (const QVariant &v : Args) {
        QByteArray arg;
        if (ArgText(v, arg))
            text += ',' + arg;
    }
    WriteRecord(Kind, true, text);
}

void TQvnTrace::Trace(TTracekind Kind, TStream &Stream)
{
    if (!FActive)
        return;
    const std::int64_t size = Stream.GetSize();
    if (size > MaxTraceRecordSize) {
        Log(1, QStringLiteral("Trace: image of %1 bytes not recorded").arg(size));
        return;
    }
    Stream.SetPosition(0);
    WriteRecord(Kind, false, Stream.ReadBytes(size));
}

std::shared_ptr<TTraceInfo> TQvnTrace::NewTrace()
{
    const QString stamp = FormatDateTime(QStringLiteral("yyyymmdd_hhnnss"), QDateTime::currentDateTime());
    QByteArray dir = FDirectory.isEmpty() ? QFile::encodeName(GetTempPath()) : FDirectory;
    if (!dir.endsWith('/'))
        dir += '/';
    std::lock_guard<std::recursive_mutex> g(G().Lock);
    TTraceServer *server = G().Server.get();
    int number = server ? server->Count() : 1;
    std::shared_ptr<TTraceInfo> info;
    int rc = 0;
    // Two traces started in one second take different numbers.
    for (int attempt = 0; attempt < kMaxNameTries; ++attempt, ++number) {
        const QByteArray sid = Format("%s_%.2d", stamp, number).toLatin1();
        info = std::make_shared<TTraceInfo>(sid, dir + sid + ".hst");
        rc = info->Create();
        if (rc != EEXIST)
            break;
    }
    if (rc != 0)
        Log(1, QStringLiteral("Trace: cannot create %1: %2").arg(QFile::decodeName(info->FileName()), ErrnoText(rc)));
    if (FPort >= 2 && server != nullptr) {
        server->SetPurge(FPurgeTraceFiles);
        server->Add(info);
    }
    return info;
}

void TQvnTrace::WriteRecord(TTracekind Kind, bool IsText, const QByteArray &Payload)
{
    if (HasState(csDestroying) || !FActive)
        return;
    TTraceRecord rec;
    const TTimeStamp now = DateTimeToTimeStamp(QDateTime::currentDateTime());
    rec.Date = now.Date;
    rec.Time = now.Time;
    rec.ThreadId = std::int64_t(::gettid());

    std::vector<QByteArray> written;
    {
        std::lock_guard<std::recursive_mutex> g(FTraceLock);
        if (IsText && Kind == ttStartPage)
            FCurrentPage = Payload;
        else if (IsText && Kind == ttEndPage)
            FCurrentPage.clear();
        if (FTraceInfo && FTraceInfo->Freed)
            FTraceInfo.reset();
        if (!FTraceInfo) {
            FTraceInfo = NewTrace();
            if (IsText && !FCurrentPage.isEmpty() && Kind != ttStartPage) {
                // A new trace opens with the page that is still open.
                TTraceRecord page = rec;
                page.SessionId = FTraceInfo->SessionId();
                page.Kind = ttStartPage;
                page.Text = FCurrentPage;
                written.push_back(EncodeTraceRecord(page));
                FCurrentPage.clear();
            }
        }
        rec.SessionId = FTraceInfo->SessionId();
        rec.Kind = Kind;
        rec.ValueType = IsText ? TraceValueText : TraceValueImage;
        (IsText ? rec.Text : rec.Image) = Payload;
        written.push_back(EncodeTraceRecord(rec));
        for (const QByteArray &r : written)
            if (!FTraceInfo->addTrace(r))
                Log(1, QStringLiteral("Trace: record of %1 bytes lost").arg(r.size()));
    }

    // The in-process viewer, outside the lock: its handlers may run on the main thread.
    if (FPort >= 1)
        return;
    try {
        const auto mgr = QvnEvMgr();
        if (Kind == ttConnected)
            mgr->NotifyEvent(std::any(), QvnTraceEventId);
        for (const QByteArray &r : written) {
            TMemoryStream ms(r);
            mgr->NotifyEvent(std::any(&ms), QvnTraceEventId);
        }
    } catch (const std::exception &e) {
        Log(1, QStringLiteral("Trace: viewer failed: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

void TQvnTrace::EndTrace()
{
    std::shared_ptr<TTraceInfo> info;
    {
        std::lock_guard<std::recursive_mutex> g(FTraceLock);
        info.swap(FTraceInfo);
    }
    if (!info)
        return;
    info->Terminate();
    // A trace the server lists stays readable for its clients until the server frees it.
    if (!info->InServer)
        info->Close(false);
}

// ---------------------------------------------------------------- viewer

void TQvnTrace::ShowTrace()
{
    if (!FfrmTrace) {
        TTraceViewerFactory factory;
        {
            std::lock_guard<std::mutex> g(ViewerFactoryLock());
            factory = ViewerFactory();
        }
        if (factory)
            FfrmTrace = factory(this);
    }
    SetSocketPort(0);
    SetActive(true);
    if (FfrmTrace)
        FfrmTrace->ShowViewer();
}

void TQvnTrace::HideTrace()
{
    SetActive(false);
    FfrmTrace.reset();
}

bool TQvnTrace::GetVisible() const { return FfrmTrace && FfrmTrace->IsViewerVisible(); }

void TQvnTrace::SetVisible(bool Value)
{
    if (Value == GetVisible())
        return;
    if (Value)
        ShowTrace();
    else
        HideTrace();
}

// ---------------------------------------------------------------- properties

QByteArray TQvnTrace::GetDirectory() const
{
    std::lock_guard<std::recursive_mutex> g(FTraceLock);
    return FDirectory;
}

void TQvnTrace::SetDirectory(const QByteArray &Value)
{
    std::lock_guard<std::recursive_mutex> g(FTraceLock);
    FDirectory = Value;
}

QString TQvnTrace::GetBindAddress() const
{
    std::lock_guard<std::recursive_mutex> g(FTraceLock);
    return FBindAddress;
}

void TQvnTrace::SetBindAddress(const QString &Value)
{
    std::lock_guard<std::recursive_mutex> g(FTraceLock);
    FBindAddress = Value.isEmpty() ? QStringLiteral("127.0.0.1") : Value;
}

QByteArray TQvnTrace::GetCurrentFileName() const
{
    std::lock_guard<std::recursive_mutex> g(FTraceLock);
    return FTraceInfo ? FTraceInfo->FileName() : QByteArray();
}

QByteArray TQvnTrace::GetCurrentSessionId() const
{
    std::lock_guard<std::recursive_mutex> g(FTraceLock);
    return FTraceInfo ? FTraceInfo->SessionId() : QByteArray();
}

bool TQvnTrace::GetActive() const
{
    if (HasState(csDesigning))
        return FActivatePending;
    if (FPort >= 1) {
        std::lock_guard<std::recursive_mutex> g(G().Lock);
        if (G().Server)
            return FActive && G().Server->Active();
    }
    return FActive;
}

void TQvnTrace::SetActive(bool Value)
{
    if (HasState(csLoading) || HasState(csDesigning)) {
        FActivatePending = Value;
        return;
    }
    if (!Value) {
        FActive = false;
        EndTrace();
        return;
    }
    FActive = true;
    const QString address = GetBindAddress();
    std::lock_guard<std::recursive_mutex> g(G().Lock);
    auto &server = G().Server;
    if (FPort >= 1 && !server)
        server = std::make_unique<TTraceServer>(FPort, address);
    if (server) {
        server->SetPurge(FPurgeTraceFiles);
        server->SetActive(true);
    }
}

void TQvnTrace::SetSocketPort(int Value)
{
    if (Value == FPort)
        return;
    FPort = Value;
    if (HasState(csLoading) || HasState(csDesigning))
        return;
    const QString address = GetBindAddress();
    std::unique_ptr<TTraceServer> freed;
    {
        std::lock_guard<std::recursive_mutex> g(G().Lock);
        auto &server = G().Server;
        if (!server || !server->Active())
            return;
        if (Value < 1)
            freed = std::move(server);
        else
            server->SetPort(Value, address);
    }
    freed.reset();
}

void TQvnTrace::Loaded()
{
    TComponent::Loaded();
    if (!HasState(csDesigning) && FActivatePending)
        SetActive(true);
}

void TQvnTrace::Notification(TComponent *AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // The session is going: its subscriptions go with it.
    if (Operation == opRemove && AComponent != nullptr && AComponent == FQvnCom)
        FQvnCom = nullptr;
}

// ---------------------------------------------------------------- session events

namespace {

enum TTraceHandler : THandlerKey {
    thConnecting = 1,
    thDisconnecting,
    thConnected,
    thConnectFail,
    thDisconnected,
    thSessionState,
    thScreenChanged,
    thKbdLocked,
    thKbdUnLocked,
    thSendAid,
};

struct THandlerEntry {
    TCallBackEvent Event;
    TTraceHandler Key;
};

constexpr THandlerEntry kHandlers[] = {
    {ceConnecting, thConnecting},         {ceDisconnecting, thDisconnecting},
    {ceSessionConnected, thConnected},    {ceSessionConnectFail, thConnectFail},
    {ceSessionDisconnected, thDisconnected}, {ceSessionState, thSessionState},
    {ceScreenChanged, thScreenChanged},   {ceKbdLocked, thKbdLocked},
    {ceKbdUnLocked, thKbdUnLocked},       {ceSendAid, thSendAid},
};

constexpr int kTracePriority = 100;

} // namespace

TQvnComApi *TQvnTrace::GetQvnCom() const { return FQvnCom.data(); }

void TQvnTrace::SetQvnCom(TQvnComApi *Value)
{
    if (Value == FQvnCom)
        return;
    if (FQvnCom != nullptr) {
        TQvnComApi *old = FQvnCom.data();
        FQvnCom = nullptr;
        Unsubscribe(old);
        if (old->GetQvnTrace() == this)
            old->SetQvnTrace(nullptr);
        RemoveFreeNotification(old);
    }
    FQvnCom = Value;
    if (Value != nullptr) {
        FreeNotification(Value);
        Subscribe(Value);
        Value->SetQvnTrace(this);
    }
}

void TQvnTrace::Subscribe(TQvnComApi *Session)
{
    for (const THandlerEntry &h : kHandlers) {
        TNotifyEvent callback;
        switch (h.Key) {
        case thConnecting:
            callback = [this, Session](QObject *) {
                if (GetActive())
                    Trace(ttConnected, Session->GetHost());
            };
            break;
        case thDisconnecting:
            callback = [this, Session](QObject *) { Trace(ttDisconnected, Session->GetCurrentProfile()); };
            break;
        case thConnected:
            callback = [this](QObject *) { Trace(ttEvent, QByteArrayLiteral("OnConnect")); };
            break;
        case thConnectFail:
            callback = [this, Session](QObject *) {
                Trace(ttEvent, QByteArrayLiteral("OnConnectionFail"));
                Trace(ttError, Session->GetLastErrMsg());
            };
            break;
        case thDisconnected:
            callback = [this, Session](QObject *) {
                Trace(ttEvent, QByteArrayLiteral("OnDisconnect"));
                Trace(ttDisconnected, Session->GetCurrentProfile());
                EndTrace();
            };
            break;
        case thSessionState:
            callback = [this, Session](QObject *) {
                Trace(ttEvent, QByteArrayLiteral("OnSessionState, ") + SessionStateName(Session->GetSessionState()));
            };
            break;
        case thScreenChanged:
            callback = [this, Session](QObject *) {
                Trace(ttEvent, QByteArrayLiteral("OnScreenChange"));
                TraceFields(Session, ttFieldsReceived, false);
            };
            break;
        case thKbdLocked:
            callback = [this](QObject *) { Trace(ttEvent, QByteArrayLiteral("OnSystemLock")); };
            break;
        case thKbdUnLocked:
            callback = [this](QObject *) { Trace(ttEvent, QByteArrayLiteral("OnSystemUnlock")); };
            break;
        case thSendAid:
            callback = [this, Session](QObject *) {
                Trace(ttSendAid, Session->GetAidString());
                TraceFields(Session, ttSendingFields, true);
            };
            break;
        }
        Session->RegisterNotification(this, h.Event, h.Key, std::move(callback), false, kTracePriority, 0);
    }
}

void TQvnTrace::Unsubscribe(TQvnComApi *Session)
{
    for (const THandlerEntry &h : kHandlers)
        Session->UnRegisterNotification(this, h.Key, h.Event);
    Session->UnRegisterNotificator(this);
}

void TQvnTrace::TraceFields(TQvnComApi *Session, TTracekind Kind, bool EditFields)
{
    if (!FActive)
        return;
    TQVNFields *fields = EditFields ? Session->EditFields() : Session->HostFields();
    if (fields == nullptr)
        return;
    TMemoryStream ms;
    fields->SaveToStream(ms, FHidePasswordFields);
    Trace(Kind, ms);
}

} // namespace qvn
