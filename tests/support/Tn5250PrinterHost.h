#pragma once
// The host side of a TN5250E printer session (RFC 4777), as bytes for a
// ScriptedHost: the option negotiation, the start-up response record, print
// records and the acknowledgement the printer must send for each.

#include <QByteArray>

namespace qvn::test {

inline QByteArray Iac(const char *Hex) { return QByteArray::fromHex(Hex); }

// A 5250 record: length, record type 12A0, reserved, header length 4, two flag
// bytes, opcode, then the payload; IAC bytes doubled and IAC EOR appended.
inline QByteArray PrinterRecord(quint8 Flags, const QByteArray &Payload, quint8 Opcode = 0x01)
{
    QByteArray r;
    const int len = 10 + int(Payload.size());
    r += char(len >> 8);
    r += char(len & 0xFF);
    r += QByteArray::fromHex("12A0000004");
    r += char(Flags);
    r += '\0';
    r += char(Opcode);
    r += Payload;
    r.replace("\xFF", "\xFF\xFF");
    return r + QByteArray::fromHex("FFEF");
}

// Start-up response: code (4 EBCDIC characters) at 16, system name at 20, object from 28.
inline QByteArray StartupRecord(const QByteArray &EbcdicCode, const QByteArray &EbcdicSystem,
                                const QByteArray &EbcdicObject)
{
    return PrinterRecord(0x20, QByteArray(6, '\0') + EbcdicCode + EbcdicSystem.leftJustified(8, '\x40', true) +
                                   EbcdicObject + '\0');
}

// The printer's positive acknowledgement of a record, as it arrives at the host.
inline QByteArray PrinterAck() { return QByteArray::fromHex("000A12A001020400" "0001" "FFEF"); }
inline QByteArray PrinterErrorAck() { return QByteArray::fromHex("000A12A001020400" "8181" "FFEF"); }

} // namespace qvn::test
