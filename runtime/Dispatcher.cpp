#include "runtime/Dispatcher.h"

#include "runtime/Exception.h"
#include "runtime/ReaderPool.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>

namespace qvn {

namespace {

// One Send in flight. The worker waits on it; the closure queued to the main
// thread runs it, or, when it is destroyed unrun (application going away),
// marks it abandoned so the worker does not wait for ever.
struct SendState {
    enum Phase { Pending, Running, Done, Aborted };
    std::mutex M;
    std::condition_variable Cv;
    Phase P = Pending;
    std::function<void()> Fn;
    std::exception_ptr Error;

    void Run()
    {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(M);
            if (P != Pending)
                return;
            P = Running;
            fn = std::move(Fn);
        }
        std::exception_ptr error;
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        fn = nullptr; // release the caller's captures before it may return
        {
            std::lock_guard<std::mutex> lock(M);
            Error = error;
            P = Done;
        }
        Cv.notify_all();
    }

    void Abort()
    {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(M);
            if (P != Pending)
                return;
            P = Aborted;
            fn = std::move(Fn);
        }
        Cv.notify_all();
    }
};

// Lives inside the queued closure; its destruction without Run means the
// application dropped the closure.
struct SendTicket {
    std::shared_ptr<SendState> State;
    explicit SendTicket(std::shared_ptr<SendState> s) : State(std::move(s)) {}
    ~SendTicket() { State->Abort(); }
};

// Tracks the application we queue to and the Sends waiting on it.
struct Hub {
    std::mutex M;
    QCoreApplication *Hooked = nullptr;
    bool Dying = false;
    std::list<std::weak_ptr<SendState>> Pending;
    // Posted work, in order; each queued closure runs the oldest entry. Kept here
    // under our own lock rather than inside the closures.
    std::deque<std::function<void()>> Posted;
    std::function<void(std::exception_ptr)> PostHandler;
};

Hub &TheHub()
{
    static Hub *hub = new Hub; // never destroyed: worker threads may outlive static destruction
    return *hub;
}

void OnApplicationGoing()
{
    // Called on the main thread early in the application's destructor.
    Hub &h = TheHub();
    std::list<std::weak_ptr<SendState>> pending;
    std::deque<std::function<void()>> posted; // dropped outside the lock
    {
        std::lock_guard<std::mutex> lock(h.M);
        h.Dying = true;
        pending.swap(h.Pending);
        posted.swap(h.Posted);
    }
    for (auto &w : pending)
        if (auto s = w.lock())
            s->Abort();
}

// The application to queue to, hooked for shutdown; nullptr while it is being destroyed.
// Called with the hub locked.
QCoreApplication *LockedApplication(Hub &h, QCoreApplication *app)
{
    if (h.Hooked != app) {
        h.Hooked = app;
        h.Dying = false;
        qAddPostRoutine(&OnApplicationGoing);
        QObject::connect(app, &QObject::destroyed, [] {
            Hub &hub = TheHub();
            std::lock_guard<std::mutex> lock(hub.M);
            hub.Hooked = nullptr;
            hub.Dying = false;
        });
    }
    return h.Dying ? nullptr : app;
}

void ReportPostException(std::exception_ptr e)
{
    std::function<void(std::exception_ptr)> handler;
    {
        Hub &h = TheHub();
        std::lock_guard<std::mutex> lock(h.M);
        handler = h.PostHandler;
    }
    if (handler) {
        try {
            handler(e);
        } catch (...) {
        }
        return;
    }
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        qWarning("qvn: unhandled exception in posted call: %s", ex.what());
    } catch (...) {
        qWarning("qvn: unhandled exception in posted call");
    }
}

void RunPosted(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const EAbort &) {
    } catch (...) {
        ReportPostException(std::current_exception());
    }
}

thread_local int tlsSendDepth = 0;

void RunOldestPosted()
{
    std::function<void()> fn;
    {
        Hub &h = TheHub();
        std::lock_guard<std::mutex> lock(h.M);
        if (h.Posted.empty())
            return;
        fn = std::move(h.Posted.front());
        h.Posted.pop_front();
    }
    RunPosted(fn);
}

} // namespace

int Dispatcher::SendDepth() { return tlsSendDepth; }

bool Dispatcher::IsMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void Dispatcher::Send(std::function<void()> fn, int timeoutMs)
{
    if (!fn)
        return;
    if (IsMainThread()) {
        fn();
        return;
    }
    auto state = std::make_shared<SendState>();
    {
        // Set under the lock that Run takes first: what the caller made before the
        // hand-off is then ordered with the run for every checker too (Qt's queue,
        // which carries the hand-off, is not built for ThreadSanitizer).
        std::lock_guard<std::mutex> lock(state->M);
        state->Fn = std::move(fn);
    }
    Hub &h = TheHub();
    {
        std::unique_lock<std::mutex> lock(h.M);
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) {
            // No application (any more): run here, as without one at all.
            lock.unlock();
            state->Run();
            if (state->Error)
                std::rethrow_exception(state->Error);
            return;
        }
        if (!LockedApplication(h, app))
            throw EAbort(QStringLiteral("Application is shutting down"));
        // Forget finished entries while we are here.
        h.Pending.remove_if([](const std::weak_ptr<SendState> &w) { return w.expired(); });
        h.Pending.push_back(state);
        auto ticket = std::make_shared<SendTicket>(state);
        QMetaObject::invokeMethod(
            app,
            [ticket] {
                ++tlsSendDepth;
                ticket->State->Run(); // catches what the function throws
                --tlsSendDepth;
            },
            Qt::QueuedConnection);
    }
    // As long as the main thread takes: a reader thread's step counts as blocked meanwhile.
    const ReaderPool::Blocking blocking;
    std::unique_lock<std::mutex> lock(state->M);
    auto finished = [&] { return state->P == SendState::Done || state->P == SendState::Aborted; };
    if (timeoutMs >= 0) {
        if (!state->Cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), finished)) {
            if (state->P == SendState::Pending) {
                lock.unlock();
                state->Abort();
                throw EAbort(QStringLiteral("Main thread did not answer in time"));
            }
            // Already running: its captures live on this stack, so wait for it.
            state->Cv.wait(lock, finished);
        }
    } else {
        state->Cv.wait(lock, finished);
    }
    if (state->P == SendState::Aborted)
        throw EAbort(QStringLiteral("Application is shutting down"));
    if (state->Error)
        std::rethrow_exception(state->Error);
}

void Dispatcher::Post(std::function<void()> fn)
{
    if (!fn)
        return;
    Hub &h = TheHub();
    std::unique_lock<std::mutex> lock(h.M);
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        lock.unlock();
        RunPosted(fn);
        return;
    }
    if (!LockedApplication(h, app))
        return; // the application is going away: nothing will run it any more
    h.Posted.push_back(std::move(fn));
    QMetaObject::invokeMethod(app, &RunOldestPosted, Qt::QueuedConnection);
}

void Dispatcher::SetPostExceptionHandler(std::function<void(std::exception_ptr)> handler)
{
    Hub &h = TheHub();
    std::lock_guard<std::mutex> lock(h.M);
    h.PostHandler = std::move(handler);
}

} // namespace qvn
