#include "access/uQvnMyHost.h"

#include "foundation/uQvnStrConsts.h"
#include "runtime/Dispatcher.h"
#include "runtime/Exception.h"
#include "runtime/WaitEvent.h"
#include "session/uQvnSync.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qvn {

// Worker codes, in the order of the table the worker performs.
enum : int {
    hcConnectRemote = 0,
    hcConnected = 1,
    hcDisconnected = 2,
    hcConnectFail = 3,
    hcSendInputFields = 4,
    hcGetScreenFields = 5,
    hcScreenChanged = 6,
    hcKbdLocked = 7,
    hcKbdUnLocked = 8,
    hcSessionState = 9,
};

// The worker of a threaded host: a queue of codes performed in order, one at a time.
class TThreadedHost {
public:
    explicit TThreadedHost(TQvnMyCustomHost *Host) : FQvnMyHost(Host)
    {
        FThread = std::thread([this] { Execute(); });
    }

    ~TThreadedHost() { Stop(); }
    TThreadedHost(const TThreadedHost &) = delete;
    TThreadedHost &operator=(const TThreadedHost &) = delete;

    // Queues a final disconnection unless the host is disconnected, then ends the
    // thread (once). The join keeps the main thread's events flowing: the worker
    // may be handing a notification to it.
    void Stop()
    {
        if (!FThread.joinable())
            return;
        if (FQvnMyHost->GetConnectState() != csDisconnected)
            Queue({hcDisconnected});
        {
            std::lock_guard<std::mutex> g(FLock);
            FBreak = true;
        }
        FWake.notify_all();
        if (!PumpingJoin(FThread, std::chrono::seconds(30)))
            FThread.join();
    }

    void Queue(std::initializer_list<int> Codes)
    {
        {
            std::lock_guard<std::mutex> g(FLock);
            FMethodList.insert(FMethodList.end(), Codes.begin(), Codes.end());
            FPending += Codes.size();
        }
        FWake.notify_all();
    }

    // Whether the caller is the worker itself (performing a code).
    bool OnWorker() const { return std::this_thread::get_id() == FThread.get_id(); }

    // True when every code queued so far (and every code those queued) was performed within Ms.
    bool WaitDone(int Ms)
    {
        return PumpingWait(
            [this] {
                std::lock_guard<std::mutex> g(FLock);
                return FPending == 0;
            },
            std::chrono::milliseconds(Ms));
    }

private:
    void Execute()
    {
        std::unique_lock<std::mutex> g(FLock);
        for (;;) {
            FWake.wait(g, [this] { return !FMethodList.empty() || FBreak; });
            // Codes queued before the break are still performed.
            if (FMethodList.empty())
                return;
            while (!FMethodList.empty()) {
                const int code = FMethodList.front();
                FMethodList.pop_front();
                g.unlock();
                Run(code);
                g.lock();
                --FPending;
            }
        }
    }

    void Run(int Code)
    {
        try {
            FQvnMyHost->Perform(Code);
        } catch (const EAbort &) {
            // The application went away before the main thread could run it.
        } catch (const std::exception &e) {
            FQvnMyHost->MsgLog(4, QStringLiteral("Host command %1 failed: %2").arg(Code).arg(QString::fromUtf8(e.what())));
        }
    }

    TQvnMyCustomHost *const FQvnMyHost; // not owned
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<int> FMethodList; // under FLock
    bool FBreak = false;         // under FLock
    std::size_t FPending = 0;    // codes queued and not yet performed to the end; under FLock
    std::thread FThread;
};

// ====================================================================== construction

TQvnMyCustomHost::TQvnMyCustomHost(TComponent *AOwner) : TQvnComApi(AOwner), FOwnSync(new TQvnSync(this))
{
    SetScreenSize(24, 80);
    SetConnType(QByteArrayLiteral("MYHOST"));
    FOwnSync->SetQvnCom(this);
    SetOwnSync(FOwnSync.get());
}

TQvnMyCustomHost::~TQvnMyCustomHost()
{
    Destroying();
    SetThreaded(false);
    FOwnSync.reset();
}

bool TQvnMyCustomHost::GetThreaded() const { return FThreadedHost != nullptr; }

void TQvnMyCustomHost::SetThreaded(bool Value)
{
    if (Value == GetThreaded())
        return;
    if (Value) {
        FThreadedHost = std::make_unique<TThreadedHost>(this);
        return;
    }
    // The worker ends before the pointer goes: until then it still finds itself
    // through it (a host without one notifies on the caller's thread).
    FThreadedHost->Stop();
    FThreadedHost.reset();
}

void TQvnMyCustomHost::Queue(std::initializer_list<int> Codes) { FThreadedHost->Queue(Codes); }

int TQvnMyCustomHost::WaitFor(int Timeout)
{
    if (FThreadedHost == nullptr || Timeout <= 0)
        return WaitSignaled;
    return FThreadedHost->WaitDone(Timeout) ? WaitSignaled : WaitTimedOut;
}

