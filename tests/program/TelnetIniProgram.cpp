// A program that uses the library as the README shows, with no start-up call of
// its own: its first session has to start the library, which reads Telnet.ini
// beside the library. The session connects to a loopback port that refuses, so
// the connection writes its log lines and ends at once. Prints the folder the
// library was loaded from, for the caller to check that it ran the copy it meant.
#include "protocols/uQvn3270e.h"
#include "runtime/ModulePath.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

// A loopback port that is bound but not listening: connecting there is refused.
int RefusingPort(int &fd)
{
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

} // namespace

int main()
{
    int fd = -1;
    const int port = RefusingPort(fd);
    if (port == 0) {
        std::perror("loopback port");
        return 1;
    }
    {
        qvn::TQvn3270E session;
        session.SetHost("127.0.0.1");
        session.SetPort(port);
        session.Connect();
        session.WaitForConnect(500); // refused: a bounded wait that fails
        session.Disconnect();
    }
    close(fd);
    std::printf("%s\n", qvn::ModulePath().toLocal8Bit().constData());
    return 0;
}
