#include "session/uQvnSync.h"

#include "foundation/uQvnIntfLogg.h"
#include "runtime/Rtl.h"
#include "runtime/WaitEvent.h"
#include "session/uQvnComApi.h"
#include "session/uQvnTraceSink.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace qvn {

namespace {

constexpr int kLogLevel = 5;
constexpr int kSyncPriority = 50;
// The session events Subscribe takes.
constexpr int kSessionEvents = 10;
// Longest step of WaitForScreen, which also notices a screen id that moved on
// without a screen event.
constexpr int kScreenStepMs = 10;
// Pause between two cursor checks when no new screen arrives.
constexpr int kCursorStepMs = 10;
// Longest pumping slice while the thread's events are dispatched.
constexpr int kPumpSliceMs = 2;
// Longest wait of Wait for the first unlock on a session without a screen yet
// (the caller's time-out may end it earlier).
constexpr int kFirstUnlockMs = 10000;
// How long the screen-changed handler waits for a WaitForScreen in progress,
// and a text wait for the screen lock.
constexpr int kHandOffMs = 5000;
// Rows read by the text waits at most.
constexpr int kMaxRows = 255;

thread_local const TQvnComApi *tlsReaderOf = nullptr;

// Whether this thread has events to dispatch while it waits.
bool CanPump()
{
    return QCoreApplication::instance() != nullptr && QAbstractEventDispatcher::instance() != nullptr;
}

const char *TrueFalse(bool Value) { return Value ? "true" : "false"; }
const char *TrueFalseCap(bool Value) { return Value ? "True" : "False"; }

QByteArray Joined(const QList<QByteArray> &Values)
{
    QByteArray r;
    for (qsizetype i = 0; i < Values.size(); ++i) {
        if (i > 0)
            r += ',';
        r += Values[i];
    }
    return r;
}

// Position of the first "@W"/"@w" not preceded by "@", or -1.
qsizetype FindWaitMnemonic(const QByteArray &R)
{
    for (qsizetype i = R.indexOf('@'); i >= 0 && i + 1 < R.size(); i = R.indexOf('@', i + 1)) {
        const char next = R[i + 1];
        if ((next == 'W' || next == 'w') && !(i > 0 && R[i - 1] == '@'))
            return i;
    }
    return -1;
}

// A thread asleep on a TQvnSync's signal lock, from its construction to its
// destruction, both under that lock.
class TSleeper {
public:
    TSleeper(std::vector<TSleeper *> &List, unsigned Watch) : FList(List), FWatch(Watch) { FList.push_back(this); }
    ~TSleeper() { FList.erase(std::find(FList.begin(), FList.end(), this)); }
    TSleeper(const TSleeper &) = delete;
    TSleeper &operator=(const TSleeper &) = delete;

    void Until(std::unique_lock<std::mutex> &Lock, std::chrono::steady_clock::time_point Time)
    {
        FCv.wait_until(Lock, Time);
    }
    // Under the lock: wakes each sleeper that watches a signal of Touched.
    static void Wake(const std::vector<TSleeper *> &List, unsigned Touched)
    {
        for (TSleeper *s : List)
            if ((s->FWatch & Touched) != 0)
                s->FCv.notify_one();
    }

private:
    std::vector<TSleeper *> &FList;
    const unsigned FWatch;
    std::condition_variable FCv;
};

} // namespace

// ====================================================================== state

struct TQvnSync::Private {
    std::atomic<int> WaitTimeOut{60000};
    std::atomic<TQvnComApi *> QvnCom{nullptr};
    // Clears QvnCom when the session is destroyed, whether or not it tells us.
    QMetaObject::Connection SessionGone;
    std::vector<Subscription> Subscriptions; // to the bound session's events
    std::atomic<TTraceSink *> QvnTrace{nullptr};
    std::atomic<bool> Locked{false};
    std::atomic<int> EmptyScreenDelay{0};
    std::atomic<bool> CancelWait{false};
    std::atomic<int> LastScreenId{0};

    std::mutex SigLock;
    unsigned Signals = sgDisconnect; // guarded by SigLock
    // The threads asleep in a wait (guarded by SigLock), each woken only by a
    // change of the signals it watches: the main thread waiting for the
    // disconnection sleeps through every screen and keyboard change.
    std::vector<TSleeper *> Sleepers;
    // Screen hand-off (guarded by SigLock): the thread running WaitForScreen,
    // its nesting depth and the number of WaitForScreen runs that ended. The
    // thread reporting a new screen waits until the run in progress has ended
    // and recorded the screen id, but never for a run that starts later.
    std::thread::id ScreenWaiter;
    int ScreenDepth = 0;
    std::uint64_t ScreenWaitsEnded = 0;