void TQvnMyCustomHost::Perform(int Code)
{
    auto notify = [this](TCallBackEvent Event) { Dispatcher::Send([this, Event] { NotifyEvent(Event); }); };
    switch (Code) {
    case hcConnectRemote:
        DoConnectRemote();
        break;
    case hcConnected:
        FConnectState = csConnected;
        notify(ceSessionConnected);
        break;
    case hcDisconnected:
        FConnectState = csDisconnected;
        notify(ceSessionDisconnected);
        break;
    case hcConnectFail:
        notify(ceSessionConnectFail);
        break;
    case hcSendInputFields:
        Dispatcher::Send([this] { RaiseSendInputFields(); });
        break;
    case hcGetScreenFields:
        Dispatcher::Send([this] { GetScreenFieldsEvent(); });
        break;
    case hcScreenChanged:
        notify(ceScreenChanged);
        break;
    case hcKbdLocked:
        notify(ceKbdLocked);
        break;
    case hcKbdUnLocked:
        notify(ceKbdUnLocked);
        break;
    case hcSessionState:
        notify(ceSessionState);
        break;
    default:
        break;
    }
}

void TQvnMyCustomHost::RaiseSendInputFields()
{
    const TSendInputFieldsEvent handler = OnSendInputFields;
    if (!handler || IsBeingDestroyed())
        return;
    // Held for the call: a new screen may drop this entry from the history meanwhile.
    const IQvnFieldsInfoPtr info = FieldsInfo();
    handler(info->GetEditFields()->GetAidString(), info->GetEditFields());
}

// ====================================================================== connection

void TQvnMyCustomHost::Connect()
{
    // Clears a failure of an earlier attempt, which the waits would otherwise report.
    TQvnComApi::Connect();
    if (FThreadedHost == nullptr) {
        DoConnectRemote();
        return;
    }
    FConnectState = csConnecting;
    Queue({hcConnectRemote});
}

void TQvnMyCustomHost::Disconnect() { DoDisconnectRemote(); }

void TQvnMyCustomHost::DoConnectRemote()
{
    const TNotifyEvent handler = OnConnectRemote;
    if (handler)
        handler(this);
    else
        SetConnected(true);
}

void TQvnMyCustomHost::DoDisconnectRemote()
{
    const TNotifyEvent handler = OnDisconnectRemote;
    if (handler)
        handler(this);
    else
        SetConnected(false);
}

bool TQvnMyCustomHost::IsConnected() { return FConnectState == csConnected; }

void TQvnMyCustomHost::SetConnected(bool Value)
{
    const TConnectState state = FConnectState;
    if (FThreadedHost != nullptr) {
        if ((state == csDisconnected && !Value) || (state == csConnected && Value))
            return;
        const int code = Value ? hcConnected : state == csConnecting ? hcConnectFail : hcDisconnected;
        // A report from OnConnectRemote belongs where that code stands in the queue,
        // before the screens the application asked for meanwhile.
        if (FThreadedHost->OnWorker())
            Perform(code);
        else
            Queue({code});
        return;
    }
    if (!Value && state == csConnected) {
        FConnectState = csDisconnected;
        NotifyEvent(ceSessionDisconnected);
    } else if (Value && state != csConnected) {
        FConnectState = csConnected;
        NotifyEvent(ceSessionConnected);
    }
}

void TQvnMyCustomHost::SetSessionState(TSessionState State)
{
    if (State == FSessionState)
        return;
    FSessionState = State;
    NotifyEvent(ceSessionState);
}

void TQvnMyCustomHost::ShowEditor(std::uintptr_t HandleParent) { TQvnComApi::ShowEditor(HandleParent); }

// ====================================================================== screens and keyboard

void TQvnMyCustomHost::ScreenChanged(bool SessionChanged, bool KeyboardChanged)
{
    if (FThreadedHost != nullptr) {
        Queue({hcScreenChanged});
        if (SessionChanged)
            Queue({hcSessionState});
        if (KeyboardChanged)
            Queue({hcKbdUnLocked});
        return;
    }
    NotifyEvent(ceScreenChanged);
    if (SessionChanged)
        NotifyEvent(ceSessionState);
    if (KeyboardChanged)
        NotifyEvent(IsLocked() ? ceKbdUnLocked : ceKbdLocked);
}

void TQvnMyCustomHost::Announce(int Code, TCallBackEvent Event)
{
    if (FThreadedHost != nullptr)
        Queue({Code});
    else
        NotifyEvent(Event);
}

void TQvnMyCustomHost::KbdLock() { Announce(hcKbdLocked, ceKbdLocked); }
void TQvnMyCustomHost::KbdUnlock() { Announce(hcKbdUnLocked, ceKbdUnLocked); }
void TQvnMyCustomHost::SessionStateChanged() { Announce(hcSessionState, ceSessionState); }

