#pragma once
// A 3270 data stream with a capturing write handler, for tests and benchmarks.

#include "protocols/uQvn3270Stream.h"
#include "session/uQvnBasFld.h"
#include "support/ScriptedHost.h" // Hex("f5 c3 ...")

#include <QByteArray>

#include <memory>
#include <string>
#include <vector>

namespace qvn::test {

// Undoes the IAC doubling of a written record.
QByteArray UndoubleIac(const QByteArray &bytes);

class Stream3270Harness {
public:
    explicit Stream3270Harness(int Rows = 24, int Cols = 80, bool Tn3270E = false);

    // Feeds one record (without IAC EOR) and interprets it.
    void Feed(const QByteArray &record);
    void FeedHex(const char *hex) { Feed(Hex(hex)); }

    TQvn3270stream &Stream() { return *FStream; }
    TQvn3270display &Screen() { return *FStream->Display3270(); }
    // Host (EBCDIC) bytes of a presentation-space text.
    QByteArray Ebc(const QByteArray &text) const;
    // The presentation-space text of one 1-based row: nulls and field attributes as blanks.
    QByteArray Row(int row);
    // The text at a 0-based position.
    QByteArray TextAt(int pos, int len);

    // Records written to the host, IAC doubling undone.
    std::vector<QByteArray> Sent;
    // The same records as written (IAC doubled).
    std::vector<QByteArray> RawSent;
    bool WriteResult = true;

private:
    std::unique_ptr<TQvn3270stream> FStream;
};

// Empty when Made holds the fields of Expected (place, attributes, Eabs, texts, graphic codes,
// chain links, window, size and cursor), else its first difference.
std::string FieldListDifference(THostFields &Made, THostFields &Expected);

} // namespace qvn::test