    // One wait at a time. The thread running it and when it ends (read and
    // written by that thread only) bound the waits nested in it.
    std::mutex WaitLock;
    std::atomic<std::thread::id> WaitOwner{};
    Clock::time_point WaitDeadline;
};

// ====================================================================== wait scope

// Resolves a wait's time-out and takes this instance's wait for it. A wait
// nested in the one this thread runs is a step of that wait: its time ends with
// the outer wait's, and it neither takes the lock nor clears a cancel. A wait
// runs only with a bound session, off the session's reader thread and outside a
// hand-off of its events on the main thread (their raising thread is blocked
// until it ends), and once another thread's wait has ended (within the time-out).
class TQvnSync::TWaitScope {
public:
    TWaitScope(TQvnSync &S, int Timeout)
        : FS(S), FStart(Clock::now()), FInner(S.FP->WaitOwner.load() == std::this_thread::get_id())
    {
        FT = Timeout == -1 ? S.FP->WaitTimeOut.load() : Timeout;
        if (FInner)
            FT = std::min(FT, Remaining(0, S.FP->WaitDeadline)); // what the outer wait has left
    }
    ~TWaitScope() { Leave(); }
    TWaitScope(const TWaitScope &) = delete;
    TWaitScope &operator=(const TWaitScope &) = delete;

    bool Inner() const { return FInner; }
    int Time() const { return FT; }
    Clock::time_point Start() const { return FStart; }

    // False when the wait cannot run (logged).
    bool Enter(const char *Name)
    {
        const TQvnComApi *session = FS.FP->QvnCom;
        if (session == nullptr)
            return false;
        if (IsReaderThreadOf(session)) {
            FS.Log(Format("%s called on the session's reader thread: it cannot succeed there", Name));
            return false;
        }
        if (Notifier::InHandOffOf(session)) {
            FS.Log(Format("%s called in a handler the thread raising its event waits for: it cannot succeed there",
                          Name));
            return false;
        }
        if (FInner)
            return true;
        if (!FS.FP->WaitLock.try_lock()) {
            TQvnSync &s = FS;
            const bool got = PumpingWait([&s] { return s.FP->WaitLock.try_lock(); },
                                         std::chrono::milliseconds(std::max(FT, 0)));
            if (!got) {
                FS.Log(Format("%s: another wait on this component is still running", Name));
                return false;
            }
        }
        FOwned = true;
        FS.FP->WaitOwner = std::this_thread::get_id();
        FS.FP->WaitDeadline = FStart + std::chrono::milliseconds(FT);
        FS.FP->CancelWait = false;
        return true;
    }
    void Leave()
    {
        if (!FOwned)
            return;
        FOwned = false;
        FS.FP->WaitOwner = std::thread::id();
        FS.FP->WaitLock.unlock();
    }

private:
    TQvnSync &FS;
    const Clock::time_point FStart;
    const bool FInner;
    int FT = 0;
    bool FOwned = false;
};

TQvnSync::TReaderThreadMark::TReaderThreadMark(const TQvnComApi *Session) : FPrevious(tlsReaderOf)
{
    tlsReaderOf = Session;
}

TQvnSync::TReaderThreadMark::~TReaderThreadMark() { tlsReaderOf = FPrevious; }

bool TQvnSync::IsReaderThreadOf(const TQvnComApi *Session) { return Session != nullptr && tlsReaderOf == Session; }

// ====================================================================== construction

TQvnSync::TQvnSync(TComponent *AOwner) : TComponent(AOwner), FP(std::make_unique<Private>()) {}

TQvnComApi *TQvnSync::GetQvnCom() const { return FP->QvnCom; }
TTraceSink *TQvnSync::GetQvnTrace() const { return FP->QvnTrace; }
int TQvnSync::GetWaitTimeout() const { return FP->WaitTimeOut; }
void TQvnSync::SetWaitTimeout(int Value) { FP->WaitTimeOut = Value; }
int TQvnSync::GetEmptyScreenDelay() const { return FP->EmptyScreenDelay; }
void TQvnSync::SetEmptyScreenDelay(int Value) { FP->EmptyScreenDelay = Value; }
bool TQvnSync::GetLocked() const { return FP->Locked; }

