/*
 * Records script steps in a list and replays that list from the start on each accepted connection.
 * The chained methods append steps, Start opens the listener, and Run carries out the script for
 * one connection, reporting through counters, errors and received bytes that FLock guards. The
 * steps themselves are read without a lock, so the script has to be complete before Start. A
 * failed step ends only its own connection's script.
 */
#include "support/ScriptedHost.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace qvn::test {

using Clock = std::chrono::steady_clock;

// One script entry; which fields matter depends on Kind. TimeoutMs doubles as the length of a
// delay, and Count is used only by kReceive.
struct ScriptedHost::Step {
    enum Kind { kSend, kExpect, kReceive, kDrain, kEcho, kDelay, kClose, kReset, kStopReading, kDo } Kind;
    QByteArray Bytes;
    int Count = 0;
    int TimeoutMs = 0;
    std::function<void(TcpServerConnection &)> Fn;
};

QByteArray Hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

ScriptedHost::ScriptedHost() = default;

ScriptedHost::~ScriptedHost()
{
    Stop();
}

// The list and the local step share one object, so the fields a calling method sets after
// push_back still reach the stored entry. The macro leaves step in the caller's scope for that.
#define QVN_STEP(kind)                                                                                                 \
    auto step = std::make_shared<Step>();                                                                              \
    step->Kind = Step::kind;                                                                                           \
    FSteps.push_back(step)

ScriptedHost &ScriptedHost::Send(const QByteArray &bytes)
{
    QVN_STEP(kSend);
    step->Bytes = bytes;
    return *this;
}

ScriptedHost &ScriptedHost::Expect(const QByteArray &bytes, int timeoutMs)
{
    QVN_STEP(kExpect);
    step->Bytes = bytes;
    step->TimeoutMs = timeoutMs;
    return *this;
}

ScriptedHost &ScriptedHost::Receive(int count, int timeoutMs)
{
    QVN_STEP(kReceive);
    step->Count = count;
    step->TimeoutMs = timeoutMs;
    return *this;
}

ScriptedHost &ScriptedHost::Drain(int timeoutMs)
{
    QVN_STEP(kDrain);
    step->TimeoutMs = timeoutMs;
    return *this;
}

ScriptedHost &ScriptedHost::Echo(int timeoutMs)
{
    QVN_STEP(kEcho);
    step->TimeoutMs = timeoutMs;
    return *this;
}

ScriptedHost &ScriptedHost::Delay(int ms)
{
    QVN_STEP(kDelay);
    step->TimeoutMs = ms;
    return *this;
}

ScriptedHost &ScriptedHost::Close()
{
    QVN_STEP(kClose);
    return *this;
}

ScriptedHost &ScriptedHost::Reset()
{
    QVN_STEP(kReset);
    return *this;
}

ScriptedHost &ScriptedHost::StopReading()
{
    QVN_STEP(kStopReading);
    return *this;
}

ScriptedHost &ScriptedHost::Do(std::function<void(TcpServerConnection &)> fn)
{
    QVN_STEP(kDo);
    step->Fn = std::move(fn);
    return *this;
}

#undef QVN_STEP

ScriptedHost &ScriptedHost::SetReceiveBuffer(int bytes)
{
    FReceiveBuffer = bytes;
    return *this;
}

bool ScriptedHost::Start()
{
    // The handler captures this, so the listener has to be stopped before the object goes; the
    // destructor sees to it.
    FListener = std::make_unique<TcpListener>([this](TcpServerConnection &c) { Run(c); });
    FListener->SetMaxConnections(64);
    return FListener->Listen(0, QStringLiteral("127.0.0.1"));
}

quint16 ScriptedHost::Port() const
{
    return FListener ? FListener->Port() : 0;
}

void ScriptedHost::Stop()
{
    {
        // The flag and the wake-up come before the listener's Stop, because a connection held in
        // kStopReading would otherwise stay in its wait for up to 60 seconds.
        std::lock_guard<std::mutex> g(FLock);
        FStopping = true;
    }
    FCv.notify_all();
    if (FListener)
        FListener->Stop(5000);
}

bool ScriptedHost::WaitFinished(int timeoutMs, int count)
{
    std::unique_lock<std::mutex> lk(FLock);
    // FFinished also counts scripts cut short by a failed step, so true says nothing about
    // success; Errors does. If the count was reached before the call, this returns at once.
    return FCv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return FFinished >= count; });
}

QStringList ScriptedHost::Errors() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FErrors;
}

QByteArray ScriptedHost::Received() const
{
    std::lock_guard<std::mutex> g(FLock);
    // A copy of its own: a shared buffer would be freed by the host thread's next
    // append inside Qt, where ThreadSanitizer sees no ordering.
    return QByteArray(FReceived.constData(), FReceived.size());
}

