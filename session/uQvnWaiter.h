#pragma once
// Waiter: the waits a session forwards to the waiter it owns (TQvnSync). The
// session knows the waiter only through this interface, so the session base
// does not depend on the unit that implements the waits.

#include <QByteArray>

namespace qvn {

class TTraceSink;

class Waiter {
public:
    // Time-outs are milliseconds; -1 stands for the waiter's default.
    virtual bool Connect(int Timeout) = 0;
    virtual bool WaitForConnect(int Timeout) = 0;
    virtual bool WaitForDisconnect(int Timeout) = 0;
    virtual bool WaitForScreen(int Timeout, bool Reset) = 0;
    virtual bool WaitForNewScreen(int Timeout) = 0;
    virtual bool WaitForUnlock(int Timeout) = 0;
    virtual bool WaitForNewUnlock(int Timeout) = 0;
    virtual bool Wait(int Timeout) = 0;
    virtual bool WaitForCursor(int Row, int Col, int Timeout) = 0;
    virtual bool WaitFor(const QByteArray &Value, int Timeout, bool WaitNew, int StartPos) = 0;
    virtual int GetWaitTimeout() const = 0;
    virtual void SetWaitTimeout(int Value) = 0;
    virtual int GetEmptyScreenDelay() const = 0;
    virtual void SetEmptyScreenDelay(int Value) = 0;
    // The trace component that records the waits (nullptr: none).
    virtual void SetQvnTrace(TTraceSink *Value) = 0;

protected:
    ~Waiter() = default;
};

} // namespace qvn