TQvnSync::~TQvnSync()
{
    Destroying();
    SetQvnCom(nullptr);
}

void TQvnSync::SetQvnCom(TQvnComApi *Value)
{
    TQvnComApi *old = FP->QvnCom;
    if (Value == old)
        return;
    QObject::disconnect(FP->SessionGone);
    FP->Subscriptions.clear();
    // The session's own instance stays linked: the session is told when it goes.
    if (old != nullptr && old->Sync() != this)
        RemoveFreeNotification(old);
    if (Value != nullptr) {
        Subscribe(Value);
        FreeNotification(Value);
        FP->SessionGone = QObject::connect(Value, &QObject::destroyed, [this] {
            FP->QvnCom = nullptr;
            FP->QvnTrace = nullptr;
            Wake();
        });
    }
    FP->QvnCom = Value;
    if (Value == nullptr)
        SetQvnTrace(nullptr);
}

void TQvnSync::Subscribe(TQvnComApi *Session)
{
    FP->Subscriptions.reserve(kSessionEvents);
    auto on = [this, Session](TCallBackEvent Event, TNotifyEvent Handler) {
        FP->Subscriptions.push_back(Session->Subscribe(Event, std::move(Handler), false, kSyncPriority));
    };
    on(ceSendAid, [this, Session](QObject *) {
        Log(QStringLiteral("OnSendAid: ") + QString::fromLatin1(Session->GetAidString()));
        ResetSignal(sgNewScreen);
        FP->LastScreenId = SessionScreenId();
    });
    on(ceScreenChanged, [this](QObject *) {
        Log(QStringLiteral("OnScreenAvailable"));
        ScreenArrived();
    });
    on(ceSessionConnected, [this](QObject *) {
        Log(QStringLiteral("OnConnect"));
        ResetSignal(sgKbdLock | sgNewScreen);
        FP->LastScreenId = SessionScreenId();
        ResetSignal(sgDisconnect | sgSessionState);
        SetSignal(sgConnect);
    });
    on(ceSessionState, [this](QObject *) {
        Log(QStringLiteral("OnSessionState"));
        SetSignal(sgSessionState);
    });
    on(ceSessionDisconnected, [this](QObject *) {
        Log(QStringLiteral("OnDisconnect"));
        SetSignal(sgNewScreen | sgKbdLock | sgDisconnect);
        ResetSignal(sgConnect);
    });
    on(ceSessionConnectFail, [this](QObject *) {
        Log(QStringLiteral("OnConnectFail"));
        SetSignal(sgKbdLock | sgDisconnect);
        ResetSignal(sgConnect);
    });
    on(ceKbdUnLocked, [this](QObject *) {
        Log(QStringLiteral("OnUnlock"));
        FP->Locked = false;
        SetSignal(sgKbdLock);
    });
    on(ceKbdLocked, [this](QObject *) {
        FP->Locked = true;
        Log(QStringLiteral("OnLock"));
        ResetSignal(sgKbdLock);
    });
    on(ceStartDocument, [this](QObject *) {
        ResetSignal(sgEndDoc);
        SetSignal(sgStartDoc);
    });
    on(ceEndDocument, [this](QObject *) {
        SetSignal(sgEndDoc);
        ResetSignal(sgStartDoc);
    });
}

void TQvnSync::SetQvnTrace(TTraceSink *Value)
{
    TTraceSink *old = FP->QvnTrace;
    if (Value == old)
        return;
    if (old != nullptr)
        RemoveFreeNotification(old);
    FP->QvnTrace = Value;
    if (Value != nullptr)
        FreeNotification(Value);
}

void TQvnSync::Notification(TComponent *AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove || AComponent == nullptr)
        return;
    // The link is gone already and the session removed our subscriptions:
    // only forget the pointers.
    if (AComponent == FP->QvnCom.load()) {
        FP->QvnCom = nullptr;
        FP->QvnTrace = nullptr;
        Wake();
    }
    if (AComponent == FP->QvnTrace.load())
        FP->QvnTrace = nullptr;
}

// ====================================================================== signals

void TQvnSync::SetSignal(unsigned Mask)
{
    std::lock_guard<std::mutex> lk(FP->SigLock);
    FP->Signals |= Mask;
    TSleeper::Wake(FP->Sleepers, Mask);
}

void TQvnSync::ResetSignal(unsigned Mask)
{
    std::lock_guard<std::mutex> lk(FP->SigLock);
    FP->Signals &= ~Mask;
    TSleeper::Wake(FP->Sleepers, Mask);
}

