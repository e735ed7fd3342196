#pragma once
// A session without a wire: tests raise its connection, screen and keyboard
// events from any thread, as a reader thread would, and read what was sent.

#include "runtime/Dispatcher.h"
#include "runtime/WaitEvent.h"
#include "session/uQvnComApi.h"
#include "session/uQvnSync.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qvn::test {

class FakeSession : public TQvnComApi {
public:
    explicit FakeSession(TComponent *AOwner = nullptr) : TQvnComApi(AOwner), FOwnSync(new TQvnSync(this))
    {
        SetScreenSize(24, 80);
        FOwnSync->SetQvnCom(this);
        SetOwnSync(FOwnSync.get());
    }
    ~FakeSession() override
    {
        Destroying();
        JoinHost();
        FOwnSync.reset();
    }

    // ---- what the application side calls
    bool IsConnected() override { return FConnected; }
    QByteArray GetScreenRowEx(int Index, bool, bool) override
    {
        std::lock_guard<std::recursive_mutex> g(FScreenLockCs);
        return Index >= 1 && Index <= FText.size() ? FText[Index - 1] : QByteArray();
    }
    void Connect() override
    {
        TQvnComApi::Connect();
        if (OnConnectCalled)
            OnConnectCalled();
    }
    void Disconnect() override
    {
        TQvnComApi::Disconnect();
        if (OnDisconnectCalled)
            OnDisconnectCalled();
    }
    void SendKeys(const QByteArray &DataString) override
    {
        {
            std::lock_guard<std::mutex> g(FSentLock);
            FSent.append(DataString);
        }
        if (OnKeys)
            OnKeys(DataString);
    }
    QList<QByteArray> Sent()
    {
        std::lock_guard<std::mutex> g(FSentLock);
        return FSent;
    }
    // Raise events on the main thread, as a session whose events are handed off does.
    void NotifyEvent(TCallBackEvent Event) override
    {
        if (HandToMain && !Dispatcher::IsMainThread())
            Dispatcher::Send([this, Event] { TQvnComApi::NotifyEvent(Event); });
        else
            TQvnComApi::NotifyEvent(Event);
    }

    std::function<void()> OnConnectCalled;
    std::function<void()> OnDisconnectCalled;
    std::function<void(const QByteArray &)> OnKeys;
    std::atomic<bool> HandToMain{false};

    // ---- what the host side does (any thread)
    void HostConnect()
    {
        FConnected = true;
        NotifyEvent(ceSessionConnected);
    }
    void HostDisconnect()
    {
        FConnected = false;
        NotifyEvent(ceSessionDisconnected);
    }
    void HostConnectFail() { NotifyEvent(ceSessionConnectFail); }
    // A new screen with these rows and the cursor at (Row, Col); raises
    // ceScreenChanged unless Quiet.
    void HostScreen(const QList<QByteArray> &Rows, int CursorRow = 1, int CursorCol = 1, bool Quiet = false)
    {
        {
            std::lock_guard<std::recursive_mutex> g(FScreenLockCs);
            FText = Rows;
            SetEmptyScreen(Rows.isEmpty());
            NewScreenId();
            HostFields()->SetCursorPos(RowColToPos(CursorRow, CursorCol, GetCols()));
        }
        if (!Quiet)
            NotifyEvent(ceScreenChanged);
    }
    void HostLock() { NotifyEvent(ceKbdLocked); }
    void HostUnlock() { NotifyEvent(ceKbdUnLocked); }

    // Runs Script on a host thread (one at a time; joined by JoinHost or the destructor).
    void RunHost(std::function<void()> Script)
    {
        JoinHost();
        FHost = std::thread(std::move(Script));
    }
    // Pumps while it joins: the script may be handing events to this (main) thread.
    void JoinHost()
    {
        if (FHost.joinable() && !PumpingJoin(FHost, std::chrono::seconds(30)))
            FHost.join();
    }

private:
    std::unique_ptr<TQvnSync> FOwnSync; // as the Telnet session owns its waiter
    std::atomic<bool> FConnected{false};
    QList<QByteArray> FText;
    std::mutex FSentLock;
    QList<QByteArray> FSent;
    std::thread FHost;
};

// Sleeps on the calling thread.
inline void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace qvn::test
