// Arbitrary sub-negotiations (TN3270E, NEW-ENVIRON and the others) into a 3270
// session that is not connected: the input is cut at every SE byte (0xF0) into
// sub-negotiation bodies, each starting with its option byte, fed to one session
// so that state carries from one to the next.

#include "protocols/uQvn3270e.h"
#include "runtime/Exception.h"

#include <cstddef>
#include <cstdint>

using namespace qvn;

namespace {

class Probe : public TQvn3270E {
public:
    using TQvn3270E::NegociateOption;
    using TQvn3270E::NegociateSubOption;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Probe *session = [] {
        auto *s = new Probe;
        s->SetDeviceName("LU01");
        return s;
    }();
    session->NegociateOption(253, 40); // DO TN3270E: the extended mode is on
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != 0xF0)
            continue;
        try {
            session->NegociateSubOption(data + start, int(i - start));
        } catch (const EAbort &) {
            // A rejected device type ends the negotiation silently.
        }
        start = i + 1;
    }
    return 0;
}