void TQvnSync::Wake()
{
    std::lock_guard<std::mutex> lk(FP->SigLock);
    TSleeper::Wake(FP->Sleepers, ~0u);
}

void TQvnSync::CancelWait()
{
    FP->CancelWait = true;
    Wake();
}

int TQvnSync::WaitUntil(unsigned Watch, const std::function<bool()> &Done, int Ms)
{
    if (FP->CancelWait)
        return -1;
    if (Ms < 1)
        return 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(Ms);
    const bool pump = CanPump();
    std::unique_lock<std::mutex> lk(FP->SigLock);
    TSleeper sleeper(FP->Sleepers, Watch); // ends before lk, under the lock
    for (;;) {
        if (FP->CancelWait)
            return -1;
        if (Done())
            return 1;
        const auto now = Clock::now();
        if (now >= deadline)
            return 0;
        if (pump) {
            // Queued calls, timers and input of this thread run meanwhile; that is
            // how handed-off events reach a wait on the main thread.
            lk.unlock();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            lk.lock();
            if (FP->CancelWait)
                return -1;
            if (Done())
                return 1;
            sleeper.Until(lk, std::min(Clock::now() + std::chrono::milliseconds(kPumpSliceMs), deadline));
        } else {
            sleeper.Until(lk, deadline);
        }
    }
}

int TQvnSync::WaitSignals(unsigned Mask, int Ms)
{
    unsigned seen = 0;
    const int r = WaitUntil(
        Mask,
        [this, Mask, &seen] {
            seen = FP->Signals & Mask; // under FP->SigLock
            return seen != 0;
        },
        Ms);
    return r == 1 ? int(seen) : r;
}

// ====================================================================== helpers

int TQvnSync::Remaining(int T, Clock::time_point Start)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
    const long long left = (long long)T - elapsed;
    return int(std::clamp<long long>(left, INT32_MIN, INT32_MAX));
}

void TQvnSync::Log(const QString &Text)
{
    if (TQvnComApi *session = FP->QvnCom)
        session->MsgLog(kLogLevel, Text);
    else
        MsgLog(kLogLevel, Text);
}

void TQvnSync::TraceStart(const QByteArray &Text)
{
    if (TTraceSink *t = FP->QvnTrace)
        t->Trace(ttStartMethod, Text);
}

void TQvnSync::TraceEnd(const QByteArray &Text, const QVariant &Result)
{
    if (TTraceSink *t = FP->QvnTrace)
        t->Trace(ttEndMethod, Text, Result);
}

bool TQvnSync::IsConnected()
{
    TQvnComApi *session = FP->QvnCom;
    return session != nullptr && session->IsConnected();
}

bool TQvnSync::SessionConnectFailed()
{
    TQvnComApi *session = FP->QvnCom;
    return session != nullptr && session->ConnectFailed();
}

bool TQvnSync::SessionConnecting()
{
    TQvnComApi *session = FP->QvnCom;
    return session != nullptr && session->IsConnecting();
}

bool TQvnSync::AwaitConnection(int T, Clock::time_point Start)
{
    if (IsConnected())
        return true;
    // Told means the connect handler ran: the screen id it records is the one
    // later screens are new against.
    bool connected = false;
    const auto told = [this, &connected] {
        connected = (FP->Signals & sgConnect) != 0; // under FP->SigLock
        return connected || SessionConnectFailed();
    };
    for (;;) {
        if (!SessionConnecting())
            return IsConnected();
        const int left = Remaining(T, Start);
        if (left < 1)
            return false;
        // Short steps: a connection given up without an event ends the wait too.
        // The connect fail handler resets sgConnect.
        const int r = WaitUntil(sgConnect, told, std::min(kScreenStepMs, left));
        if (r < 0)
            return false;
        if (r > 0)
            return connected && IsConnected();
    }
}

bool TQvnSync::SessionLocked()
{
    TQvnComApi *session = FP->QvnCom;
    return session != nullptr && session->IsLocked();
}

int TQvnSync::SessionScreenId()
{
    TQvnComApi *session = FP->QvnCom;
    return session != nullptr ? session->GetScreenId() : 0;
}

