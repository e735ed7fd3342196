#pragma once
// SendQueue: the records a session makes while it holds its screen lock wait
// here and are written, in the order they were made, once the lock is
// released; so a host that stops reading holds up the thread that sends, never
// a reader of the screen.

#include <QByteArray>
#include <QList>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace qvn {

class SendQueue {
public:
    // Writes one record; false when it failed.
    using Writer = std::function<bool(const QByteArray &)>;

    // While it lives, the records the calling thread queues wait for Flush.
    class Hold {
    public:
        explicit Hold(SendQueue &Queue);
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        // False when the thread held the queue already (nested stream work).
        bool Outermost() const { return FOutermost; }

    private:
        SendQueue &FQueue;
        bool FOutermost;
    };

    // Queues Record; true when the calling thread holds the queue (the record
    // waits for its Flush), false when the caller is to flush now.
    bool Push(const QByteArray &Record);
    // Writes the queued records in order until none is left; false when one failed.
    // A thread already flushing (the main thread pumping events inside a write)
    // leaves the records it queues to the loop that runs.
    bool Flush(const Writer &Write);
    // Whether nothing is queued: sure for the calling thread's own records, which
    // are the ones a thread that held the queue leaves behind.
    bool Empty() const { return FCount.load() == 0; }

private:
    std::mutex FLock;
    QList<QByteArray> FRecords;
    std::atomic<qsizetype> FCount{0}; // FRecords' size, changed with it
    // One flushing thread at a time keeps the records in order.
    std::mutex FOrder;
    std::atomic<std::thread::id> FFlushing{};
    std::atomic<std::thread::id> FHolder{};
};

} // namespace qvn
