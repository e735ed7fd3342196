#include "runtime/WaitEvent.h"

#include "runtime/ReaderPool.h"

#include <QCoreApplication>
#include <QThread>

#include <pthread.h>
#include <ctime>
#include <new>

namespace qvn {

namespace {

using Clock = std::chrono::steady_clock;

// On the application's thread (and only when there is an application).
bool OnPumpingThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Upper bound of one pumping slice: how late a hand-off from another thread
// is picked up while the main thread waits.
constexpr auto kSlice = std::chrono::milliseconds(2);

// Only the calls other threads queue on the application object (the hand-offs a
// joined thread may wait on): a join often runs in a destructor, where any other
// event could reach a parent widget that is half destroyed.
void ServeHandOffs() { QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall); }

} // namespace

void ProcessMainThreadEvents(int maxMs)
{
    if (OnPumpingThread())
        QCoreApplication::processEvents(QEventLoop::AllEvents, std::max(maxMs, 0));
}

WaitEvent::WaitEvent(bool manualReset, bool initialState) : FManualReset(manualReset), FState(initialState) {}

void WaitEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FState = true;
    }
    FCond.notify_all();
}

void WaitEvent::Reset()
{
    std::lock_guard<std::mutex> lock(FMutex);
    FState = false;
}

bool WaitEvent::IsSet() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FState;
}

bool WaitEvent::TryTake()
{
    if (!FState)
        return false;
    if (!FManualReset)
        FState = false;
    return true;
}

bool WaitEvent::WaitFor(int ms)
{
    if (OnPumpingThread())
        return PumpedWait(ms, [] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
    const bool noLimit = ms < 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(noLimit ? 0 : ms);
    const ReaderPool::Blocking blocking; // another thread sets it, as late as it will
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
        if (TryTake())
            return true;
        if (noLimit) {
            FCond.wait(lock);
        } else {
            if (Clock::now() >= deadline)
                return false;
            FCond.wait_until(lock, deadline);
        }
    }
}

bool WaitEvent::JoinWait(int ms)
{
    if (!OnPumpingThread())
        return WaitFor(ms);
    return PumpedWait(ms, [] { ServeHandOffs(); });
}

// The main thread waits in slices, serving what it must between them with the lock let go.
bool WaitEvent::PumpedWait(int ms, const std::function<void()> &serve)
{
    const bool noLimit = ms < 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(noLimit ? 0 : ms);
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
        if (TryTake())
            return true;
        if (!noLimit && Clock::now() >= deadline)
            return false;
        lock.unlock();
        serve();
        lock.lock();
        if (TryTake())
            return true;
        auto until = Clock::now() + kSlice;
        if (!noLimit && until > deadline)
            until = deadline;
        FCond.wait_until(lock, until);
    }
}

namespace {

// Waits as PumpingWait does, with serve() handling the main thread's events.
bool WaitServing(const std::function<bool()> &done, std::chrono::milliseconds timeout, void (*serve)())
{
    const auto deadline = Clock::now() + timeout;
    const bool pump = OnPumpingThread();
    auto sleep = std::chrono::microseconds(50);
    for (;;) {
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return done();
        if (pump) {
            serve();
            if (done())
                return true;
        }
        // Most waits end within microseconds (a join of a task that has ended): short
        // sleeps first, so that closing many sessions does not pay a whole slice each.
        std::this_thread::sleep_for(std::min<Clock::duration>(sleep, deadline - Clock::now()));
        sleep = std::min<std::chrono::microseconds>(sleep * 2, pump ? kSlice : std::chrono::microseconds(10000));
    }
}

void ProcessAllEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

} // namespace

bool PumpingWait(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    return WaitServing(done, timeout, ProcessAllEvents);
}

bool PumpingJoin(std::thread &t, std::chrono::milliseconds timeout)
{
    if (!t.joinable())
        return true;
    const pthread_t handle = t.native_handle();
    bool joined = PumpingJoin([&] { return pthread_tryjoin_np(handle, nullptr) == 0; }, timeout);
    if (!joined)
        return false;
    // The thread is joined at the system level; give `t` the empty state without
    // calling its destructor (which would see it joinable and terminate).
    ::new (static_cast<void *>(&t)) std::thread();
    return true;
}

bool PumpingJoin(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    return WaitServing(done, timeout, ServeHandOffs);
}

} // namespace qvn