int TQvnSync::RunWait(const TWaitText &Text, int Timeout,
                      const std::function<int(int T, Clock::time_point Start)> &Body)
{
    TWaitScope scope(*this, Timeout);
    const bool traced = !scope.Inner() && !Text.Trace.isEmpty();
    if (traced)
        TraceStart(Text.Trace);
    if (!scope.Inner())
        Log(QStringLiteral("Entering ") + Text.Call(false, Timeout));
    int result = Text.Boolean ? 0 : -1;
    if (scope.Enter(Text.Name))
        result = Body(scope.Time(), scope.Start());
    scope.Leave();
    if (!scope.Inner())
        Log(QStringLiteral("Leaving ") + Text.Call(true, Remaining(scope.Time(), scope.Start())) + QLatin1Char(':') +
            (Text.Boolean ? QString::fromLatin1(TrueFalse(result != 0)) : QString::number(result)));
    if (traced)
        TraceEnd(Text.TraceEnd.isEmpty() ? Text.Trace : Text.TraceEnd,
                 Text.Boolean ? QVariant(result != 0) : QVariant(result));
    return result;
}

bool TQvnSync::RunWait(const char *Name, int Timeout, const std::function<bool(int T, Clock::time_point Start)> &Body,
                       const char *TraceEndName)
{
    const TWaitText text{Name, Name,
                         [Name](bool, int Ms) { return Format("%s(timeout=%d)", Name, Ms); }, true,
                         TraceEndName ? QByteArray(TraceEndName) : QByteArray()};
    return RunWait(text, Timeout, [&Body](int T, Clock::time_point Start) { return int(Body(T, Start)); }) != 0;
}

// ====================================================================== connection

bool TQvnSync::Connect(int Timeout)
{
    TQvnComApi *session = FP->QvnCom;
    if (session == nullptr)
        return false;
    session->Connect();
    return WaitForConnect(Timeout);
}

bool TQvnSync::Disconnect(int Timeout)
{
    ResetSignal(sgConnect);
    TQvnComApi *session = FP->QvnCom;
    if (session == nullptr || !session->IsConnected())
        return false;
    session->Disconnect();
    return WaitForDisconnect(Timeout);
}

bool TQvnSync::WaitForConnect(int Timeout)
{
    return RunWait("WaitForConnect", Timeout, [this](int T, Clock::time_point Start) {
        if (IsConnected())
            return true;
        // A failed attempt ends the wait, also one that failed before it began.
        const int r = WaitUntil(
            sgConnect, [this] { return (FP->Signals & sgConnect) != 0 || SessionConnectFailed(); },
            Remaining(T, Start));
        if (r <= 0 || !IsConnected())
            return false;
        // Connected: give the host the time left to report a state or unlock the keyboard.
        const int state = WaitSignals(sgSessionState | sgKbdLock, Remaining(T, Start));
        return state > 0 ? IsConnected() : true;
    });
}

bool TQvnSync::WaitForDisconnect(int Timeout)
{
    return RunWait(
        "WaitForDisconnect", Timeout,
        [this](int T, Clock::time_point Start) {
            // The signal of the last disconnection stands until a connection
            // being made now is made (or fails).
            if (SessionConnecting())
                AwaitConnection(T, Start);
            return WaitSignals(sgDisconnect, Remaining(T, Start)) > 0 && !IsConnected();
        },
        "WaitFordisconnect");
}

// ====================================================================== screens and keyboard

bool TQvnSync::WaitForScreen(int Timeout, bool Reset)
{
    return RunWait("WaitForScreen", Timeout, [this, Reset](int T, Clock::time_point Start) {
        // Right after Connect the connection comes first, within the same time.
        const bool connected = T >= 1 && AwaitConnection(T, Start);
        BeginScreenWait();
        struct End {
            TQvnSync *S;
            ~End() { S->EndScreenWait(); }
        } end{this};
        bool result = false;
        if (connected) {
            for (;;) {
                const int left = Remaining(T, Start);
                if (left < 1)
                    break;
                const int r = WaitSignals(sgNewScreen, std::min(kScreenStepMs, left));
                if (r < 0)
                    break;
                if (r > 0) {
                    result = IsConnected();
                    if (Reset)
                        ResetSignal(sgNewScreen);
                    break;
                }
                // A screen whose event was missed still counts; one whose event is
                // on its way comes with it, after what its subscribers record.
                TQvnComApi *session = FP->QvnCom;
                if (FP->LastScreenId != SessionScreenId() && !(session != nullptr && session->ScreenEventComing()))
                    SetSignal(sgNewScreen);
            }
        }
        FP->LastScreenId = SessionScreenId();
        return result;
    });
}

