#pragma once
// TQvnSync: synchronous waits on a session. It blocks the calling thread until
// the session is connected or disconnected, a screen arrives, the keyboard
// unlocks, a text shows on the screen, the cursor reaches a place, or a print
// document starts or ends, each with a time-out, and sends key strings that
// carry wait markers. Every session owns one TQvnSync and forwards its own wait
// operations to it; applications may bind further ones through QvnCom.
//
// Threads: the waits run on the caller's thread and keep dispatching that
// thread's events (input, timers, queued calls) while they block, so events a
// session hands to the main thread still arrive during a wait there. The event
// handlers run on the thread that raises the session event and only set the
// states the waits watch. One wait runs at a time per instance: a wait from
// another thread waits its turn within its own time-out. A wait that could
// never see its event returns false at once, with a log line: one on the
// session's reader thread, and one on the main thread while that runs a
// hand-off of the session's events (a synchronized handler, or the whole
// dispatch of a session that hands it over), since the thread that raised the
// event is blocked until the handler returns.
// A wait started inside a running wait of this instance on the same thread (the
// steps of the composite waits Wait, WaitFor, WaitForEx, WaitForCursor, or a
// wait of a handler that runs meanwhile) is part of it: it ends by the outer
// wait's time-out at the latest and writes no log lines or trace records; only
// the outer wait is logged and traced, with its result. SendKeys runs Wait at
// each marker, each bounded by WaitTimeout.
// CancelWait may be called from any thread; it ends the whole running wait,
// composite waits (Wait, WaitFor, WaitForCursor, SendKeys) included.

#include "runtime/Component.h"
#include "session/uQvnNotifier.h"
#include "session/uQvnWaiter.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>

Q_MOC_INCLUDE("session/uQvnComApi.h")
Q_MOC_INCLUDE("session/uQvnTraceSink.h")

namespace qvn {

class TQvnComApi;
class TTraceSink;

class TQvnSync : public TComponent, public Waiter {
    Q_OBJECT
    Q_PROPERTY(TQvnComApi *QvnCom READ GetQvnCom WRITE SetQvnCom)
    Q_PROPERTY(TTraceSink *QvnTrace READ GetQvnTrace WRITE SetQvnTrace)
    Q_PROPERTY(int WaitTimeout READ GetWaitTimeout WRITE SetWaitTimeout)
    Q_PROPERTY(int EmptyScreenDelay READ GetEmptyScreenDelay WRITE SetEmptyScreenDelay)
public:
    explicit TQvnSync(TComponent *AOwner = nullptr);
    ~TQvnSync() override;

    TQvnComApi *GetQvnCom() const;
    // Binds the session (nullptr unbinds); unbinding also clears the trace.
    void SetQvnCom(TQvnComApi *Value);
    TTraceSink *GetQvnTrace() const;
    // The trace that records the waits.
    void SetQvnTrace(TTraceSink *Value) override;

    // Default time-out in milliseconds, used for a time-out of -1.
    int GetWaitTimeout() const override;
    void SetWaitTimeout(int Value) override;
    // Milliseconds Wait waits for a non-empty screen (0: it does not).
    int GetEmptyScreenDelay() const override;
    void SetEmptyScreenDelay(int Value) override;
    // Keyboard lock as last reported by the session's lock and unlock events.
    bool GetLocked() const;

    // Raised on the waiting thread when a wait sees the keyboard unlocked.
    std::function<void(QObject *Sender)> OnUnlocked;

    // Time-outs are milliseconds; -1 stands for WaitTimeout. WaitForConnect (and
    // so Connect) ends with false as soon as the session's connection attempt
    // fails, also when it failed before the wait began.
    bool Connect(int Timeout) override;
    bool Disconnect(int Timeout);
    bool IsConnected();
    bool WaitForConnect(int Timeout) override;
    bool WaitForDisconnect(int Timeout) override;
    bool WaitForScreen(int Timeout, bool Reset) override;
    bool WaitForNewScreen(int Timeout) override;
    bool WaitForData(int Timeout) { return WaitForNewScreen(Timeout); }
    bool WaitForUnlock(int Timeout) override;
    bool WaitForNewUnlock(int Timeout) override;
    // Connected, unlocked and (with EmptyScreenDelay) a non-empty screen; true
    // only when one of its inner waits succeeded.
    bool Wait(int Timeout) override;
    bool WaitForCursor(int Row, int Col, int Timeout) override;
    // Index (0-based, in the order given) of the first value found on the
    // screen, ignoring case and row by row, or -1.
    int WaitFor(const QList<QByteArray> &Values, int Timeout, bool WaitNew);
    // With Reverse, only the trailing blank rows and the last non-blank row are searched.
    int WaitForEx(const QList<QByteArray> &Values, int Timeout, bool WaitNew, bool Reverse);
    // StartPos is logged only; the whole screen is searched.
    bool WaitFor(const QByteArray &Value, int Timeout, bool WaitNew, int StartPos) override;
    bool WaitForStartDoc(int Timeout);
    bool WaitForEndDoc(int Timeout);
    // Sends Keys through the session; each "@W" (not "@@W") or "{WAIT}" marker,
    // in any case, runs Wait(-1) there, and a failed Wait drops the rest.
    void SendKeys(const QByteArray &Keys);
    // The running wait ends at its next wake-up with false.
    void CancelWait();

