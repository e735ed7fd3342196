// The floor of the side-by-side benchmark: a client that takes the host's records
// and answers its Telnet negotiation and timing marks, and interprets nothing.
// What it pays per record (woken, one read, one answer, waiting again) is what any
// client pays for the same records on this machine; the others' figures above it
// are what their interpreting and reading costs.
//
//   qvn_bench_floor PORT ROWS COLS

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

constexpr unsigned char IAC = 255, DO = 253, WILL = 251, SB = 250, SE = 240;
constexpr unsigned char OptTtype = 24;

bool SendAll(int fd, const std::string &out)
{
    for (std::size_t sent = 0; sent < out.size();) {
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

// The answers to the Telnet commands in the input; a command cut by the end of a
// read is finished by the next read (the state outlives the call).
class Answerer {
public:
    explicit Answerer(std::string terminal) : FTerminal(std::move(terminal)) {}
    std::string Take(const unsigned char *data, ssize_t count)
    {
        std::string out;
        for (ssize_t k = 0; k < count; ++k) {
            const unsigned char b = data[k];
            switch (FState) {
            case State::Data: FState = b == IAC ? State::Iac : State::Data; break;
            case State::Iac:
                FState = b == DO || b == WILL ? State::Option : b == SB ? State::Sub : State::Data;
                FVerb = b;
                break;
            case State::Option:
                // Everything asked is agreed, timing marks too: the host asks only for what a 3270 client does.
                out += std::string{char(IAC), char(FVerb == DO ? WILL : DO), char(b)};
                FState = State::Data;
                break;
            case State::Sub:
                if (b == IAC)
                    FState = State::SubIac;
                else
                    FSub += char(b);
                break;
            case State::SubIac:
                if (b == SE) {
                    if (FSub.size() >= 2 && std::uint8_t(FSub[0]) == OptTtype && FSub[1] == 1)
                        out += std::string{char(IAC), char(SB), char(OptTtype), 0} + FTerminal +
                               std::string{char(IAC), char(SE)};
                    FSub.clear();
                    FState = State::Data;
                } else {
                    FSub += char(b);
                    FState = State::Sub;
                }
                break;
            }
        }
        return out;
    }

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    State FState = State::Data;
    unsigned char FVerb = 0;
    std::string FSub;
    const std::string FTerminal;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: qvn_bench_floor PORT ROWS COLS\n");
        return 2;
    }
    const int rows = std::atoi(argv[2]), cols = std::atoi(argv[3]);
    const char *model = cols == 132 ? "5" : rows == 32 ? "3" : rows == 43 ? "4" : "2";
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(std::atoi(argv[1])));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        std::fprintf(stderr, "qvn_bench_floor: could not connect\n");
        return 1;
    }
    Answerer answers(std::string("IBM-3278-") + model);
    unsigned char buf[16384];
    for (;;) {
        // One wait and one read per step, as an interactive client does.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3600 * 1000) <= 0) {
            std::fprintf(stderr, "qvn_bench_floor: no input for an hour\n");
            return 1;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "qvn_bench_floor: read failed\n");
            return 1;
        }
        const std::string out = answers.Take(buf, n);
        if (!out.empty() && !SendAll(fd, out)) {
            std::fprintf(stderr, "qvn_bench_floor: answer failed\n");
            return 1;
        }
    }
    ::close(fd);
    return 0;
}
