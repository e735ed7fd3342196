/*
 * Collects byte records under one lock and writes them under another, so Push can add to the list
 * while a slow write is running.
 */
#include "session/uQvnSendQueue.h"

#include <QScopeGuard>

namespace qvn {

SendQueue::Hold::Hold(SendQueue &Queue) : FQueue(Queue)
{
    const std::thread::id self = std::this_thread::get_id();
    FOutermost = FQueue.FHolder.load() != self;
    FQueue.FHolder = self;
}

SendQueue::Hold::~Hold()
{
    if (FOutermost)
        FQueue.FHolder = std::thread::id();
}

bool SendQueue::Push(const QByteArray &Record)
{
    {
        std::lock_guard<std::mutex> g(FLock);
        FRecords.append(Record);
        FCount = FRecords.size();
    }
    return FHolder.load() == std::this_thread::get_id();
}

bool SendQueue::Flush(const Writer &Write)
{
    const std::thread::id self = std::this_thread::get_id();
    // Tested before FOrder is locked, as a thread must not lock a std::mutex it already holds.
    if (FFlushing.load() == self)
        return true;
    std::lock_guard<std::mutex> order(FOrder);
    FFlushing = self;
    // Runs before order unlocks, so it cannot wipe the mark of the next flushing thread.
    const auto unmark = qScopeGuard([this] { FFlushing = std::thread::id(); });
    bool ok = true;
    for (;;) {
        QByteArray next;
        {
            std::lock_guard<std::mutex> g(FLock);
            if (FRecords.isEmpty())
                break;
            next = FRecords.takeFirst();
            FCount = FRecords.size();
        }
        // Write stands first, so the remaining records are still tried after a failure.
        ok = Write(next) && ok;
    }
    return ok;
}

} // namespace qvn