void TQvnSync::BeginScreenWait()
{
    std::lock_guard<std::mutex> lk(FP->SigLock);
    if (FP->ScreenDepth++ == 0)
        FP->ScreenWaiter = std::this_thread::get_id();
}

void TQvnSync::EndScreenWait()
{
    std::lock_guard<std::mutex> lk(FP->SigLock);
    if (--FP->ScreenDepth == 0) {
        FP->ScreenWaiter = std::thread::id();
        ++FP->ScreenWaitsEnded;
        TSleeper::Wake(FP->Sleepers, sgScreenWaitEnded);
    }
}

void TQvnSync::ScreenArrived()
{
    std::unique_lock<std::mutex> lk(FP->SigLock);
    FP->Signals |= sgNewScreen;
    TSleeper::Wake(FP->Sleepers, sgNewScreen);
    // The screen wait running when the screen came sees it before the host goes on.
    // Which wait that is, is fixed here, with the signal: a later wait may be the
    // one waiting for this host's next screen. On the waiting thread itself (an
    // event handed to it) there is nothing to wait for.
    if (FP->ScreenDepth == 0 || FP->ScreenWaiter == std::this_thread::get_id())
        return;
    const std::uint64_t target = FP->ScreenWaitsEnded + 1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHandOffMs);
    TSleeper sleeper(FP->Sleepers, sgScreenWaitEnded); // ends before lk, under the lock
    while (FP->ScreenWaitsEnded < target && Clock::now() < deadline)
        sleeper.Until(lk, deadline);
}

bool TQvnSync::WaitForNewScreen(int Timeout)
{
    return RunWait("WaitForNewScreen", Timeout, [this](int T, Clock::time_point) {
        ResetSignal(sgNewScreen);
        return WaitForScreen(T, false);
    });
}

bool TQvnSync::WaitForUnlock(int Timeout)
{
    return RunWait("WaitForUnlock", Timeout, [this](int T, Clock::time_point) {
        bool result = false;
        // The session's own state as well: a lock event still on its way (raised by
        // another thread) must not let a wait return on the previous unlock.
        const auto unlocked = [this] {
            TQvnComApi *session = FP->QvnCom;
            return (FP->Signals & sgKbdLock) != 0 && (session == nullptr || !session->KeyboardLockedNow());
        };
        // A session still connecting counts as locked: the wait goes on.
        TQvnComApi *session = FP->QvnCom;
        const bool live = IsConnected() || (session != nullptr && session->KeyboardLockedNow());
        if (live && WaitUntil(sgKbdLock, unlocked, T) > 0) {
            result = IsConnected();
            if (result && !FP->CancelWait && OnUnlocked)
                OnUnlocked(this);
        }
        // Brings the recorded screen id up to date.
        WaitForScreen(0, false);
        return result;
    });
}

bool TQvnSync::WaitForNewUnlock(int Timeout)
{
    return RunWait("WaitForNewUnlock", Timeout, [this](int T, Clock::time_point) {
        ResetSignal(sgKbdLock);
        return WaitForUnlock(T);
    });
}

bool TQvnSync::Wait(int Timeout)
{
    return RunWait("Wait", Timeout, [this](int T, Clock::time_point Start) {
        TQvnComApi *session = FP->QvnCom;
        bool result = false;
        if (!IsConnected()) {
            result = WaitForConnect(T);
            if (!IsConnected())
                return result;
        }
        const bool locked = FP->Locked || session->KeyboardLockedNow();
        if (!locked && session->GetScreenId() == 0)
            result = WaitForNewUnlock(kFirstUnlockMs);
        else if (!locked && OnUnlocked)
            OnUnlocked(this);
        const int left = Remaining(T, Start);
        if (locked && left >= 1)
            result = WaitForUnlock(left);
        else if (locked)
            result = false; // the connect wait used the time up: the keyboard never unlocked
        // An empty screen: give the host EmptyScreenDelay per screen to fill it.
        const int firstId = session->GetScreenId();
        while (!FP->CancelWait && Remaining(T, Start) >= 1 && session->ScreenIsEmpty() && FP->EmptyScreenDelay >= 1) {
            const bool gotScreen = WaitForNewScreen(FP->EmptyScreenDelay);
            if (!gotScreen && !session->IsLocked())
                break;
            if (session->GetScreenId() == firstId)
                break;
            if (session->IsLocked())
                WaitForUnlock(-1);
        }
        return result;
    });
}

