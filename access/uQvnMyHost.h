#pragma once
// TQvnMyCustomHost: a host session with no network behind it; the "host" is the
// application. The application fills the session's host field list, announces
// screen, keyboard and connection changes, and receives the operator's input (the
// attention key and the modified input fields) through events. Everything that
// works on a TQvnComApi works on it unchanged. TQvnMyHost is the form that
// applications place; TThreadedHost is the optional worker that queues the
// application's calls and delivers the notifications on the main thread.
//
// Threads: without the worker every call raises its events on the calling
// thread. With it (Threaded), Connect, SetConnected, ScreenChanged, KbdLock,
// KbdUnlock, SessionStateChanged, GetScreenFields and SendAid may be called from
// any thread: they only queue command codes, which the worker performs one at a
// time in queue order, the notifications on the main thread and DoConnectRemote
// (so OnConnectRemote) on the worker itself. Threaded is switched on the main
// thread while no other thread calls the session.

#include "session/uQvnComApi.h"

#include <atomic>
#include <functional>
#include <memory>

namespace qvn {

class TQvnSync;
class TThreadedHost;

enum TConnectState { csDisconnected, csConnecting, csConnected };

using TGetScreenFieldsEvent = std::function<void(THostFields *HostFields)>;
using TSendInputFieldsEvent = std::function<void(const QByteArray &AidString, THostFields *InputFields)>;

class TQvnMyCustomHost : public TQvnComApi {
public:
    // Results of WaitFor.
    static constexpr int WaitSignaled = 0;
    static constexpr int WaitTimedOut = 258;

    // 24 rows, 80 columns, connection type "MYHOST".
    explicit TQvnMyCustomHost(TComponent *AOwner = nullptr);
    ~TQvnMyCustomHost() override;

    // ------------------------------------------------ events of the application's side
    // Fills the new screen's host field list (GetScreenFields).
    TGetScreenFieldsEvent OnGetScreenFields;
    // The attention key and the input fields; raised by the worker only.
    TSendInputFieldsEvent OnSendInputFields;
    // Open and close the "connection"; the handler reports the outcome through SetConnected.
    TNotifyEvent OnConnectRemote;
    TNotifyEvent OnDisconnectRemote;

    // ------------------------------------------------ session overrides
    void SetAidKey(TQvnAidKey Key) override;
    // Clears the screen plane and writes every host field into it.
    void GenHostFields(TQvnFieldClass FieldClass) override;
    void NotifyEvent(TCallBackEvent Event) override;
    void SendKeys(const QByteArray &DataString) override;
    void Connect() override;
    using TQvnComApi::Connect;
    void Disconnect() override;
    void ShowEditor(std::uintptr_t HandleParent) override;
    // Takes the key of that name, raises ceSendAid (and OnSendAid), writes the
    // modified input fields into the screen plane, locks the keyboard and raises
    // ceSendAid again; with the worker and OnSendInputFields set, the worker then
    // raises OnSendInputFields. False (nothing raised) for a name that is no key.
    bool SendAid(const QByteArray &Aid) override;
    using TQvnComApi::SendAid;
    bool IsConnected() override;
    // Row (1..rows) of the screen plane, bytes 0 and 1 shown as blanks; with Eab
    // two bytes per cell (the character, then an extended attribute of 0).
    // Another row raises "Invalid row". Attr is ignored.
    QByteArray GetScreenRowEx(int Row, bool Attr, bool Eab) override;

    // ------------------------------------------------ what the application calls
    // Unlocks a locked keyboard and locks an unlocked one when KeyboardChanged
    // (with the worker: always unlocks).
    virtual void ScreenChanged(bool SessionChanged, bool KeyboardChanged);
    virtual void KbdLock();
    virtual void KbdUnlock();
    virtual void SessionStateChanged();
    // Asks the application for a new screen through OnGetScreenFields.
    void GetScreenFields();
    virtual void GetScreenFieldsEvent();
    bool GetConnected() { return IsConnected(); }
    // The application's report: true connects, false disconnects (or, while
    // connecting, fails the connection). Repeating the current state does nothing.
    void SetConnected(bool Value);
    void SetSessionState(TSessionState State);
    TConnectState GetConnectState() const { return FConnectState; }
    bool GetThreaded() const;
    // Creates or stops and frees the worker.
    void SetThreaded(bool Value);
    // Waits (keeping the main thread's events flowing) until the worker has
    // performed every queued code, at most Timeout ms: WaitSignaled or
    // WaitTimedOut. Without the worker, or with Timeout 0, WaitSignaled at once.
    int WaitFor(int Timeout);
    using TQvnComApi::WaitFor;

    // ------------------------------------------------ screen plane
    // Cells Pos .. Pos + Len - 1 (1-based) take Data's characters, 0 beyond its end.
    void PutField(int Pos, int Len, const QByteArray &Data);
    // The modified input fields into the screen plane.
    void PutEditFields();

protected:
    virtual void DoConnectRemote();
    virtual void DoDisconnectRemote();

private:
    friend class TThreadedHost;
    // Performs one worker code (see TThreadedHost).
    void Perform(int Code);
    void RaiseSendInputFields();
    void Queue(std::initializer_list<int> Codes);
    // Queues Code for the worker, or raises Event at once without one.
    void Announce(int Code, TCallBackEvent Event);

    std::atomic<TConnectState> FConnectState{csDisconnected};
    std::unique_ptr<TQvnSync> FOwnSync; // as every session owns its waiter
    std::unique_ptr<TThreadedHost> FThreadedHost;
};

// The form applications place; the events are those of TQvnMyCustomHost and the
// session base (OnConnect, OnConnectionFail, OnDisconnect, OnScreenChange,
// OnSystemLock, OnSystemUnLock, OnSendAid).
class TQvnMyHost : public TQvnMyCustomHost {
    Q_OBJECT
public:
    using TQvnMyCustomHost::TQvnMyCustomHost;
};

} // namespace qvn
