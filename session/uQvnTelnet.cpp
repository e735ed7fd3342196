#include "session/uQvnTelnet.h"

#include "foundation/uQvnConsts.h"
#include "foundation/uQvnGlbl.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnLogg.h"
#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnStrConsts.h"
#include "foundation/uQvnTables.h"
#include "runtime/Dispatcher.h"
#include "runtime/Rtl.h"
#include "runtime/WaitEvent.h"
#include "session/uQvnKeyboardLock.h"
#include "session/uQvnSessionLogs.h"
#include "session/uQvnSendQueue.h"
#include "session/uQvnSync.h"
#include "session/uQvnTelnetConnection_p.h"
#include "session/uQvnTelnetParser.h"
#include "session/uQvnTelnetSettings.h"

#include <algorithm>
#include <utility>

namespace qvn {

namespace {

QString Latin1(const QByteArray &b) { return QString::fromLatin1(b); }

// The name an event is logged with when raised; null for events not logged.
const char *LoggedEventName(TCallBackEvent Event)
{
    switch (Event) {
    case ceSessionConnected: return "ceSessionConnected";
    case ceSessionConnectFail: return "ceSessionConnectedFail";
    case ceSessionDisconnected: return "ceSessionDisconnected";
    case ceSessionState: return "ceSessionState";
    case ceScreenChanged: return "ceScreenChanged";
    case ceKbdLocked: return "ceSystemLocked";
    case ceKbdUnLocked: return "ceSystemUnLocked";
    default: return nullptr;
    }
}

QByteArray Bytes(const char *data, int count) { return data && count > 0 ? QByteArray(data, count) : QByteArray(); }

std::atomic<int> gTelnetInstances{0}; // identity of a session in its log file names

} // namespace

// ------------------------------------------------------------------ construction

// Kept out of the session's header so that the reader and the queue stay private; it only
// hands the parser's and the connection's calls to the session's handlers.
struct TQvnTelnet::Transport final : TQvnTelnetParserSink, TQvnTelnetConnectionSink {
    explicit Transport(TQvnTelnet &Session) : S(Session), Parser(*this), Connection(*this, &Session) {}

    TQvnTelnet &S;
    TQvnTelnetParser Parser;
    TQvnTelnetConnection Connection;
    // Records made under the screen lock wait here.
    SendQueue Sends;

    void TelnetData(const std::uint8_t *data, int count) override { S.TelnetData(data, count); }
    void TelnetOption(std::uint8_t verb, std::uint8_t option) override { S.TelnetOption(verb, option); }
    void TelnetSubOption(const std::uint8_t *data, int length) override { S.TelnetSubOption(data, length); }
    void TelnetSubOptionDropped(int length) override { S.TelnetSubOptionDropped(length); }
    void TelnetEndOfRecord() override { S.TelnetEndOfRecord(); }
    void TelnetDataMark() override { S.TelnetDataMark(); }

