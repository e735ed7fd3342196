#pragma once
// A 5250 data stream with a capturing write handler, and the record pieces a
// scripted TN5250 host sends (for ScriptedHost scripts, tests and benchmarks).

#include "protocols/uQvn5250Stream.h"
#include "support/ScriptedHost.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace qvn::test {

// A 5250 record: the 10-byte header (length, 12A0, 0000, 04, flags, opcode) and Data.
QByteArray Record5250(std::uint8_t OpCode, const QByteArray &Data, std::uint8_t Flags1 = 0, std::uint8_t Flags2 = 0);
// The same with IAC doubled and IAC EOR appended, as it travels.
QByteArray Wire5250(std::uint8_t OpCode, const QByteArray &Data);
// The host's side of a TN5250 start: TERMINAL-TYPE (answered with Type), then
// END-OF-RECORD and BINARY both ways.
ScriptedHost &Tn5250Start(ScriptedHost &Host, const QByteArray &Type);

class Stream5250Harness {
public:
    explicit Stream5250Harness(int Rows = 24, int Cols = 80);

    // Feeds one whole record (header included, without IAC EOR) and interprets it.
    TQvnRecordResult Feed(const QByteArray &Record);
    // A Put/Get record with these data bytes.
    TQvnRecordResult FeedData(const QByteArray &Data) { return Feed(Record5250(3, Data)); }
    TQvnRecordResult FeedHex(const char *Hex5250) { return FeedData(Hex(Hex5250)); }

    TQvn5250stream &Stream() { return *FStream; }
    TQvn5250display &Screen() { return *FStream->Display5250(); }
    // Host (EBCDIC) bytes of a text.
    QByteArray Ebc(const QByteArray &Text) const;
    // The text of one 1-based row: nulls and attributes as blanks.
    QByteArray Row(int Row);

    // Records written to the host, IAC doubling undone.
    std::vector<QByteArray> Sent;

private:
    std::unique_ptr<TQvn5250stream> FStream;
};

} // namespace qvn::test
