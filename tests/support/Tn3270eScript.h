#pragma once
// Script pieces of a TN3270E host for ScriptedHost: sub-negotiation framing and
// the host's side of a TN3270E start.

#include "support/ScriptedHost.h"

#include <QByteArray>

namespace qvn::test {

inline QByteArray SubNeg(const QByteArray &payload) { return Hex("FF FA") + payload + Hex("FF F0"); }

// The host's side of a TN3270E start for model 2-E that agrees on RESPONSES and
// SYSREQ; connect: what follows DEVICE-TYPE IS and the type (CONNECT and a name).
inline ScriptedHost &Tn3270eWithResponsesAndSysReq(ScriptedHost &host, const QByteArray &connect)
{
    return host.Send(Hex("FF FD 28"))
        .Expect(Hex("FF FB 28"))
        .Send(SubNeg(Hex("28 08 02")))
        .Expect(SubNeg(Hex("28 02 07") + "IBM-3278-2-E"))
        .Send(SubNeg(Hex("28 02 04") + "IBM-3278-2-E" + connect))
        .Expect(SubNeg(Hex("28 03 07 00 02 03 04")))
        .Send(SubNeg(Hex("28 03 04 02 04")));
}

} // namespace qvn::test
