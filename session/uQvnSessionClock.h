#pragma once
// SessionClock: when a session was connected and last sent an attention key,
// and its activity and inactivity time-outs judged from those times. Intervals
// are measured on the monotonic clock; the wall-clock times are what the
// session shows. Every member may be used from any thread.

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qvn {

class SessionClock {
public:
    // A connection is made: it is the last access as well.
    void Connected();
    // An attention key was sent.
    void Accessed();
    // When a time-out is set, TimedOut becomes whether one has passed.
    void Judge();

    QDateTime LastAccess() const { return Wall(FLastAccessMs); }
    QDateTime LastConnection() const { return Wall(FLastConnectionMs); }
    bool TimedOut() const { return FTimedOut; }
    void SetTimedOut(bool Value) { FTimedOut = Value; }
    // Minutes; 0 is off.
    int InactivityTimeout() const { return FInactivityTimeout; }
    void SetInactivityTimeout(int Value) { FInactivityTimeout = Value; }
    int ActivityTimeout() const { return FActivityTimeout; }
    void SetActivityTimeout(int Value) { FActivityTimeout = Value; }

private:
    using Clock = std::chrono::steady_clock;
    static QDateTime Wall(const std::atomic<std::int64_t> &Ms);

    std::atomic<std::int64_t> FLastAccessMs{0};
    std::atomic<std::int64_t> FLastConnectionMs{0};
    std::atomic<Clock::rep> FLastAccessTick{0};
    std::atomic<Clock::rep> FLastConnectionTick{0};
    std::atomic<int> FInactivityTimeout{0};
    std::atomic<int> FActivityTimeout{0};
    std::atomic<bool> FTimedOut{false};
};

} // namespace qvn
