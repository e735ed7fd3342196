#pragma once
// In-process TCP peer on 127.0.0.1 (ephemeral port) that plays a script on each
// connection it accepts: send bytes, expect bytes, wait, close, reset, stop reading.
// Used by the transport, Telnet and 3270 tests, and as a scripted SOCKS proxy.

#include "runtime/TcpListener.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qvn::test {

class ScriptedHost {
public:
    ScriptedHost();
    ~ScriptedHost();
    ScriptedHost(const ScriptedHost &) = delete;
    ScriptedHost &operator=(const ScriptedHost &) = delete;

    // Script steps, run in order on every connection.
    ScriptedHost &Send(const QByteArray &bytes);
    // Reads exactly bytes.size() bytes and compares; a mismatch or time-out is an
    // error and ends the script (the connection is closed).
    ScriptedHost &Expect(const QByteArray &bytes, int timeoutMs = 5000);
    // Reads count bytes whatever they are (kept in Received()).
    ScriptedHost &Receive(int count, int timeoutMs = 5000);
    // Reads and keeps everything until the peer closes or timeoutMs passes.
    ScriptedHost &Drain(int timeoutMs = 2000);
    // Sends back whatever arrives until the peer closes or timeoutMs passes.
    ScriptedHost &Echo(int timeoutMs = 5000);
    ScriptedHost &Delay(int ms);
    ScriptedHost &Close();       // orderly close (FIN)
    ScriptedHost &Reset();       // abortive close (RST)
    ScriptedHost &StopReading(); // keep the connection open without reading, until Stop()
    ScriptedHost &Do(std::function<void(TcpServerConnection &)> step);
    // Shorter receive buffer, so a peer that stops reading blocks the sender sooner.
    ScriptedHost &SetReceiveBuffer(int bytes);

    bool Start();
    quint16 Port() const;
    // Waits until count connections have run their script to the end.
    bool WaitFinished(int timeoutMs = 5000, int count = 1);
    void Stop();

    QStringList Errors() const;
    QByteArray Received() const;
    int Connections() const;

private:
    struct Step;
    void Run(TcpServerConnection &conn);
    void AddError(const QString &text);

    std::vector<std::shared_ptr<Step>> FSteps;
    std::unique_ptr<TcpListener> FListener;
    int FReceiveBuffer = 0;
    mutable std::mutex FLock;
    std::condition_variable FCv;
    bool FStopping = false;
    int FConnections = 0;
    int FFinished = 0;
    QStringList FErrors;
    QByteArray FReceived;
};

// Byte strings from hex text ("05 00 01"), for scripts.
QByteArray Hex(const char *text);

} // namespace qvn::test
