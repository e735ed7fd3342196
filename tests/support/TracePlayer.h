#pragma once
// Reader for recorded 3270 session traces: lines "< 0xOFF HEX" carry what the
// host sent, lines "> 0xOFF HEX" what the client sent; everything else is the
// recording emulator's own commentary. A line at offset 0 starts a network read.
// The bytes of each direction are run through a small Telnet parser and cut into
// records at IAC EOR, so that a test can play the host's records (or reads) into
// a data stream or a session and compare what it answers with the client's.
// Bytes read live from a connection go through the same parser (AddRead).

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
    // The unit as it went over the wire: IAC sequences, doubled IACs and IAC EOR kept.
    QByteArray Wire;
    // Index into Reads() of the read that completed this event.
    std::size_t Read = 0;
};

// One network read of one side, as the trace holds it.
struct TraceRead {
    bool FromHost = true;
    QByteArray Bytes;
};

class TracePlayer {
public:
    // Reads a trace file; false when it cannot be read. A trace may end in the
    // middle of a record: such trailing bytes are kept in PendingHostBytes().
    bool Load(const QString &path);
    // Parses trace text that is already in memory.
    void Parse(const QByteArray &text);

    // Adds one read of one side; the events it completes are appended to Events().
    void AddRead(bool fromHost, const QByteArray &bytes);

    const std::vector<TraceEvent> &Events() const { return FEvents; }
    const std::vector<TraceRead> &Reads() const { return FReads; }
    // Indices into Events() of the host's records, in order.
    std::vector<std::size_t> HostRecords() const;
    // The first client record after event index `after` and before the next host
    // record; nullptr when the client sent none.
    const TraceEvent *ClientReplyAfter(std::size_t after) const;

    // Screen size the recording terminal used (0 when the trace does not say).
    int Rows() const { return FRows; }
    int Cols() const { return FCols; }
    const QByteArray &PendingHostBytes() const { return FHost.Data; }

private:
    struct Direction {
        int State = 0;
        QByteArray Data;
        QByteArray DataWire;
        QByteArray Sub;
        QByteArray UnitWire; // the IAC sequence being read
        unsigned char Verb = 0;
    };
    void Feed(Direction &dir, bool fromHost, const QByteArray &bytes);
    void Emit(TraceEvent::Kind kind, bool fromHost, QByteArray bytes, QByteArray wire);

    std::vector<TraceEvent> FEvents;
    std::vector<TraceRead> FReads;
    Direction FHost, FClient;
    bool FTn3270E = false;
    int FRows = 0, FCols = 0;
};

// Decodes a run of hex digits ("fffd28") into bytes; invalid pairs are skipped.
QByteArray FromHex(const QByteArray &hex);

} // namespace qvn::test
