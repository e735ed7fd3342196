#pragma once
// What the Telnet option negotiation of the current connection agreed. The
// answers to the host's options (TQvnTelnet::NegociateOption and
// NegociateSubOption, with Answer and SendSubNegotiation) live in this unit's
// source; the session's record road reads the agreed state.

#include "session/uQvnTelnet.h"

#include <atomic>

namespace qvn {

struct TQvnTelnet::Negotiated {
    std::atomic<bool> BinMode{false};
    std::atomic<bool> IsExtended{false};
    std::atomic<bool> SuppressGoAhead{false};
    std::atomic<bool> Echo{false};
    // After ATTN, AO or BREAK: the next screen ends the wait for the host.
    std::atomic<bool> UnlockOnScreenChanged{false};
};

} // namespace qvn