    // Marks the calling thread, while it lives, as the reader thread of Session:
    // waits bound to Session return false at once there. Set by the session's
    // reader thread when it starts.
    class TReaderThreadMark {
    public:
        explicit TReaderThreadMark(const TQvnComApi *Session);
        ~TReaderThreadMark();
        TReaderThreadMark(const TReaderThreadMark &) = delete;
        TReaderThreadMark &operator=(const TReaderThreadMark &) = delete;

    private:
        const TQvnComApi *FPrevious;
    };
    static bool IsReaderThreadOf(const TQvnComApi *Session);

protected:
    void Notification(TComponent *AComponent, TOperation Operation) override;

private:
    class TWaitScope;
    friend class TWaitScope;
    using Clock = std::chrono::steady_clock;

    enum TSignal : unsigned {
        sgNewScreen = 0x01,
        sgKbdLock = 0x02,
        sgConnect = 0x04,
        sgSessionState = 0x08,
        sgDisconnect = 0x10,
        sgStartDoc = 0x20,
        sgEndDoc = 0x40,
        // Never held: wakes the screen hand-off when a screen wait ends.
        sgScreenWaitEnded = 0x80,
    };
    // Subscribes to the events of Session that move the signals.
    void Subscribe(TQvnComApi *Session);
    void SetSignal(unsigned Mask);
    void ResetSignal(unsigned Mask);
    // The signals of Mask that are set once one is: > 0; 0 on time-out; -1 when
    // cancelled. A time below 1 ms ends at once.
    int WaitSignals(unsigned Mask, int Ms);
    // 1 when Done() (called under the signal lock) holds, 0 on time-out, -1 when
    // cancelled. It sleeps until a signal of Watch is set or reset, a cancel or
    // the session going: a Done that turns true otherwise is seen at the end of Ms.
    int WaitUntil(unsigned Watch, const std::function<bool()> &Done, int Ms);
    void Wake();

    // How a wait is logged and traced.
    struct TWaitText {
        const char *Name; // in the lines of a wait that cannot run
        QByteArray Trace; // text of its trace records; empty: none
        // What its log lines say after "Entering " and "Leaving ": the call with
        // the time-out as given, or with the time left.
        std::function<QString(bool Leaving, int Ms)> Call;
        bool Boolean = true;      // the result is true or false, else an index (-1: none)
        QByteArray TraceEnd = {}; // text of the end record, when it differs
    };
    // The frame of every wait: Body gets the resolved time-out and the start
    // time, and runs only when the wait can (see TWaitScope).
    int RunWait(const TWaitText &Text, int Timeout, const std::function<int(int T, Clock::time_point Start)> &Body);
    // A wait with a Boolean result and the common log lines.
    bool RunWait(const char *Name, int Timeout, const std::function<bool(int T, Clock::time_point Start)> &Body,
                 const char *TraceEndName = nullptr);
    // T minus the milliseconds since Start.
    static int Remaining(int T, Clock::time_point Start);
    void Log(const QString &Text);
    void TraceStart(const QByteArray &Text);
    void TraceEnd(const QByteArray &Text, const QVariant &Result);
    bool SessionLocked();
    bool SessionConnectFailed();
    bool SessionConnecting();
    // True when the session is connected; a session still connecting (a wait
    // begun right after Connect) is waited for within the time left, until it
    // is connected and this instance was told so.
    bool AwaitConnection(int T, Clock::time_point Start);
    int SessionScreenId();
    QList<QByteArray> ScreenRows();
    int SearchScreen(const QList<QByteArray> &Values, bool Reverse);
    int WaitForValues(const QList<QByteArray> &Values, int T, Clock::time_point Start, bool WaitNew, bool Single);

    void BeginScreenWait();
    void EndScreenWait();
    // Signals a new screen and lets the screen wait then running see it.
    void ScreenArrived();

    // The bound session and trace, the signals with their lock, the screen
    // hand-off and the one wait at a time.
    struct Private;
    const std::unique_ptr<Private> FP;
};

} // namespace qvn