void TQvnMyCustomHost::GetScreenFields()
{
    if (FThreadedHost != nullptr)
        Queue({hcGetScreenFields});
    else
        GetScreenFieldsEvent();
}

void TQvnMyCustomHost::GetScreenFieldsEvent()
{
    const TGetScreenFieldsEvent handler = OnGetScreenFields;
    if (!handler) {
        // No fields: new, empty lists, so that those held from before stay whole.
        EmptyShownFields();
        return;
    }
    NewScreenId();
    {
        const IQvnFieldsInfoPtr info = FieldsInfo();
        THostFields *host = info->GetHostFields();
        // The new screen has the session's size unless the application says otherwise.
        host->SetRows(GetRows());
        host->SetCols(GetCols());
        handler(host);
    }
    NotifyEvent(ceScreenChanged);
    NotifyEvent(ceKbdUnLocked);
}

void TQvnMyCustomHost::NotifyEvent(TCallBackEvent Event)
{
    if (IsBeingDestroyed())
        return;
    if (Event == ceSessionConnected || Event == ceSessionDisconnected) {
        NewScreenId();
        if (Event == ceSessionDisconnected)
            NotifyEvent(ceScreenChanged);
    }
    if (Event == ceScreenChanged) {
        std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
        const IQvnFieldsInfoPtr info = FieldsInfo();
        THostFields *host = info->GetHostFields();
        THostFields *edit = info->GetEditFields();
        edit->Clear();
        edit->SetRows(host->GetRows());
        edit->SetCols(host->GetCols());
        edit->SetCursorPos(host->GetCursorPos());
        for (TQvnField *f : host->Items())
            if (f->GetAttr().Has(attUnProtected))
                edit->Add(f);
        info->RebuildLogicalFields();
        GenHostFields(nullptr);
    }
    TQvnComApi::NotifyEvent(Event);
}

void TQvnMyCustomHost::GenHostFields(TQvnFieldClass)
{
    std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
    // A screen whose fields leave cells uncovered must not show the last screen's text there.
    ScreenBufferFields.Grow(GetRows() * GetCols());
    ScreenBufferFields.Fill(0);
    const IQvnFieldsInfoPtr info = FieldsInfo();
    for (TQvnField *f : info->GetHostFields()->Items())
        PutField(f->GetPos(), f->GetLen(), f->GetData());
}

void TQvnMyCustomHost::PutField(int Pos, int Len, const QByteArray &Data)
{
    std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
    for (int i = 0; i < Len; ++i)
        ScreenBufferFields.Put(Pos - 1 + i, i < Data.size() ? std::uint8_t(Data[i]) : 0);
}

void TQvnMyCustomHost::PutEditFields()
{
    std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
    const IQvnFieldsInfoPtr info = FieldsInfo();
    for (TQvnField *f : info->GetEditFields()->Items())
        if (f->GetModified())
            PutField(f->GetPos(), f->GetLen(), f->GetData());
}

QByteArray TQvnMyCustomHost::GetScreenRowEx(int Row, bool, bool Eab)
{
    // The size and the cells of one screen: a loaded document changes both under the lock.
    std::lock_guard<std::recursive_mutex> screen(FScreenLockCs);
    const int rows = GetRows();
    const int cols = GetCols();
    if (Row < 1 || Row > rows)
        throw Exception(_(SInvalidRow));
    const int width = Eab ? 2 : 1;
    QByteArray out(qsizetype(cols) * width, Eab ? '\0' : ' ');
    const int base = (Row - 1) * cols;
    for (int c = 0; c < cols; ++c) {
        const std::uint8_t b = ScreenBufferFields.At(base + c);
        out[qsizetype(c) * width] = b <= 1 ? ' ' : char(b);
    }
    return out;
}

// ====================================================================== input

void TQvnMyCustomHost::SendKeys(const QByteArray &DataString)
{
    // Before the connection (a worker may still be performing it) there are no
    // fields yet: say so rather than blame the cursor.
    if (!IsConnected())
        throw Exception(_(SNotConnected));
    TQvnComApi::SendKeys(DataString);
}

void TQvnMyCustomHost::SetAidKey(TQvnAidKey Key)
{
    TQvnComApi::SetAidKey(Key);
    SendAid(GetAidString());
}

bool TQvnMyCustomHost::SendAid(const QByteArray &Aid)
{
    StoreAidKey(AidKeyFromName(Aid));
    if (GetAidString().isEmpty())
        return false;
    NotifyEvent(ceSendAid);
    if (OnSendAid)
        Synchronize(OnSendAid);
    PutEditFields();
    NotifyEvent(ceKbdLocked);
    NotifyEvent(ceSendAid);
    if (OnSendInputFields && FThreadedHost != nullptr)
        Queue({hcSendInputFields});
    return true;
}

} // namespace qvn
