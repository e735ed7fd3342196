#include "session/uQvnTrace.h"

#include "foundation/uQvnCommon.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnTables.h"
#include "runtime/Rtl.h"
#include "session/uQvnComApi.h"
#include "session/uQvnEvMgr.h"
#include "session/uQvnTraceServer.h"

#include <QFile>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvn {

namespace {

// Session-id numbers tried when the file name is taken.
constexpr int kMaxNameTries = 100;

void Log(int Level, const QString &Text) { MsgLog(Level, Text); }

QString ErrnoText(int err)
{
    char buf[256];
    return QString::fromLocal8Bit(strerror_r(err, buf, sizeof buf));
}

// Text of one argument of a text record in the 8-bit page AnsiCp; false for
// types that are left out.
bool ArgText(const QVariant &V, int AnsiCp, QByteArray &Text)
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
        Text = UnicodeToAnsi(V.toString(), AnsiCp);
        return true;
    case QMetaType::QByteArray:
        Text = V.toByteArray();
        return true;
    default:
        return false;
    }
}

bool ImageFits(std::int64_t Size)
{
    if (Size <= MaxTraceRecordSize)
        return true;
    Log(1, QStringLiteral("Trace: image of %1 bytes not recorded").arg(Size));
    return false;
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

// Reopens an active trace server's listener on Port and Address; a port below 1 frees the server.
void MoveServer(int Port, const QString &Address)
{
    std::unique_ptr<TTraceServer> freed;
    {
        std::lock_guard<std::recursive_mutex> g(G().Lock);
        auto &server = G().Server;
        if (!server || !server->Active())
            return;
        if (Port < 1)
            freed = std::move(server);
        else
            server->SetPort(Port, Address);
    }
    freed.reset(); // outside the lock: it joins the client threads
}

} // namespace

void SetTraceViewerFactory(TTraceViewerFactory Factory) { TTraceViewerPoint::Point().Register(std::move(Factory)); }

// ====================================================================== component

TQvnTrace::TQvnTrace(TComponent *AOwner) : TTraceSink(AOwner), FScreenImages(std::make_unique<TFieldImageCache>())
{
    std::lock_guard<std::recursive_mutex> g(G().Lock);
    ++G().Instances;
}

