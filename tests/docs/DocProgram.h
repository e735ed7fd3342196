#pragma once
// What the programs of the documented examples share: the demo host, a session
// logged on to its first screen, and the run of an example with its outcome as
// the exit code (an exception or a failed check is printed and fails it).

#include "examples/DemoHost.h"
#include "protocols/uQvn3270e.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <functional>

namespace qvn::docs {

// The demo host, and a 3270 session showing its logon screen.
struct DemoSession {
    demo::DemoHost Host;
    TQvn3270E Session;

    bool Start()
    {
        if (!Host.Start())
            return false;
        Session.SetHost("127.0.0.1");
        Session.SetPort(Host.Port());
        Session.Connect();
        return Session.WaitForConnect(30000) && Session.WaitForScreen(10000);
    }
};

// Runs Example (which returns whether its outcome is right): 0, or 1 with the reason printed.
inline int Run(const char *Name, const std::function<bool()> &Example)
{
    try {
        if (Example())
            return 0;
        std::fprintf(stderr, "%s: the example did not do what its document says\n", Name);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", Name, e.what());
    }
    return 1;
}

} // namespace qvn::docs
