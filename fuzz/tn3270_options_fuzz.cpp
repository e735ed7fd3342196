// Arbitrary host bytes into a 3270 session that is not connected, through the
// session's own Telnet parser: option verbs (TERMINAL-TYPE, BINARY, EOR,
// TN3270E, NEW-ENVIRON and the others), sub-negotiations in and around them,
// and the records they switch on. The first byte chooses plain TN3270 (even)
// or TN3270E (odd); one session takes every input, so state carries over as
// it does on a long connection.

#include "protocols/uQvn3270e.h"
#include "runtime/Exception.h"
#include "session/uQvnTelnetParser.h"

#include <cstddef>
#include <cstdint>

using namespace qvn;

namespace {

class Probe : public TQvn3270E {
public:
    void Feed(const std::uint8_t *data, int size)
    {
        Parser().Feed(data, size);
        Parser().FlushBuffer();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Probe *session = [] {
        auto *s = new Probe;
        s->SetDeviceName("LU01");
        return s;
    }();
    if (size == 0)
        return 0;
    session->SetExtended((data[0] & 1) != 0);
    try {
        session->Feed(data + 1, int(size - 1));
    } catch (const EAbort &) {
        // A rejected device type or an oversized record ends the connection silently.
    }
    return 0;
}