TQvnTrace::~TQvnTrace()
{
    Destroying();
    FfrmTrace.reset();
    FSubscriptions.clear(); // waits for a handler still running on another thread
    if (FQvnCom != nullptr) {
        TQvnComApi *session = FQvnCom.data();
        FQvnCom = nullptr;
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
    const int ansiCp = TextCodePage();
    for (const QVariant &v : Args) {
        QByteArray arg;
        if (ArgText(v, ansiCp, arg))
            text += ',' + arg;
    }
    WriteRecord(Kind, true, text);
}

void TQvnTrace::Trace(TTracekind Kind, TStream &Stream)
{
    if (!FActive)
        return;
    // A memory stream's bytes are shared, not copied.
    if (const auto *memory = dynamic_cast<const TMemoryStream *>(&Stream)) {
        TraceImage(Kind, memory->Data());
        return;
    }
    const std::int64_t size = Stream.GetSize();
    if (!ImageFits(size))
        return;
    Stream.SetPosition(0);
    TraceImage(Kind, Stream.ReadBytes(size));
}

void TQvnTrace::TraceImage(TTracekind Kind, const QByteArray &Image)
{
    if (ImageFits(Image.size()))
        WriteRecord(Kind, false, Image);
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
    thread_local const pid_t threadId = ::gettid();
    rec.ThreadId = std::int64_t(threadId);
    const int ansiCp = TextCodePage();

    // The records written: the page still open when a new trace starts, then this one.
    // An image goes to the file from where it is, after its record's head.
    QByteArray heads[2];
    int count = 0;
    {
        std::lock_guard<std::recursive_mutex> g(FTraceLock);
        // Stamped under the lock, so that the file's records are in time order
        // whichever thread writes them.
        const TTimeStamp now = CurrentTimeStamp();
        rec.Date = now.Date;
        rec.Time = now.Time;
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
                heads[count++] = EncodeTraceRecordHead(page, ansiCp);
                FCurrentPage.clear();
            }
        }
        rec.SessionId = FTraceInfo->SessionId();
        rec.Kind = Kind;
        rec.ValueType = IsText ? TraceValueText : TraceValueImage;
        if (IsText)
            rec.Text = Payload;
        heads[count++] = EncodeTraceRecordHead(rec, ansiCp);
        for (int i = 0; i < count; ++i) {
            const QByteArray &tail = i == count - 1 && !IsText ? Payload : QByteArray();
            if (!FTraceInfo->addTrace(heads[i], tail))
                Log(1, QStringLiteral("Trace: record of %1 bytes lost").arg(heads[i].size() + tail.size()));
        }
    }

    // The in-process viewer, outside the lock: its handlers may run on the main thread.
    if (FPort >= 1)
        return;
    try {
        const auto mgr = QvnEvMgr();
        if (Kind == ttConnected)
            mgr->NotifyEvent(std::any(), QvnTraceEventId);
        for (int i = 0; i < count; ++i) {
            TMemoryStream ms(i == count - 1 && !IsText ? heads[i] + Payload : heads[i]);
            mgr->NotifyEvent(std::any(&ms), QvnTraceEventId);
        }
    } catch (const std::exception &e) {
        Log(1, QStringLiteral("Trace: viewer failed: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

int TQvnTrace::TextCodePage() const
{
    if (const int page = FAnsiCp; page != 0)
        return page;
    TAEATable asc2ebc{}, ebc2asc{};
    int page = 1252;
    GetGlobalTables(asc2ebc, ebc2asc, &page);
    return page;
}

bool TQvnTrace::TraceOpen()
{
    std::lock_guard<std::recursive_mutex> g(FTraceLock);
    return FTraceInfo && !FTraceInfo->Freed;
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
    if (!FfrmTrace)
        FfrmTrace = TTraceViewerPoint::Point().New(this);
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
    const QString address = Value.isEmpty() ? QStringLiteral("127.0.0.1") : Value;
    {
        std::lock_guard<std::recursive_mutex> g(FTraceLock);
        if (address == FBindAddress)
            return;
        FBindAddress = address;
    }
    if (FPort >= 1 && !HasState(csLoading) && !HasState(csDesigning))
        MoveServer(FPort, address);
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
    if (!HasState(csLoading) && !HasState(csDesigning))
        MoveServer(Value, GetBindAddress());
}

void TQvnTrace::Loaded()
{
    TTraceSink::Loaded();
    if (!HasState(csDesigning) && FActivatePending)
        SetActive(true);
}

void TQvnTrace::Notification(TComponent *AComponent, TOperation Operation)
{
    TTraceSink::Notification(AComponent, Operation);
    // The session is going: its subscriptions go with it.
    if (Operation == opRemove && AComponent != nullptr && AComponent == FQvnCom)
        FQvnCom = nullptr;
}

// ---------------------------------------------------------------- session events

namespace {
constexpr int kTracePriority = 100;
} // namespace

TQvnComApi *TQvnTrace::GetQvnCom() const { return FQvnCom.data(); }

void TQvnTrace::SetQvnCom(TQvnComApi *Value)
{
    if (Value == FQvnCom)
        return;
    FSubscriptions.clear(); // also the spent ones of a session that went
    FAnsiCp = Value != nullptr ? Value->GetAnsiCodePage() : 0;
    if (FQvnCom != nullptr) {
        TQvnComApi *old = FQvnCom.data();
        FQvnCom = nullptr;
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
    // Each event also picks up the session's current code page for the texts recorded.
    auto on = [this, Session](TCallBackEvent Event, TNotifyEvent Handler) {
        FSubscriptions.push_back(Session->Subscribe(
            Event,
            [this, Session, Handler = std::move(Handler)](QObject *Sender) {
                FAnsiCp = Session->GetAnsiCodePage();
                Handler(Sender);
            },
            false, kTracePriority));
    };
    on(ceConnecting, [this, Session](QObject *) {
        if (GetActive())
            Trace(ttConnected, Session->GetHost());
    });
    // After the host ended the connection (and the trace with it) a program's
    // Disconnect has nothing to record: no file of its own for it.
    on(ceDisconnecting, [this, Session](QObject *) {
        if (TraceOpen())
            Trace(ttDisconnected, Session->GetCurrentProfile());
    });
    on(ceSessionConnected, [this](QObject *) { Trace(ttEvent, QByteArrayLiteral("OnConnect")); });
    on(ceSessionConnectFail, [this, Session](QObject *) {
        Trace(ttEvent, QByteArrayLiteral("OnConnectionFail"));
        Trace(ttError, Session->GetLastErrMsg());
    });
    on(ceSessionDisconnected, [this, Session](QObject *) {
        Trace(ttEvent, QByteArrayLiteral("OnDisconnect"));
        Trace(ttDisconnected, Session->GetCurrentProfile());
        EndTrace();
    });
    on(ceSessionState, [this, Session](QObject *) {
        Trace(ttEvent, QByteArrayLiteral("OnSessionState, ") + SessionStateName(Session->GetSessionState()));
    });
    on(ceScreenChanged, [this, Session](QObject *) {
        Trace(ttEvent, QByteArrayLiteral("OnScreenChange"));
        TraceFields(Session, ttFieldsReceived, false);
    });
    on(ceKbdLocked, [this](QObject *) { Trace(ttEvent, QByteArrayLiteral("OnSystemLock")); });
    on(ceKbdUnLocked, [this](QObject *) { Trace(ttEvent, QByteArrayLiteral("OnSystemUnlock")); });
    on(ceSendAid, [this, Session](QObject *) {
        Trace(ttSendAid, Session->GetAidString());
        TraceFields(Session, ttSendingFields, true);
    });
}

void TQvnTrace::TraceFields(TQvnComApi *Session, TTracekind Kind, bool EditFields)
{
    if (!FActive)
        return;
    // Held, and read under the screen lock: the reader may publish the next screen
    // and the user type into this one meanwhile.
    const IQvnFieldsInfoPtr info = Session->FieldsInfo();
    // The session's page, as the event that brought us here picked it up.
    const int ansiCp = TextCodePage();
    QByteArray image;
    {
        const ScreenGuard screen(Session);
        if (EditFields) {
            image = info->GetEditFields()->Image(FHidePasswordFields, ansiCp);
        } else {
            // Successive screens share most of their fields; the session may write the image
            // without building lists nobody else reads.
            std::lock_guard<std::mutex> g(FScreenImageLock);
            image = Session->HostFieldsImage(*info, FHidePasswordFields, ansiCp, *FScreenImages);
        }
    }
    TraceImage(Kind, image);
}

} // namespace qvn
