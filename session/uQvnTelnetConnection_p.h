#pragma once
// TQvnTelnetConnection: the connection of a Telnet session. It owns the socket
// (plain, through SOCKS, or inside TLS), a reader per connection, the check of
// the host's certificate and the bounded write path, and reports back through
// TQvnTelnetConnectionSink; it knows nothing of Telnet.
//
// Threads: Open, Close, Detach and the getters run on the caller's thread;
// Write on any thread (whole writes are serialised). The reader connects, reads
// and calls the sink in steps on the process's reader threads (ReaderPool), one
// step of a connection at a time, so its calls keep their order. It shares a
// private core with this object, never this object itself: Detach (the session
// is going) stops every reader, wakes it and waits for its last step while
// pumping; a reader whose session was freed by one of its own handlers unwinds
// without touching it.

#include "runtime/ReaderPool.h"
#include "session/uQvnTelnetConnection.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qvn {

class TQvnComApi;

// What the connection tells its session. Everything but ConnectionWriteFailed
// and ConnectionLog runs in the reader, one call at a time (on any of the reader
// threads); a handler may throw ESessionGone (its session was freed), which
// unwinds the reader at once.
class TQvnTelnetConnectionSink {
public:
    virtual ~TQvnTelnetConnectionSink() = default;
    // The reader starts connecting.
    virtual void ConnectionConnecting() = 0;
    // The connection could not be made: reason is the system's, the proxy's or
    // the TLS library's text, or the certificate checks that failed when
    // certificateRefused (the certificate rule refused it); ConnectionClosed(false, ...) follows.
    virtual void ConnectionFailed(const QString &reason, bool certificateRefused) = 0;
    virtual void ConnectionOpened() = 0;
    // Bytes from the host.
    virtual void ConnectionData(const std::uint8_t *bytes, int count) = 0;
    // A record is incomplete: no end of burst is reported meanwhile.
    virtual bool ConnectionRecordPending() = 0;
    // No more input followed the last data at once.
    virtual void ConnectionBurstEnd() = 0;
    // No data for the keep-alive time; false ends the connection.
    virtual bool ConnectionKeepAlive() = 0;
    // The session's own time limit passed: the connection ends.
    virtual bool ConnectionTimedOut() = 0;
    // The reader ends and is no longer the current one (opened: the connection
    // was made; closed: the reader was terminated; reason: why it ended, empty
    // when Close ended it). The last call of this connection.
    virtual void ConnectionClosed(bool opened, bool closed, const QString &reason) = 0;
    // A write failed; the socket is shut next (the caller's thread).
    virtual void ConnectionWriteFailed(const QString &error) = 0;
    // Log lines of the connection (any thread).
    virtual void ConnectionLog(int level, const QString &text) = 0;
};

class TQvnTelnetConnection {
public:
    // Reader limits.
    static constexpr int ReadBufferSize = 16384;
    static constexpr int ReadWaitMs = 10000;
    static constexpr int FastReturnMs = 250;
    static constexpr int MaxFastReturns = 10;
    static constexpr int ReaderJoinTimeoutMs = 30000;

    // Session: whose waits cannot succeed on the reader thread.
    TQvnTelnetConnection(TQvnTelnetConnectionSink &sink, const TQvnComApi *session);
    ~TQvnTelnetConnection();
    TQvnTelnetConnection(const TQvnTelnetConnection &) = delete;
    TQvnTelnetConnection &operator=(const TQvnTelnetConnection &) = delete;

    // Waits for readers that have ended but may still be raising their last
    // event, unless this thread runs one of them or its hand-off.
    void JoinFinished();
    // Starts a reader for a new connection; false when it has no thread to run on.
    bool Open(const TQvnTelnetConnectionSettings &settings);
    // Ends the current connection once; the reader reports it through
    // ConnectionClosed, and is waited for unless this is the reader or its hand-off.
    void Close();
    // Stops, wakes and waits for every reader, and forgets the sink (idempotent).
    void Detach();

    bool HasReader();
    bool IsConnected();
    // Writes the bytes as one unit within the send time-out (in a reader of
    // this connection, through that reader's own socket). A failed write is
    // reported to the sink and shuts the socket, so the reader ends.
    bool Write(const QByteArray &bytes);
    std::optional<CipherInfo> Cipher();

    // The TLS side of the last connection.
    TQvnSSLInfo SSLInfo();

    // Runs work on the main thread while this thread, when it runs a reader,
    // counts as waiting for it (a wait for that reader from there does not wait).
    // Work is skipped when that reader's session went away first, and then
    // ESessionGone is thrown here; any other exception of work comes back.
    static void HandOff(const std::function<void()> &work);
    // Throws ESessionGone when this thread runs a reader whose session went away.
    static void ThrowIfSessionGone();

private:
    struct Core;
    struct Shared;
    using CorePtr = std::shared_ptr<Core>;
    using SharedPtr = std::shared_ptr<Shared>;

    // The reader: one step runs Run's parts in order until it must wait.
    static ReaderTask::Next Step(Core &c);
    static ReaderTask::Next Run(Core &c);
    static bool ConnectStep(const CorePtr &core);
    // False with the refusal's reason when the certificate is not accepted.
    static bool CheckCertificate(const CorePtr &core, QString &refusal);
    static QByteArray PassPhrase(const CorePtr &core);
    static bool ReadLoop(Core &c);
    static int ReadStep(Core &c);
    static int Deliver(Core &c, int count);
    static int BurstCheck(Core &c);
    static int TimedOut(Core &c);
    static void EndStep(const CorePtr &core, int exitCode);
    // Waits (pumping) for the reader's last step, unless this is that step or its
    // hand-off; false when it has not ended.
    static bool WaitFinished(Core &c);

    static CorePtr Current(const SharedPtr &shared);
    // Moves the core from current to finished (it ends on its own).
    static void Forget(const CorePtr &core);
    // Ends the core's connection once; joins it unless called from it.
    static void CloseCore(const CorePtr &core);

    SharedPtr FShared;
};

} // namespace qvn