bool TQvnSync::WaitForCursor(int Row, int Col, int Timeout)
{
    const TWaitText text{"WaitForCursor", "WaitForCursor \"" + Format("R:%d, C:%d", Row, Col).toLatin1() + '"',
                         [Row, Col](bool Leaving, int Ms) {
                             return Format(Leaving ? "WaitForCursor(Row=%d;Col=%d;timeout=%d)"
                                                   : "WaitForCursor(row=%d;col=%d;timeout=%d)",
                                           Row, Col, Ms);
                         }};
    return RunWait(text, Timeout, [this, Row, Col](int T, Clock::time_point Start) {
        TQvnComApi *session = FP->QvnCom;
        for (;;) {
            if (!WaitForScreen(Remaining(T, Start), false)) {
                const int left = Remaining(T, Start);
                if (session->IsLocked() && left >= 1)
                    WaitForUnlock(left);
                return false;
            }
            const int target = TQvnComApi::RowColToPos(Row, Col, session->GetCols());
            // The owner is held: the reader may drop the entry meanwhile.
            const IQvnFieldsInfoPtr info = session->FieldsInfo();
            TQVNFields *fields = info ? info->GetHostFields() : nullptr;
            if (fields != nullptr && fields->GetCursorPos() == target)
                return true;
            // Look again at the next screen, or after a short pause.
            const int id = session->GetScreenId();
            const int left = Remaining(T, Start);
            const auto moved = [session, id] { return session->GetScreenId() != id; };
            if (WaitUntil(sgNewScreen, moved, std::min(kCursorStepMs, left)) < 0)
                return false;
        }
    }) != 0;
}

// ====================================================================== text waits

QList<QByteArray> TQvnSync::ScreenRows()
{
    QList<QByteArray> rows;
    TQvnComApi *session = FP->QvnCom;
    if (session == nullptr)
        return rows;
    // A snapshot taken under the screen lock, so no row is read half-written.
    const bool locked =
        PumpingWait([session] { return session->TryLockScreen(); }, std::chrono::milliseconds(kHandOffMs));
    const int count = std::clamp(session->GetRows(), 0, kMaxRows);
    for (int r = 1; r <= count; ++r) {
        try {
            rows.append(LowerCase(session->GetScreenRow(r)));
        } catch (const std::exception &) {
            rows.append(QByteArray());
        }
    }
    if (locked)
        session->UnLockScreen();
    return rows;
}

int TQvnSync::SearchScreen(const QList<QByteArray> &Values, bool Reverse)
{
    const QList<QByteArray> rows = ScreenRows();
    for (qsizetype i = 0; i < Values.size(); ++i) {
        const QByteArray value = LowerCase(Values[i]);
        if (value.isEmpty())
            continue;
        if (!Reverse) {
            for (const QByteArray &row : rows)
                if (row.contains(value))
                    return int(i);
            continue;
        }
        for (qsizetype r = rows.size() - 1; r >= 0; --r) {
            if (rows[r].contains(value))
                return int(i);
            if (!Trim(rows[r]).isEmpty())
                break;
        }
    }
    return -1;
}

// Body of the WaitFor overloads: T and Start are the wait's own.
int TQvnSync::WaitForValues(const QList<QByteArray> &Values, int T, Clock::time_point Start, bool WaitNew,
                            bool Single)
{
    if (WaitNew && (Single || T >= 1))
        WaitForScreen(T, false);
    auto search = [&] {
        if (!Single)
            Log(QStringLiteral("Entering SearchString"));
        const int index = SearchScreen(Values, false);
        if (!Single)
            Log(QStringLiteral("Leaving SearchString"));
        else if (index < 0)
            Log(QStringLiteral("Leaving SearchString Result=False"));
        return index;
    };
    int index = search();
    while (index < 0) {
        const int left = Remaining(T, Start);
        if (left < 1)
            break;
        const bool got = WaitForScreen(left, true);
        // A screen that came as the wait ended is looked at too.
        index = search();
        // Cancelled, or disconnected for good: no screen can come any more.
        if (!got && (FP->CancelWait || (!IsConnected() && !SessionConnecting())))
            break;
    }
    const int left = Remaining(T, Start);
    if (SessionLocked() && left >= 1)
        WaitForUnlock(left);
    return index;
}

