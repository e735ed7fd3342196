#pragma once
// Plays a recorded TN5250 conversation (tests/data/rte-flows) against a session
// of ours: a loopback host sends the recorded host steps and compares what the
// session answers with the recorded client steps.

#include "runtime/TcpListener.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qvn::test {

struct FlowStep {
    bool Server = false;
    QByteArray Data;
    int DelayMs = 0;
    QByteArray Comment; // the "#" line before the step, when there is one
};

// The steps of a recorded flow (".yml"); an empty list when the file cannot be read.
std::vector<FlowStep> LoadFlow(const QString &File);
// The rows of a golden screen (".html"): markup removed, entities decoded.
QList<QByteArray> LoadGoldenScreen(const QString &File);

class FlowPlayer {
public:
    explicit FlowPlayer(std::vector<FlowStep> Steps);
    ~FlowPlayer();
    FlowPlayer(const FlowPlayer &) = delete;
    FlowPlayer &operator=(const FlowPlayer &) = delete;

    bool Start();
    quint16 Port() const;
    // Runs on the playing thread before the client steps that start at step
    // Index are awaited: the user's part (typing, keys, looking at the screen).
    void Before(int Index, std::function<void()> Action) { FBefore[Index] = std::move(Action); }
    // Judges the client steps that start at Index with Check instead of comparing
    // them byte for byte; the session's answer is read up to its IAC EOR.
    void Check(int Index, std::function<void(const QByteArray &Got, const QByteArray &Recorded)> Check)
    {
        FCheck[Index] = std::move(Check);
    }
    // Waits for the session's connection and plays every step; a difference or
    // a time-out is a test failure naming the step. Each client step is read
    // and compared on its own (opcode Put/Get where the recording has no-op
    // counts as equal). A host step recorded with a delay is sent after at most
    // MaxPauseMs, and the session must send nothing before it.
    void Play(int TimeoutMs = 10000);
    static constexpr int MaxPauseMs = 300;
    // Index of the first step whose comment contains Text; -1 when none.
    int StepOf(const char *Text) const;
    // Index of the client step that starts the n-th (0-based) 5250 record the
    // client sent; -1 when there are fewer.
    int ClientRecord(int N) const;
    const std::vector<FlowStep> &Steps() const { return FSteps; }

private:
    bool ReadExactly(QByteArray &Out, int Count, int TimeoutMs);
    bool ReadRecord(QByteArray &Out, int TimeoutMs);

    std::vector<FlowStep> FSteps;
    std::map<int, std::function<void()>> FBefore;
    std::map<int, std::function<void(const QByteArray &, const QByteArray &)>> FCheck;
    std::unique_ptr<TcpListener> FListener;
    std::mutex FLock;
    std::condition_variable FCv;
    TcpServerConnection *FConn = nullptr;
    bool FDone = false;
};

} // namespace qvn::test
