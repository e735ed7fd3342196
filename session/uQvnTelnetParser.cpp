#include "session/uQvnTelnetParser.h"

#include <algorithm>
#include <cstring>

namespace qvn {

TQvnTelnetParser::TQvnTelnetParser(TQvnTelnetParserSink &sink)
    : FSink(sink), FSubOption(SubOptionInitialSize, 0)
{
}

void TQvnTelnetParser::Reset()
{
    FChVerb = 0;
    FIAC = false;
    FSubNegoc = false;
    FBufferCnt = 0;
    FSubOption.assign(SubOptionInitialSize, 0);
    FSubOptionLen = 0;
    FSubOptionOverflow = 0;
}

void TQvnTelnetParser::Feed(const std::uint8_t *data, int count)
{
    if (!data)
        return;
    int pos = 0;
    Receive(data, count, pos);
}

void TQvnTelnetParser::Receive(const std::uint8_t *data, int count, int &pos)
{
    while (pos < count) {
        if (FChVerb == 0 && !FSubNegoc && !FIAC) {
            // Plain data up to the next IAC goes in one copy.
            const std::uint8_t *from = data + pos;
            const int run = std::min(count - pos, DataBufferSize - FBufferCnt);
            const void *iac = std::memchr(from, tn::IAC, size_t(run));
            const int n = iac ? int(static_cast<const std::uint8_t *>(iac) - from) : run;
            if (n > 0) {
                std::memcpy(FBuffer.get() + FBufferCnt, from, size_t(n));
                FBufferCnt += n;
                pos += n;
                if (FBufferCnt >= DataBufferSize)
                    FlushBuffer();
                continue;
            }
        }
        ReceiveChar(data[pos++]);
    }
}

void TQvnTelnetParser::ClearSubOption()
{
    // Shrink back after a long one so a hostile host cannot keep it large. Only the
    // first FSubOptionLen bytes are ever read: the rest need no clearing.
    if (FSubOption.size() != static_cast<size_t>(SubOptionInitialSize))
        FSubOption.assign(SubOptionInitialSize, 0);
    FSubOptionLen = 0;
    FSubOptionOverflow = 0;
}

void TQvnTelnetParser::AddSubOptionByte(std::uint8_t c)
{
    if (FSubOptionOverflow > 0 || FSubOptionLen >= SubOptionMaxSize) {
        ++FSubOptionOverflow;
        return;
    }
    if (FSubOptionLen >= static_cast<int>(FSubOption.size())) {
        const size_t grown = std::min<size_t>(FSubOption.size() * 2, SubOptionMaxSize);
        FSubOption.resize(grown, 0);
    }
    FSubOption[static_cast<size_t>(FSubOptionLen++)] = c;
}

void TQvnTelnetParser::AddChar(std::uint8_t c)
{
    FBuffer[static_cast<size_t>(FBufferCnt++)] = c;
    if (FBufferCnt >= DataBufferSize)
        FlushBuffer();
}

void TQvnTelnetParser::FlushBuffer()
{
    if (FBufferCnt <= 0)
        return;
    const int n = FBufferCnt;
    // Reset first: a sink that throws must not see the same bytes again.
    FBufferCnt = 0;
    FSink.TelnetData(FBuffer.get(), n);
}

void TQvnTelnetParser::ReceiveChar(std::uint8_t c)
{
    if (FChVerb != 0) {
        const std::uint8_t verb = FChVerb;
        FChVerb = 0;
        ClearSubOption();
        FSink.TelnetOption(verb, c);
        return;
    }

    if (FSubNegoc) {
        if (c == tn::IAC) {
            FIAC = !FIAC;
            if (FIAC)
                return;
            AddSubOptionByte(c); // IAC IAC: one 255 in the payload
            return;
        }
        if (FIAC && c == tn::SE) {
            FIAC = false;
            FSubNegoc = false;
            const int len = FSubOptionLen;
            const int dropped = FSubOptionOverflow;
            if (dropped > 0) {
                ClearSubOption();
                FSink.TelnetSubOptionDropped(len + dropped);
                return;
            }
            // Hand over a copy: the handler may send or parse and reuse the buffer.
            std::vector<std::uint8_t> payload(FSubOption.begin(), FSubOption.begin() + len);
            ClearSubOption();
            FSink.TelnetSubOption(payload.data(), len);
            return;
        }
        // IAC followed by anything but IAC or SE is malformed; the IAC is
        // dropped so that a later lone 240 is not taken for the end.
        FIAC = false;
        AddSubOptionByte(c);
        return;
    }

    if (FIAC) {
        FIAC = false;
        switch (c) {
        case tn::EOR:
            FlushBuffer();
            FSink.TelnetEndOfRecord();
            break;
        case tn::DM:
            FSink.TelnetDataMark();
            break;
        case tn::SB:
            FSubNegoc = true;
            ClearSubOption();
            break;
        case tn::WILL:
        case tn::WONT:
        case tn::DO:
        case tn::DONT:
            FChVerb = c;
            break;
        case tn::IAC:
            AddChar(c);
            break;
        default:
            break; // SE, NOP, BRK, IP, AO, AYT, EC, EL, GA and the rest carry nothing here
        }
        return;
    }

    if (c == tn::IAC)
        FIAC = true;
    else
        AddChar(c);
}

QByteArray TelnetSubNegotiation(const QByteArray &payload)
{
    QByteArray out;
    out.reserve(payload.size() * 2 + 4);
    out += char(tn::IAC);
    out += char(tn::SB);
    for (char c : payload) {
        out += c;
        if (std::uint8_t(c) == tn::IAC)
            out += c;
    }
    out += char(tn::IAC);
    out += char(tn::SE);
    return out;
}

} // namespace qvn
