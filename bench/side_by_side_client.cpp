// Our client in the side-by-side benchmark: a 3270 session on plain TN3270 that
// connects, takes every screen the host sends and ends when the host closes.
// With "read", after every screen it reads what the terminal emulator reads:
// every row of the screen and the host and input field lists, field by field.
// With "readN" (N from 1 to 16) N threads read each screen at once: the thread
// that raised the screen change and N-1 threads it wakes (it waits for none).
// With "trace", a session trace records it into a file in a scratch folder.
// With "now" after the mode, the end of a burst is not waited for (XLockDelay 0):
// the screen is told as soon as the record that unlocks the keyboard is read.
//
//   qvn_bench_client PORT ROWS COLS [read|readN|trace] [now]

#include "protocols/uQvn3270e.h"
#include "bench/ScreenReader.h"
#include "session/uQvnScreenHistory.h"
#include "session/uQvnTrace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What was read goes into a sum kept here, so that no read can be left out by the compiler.
volatile unsigned ReadSum = 0;


// The readers beside the thread that raised the screen change: each reads the
// session once for every change it sees (changes that come while it reads are
// read once, as a screen that is redrawn late shows only the latest screen).
class Readers {
public:
    Readers(qvn::TQvn3270E &session, int count) : FSession(session)
    {
        for (int k = 0; k < count; ++k)
            FThreads.emplace_back([this] { Run(); });
    }
    ~Readers()
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        FWake.notify_all();
        for (std::thread &t : FThreads)
            t.join();
    }
    void Changed()
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            ++FChange;
        }
        FWake.notify_all();
    }

private:
    void Run()
    {
        unsigned long long seen = 0;
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            FWake.wait(lock, [&] { return FStop || FChange != seen; });
            if (FStop)
                return;
            seen = FChange;
            lock.unlock();
            ReadSum = ReadSum + qvn::bench::ReadScreen(FSession);
            lock.lock();
        }
    }
    qvn::TQvn3270E &FSession;
    std::mutex FLock;
    std::condition_variable FWake;
    unsigned long long FChange = 0;
    bool FStop = false;
    std::vector<std::thread> FThreads;
};

// Reader threads of a "read" or "readN" mode; 0 for any other mode, -1 when N is out of range.
int ReaderThreads(const char *mode)
{
    if (std::strncmp(mode, "read", 4) != 0)
        return 0;
    if (mode[4] == '\0')
        return 1;
    char *end = nullptr;
    const long n = std::strtol(mode + 4, &end, 10);
    return *end == '\0' && n >= 1 && n <= 16 ? int(n) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    const char *mode = argc > 4 ? argv[4] : "";
    const bool now = argc > 5 && std::strcmp(argv[5], "now") == 0;
    const int readers = ReaderThreads(mode);
    if (argc < 4 || argc > 6 || readers < 0 || (argc > 4 && readers == 0 && std::strcmp(mode, "trace") != 0) ||
        (argc > 5 && !now)) {
        std::fprintf(stderr, "usage: qvn_bench_client PORT ROWS COLS [read|readN|trace] [now]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]), rows = std::atoi(argv[2]), cols = std::atoi(argv[3]);
    qvn::TQvn3270TerminalType model = qvn::tt3278m2;
    if (cols == 132)
        model = qvn::tt3278m5;
    else if (rows == 32)
        model = qvn::tt3278m3;
    else if (rows == 43)
        model = qvn::tt3278m4;
    qvn::TQvn3270E session;
    session.SetTerminalType(model);
    session.SetExtended(false);
    session.SetHost("127.0.0.1");
    session.SetPort(port);
    if (now)
        session.SetXLockDelay(0);
    constexpr int Hour = 3600 * 1000;
    // Under callgrind on a busy machine the connection may take longer than the default allows.
    session.SetConnectTimeout(Hour);
    // Declared after the session: the readers stop before it goes.
    Readers others(session, readers > 1 ? readers - 1 : 0);
    if (readers > 0)
        session.OnScreenChange = [&session, &others, readers](QObject *) {
            if (readers > 1)
                others.Changed();
            ReadSum = ReadSum + qvn::bench::ReadScreen(session);
        };
    QTemporaryDir traceDir;
    qvn::TQvnTrace trace;
    if (std::strcmp(mode, "trace") == 0) {
        if (!traceDir.isValid()) {
            std::fprintf(stderr, "qvn_bench_client: no folder for the trace\n");
            return 1;
        }
        trace.SetDirectory(QFile::encodeName(traceDir.path()));
        trace.SetPort(1); // the file only
        trace.SetQvnCom(&session);
        trace.SetActive(true);
    }
    // A baseline run may end before the wait for the connection starts: only a session that never connected fails.
    bool connected = false;
    session.OnConnect = [&connected](QObject *) { connected = true; };
    session.Connect();
    session.WaitForConnect(Hour);
    session.WaitForDisconnect(Hour);
    if (!connected) {
        std::fprintf(stderr, "qvn_bench_client: could not connect: %s %s\n", session.GetLastErrMsg().constData(),
                     session.GetLastErrReason().toUtf8().constData());
        return 1;
    }
    if (trace.GetActive() && QDir(traceDir.path()).entryInfoList(QDir::Files).value(0).size() == 0) {
        std::fprintf(stderr, "qvn_bench_client: nothing was traced\n");
        return 1;
    }
    return 0;
}
