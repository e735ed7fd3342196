// Our client in the side-by-side benchmark: a 3270 session on plain TN3270 that
// connects, takes every screen the host sends and ends when the host closes.
//
//   qvn_bench_client PORT ROWS COLS

#include "protocols/uQvn3270e.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: qvn_bench_client PORT ROWS COLS\n");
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
    session.Connect();
    constexpr int Hour = 3600 * 1000;
    // A baseline run may end before the wait for the connection starts: only a session that never connected fails.
    bool connected = false;
    session.OnConnect = [&connected](QObject *) { connected = true; };
    session.WaitForConnect(Hour);
    session.WaitForDisconnect(Hour);
    if (!connected) {
        std::fprintf(stderr, "qvn_bench_client: could not connect\n");
        return 1;
    }
    return 0;
}