int ScriptedHost::Connections() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FConnections;
}

void ScriptedHost::AddError(const QString &text)
{
    std::lock_guard<std::mutex> g(FLock);
    FErrors << text;
}

void ScriptedHost::Run(TcpServerConnection &conn)
{
    {
        std::lock_guard<std::mutex> g(FLock);
        FConnections++;
    }
    if (FReceiveBuffer > 0)
        ::setsockopt(conn.Descriptor(), SOL_SOCKET, SO_RCVBUF, &FReceiveBuffer, sizeof FReceiveBuffer);

    // Collects count bytes before one deadline set for the whole step. Each read asks for no more
    // than is still lacking, so later bytes stay for the next step: when 3 are expected and 5
    // arrive, 2 remain unread. On failure got keeps the partial data for Received and the error
    // text.
    auto readExactly = [&](int count, int timeoutMs, QByteArray &got) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        char buf[4096];
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            const int n = conn.Read(buf, int(std::min<qsizetype>(sizeof buf, count - got.size())), int(left));
            if (n < 0)
                return false;
            got.append(buf, n);
        }
        return true;
    };
    auto keep = [&](const QByteArray &bytes) {
        std::lock_guard<std::mutex> g(FLock);
        FReceived.append(bytes);
    };

    int index = 0;
    bool ended = false;
    for (const auto &step : FSteps) {
        ++index;
        bool ok = true;
        switch (step->Kind) {
        case Step::kSend:
            ok = conn.Write(step->Bytes, 5000);
            if (!ok)
                AddError(QStringLiteral("step %1: send failed").arg(index));
            break;
        case Step::kExpect:
        case Step::kReceive: {
            QByteArray got;
            const int want = step->Kind == Step::kExpect ? int(step->Bytes.size()) : step->Count;
            ok = readExactly(want, step->TimeoutMs, got);
            keep(got);
            if (!ok)
                AddError(QStringLiteral("step %1: got only %2 of %3 bytes: %4")
                             .arg(index).arg(got.size()).arg(want).arg(QString::fromLatin1(got.toHex(' '))));
            else if (step->Kind == Step::kExpect && got != step->Bytes) {
                AddError(QStringLiteral("step %1: expected %2, got %3")
                             .arg(index)
                             .arg(QString::fromLatin1(step->Bytes.toHex(' ')), QString::fromLatin1(got.toHex(' '))));
                ok = false;
            }
            break;
        }
        // Both leave ok true however they end, so a time-out or the peer's close is no error and
        // the script goes on with the next step.
        case Step::kDrain:
        case Step::kEcho: {
            const auto deadline = Clock::now() + std::chrono::milliseconds(step->TimeoutMs);
            char buf[4096];
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0)
                    break;
                const int n = conn.Read(buf, sizeof buf, int(left));
                if (n < 0)
                    break;
                keep(QByteArray(buf, n));
                if (step->Kind == Step::kEcho && n > 0 && !conn.Write(buf, n, 5000))
                    break;
            }
            break;
        }
        case Step::kDelay: std::this_thread::sleep_for(std::chrono::milliseconds(step->TimeoutMs)); break;
        case Step::kClose:
            ::shutdown(conn.Descriptor(), SHUT_WR);
            // Take what the peer still sends, so that closing with unread data
            // does not turn the orderly close into a reset.
            {
                char buf[4096];
                int n;
                // Stops at the first Read that brings no bytes, so a peer that keeps sending keeps
                // this step going.
                while ((n = conn.Read(buf, sizeof buf, 300)) > 0)
                    keep(QByteArray(buf, n));
            }
            ended = true;
            break;
        case Step::kReset: {
            // Linger switched on with a time of 0 makes closing the socket discard unsent data and
            // send RST instead of FIN. The option only prepares this; the reset goes out when the
            // descriptor is closed.
            const linger lg{1, 0};
            ::setsockopt(conn.Descriptor(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            ended = true;
            break;
        }
        case Step::kStopReading: {
            // The wait gives up FLock while it sleeps, so other connections and the test can still
            // reach the shared state. Stop ends it early; after 60 seconds the script simply goes
            // on.
            std::unique_lock<std::mutex> lk(FLock);
            FCv.wait_for(lk, std::chrono::seconds(60), [&] { return FStopping; });
            break;
        }
        case Step::kDo: step->Fn(conn); break;
        }
        // The breaks above only leave the switch; this one ends the script.
        if (!ok || ended)
            break;
    }
    {
        std::lock_guard<std::mutex> g(FLock);
        FFinished++;
    }
    FCv.notify_all();
}

} // namespace qvn::test
