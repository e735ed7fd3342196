#pragma once
// Telnet command parser: splits the byte stream from the host into data bytes,
// option verbs, sub-negotiations and record marks. It keeps no socket and no
// session; everything it finds goes to a sink, so it can be driven (and fuzzed)
// with plain byte vectors.

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <vector>

namespace qvn {

// Telnet command bytes.
namespace tn {
constexpr std::uint8_t SE = 240;
constexpr std::uint8_t NOP = 241;
constexpr std::uint8_t DM = 242;
constexpr std::uint8_t BRK = 243;
constexpr std::uint8_t IP = 244;
constexpr std::uint8_t AO = 245;
constexpr std::uint8_t AYT = 246;
constexpr std::uint8_t EOR = 239;
constexpr std::uint8_t SB = 250;
constexpr std::uint8_t WILL = 251;
constexpr std::uint8_t WONT = 252;
constexpr std::uint8_t DO = 253;
constexpr std::uint8_t DONT = 254;
constexpr std::uint8_t IAC = 255;

// Options the transport answers itself.
constexpr std::uint8_t OptBinary = 0;
constexpr std::uint8_t OptEcho = 1;
constexpr std::uint8_t OptSuppressGoAhead = 3;
constexpr std::uint8_t OptStatus = 5;
constexpr std::uint8_t OptTimingMark = 6;
constexpr std::uint8_t OptSendLocation = 23;
constexpr std::uint8_t OptTerminalType = 24;
constexpr std::uint8_t OptEndOfRecord = 25;
constexpr std::uint8_t OptNaws = 31;
constexpr std::uint8_t OptNewEnviron = 39;
constexpr std::uint8_t OptTn3270E = 40;
constexpr std::uint8_t OptGatewayHost = 128;
} // namespace tn

// Receives what the parser finds. Any handler may throw; the parser's own state
// is already consistent when a handler runs.
class TQvnTelnetParserSink {
public:
    virtual ~TQvnTelnetParserSink() = default;
    // A block of data bytes (IAC IAC already folded to one 255).
    virtual void TelnetData(const std::uint8_t *data, int count) = 0;
    // IAC verb option, verb one of WILL, WONT, DO, DONT.
    virtual void TelnetOption(std::uint8_t verb, std::uint8_t option) = 0;
    // The bytes between IAC SB and IAC SE (option byte first), undoubled.
    virtual void TelnetSubOption(const std::uint8_t *data, int length) = 0;
    // A sub-negotiation longer than the parser keeps was thrown away at IAC SE.
    virtual void TelnetSubOptionDropped(int length) = 0;
    // IAC EOR. Pending data bytes have been handed over before this call.
    virtual void TelnetEndOfRecord() = 0;
    // IAC DM.
    virtual void TelnetDataMark() = 0;
};

class TQvnTelnetParser {
public:
    // Data bytes are handed on in blocks of at most this size.
    static constexpr int DataBufferSize = 16384;
    // A sub-negotiation buffer starts at this size and grows up to the cap;
    // anything longer is dropped whole.
    static constexpr int SubOptionInitialSize = 100;
    static constexpr int SubOptionMaxSize = 1024;

    explicit TQvnTelnetParser(TQvnTelnetParserSink &sink);

    // Back to the data state with nothing pending (start of a connection).
    void Reset();
    // Parses count bytes; data collected so far stays buffered until FlushBuffer
    // or a record mark.
    void Feed(const std::uint8_t *data, int count);
    // Parses data[pos..count), moving pos past each byte before the sink hears of it:
    // a caller that catches a handler's exception goes on from pos.
    void Receive(const std::uint8_t *data, int count, int &pos);
    void ReceiveChar(std::uint8_t c);
    // Hands buffered data bytes to the sink.
    void FlushBuffer();

    int GetBufferCnt() const { return FBufferCnt; }
    const std::uint8_t *GetBuffer() const { return FBuffer.get(); }
    bool InSubNegotiation() const { return FSubNegoc; }
    std::uint8_t PendingVerb() const { return FChVerb; }
    bool IacPending() const { return FIAC; }
    int GetSubOptionLen() const { return FSubOptionLen; }
    int GetSubOptionCapacity() const { return static_cast<int>(FSubOption.size()); }

private:
    void AddChar(std::uint8_t c);
    void AddSubOptionByte(std::uint8_t c);
    void ClearSubOption();

    TQvnTelnetParserSink &FSink;
    std::uint8_t FChVerb = 0;
    bool FIAC = false;
    bool FSubNegoc = false;
    std::vector<std::uint8_t> FSubOption;
    int FSubOptionLen = 0;
    // Bytes of the current sub-negotiation beyond what is kept (> 0: drop it).
    int FSubOptionOverflow = 0;
    // Left uninitialised: only the bytes written before a flush are read, and
    // a session that only sees small records touches one page of it.
    std::unique_ptr<std::uint8_t[]> FBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(DataBufferSize);
    int FBufferCnt = 0;
};

// IAC SB payload IAC SE, with the IAC bytes of the payload doubled.
QByteArray TelnetSubNegotiation(const QByteArray &payload);

} // namespace qvn
