#pragma once
// What the programs of the documented examples share: the demo host, a session
// logged on to its first screen, and the run of an example with its outcome as
// the exit code (an exception or a failed check is printed and fails it).

#include "examples/DemoHost.h"
// Also tells LeakSanitizer that fontconfig's caches, which Qt keeps until the
// process ends, are not ours.
#include "tests/support/WidgetApp.h"
#include "protocols/uQvn3270e.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>
#include <functional>

namespace qvn::docs {

// The demo host, a 3270 session bound to it, and a temporary folder made the
// current one (the files an example writes go there).
struct DemoSession {
    demo::DemoHost Host;
    TQvn3270E Session;
    QTemporaryDir Folder;

    // With Connect, the session shows the host's logon screen.
    bool Start(bool Connect = true)
    {
        if (!Host.Start() || !Folder.isValid() || !QDir::setCurrent(Folder.path()))
            return false;
        Session.SetHost("127.0.0.1");
        Session.SetPort(Host.Port());
        if (!Connect)
            return true;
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
