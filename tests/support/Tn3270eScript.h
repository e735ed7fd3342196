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

// The host's side of a plain TN3270 start (terminal type, end of record,
// binary), letting the client word its answers as it likes: each step waits
// SettleMs for them.
inline ScriptedHost &PlainTn3270(ScriptedHost &host, int SettleMs)
{
    return host.Send(Hex("FF FD 18"))
        .Drain(SettleMs)
        .Send(SubNeg(Hex("18 01")))
        .Drain(SettleMs)
        .Send(Hex("FF FD 19 FF FB 19 FF FD 00 FF FB 00"))
        .Drain(SettleMs);
}

// The host's side of a TN3270E start that agrees on the functions Functions
// (codes, e.g. "04" for SYSREQ alone), worded for any client as above.
inline ScriptedHost &Tn3270eAgreeing(ScriptedHost &host, const char *Functions, int SettleMs)
{
    return host.Send(Hex("FF FD 28"))
        .Drain(SettleMs)
        .Send(SubNeg(Hex("28 08 02")))
        .Drain(SettleMs)
        .Send(SubNeg(Hex("28 02 04") + "IBM-3278-2-E" + Hex("01") + "LU1"))
        .Drain(SettleMs)
        .Send(SubNeg(Hex("28 03 04") + Hex(Functions)))
        .Drain(SettleMs);
}

} // namespace qvn::test
