// The Telnet session's answers to the host's options and sub-options.
#include "session/uQvnTelnet.h"

#include "foundation/uQvnConsts.h"
#include "runtime/Rtl.h"
#include "session/uQvnTelnetParser.h"
#include "session/uQvnTelnetSettings.h"

namespace qvn {

QByteArray TQvnTelnet::GetTermType() { return QByteArrayLiteral("VT100"); }

// Sends the three bytes IAC, verb, option unless they repeat the last answer. Only the latest
// answer is remembered: WILL 3 asked for twice in a row goes out once, but WILL 3, WILL 24, WILL 3
// all go out. Dropping the repeat keeps two ends that echo each other's verbs from looping.
void TQvnTelnet::Answer(std::uint8_t verb, std::uint8_t option)
{
    // A timing mark is answered every time, and answers the same way every time: the
    // answer costs no allocation once the last answer is noted.
    const bool same = FLastNeg.size() == 2 && std::uint8_t(FLastNeg[0]) == verb && std::uint8_t(FLastNeg[1]) == option;
    if (option != tn::OptTimingMark && same)
        return;
    const std::uint8_t out[3] = {tn::IAC, verb, option};
    // The level is tested first so that the texts are not formatted when nobody logs them.
    if (LogWanted(2)) {
        MsgLog(2, Format("Answer(%s, %s)", TnActionToString(verb), TnOptionToString(option)));
        DumpBytes(6, QStringLiteral("TN STREAM SENT (ASCII): %d BYTES"), reinterpret_cast<const char *>(out), 3,
                  clASCII);
    }
    // The IAC is skipped, leaving the verb and option bytes that the comparison above expects.
    if (!same)
        FLastNeg = QByteArray(reinterpret_cast<const char *>(out) + 1, 2);
    Send(out, 3);
}

bool TQvnTelnet::SendSubNegotiation(const QByteArray &payload, const QString &dumpCaption)
{
    // The payload starts with the option byte. Framing adds IAC SB and IAC SE and doubles each 255
    // inside, so success is measured against the framed size: a 5-byte payload without a 255 must
    // send 9 bytes.
    const QByteArray out = TelnetSubNegotiation(payload);
    DumpBytes(6, dumpCaption, out.constData(), int(out.size()), clASCII);
    return Send(out, int(out.size())) == out.size();
}

// Takes one verb and option from the host. An offer (WILL) is answered with DO or DONT and a
// request (DO) with WILL or WONT; the opposite pairing would be a new proposal instead of an
// answer.
void TQvnTelnet::NegociateOption(std::uint8_t verb, std::uint8_t option)
{
    const bool will = verb == tn::WILL;
    const bool doo = verb == tn::DO;
    const bool refusal = verb == tn::WONT || verb == tn::DONT;
    const QString sent = QStringLiteral("TN STREAM SENT (ASCII): %d BYTES");
    switch (option) {
    case tn::OptBinary:
        if (will || doo) {
            FNegotiated->BinMode = true;
            Answer(will ? tn::DO : tn::WILL, option);
        } else {
            // The host's refusal only switches the mode off; it gets no reply.
            FNegotiated->BinMode = false;
        }
        break;
    case tn::OptEcho:
        // With echo allowed, refusals are confirmed too: DONT with WONT, and WONT with DONT.
        // Otherwise the state is forced off and only WILL and DO are turned down.
        if (FAllowEcho) {
            FNegotiated->Echo = will || doo;
            if (will)
                Answer(tn::DO, option);
            else if (doo)
                Answer(tn::WILL, option);
            else if (verb == tn::DONT)
                Answer(tn::WONT, option);
            else if (verb == tn::WONT)
                Answer(tn::DONT, option);
        } else {
            FNegotiated->Echo = false;
            if (will)
                Answer(tn::DONT, option);
            else if (doo)
                Answer(tn::WONT, option);
        }
        break;
    case tn::OptSuppressGoAhead:
        FNegotiated->SuppressGoAhead = will || doo;
        if (will || doo)
            Answer(will ? tn::DO : tn::WILL, option);
        break;
    case tn::OptStatus:
    case tn::OptTimingMark:
    case 29:
    case 32:
    case 33:
    case 35:
    case 36:
    case 37:
        // Refusals of options that are off anyway need no answer.
        if (will || doo)
            Answer(will ? tn::DONT : tn::WONT, option);
        break;
    case tn::OptSendLocation:
        if (doo) {
            // The agreement goes out before the location data that depends on it.
            Answer(tn::WILL, option);
            SendSubNegotiation(QByteArray(1, char(tn::OptSendLocation)) + FLocation, sent);
        }
        break;
    case tn::OptTerminalType:
        if (doo)
            Answer(tn::WILL, option);
        break;
    case tn::OptEndOfRecord: {
        // A VT session has no use for record marks and declines them; other connection types
        // accept.
        const bool vt = GetConnType() == "VT";
        if (will)
            Answer(vt ? tn::DONT : tn::DO, option);
        else if (doo)
            Answer(vt ? tn::WONT : tn::WILL, option);
        break;
    }
    case tn::OptNaws:
        // A refusal is not answered with WILL: that would invite the refusal again.
        if (!refusal) {
            Answer(tn::WILL, option);
            // Width and height go as two bytes each, high byte first: 80 columns by 24 rows gives
            // 31, 0, 80, 0, 24.
            const int cols = GetCols();
            const int rows = GetRows();
            QByteArray p;
            p += char(tn::OptNaws);
            p += char((cols >> 8) & 0xFF);
            p += char(cols & 0xFF);
            p += char((rows >> 8) & 0xFF);
            p += char(rows & 0xFF);
            SendSubNegotiation(p, sent);
        }
        break;
    case tn::OptNewEnviron:
        if (will)
            Answer(tn::DO, option);
        else if (doo)
            Answer(FNewEnviromentAvailable ? tn::WILL : tn::WONT, option);
        break;
    case tn::OptTn3270E:
        // Without the Extended setting the reply is WONT whatever the verb. With it, DO switches
        // on extended and binary mode together, with no separate binary exchange.
        if (!FSettings.Extended) {
            Answer(tn::WONT, option);
        } else if (doo) {
            Answer(tn::WILL, option);
            FNegotiated->IsExtended = true;
            FNegotiated->BinMode = true;
        }
        break;
    default:
        MsgLog(1, QStringLiteral("WARNING: Negociate option is ignored: $") + IntToHex(option, 2) +
                      QStringLiteral("."));
        if (will)
            Answer(tn::DONT, option);
        else if (doo)
            Answer(tn::WONT, option);
        break;
    }
}

// The first byte is the option, the second the request, where 1 asks for a value. Shorter input is
// ignored, as are other options.
void TQvnTelnet::NegociateSubOption(const std::uint8_t *buffer, int length)
{
    if (!buffer || length < 2)
        return;
    const QString invalid = QStringLiteral("Invalid Terminal Type or LU Name");
    if (buffer[0] == tn::OptTerminalType && buffer[1] == 1) {
        // Counted before the test, so exactly MaxTermTypeAnswers requests are answered and the
        // next one closes the connection.
        ++wTermTypeSent;
        if (wTermTypeSent <= MaxTermTypeAnswers) {
            QByteArray p;
            p += char(tn::OptTerminalType);
            // The char cast appends a real zero byte, which marks the value that follows as the
            // answer.
            p += char(0);
            p += GetTermType();
            SendSubNegotiation(p, QStringLiteral("TN STREAM SENT (ASCII): %d BYTES"));
        } else {
            SetLastErrMsg(invalid.toLatin1());
            MsgLog(1, Format("TN_ERROR: %s.", invalid));
            Close();
        }
        return;
    }
    if (buffer[0] == tn::OptGatewayHost && buffer[1] == 1) {
        // Only one gateway request is answered while FFirstPckg is set; another one ends the
        // session.
        if (!FFirstPckg) {
            SetLastErrMsg(invalid.toLatin1());
            MsgLog(1, Format("TN_ERROR: %s.", invalid));
            Close();
            return;
        }
        FFirstPckg = false;
        // For host h1 and port 23 the text is "h1 23"; an HTTP gateway g makes it "g h1 23".
        QByteArray text = GetHost() + ' ' + QByteArray::number(GetPort());
        if (IsHttpAddress(FSettings.GwIp) || FSettings.IsHttpGw)
            text = FSettings.GwIp + ' ' + text;
        QByteArray p;
        p += char(tn::OptGatewayHost);
        p += char(0);
        p += text;
        SendSubNegotiation(p, QStringLiteral("GATEWAY SENT (ASCII): %d BYTES"));
    }
}

} // namespace qvn
