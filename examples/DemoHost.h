#pragma once
// A small TN3270E host that runs inside the demo and the tests: a logon screen
// with a user-name and a password field; Enter shows a welcome screen, Clear
// the logon screen again, PF3 ends the connection. It negotiates TN3270E and
// falls back to plain TN3270 when the client refuses it.

#include "runtime/TcpListener.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace qvn::demo {

class DemoHost {
public:
    DemoHost();
    ~DemoHost();
    DemoHost(const DemoHost &) = delete;
    DemoHost &operator=(const DemoHost &) = delete;

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool Start(quint16 port = 0);
    quint16 Port() const;
    void Stop();

    // The 3270 records the host sends, without Telnet framing (for tests).
    static QByteArray LogonScreen();
    static QByteArray WelcomeScreen(const QByteArray &userId);

private:
    std::unique_ptr<TcpListener> FListener;
};

} // namespace qvn::demo
