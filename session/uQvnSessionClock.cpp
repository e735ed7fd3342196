/*
 * Stores each moment twice, as a steady tick to measure from and as wall milliseconds to show, in
 * atomics written one by one without a lock.
 */
#include "session/uQvnSessionClock.h"

namespace qvn {

void SessionClock::Connected()
{
    const auto tick = Clock::now().time_since_epoch().count();
    const std::int64_t wall = QDateTime::currentMSecsSinceEpoch();
    FLastConnectionTick = tick;
    FLastAccessTick = tick;
    FLastConnectionMs = wall;
    FLastAccessMs = wall;
}

void SessionClock::Accessed()
{
    FLastAccessTick = Clock::now().time_since_epoch().count();
    FLastAccessMs = QDateTime::currentMSecsSinceEpoch();
}

void SessionClock::Judge()
{
    const auto now = Clock::now();
    auto elapsedMs = [now](Clock::rep since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - Clock::time_point(Clock::duration(since)))
            .count();
    };
    const std::int64_t activity = FActivityTimeout;
    const std::int64_t inactivity = FInactivityTimeout;
    // With both time-outs off, FTimedOut keeps what SetTimedOut or an earlier call left.
    if (activity <= 0 && inactivity <= 0)
        return;
    bool timedOut = false;
    // With 1 minute set, 59991 ms counts as passed and 59990 does not, as 59990 + 10 is not above
    // 60000.
    if (activity > 0 && elapsedMs(FLastConnectionTick) + 10 > activity * 60000)
        timedOut = true;
    if (inactivity > 0 && elapsedMs(FLastAccessTick) + 10 > inactivity * 60000)
        timedOut = true;
    FTimedOut = timedOut;
}

QDateTime SessionClock::Wall(const std::atomic<std::int64_t> &Ms)
{
    // Loaded once, so test and conversion see the same value; 0 stands for no time yet.
    const std::int64_t ms = Ms.load();
    return ms == 0 ? QDateTime() : QDateTime::fromMSecsSinceEpoch(ms);
}

} // namespace qvn