int TQvnSync::WaitFor(const QList<QByteArray> &Values, int Timeout, bool WaitNew)
{
    const QByteArray joined = Joined(Values);
    const TWaitText text{"WaitFor", "WaitFor \"" + joined + '"',
                         [joined, WaitNew](bool, int Ms) {
                             return Format("WaitFor(values={%s};timeout=%d;waitNew:%s)", joined, Ms,
                                           TrueFalseCap(WaitNew));
                         },
                         false};
    return RunWait(text, Timeout, [&](int T, Clock::time_point Start) {
        return WaitForValues(Values, T, Start, WaitNew, false);
    });
}

bool TQvnSync::WaitFor(const QByteArray &Value, int Timeout, bool WaitNew, int StartPos)
{
    const TWaitText text{"WaitFor", "WaitFor \"" + Value + '"', [&Value, WaitNew, StartPos](bool, int Ms) {
                             return Format("WaitFor(value=%s;timeout=%d;waitNew:%s;startPos:%d)", Value, Ms,
                                           TrueFalseCap(WaitNew), StartPos);
                         }};
    return RunWait(text, Timeout, [&](int T, Clock::time_point Start) {
        return int(WaitForValues(QList<QByteArray>{Value}, T, Start, WaitNew, true) == 0);
    }) != 0;
}

int TQvnSync::WaitForEx(const QList<QByteArray> &Values, int Timeout, bool WaitNew, bool Reverse)
{
    const QByteArray joined = Joined(Values);
    const TWaitText text{"WaitForEx", QByteArray(),
                         [joined, WaitNew, Reverse](bool, int Ms) {
                             return Format("WaitForEx(values={%s};timeout=%d;waitNew:%s;reverse:%s)", joined, Ms,
                                           TrueFalseCap(WaitNew), TrueFalseCap(Reverse));
                         },
                         false};
    return RunWait(text, Timeout, [&](int T, Clock::time_point Start) {
        if (WaitNew)
            WaitForScreen(T, false);
        int index = SearchScreen(Values, Reverse);
        if (index < 0) {
            // Every screen that arrives in time is searched.
            bool got = WaitForScreen(Remaining(T, Start), false);
            while (got) {
                index = SearchScreen(Values, Reverse);
                if (index >= 0)
                    break;
                got = WaitForNewScreen(Remaining(T, Start));
            }
        }
        const int left = Remaining(T, Start);
        if (SessionLocked() && left >= 1)
            WaitForUnlock(left);
        return index;
    });
}

// ====================================================================== print documents

bool TQvnSync::WaitForStartDoc(int Timeout)
{
    return RunWait("WaitForStartDoc", Timeout, [this](int T, Clock::time_point Start) {
        if (!AwaitConnection(T, Start))
            return false;
        const int r = WaitSignals(sgStartDoc | sgDisconnect, Remaining(T, Start));
        return r > 0 && (r & sgStartDoc) != 0;
    });
}

bool TQvnSync::WaitForEndDoc(int Timeout)
{
    return RunWait("WaitForEndDoc", Timeout, [this](int T, Clock::time_point Start) {
        if (!AwaitConnection(T, Start))
            return false;
        const int r = WaitSignals(sgEndDoc | sgDisconnect, Remaining(T, Start));
        return r > 0 && (r & sgEndDoc) != 0;
    });
}

// ====================================================================== keys

void TQvnSync::SendKeys(const QByteArray &Keys)
{
    TraceStart("SendKeys(\"" + Keys + "\")");
    Log(Format("Entering SendKeys(Keys=%s)", Keys));
    TQvnComApi *session = FP->QvnCom;
    if (session != nullptr && session->IsConnected()) {
        QByteArray rest = Keys;
        for (;;) {
            const qsizetype mnemonic = FindWaitMnemonic(rest);
            const qsizetype token = LowerCase(rest).indexOf("{wait}");
            qsizetype marker = mnemonic;
            int markerLen = 2;
            if (token >= 0 && (marker < 0 || token < marker)) {
                marker = token;
                markerLen = 6;
            }
            const QByteArray part = marker < 0 ? rest : rest.left(marker);
            if (!part.isEmpty()) {
                Log(Format("Sending QvnCom.SendKeys(DataString=%s)", part));
                session->SendKeys(part);
            }
            if (marker < 0)
                break;
            const bool ready = Wait(-1);
            rest = rest.mid(marker + markerLen);
            if (rest.isEmpty() || !ready)
                break;
        }
    }
    Log(Format("Leaving SendKeys(Keys=%s)", Keys));
    TraceEnd(QByteArray(), QVariant());
}

} // namespace qvn
