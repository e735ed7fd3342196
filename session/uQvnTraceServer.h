#pragma once
// The process's trace server: lists the traces it holds and streams the
// records of one of them to each client.
//
// Protocol (TCP, loopback unless an address is set): the server sends one
// message (4-byte little-endian length + value list of the traces it holds:
// start date, start time, session id, end date, end time; ends 0 while
// running); the client answers with a session id (up to 256 bytes, optionally
// ended by CR LF); the server then sends each record of that trace as a message
// and waits for any reply bytes from the client after each one. Each client has
// its own thread and its own read position.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

namespace qvn {

class TTraceInfo;
class TcpListener;
class TcpServerConnection;

// Longest session id a trace-server client may send.
inline constexpr int MaxTraceClientRequest = 256;
// A client that does not answer within this time is gone. A client that hangs
// up while it waits for records is let go at once.
inline constexpr int TraceClientReplyTimeoutMs = 60000;

// Whether a client's request (the bytes it sent so far) is complete: it holds
// a line end or has reached MaxTraceClientRequest bytes.
bool TraceRequestComplete(const QByteArray &Request);
// The session id asked for: the request up to its first LF, a CR before that
// LF removed. Empty when the client asked for nothing.
QByteArray TraceRequestSessionId(const QByteArray &Request);

class TTraceServer {
public:
    TTraceServer(int Port, QString BindAddress);
    // Stops the listener and frees the traces.
    ~TTraceServer();
    TTraceServer(const TTraceServer &) = delete;
    TTraceServer &operator=(const TTraceServer &) = delete;

    // True: the listener is opened (none for ports below 2). False: the listener
    // is closed, its client threads are stopped and joined, then every trace of
    // the list is freed.
    void SetActive(bool Value);
    bool Active() const { return FActive; }
    // Reopens an active listener on the new port or address.
    void SetPort(int Port, const QString &BindAddress);

    // Number of traces listed.
    int Count();
    void Add(const std::shared_ptr<TTraceInfo> &Trace);
    // Whether freed traces lose their files (the components' PurgeTraceFiles).
    void SetPurge(bool Value) { FPurge = Value; }

private:
    // What the client threads share with the server; outlives both.
    struct TCore;

    static void ServeClient(const std::shared_ptr<TCore> &Core, const std::shared_ptr<std::atomic<bool>> &Stop,
                            TcpServerConnection &Conn);
    bool CreateListener();
    void DestroyListener();
    void ClearTraceList();

    std::shared_ptr<TCore> FCore;
    std::unique_ptr<TcpListener> FListener;
    std::shared_ptr<std::atomic<bool>> FStop;
    int FPort;
    QString FBindAddress;
    bool FActive = false;
    bool FPurge = true;
};

} // namespace qvn