    void ConnectionConnecting() override { S.ConnectionConnecting(); }
    void ConnectionFailed(const QString &reason, bool refused) override { S.ConnectionFailed(reason, refused); }
    void ConnectionOpened() override { S.ConnectionOpened(); }
    void ConnectionData(const std::uint8_t *bytes, int count) override { S.ConnectionData(bytes, count); }
    bool ConnectionRecordPending() override { return S.ConnectionRecordPending(); }
    void ConnectionBurstEnd() override { S.ConnectionBurstEnd(); }
    bool ConnectionKeepAlive() override { return S.ConnectionKeepAlive(); }
    bool ConnectionTimedOut() override { return S.ConnectionTimedOut(); }
    void ConnectionClosed(bool opened, bool closed, const QString &reason) override
    {
        S.ConnectionClosed(opened, closed, reason);
    }
    void ConnectionWriteFailed(const QString &error) override { S.ConnectionWriteFailed(error); }
    void ConnectionLog(int level, const QString &text) override { S.ConnectionLog(level, text); }
};

TQvnTelnet::TQvnTelnet(TComponent *AOwner)
    : TQvnComApi(AOwner), FTransport(std::make_unique<Transport>(*this)),
      FAliveFlag(std::make_shared<std::atomic<bool>>(true)), FInstanceId(++gTelnetInstances % 100000),
      FKeyboard(std::make_shared<KeyboardLock>()), FNegotiated(std::make_unique<Negotiated>())
{
    SetDefaults();
    FAllowEcho = true;
    FOwnSync = std::make_unique<TQvnSync>(this);
    FOwnSync->SetQvnCom(this);
    SetOwnSync(FOwnSync.get());
}

bool TQvnTelnet::GetUnlockOnScreenChanged() const { return FNegotiated->UnlockOnScreenChanged; }
void TQvnTelnet::SetUnlockOnScreenChanged(bool Value) { FNegotiated->UnlockOnScreenChanged = Value; }
bool TQvnTelnet::GetBinMode() const { return FNegotiated->BinMode; }
void TQvnTelnet::SetBinMode(bool Value) { FNegotiated->BinMode = Value; }
bool TQvnTelnet::GetIsExtended() const { return FNegotiated->IsExtended; }
void TQvnTelnet::SetIsExtended(bool Value) { FNegotiated->IsExtended = Value; }
bool TQvnTelnet::GetEcho() const { return FNegotiated->Echo; }
bool TQvnTelnet::GetSuppressGoAhead() const { return FNegotiated->SuppressGoAhead; }

TQvnTelnet::~TQvnTelnet()
{
    Destroying();
    DetachReader();
    FConnDlg.reset();
    FTnStream.reset();
    // The own waiter talks back to the session while it unbinds: it goes while the session is whole.
    FOwnSync.reset();
    SetOwnLogs(nullptr, nullptr);
}

void TQvnTelnet::SetDefaults()
{
    FSettings.SSLEnableDialogs = true;
    FSettings.Extended = false;
    SetScreenSize(24, 80);
    CreateTnStream();
    if (FTnStream && !FTableName.isEmpty())
        FTnStream->SetTableName(Latin1(FTableName));
}

void TQvnTelnet::CreateTnStream()
{
    FTerminalOf = FTnStream.get();
    FTerminal = dynamic_cast<TQvnStream *>(FTnStream.get());
    if (!FTnStream)
        return;
    if (TQvnStream *ts = FTerminal)
        ts->OnLogWanted = [this](int Level) { return LogWanted(Level); };
    try {
        FTnStream->LoadCodePage(Latin1(GetCodePage()), TQvnStreamBase::TTableSide::Both);
    } catch (const std::exception &) {
        FTnStream->LoadCodePage(QStringLiteral("CP037/2"), TQvnStreamBase::TTableSide::Both);
    }
}

TQvnStream *TQvnTelnet::TerminalStream()
{
    // Every stream is set through CreateTnStream; one set otherwise is cast here.
    TQvnStream *ts =
        FTerminalOf == FTnStream.get() ? FTerminal : dynamic_cast<TQvnStream *>(FTnStream.get());
    return ts && ts->GetDisplay() ? ts : nullptr;
}

// ------------------------------------------------------------------ connection

bool TQvnTelnet::HasReader() { return FTransport->Connection.HasReader(); }
TQvnSSLInfo TQvnTelnet::GetSSLInfo() { return FTransport->Connection.SSLInfo(); }
std::optional<CipherInfo> TQvnTelnet::GetSSLCipherInfo() { return FTransport->Connection.Cipher(); }
TQvnTelnetParser &TQvnTelnet::Parser() { return FTransport->Parser; }

void TQvnTelnet::DetachReader()
{
    if (!FAliveFlag->exchange(false))
        return;
    Destroying();
    FTransport->Connection.Detach();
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
    FTransport->Parser.Reset();
    FRecordSeen = false;
    FRecordKind = TRecordKind::None;
    FTextRecord.clear();
    FNegotiated->IsExtended = false;
    wTermTypeSent = 0;
    FFirstPckg = true;
    FNegotiated->BinMode = false;
    FLastNeg.clear();
    FNegotiated->SuppressGoAhead = false;
    FNegotiated->Echo = false;
    FNegotiated->UnlockOnScreenChanged = false;
}

TQvnTelnet::TConnectTarget TQvnTelnet::ConnectTarget() { return ConnectTargetOf(FSettings, GetHost(), GetPort()); }

void TQvnTelnet::Connect()
{
    // A session with a reader is connected or connecting: nothing to do.
    if (HasReader())
        return;
    // Half of a connect's own work was these lines, made while nothing logged them.
    if (LogWanted(4))
        MsgLog(4, QStringLiteral("TQvnTelnet.Connect -> Class is T") + QString::fromLatin1(SubKey()));
    if (HasState(csDesigning) || !FAliveFlag->load())
        return;
    // A reader that has ended may still be finishing its last event; the new one
    // starts after it (unless we are that reader, or running its hand-off).
    FTransport->Connection.JoinFinished();
    ResetConnectionState();
    // A terminal's keyboard counts as locked until the host first unlocks it: a
    // wait that starts now ends with that unlock, even when it comes at once.
    if (TerminalStream() != nullptr)
        FLocked = true;
    if (LogWanted(4))
        MsgLog(4, QStringLiteral("TQvnTelnet.Connect -> I10"));
    if (FTnStream)
        FTnStream->ClearOutput();

    const TQvnTelnetConnectionSettings cs = ConnectionSettingsOf(FSettings, ConnectTarget());

    if (LogWanted(2)) {
        MsgLog(2, Format("InactivityTimeout: %d", GetInactivityTimeOut()));
        MsgLog(2, Format("ActivityTimeout: %d", GetActivityTimeOut()));
    }

    WireStream(true);
    // The base clears the last error: it runs before the reader can set one.
    TQvnComApi::Connect();
    if (!FTransport->Connection.Open(cs)) {
        SetLastErrMsg(_(SCantEstablishTheConnection).toLatin1());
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

void TQvnTelnet::Close() { FTransport->Connection.Close(); }

bool TQvnTelnet::IsConnected() { return FTransport->Connection.IsConnected(); }

bool TQvnTelnet::IsConnecting() { return !ConnectFailed() && HasReader() && !IsConnected(); }

TSessionState TQvnTelnet::GetSessionState() { return IsConnected() ? ssLuLu : ssNoSession; }

void TQvnTelnet::WireStream(bool on)
{
    if (!FTnStream)
        return;
    if (!on)
        FTnStream->ClearOutput();
    // Not while the thread that sends keys writes a record through it.
    auto *ts = dynamic_cast<TQvnStream *>(FTnStream.get());
    std::unique_lock<std::recursive_mutex> wl;
    if (ts)
        wl = std::unique_lock<std::recursive_mutex>(ts->WriteLock());
    FTnStream->OnWriteData = on ? TWriteDataEvent([this](const std::uint8_t *b, int n) { return tcpWrite(b, n); })
                                : TWriteDataEvent();
    FTnStream->SetOnStatusChange(on ? TStatusChangeEvent([this](TQvndisplay *) { StatusChange(); })
                                    : TStatusChangeEvent());
}

bool TQvnTelnet::LogWanted(int Level) const
{
    // The session's own logs while it debugs (none are made at design time), else the global ones.
    if (FDebugLevel > 0 && !HasState(csDesigning))
        return Level <= FDebugLevel;
    const std::shared_ptr<CFechaLogg> log = GlobalDumpLogger();
    return log != nullptr && Level <= log->GetLogLevel();
}

void TQvnTelnet::DumpBytes(int level, const QString &captionFormat, const char *data, int count, THECharLang lang)
{
    if (LogWanted(level))
        TQvnComApi::DumpLog(level, Format(captionFormat, count), Bytes(data, count), count, lang);
}

// ------------------------------------------------------------------ connection sink (reader thread)

void TQvnTelnet::ConnectionConnecting()
{
    if (FSettings.SSL) {
        MsgLog(3, QStringLiteral("TThSocketRead.Execute. SSLMethod: ") + SSLMethodToString(FSettings.SSLMethod));
        MsgLog(3, QStringLiteral("TThSocketRead.Execute. RootCertFile: ") + Latin1(FSettings.SSLRootCertFile));
        MsgLog(3, QStringLiteral("TThSocketRead.Execute. CertFile: ") + Latin1(FSettings.SSLCertFile));
        MsgLog(3, QStringLiteral("TThSocketRead.Execute. KeyFile: ") + Latin1(FSettings.SSLKeyFile));
    }
    NotifyEvent(ceConnecting);
}

void TQvnTelnet::ConnectionFailed(const QString &reason, bool certificateRefused)
{
    SetLastErrMsg((certificateRefused ? _(SInvalidCertificate) : _(SCantEstablishTheConnection)).toLatin1());
    SetLastErrReason(reason);
    MsgLog(3, QStringLiteral("TThSocketRead.Execute. ERROR: ") + reason);
}

void TQvnTelnet::ConnectionOpened() { NotifyEvent(ceSessionConnected); }

// The road of the bytes of one read: parsed, every complete record interpreted
// and published; the screen's event once all of them are.
void TQvnTelnet::ConnectionData(const std::uint8_t *bytes, int count)
{
    const bool ascii = bytes[0] == tn::IAC || !FNegotiated->BinMode;
    DumpBytes(6,
              ascii ? QStringLiteral("TN STREAM RECEIVED (ASCII): %d BYTES")
                    : QStringLiteral("TN STREAM RECEIVED (EBCDIC): %d BYTES"),
              reinterpret_cast<const char *>(bytes), count, ascii ? clASCII : clEBCDIC);
    // Until the screen's event is raised (or there is none), a wait leaves the
    // screen id alone. A handler may free the session meanwhile.
    SetScreenEventComing(true);
    struct Raised {
        TQvnTelnet &S;
        const std::shared_ptr<std::atomic<bool>> Alive;
        ~Raised()
        {
            if (Alive->load())
                S.SetScreenEventComing(false);
        }
    } raised{*this, FAliveFlag};
    if (NewData(bytes, count))
        NotifyEvent(ceScreenChanged);
}

// Without a stream there is no record to wait for, and no burst to report either.
bool TQvnTelnet::ConnectionRecordPending() { return !FTnStream || FTnStream->GetDsLen() != 0; }

void TQvnTelnet::ConnectionBurstEnd() { EndNewData(); }

bool TQvnTelnet::ConnectionKeepAlive() { return IsAlive(); }

bool TQvnTelnet::ConnectionTimedOut() { return GetTimedOut(); }

void TQvnTelnet::ConnectionClosed(bool opened, bool closed, const QString &reason)
{
    if (!opened) {
        NotifyEvent(ceSessionConnectFail); // the last use of the session
        return;
    }
    if (IsBeingDestroyed())
        return;
    if (!reason.isEmpty())
        ConnectionEnded(reason);
    // Not when a handler has started a new connection meanwhile.
    if (closed && !HasReader())
        WireStream(false);
    NotifyEvent(ceSessionDisconnected); // the last use of the session
}

// Before the first record the session never came to be: the connect failed.
// A record cut off is lost. A host that ends the session between records
// leaves its reason only. A message set on this connection (a failed send)
// stays: it came first.
void TQvnTelnet::ConnectionEnded(const QString &reason)
{
    QString why = reason;
    QByteArray message;
    if (!FRecordSeen) {
        why += QStringLiteral(" during negotiation");
        message = _(SCantEstablishTheConnection).toLatin1();
    } else if (FRecordKind != TRecordKind::None || (FTnStream && FTnStream->GetDsLen() != 0)) {
        why += QStringLiteral(" in the middle of a record");
        message = why.toLatin1();
    }
    if (!message.isEmpty() && GetLastErrMsg().isEmpty())
        SetLastErrMsg(message);
    SetLastErrReason(why);
    MsgLog(3, QStringLiteral("TThSocketRead.Execute. Connection ended: ") + why);
}

void TQvnTelnet::ConnectionWriteFailed(const QString &error) { SetLastErrMsg(error.toLatin1()); }

void TQvnTelnet::ConnectionLog(int level, const QString &text) { MsgLog(level, text); }

// ------------------------------------------------------------------ events

void TQvnTelnet::SendEvent(TCallBackEvent Event) { NotifyEvent(Event); }

void TQvnTelnet::NotifyEvent(TCallBackEvent Event)
{
    if (NotificationsStopped() || IsBeingDestroyed())
        return;
    // On the thread that raised the event: a synchronized session hands only the
    // dispatch to the main thread, where the screen's part of the change is made.
    if (Event == ceSessionConnected || Event == ceSessionDisconnected)
        ConnectionChanged(Event == ceSessionConnected);
    if (GetSynchronizeEvents() && !Dispatcher::IsMainThread()) {
        // The whole notification runs on the main thread; the closure carries its own event.
        const auto alive = FAliveFlag;
        TQvnTelnetConnection::HandOff([this, alive, Event] {
            if (alive->load())
                DispatchEvent(Event);
        });
        return;
    }
    DispatchEvent(Event);
    TQvnTelnetConnection::ThrowIfSessionGone();
}

void TQvnTelnet::LogSSLData()
{
    QByteArray msg = FTransport->Connection.SSLInfo().Msg;
    if (!msg.isEmpty()) {
        msg.replace("\r\n", " | ");
        MsgLog(4, QStringLiteral("SSLData: ") + Latin1(msg));
    }
}

void TQvnTelnet::DispatchEvent(TCallBackEvent Event)
{
    if (const char *name = LoggedEventName(Event); name != nullptr && LogWanted(4))
        MsgLog(4, QStringLiteral("Notify event ") + QLatin1String(name));
    switch (Event) {
    case ceSessionConnected:
        if (FTnStream)
            FTnStream->clear();
        LogSSLData();
        break;
    case ceSessionConnectFail:
        FLocked = false;
        LogSSLData();
        break;
    case ceSessionDisconnected:
    case ceKbdUnLocked:
        FLocked = false;
        break;
    case ceKbdLocked:
        FLocked = true;
        break;
    default: break;
    }
    TQvnComApi::NotifyEvent(Event);
}

void TQvnTelnet::StatusChange()
{
    // The state is held for the call: a handler may free this session.
    const std::shared_ptr<KeyboardLock> keyboard = FKeyboard;
    {
        // One thread at a time, so lock and unlock events follow the status changes in
        // order; the main thread keeps its events flowing while it waits its turn.
        std::unique_lock<std::recursive_timed_mutex> turn(keyboard->Turn(), std::defer_lock);
        if (!turn.try_lock() &&
            !PumpingWait([&turn] { return turn.try_lock(); }, std::chrono::milliseconds(DefaultSendTimeout)))
            MsgLog(1, QStringLiteral("StatusChange: the keyboard state is busy; judging without it"));
        bool shown;
        if (TQvnStream *ts = TerminalStream())
            shown = ts->GetDisplay()->HasStatus();
        else if (FTnStream)
            shown = !FTnStream->GetStatus().isEmpty();
        else
            return;
        if (!keyboard->Judge(shown, FLocked))
            return;
    }
    // Raised after the turn: a synchronized handler may send a key, which needs it.
    RaiseKbdEvents();
}

void TQvnTelnet::RaiseKbdEvents()
{
    const std::shared_ptr<KeyboardLock> keyboard = FKeyboard;
    const std::shared_ptr<std::atomic<bool>> alive = FAliveFlag;
    keyboard->RaiseQueued([this, &alive](TCallBackEvent Event) {
        SendEvent(Event);
        return alive->load();
    });
}

bool TQvnTelnet::KeyboardLockedNow() const { return FKeyboard->LockedNow(FLocked); }

void TQvnTelnet::EndNewData()
{
    TQvnStream *ts = TerminalStream();
    if (ts == nullptr)
        return;
    ShowStreamStatus(*ts);
    // Locked since Connect while the display's text was empty already: no change
    // of text tells the keyboard, so it is judged here.
    if (FLocked && !ts->GetDisplay()->HasStatus())
        StatusChange();
}

void TQvnTelnet::ShowStreamStatus(TQvnStream &Stream)
{
    QByteArray status;
    {
        // Record and key work replace the text under the screen lock, on either thread.
        std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
        status = Stream.GetStatus();
    }
    // Outside the lock: the display's handler raises the keyboard's events. Most records
    // find no text before and none now, which sets nothing.
    TQvndisplay *display = Stream.GetDisplay();
    if (!status.isEmpty() || display->HasStatus())
        display->SetStatus(status);
}

// ------------------------------------------------------------------ receiving

bool TQvnTelnet::NewData(const std::uint8_t *bytes, int count)
{
    FReadChangedScreen = false;
    if (!bytes || count <= 0)
        return false;
    // A byte whose handler failed is dropped; parsing goes on after it.
    TQvnTelnetParser &parser = FTransport->Parser;
    for (int i = 0; i < count;) {
        try {
            parser.Receive(bytes, count, i);
        } catch (const EAbort &) {
            throw;
        } catch (const std::exception &e) {
            MsgLog(1, Format("Exception in TQvnTelnet.NewData. ERROR: %s", QString::fromUtf8(e.what())));
            Abort();
        }
    }
    parser.FlushBuffer();
    return std::exchange(FReadChangedScreen, false);
}

void TQvnTelnet::TelnetData(const std::uint8_t *data, int count)
{
    if (count <= 0)
        return;
    // The first bytes decide where the whole record goes.
    if (FRecordKind == TRecordKind::None)
        FRecordKind = !FNegotiated->BinMode || (FNegotiated->IsExtended && data[0] == 5) ? TRecordKind::Text : TRecordKind::Data;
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
    FRecordSeen = true;
    EndOfRecord();
    NotifyEvent(ceEndRecord);
    if (std::exchange(FRecordRestored, false) && FUnlockPerRecord)
        EndNewData();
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
    FTransport->Parser.FlushBuffer();
    const bool text =
        FRecordKind == TRecordKind::None ? !FNegotiated->BinMode : FRecordKind == TRecordKind::Text;
    FRecordKind = TRecordKind::None;
    TQvnRecordResult done;
    if (text) {
        QByteArray t;
        t.swap(FTextRecord);
        if (FNegotiated->BinMode)
            DumpBytes(6, QStringLiteral("TN STREAM RECEIVED (ASCII): %d BYTES"), t.constData(), int(t.size()),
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
    FRecordRestored = done.KeyboardRestore;
}

TQvnRecordResult TQvnTelnet::ApplyToScreen(const std::function<TQvnRecordResult()> &work)
{
    TQvnRecordResult r;
    bool outermost = false;
    {
        std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
        const SendQueue::Hold hold(FTransport->Sends);
        outermost = hold.Outermost();
        r = work();
        // After ATTN, AO or BREAK the next screen ends the wait for the host as
        // its restore does; the keyboard is judged from the status once more.
        if (r.ScreenChanged && FNegotiated->UnlockOnScreenChanged.exchange(false) && !r.KeyboardRestore) {
            if (TQvnStream *ts = TerminalStream())
                ts->UnlockKeyboard();
            r.KeyboardRestore = true;
        }
        if (r.KeyboardRestore) {
            FNegotiated->UnlockOnScreenChanged = false;
            r.StatusChanged = true;
        }
        // The fields go with the screen they were built from: one step for every reader.
        if (r.ScreenChanged) {
            PublishScreen();
            BuildFieldViews();
        }
    }
    // Outside the lock: the answers the work made, the hotspots and the handlers
    // (which run on the main thread).
    // Most records queue no answer: then the flush, and a wait for another thread's, is skipped.
    if (outermost && !FTransport->Sends.Empty())
        r.SendFailed = !FlushSends();
    if (r.ScreenChanged)
        RunHotspots();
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

void TQvnTelnet::GenHostFields(TQvnFieldClass)
{
    {
        // The screen and its field lists in one step.
        std::lock_guard<std::recursive_mutex> guard(FScreenLockCs);
        PublishScreen();
        BuildFieldViews();
    }
    // Outside the lock: the hotspots run on the main thread.
    RunHotspots();
}

void TQvnTelnet::TelnetErrorMessage(const std::uint8_t *bytes, int count)
{
    // The TN3270E header precedes the text only when TN3270E is agreed.
    const int skip = FNegotiated->IsExtended ? 5 : 0;
    if (TQvnStream *ts = TerminalStream())
        ts->ShowText(bytes && count > skip ? bytes + skip : nullptr, count - skip);
}

// ------------------------------------------------------------------ sending

int TQvnTelnet::Send(const std::uint8_t *bytes, int count)
{
    if (!bytes || count <= 0)
        return 0;
    // The write is done when it returns: the bytes need no copy.
    const QByteArray record = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), count);
    return FTransport->Connection.Write(record) ? count : 0;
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
    QByteArray out;
    out.reserve(count + 2); // the end mark appended without moving the record
    out.append(reinterpret_cast<const char *>(bytes), count).append(char(tn::IAC)).append(char(tn::EOR));
    return FTransport->Sends.Push(out) || FlushSends();
}

bool TQvnTelnet::FlushSends()
{
    return FTransport->Sends.Flush(
        [this](const QByteArray &record) { return Send(record, int(record.size())) == record.size(); });
}

bool TQvnTelnet::SendCommand(std::uint8_t Command, bool UnlockOnScreenChanged)
{
    if (!IsConnected())
        return false;
    const std::uint8_t out[2] = {tn::IAC, Command};
    DumpBytes(6, QStringLiteral("TN STREAM SENT (EBCDIC): %d BYTES"), reinterpret_cast<const char *>(out), 2, clEBCDIC);
    if (UnlockOnScreenChanged)
        FNegotiated->UnlockOnScreenChanged = true;
    return Send(out, 2) == 2;
}

bool TQvnTelnet::SendAO() { return SendCommand(tn::AO, true); }

bool TQvnTelnet::SendBreak() { return SendCommand(tn::BRK, true); }

bool TQvnTelnet::SendInterruptProcess() { return SendCommand(tn::IP, false); }

bool TQvnTelnet::IsAlive()
{
    NotifyEvent(ceIsAlive);
    if (FSettings.KeepAlive) {
        const std::uint8_t nop[2] = {tn::IAC, tn::NOP};
        DumpBytes(6, QStringLiteral("TN STREAM SENT (ASCII): %d BYTES"), reinterpret_cast<const char *>(nop), 2, clASCII);
        Send(nop, 2);
    }
    return IsConnected();
}

// ------------------------------------------------------------------ properties

void TQvnTelnet::SetHost(const QByteArray &Value)
{
    SetOwnLogs(nullptr, nullptr);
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

void TQvnTelnet::ReloadTable(const QByteArray &Old, const QByteArray &Name, TQvnStreamBase::TTableSide Side)
{
    if (!FTnStream || Name == Old)
        return;
    try {
        FTnStream->LoadCodePage(Latin1(Name), Side);
    } catch (const std::exception &) {
        MsgLog(1, QStringLiteral("Unknown code page: ") + Latin1(Name));
    }
}

// A name no table has would leave the tables in use behind a name that says otherwise.
static void CheckCodePage(const QByteArray &Name)
{
    if (!TableKnown(QString::fromLatin1(Name)))
        throw EParameterError(UnknownCodePageText(QString::fromLatin1(Name)));
}

void TQvnTelnet::SetCodePage(const QByteArray &Value)
{
    CheckCodePage(CodePageName(Value));
    const QByteArray old = GetCodePage();
    TQvnComApi::SetCodePage(Value);
    ReloadTable(old, GetCodePage(), TQvnStreamBase::TTableSide::Both);
}

void TQvnTelnet::SetKbdCodePage(const QByteArray &Value)
{
    CheckCodePage(Value);
    const QByteArray old = GetKbdCodePage();
    TQvnComApi::SetKbdCodePage(Value);
    ReloadTable(old, GetKbdCodePage(), TQvnStreamBase::TTableSide::LocalToHost);
}

void TQvnTelnet::SetDisplayCodePage(const QByteArray &Value)
{
    CheckCodePage(Value);
    const QByteArray old = GetDisplayCodePage();
    TQvnComApi::SetDisplayCodePage(Value);
    ReloadTable(old, GetDisplayCodePage(), TQvnStreamBase::TTableSide::HostToLocal);
}

void TQvnTelnet::SetEbcdic(bool Value)
{
    TQvnComApi::SetEbcdic(Value);
    if (FTnStream)
        FTnStream->SetEbcdic(Value);
}

void TQvnTelnet::SaveEbcTable(const QString &file, int kind)
{
    if (FTnStream)
        FTnStream->SaveTables(file, kind == 2);
}

void TQvnTelnet::ChangeAscChar(std::uint8_t a, std::uint8_t b)
{
    if (FTnStream)
        FTnStream->SwapChars(a, b);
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

void TQvnTelnet::ReadFromXML(IXMLConnectionType *Connection) { ReadTelnetSettings(*this, Connection); }
void TQvnTelnet::WriteToXML(std::shared_ptr<IXMLConnectionType> &Connection) { WriteTelnetSettings(*this, Connection); }

ZolqClient TQvnTelnet::GetZolqClient() const
{
    return {FIsZolq, FZolqAgentID, FZolqAgentName, FZolqConnectionKey, FZolqHost, FZolqPort};
}

void TQvnTelnet::SetZolqClient(const ZolqClient &Value)
{
    FIsZolq = Value.IsZolq;
    FZolqAgentID = Value.AgentID;
    FZolqAgentName = Value.AgentName;
    FZolqConnectionKey = Value.ConnectionKey;
    FZolqHost = Value.Host;
    FZolqPort = Value.Port;
}

// ------------------------------------------------------------------ SSL data

QString TQvnTelnet::GetSSLCipherInfoStr()
{
    const std::optional<CipherInfo> c = GetSSLCipherInfo();
    return c ? QStringLiteral("SSL - %1 bit").arg(c->Bits) : QString();
}

// ------------------------------------------------------------------ debug logs

QString TQvnTelnet::LogFilePrefix(const QByteArray &profile, const QByteArray &host, int id)
{
    return SessionLogPrefix(profile, host, id);
}

void TQvnTelnet::SetDebugLevel(int level)
{
    FDebugLevel = std::max(0, level);
    std::lock_guard<std::recursive_mutex> g(LogLock());
    SetOwnLogs(nullptr, nullptr);
    if (FDebugLevel == 0 || HasState(csDesigning))
        return;
    SessionLogFiles logs = OpenSessionLogs(FDebugLevel, GetCurrentProfile(), GetHost(), FInstanceId);
    SetOwnLogs(std::move(logs.Text), std::move(logs.Dump));
}

QString TQvnTelnet::GetDebugDir() const { return gLogDir(); }

void TQvnTelnet::SetDebugDir(const QString &dir)
{
    SetLoggingDir(dir);
    if (FDebugLevel > 0)
        SetDebugLevel(FDebugLevel);
}

} // namespace qvn
