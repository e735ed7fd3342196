#pragma once
// Reader for recorded 3270 session traces: lines "< 0xOFF HEX" carry what the
// host sent, lines "> 0xOFF HEX" what the client sent; everything else is the
// recording emulator's own commentary. The bytes of each direction are run
// through a small Telnet parser and cut into records at IAC EOR, so that a test
// can play the host's records into a data stream and compare what the stream
// answers with the client's records.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <vector>

namespace qvn::test {

struct TraceEvent {
    enum Kind {
        Record,      // data bytes up to IAC EOR, IAC IAC undoubled
        Option,      // IAC WILL/WONT/DO/DONT option: Bytes = verb, option
        SubOption,   // IAC SB ... IAC SE: Bytes = what lies between
        Command      // any other IAC command: Bytes = the command byte
    };
    Kind EventKind = Record;
    bool FromHost = true;
    // TN3270E was agreed when this event was seen, so a record carries the 5-byte header.
    bool Tn3270E = false;
    QByteArray Bytes;
};

class TracePlayer {
public:
    // Reads a trace file; false when it cannot be read. A trace may end in the
    // middle of a record: such trailing bytes are kept in PendingHostBytes().
    bool Load(const QString &path);
    // Parses trace text that is already in memory.
    void Parse(const QByteArray &text);

    const std::vector<TraceEvent> &Events() const { return FEvents; }
    // Indices into Events() of the host's records, in order.
    std::vector<std::size_t> HostRecords() const;
    // The first client record after event index `after` and before the next host
    // record; nullptr when the client sent none.
    const TraceEvent *ClientReplyAfter(std::size_t after) const;

    // Screen size the recording terminal used (0 when the trace does not say).
    int Rows() const { return FRows; }
    int Cols() const { return FCols; }
    const QByteArray &PendingHostBytes() const { return FPendingHost; }

private:
    struct Direction {
        int State = 0;
        QByteArray Data;
        QByteArray Sub;
        unsigned char Verb = 0;
    };
    void Feed(Direction &dir, bool fromHost, const QByteArray &bytes);
    void Emit(TraceEvent::Kind kind, bool fromHost, QByteArray bytes);

    std::vector<TraceEvent> FEvents;
    Direction FHost, FClient;
    bool FTn3270E = false;
    int FRows = 0, FCols = 0;
    QByteArray FPendingHost;
};

// Decodes a run of hex digits ("fffd28") into bytes; invalid pairs are skipped.
QByteArray FromHex(const QByteArray &hex);

} // namespace qvn::test
