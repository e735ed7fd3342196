/*
 * Turns trace text or live bytes into one list of Telnet events covering both sides. Parse sorts
 * text lines into reads and screen sizes; the bytes of a read go to Feed, a byte-by-byte state
 * machine that calls Emit for each finished unit. Each side keeps its own parser state between
 * reads, so a unit may be split at any byte. The TN3270E flag is shared by both sides, so reads
 * must arrive in the order they happened.
 */
#include "support/TracePlayer.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>

namespace qvn::test {

namespace {
constexpr unsigned char IAC = 0xFF, SB = 0xFA, SE = 0xF0, EOR = 0xEF;
constexpr unsigned char WILL = 0xFB, WONT = 0xFC, DO = 0xFD, DONT = 0xFE;
constexpr unsigned char OptTn3270E = 0x28;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

// Pairs are taken at fixed steps of two, so a bad pair does not shift the rest: "ffzz28" gives FF
// 28. An odd last digit is dropped.
QByteArray FromHex(const QByteArray &hex)
{
    QByteArray out;
    out.reserve(hex.size() / 2);
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi >= 0 && lo >= 0) out.append(char(hi * 16 + lo));
    }
    return out;
}

// Nothing is cleared first: a second load appends to the events and carries on from the parser
// state left behind.
bool TracePlayer::Load(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    Parse(f.readAll());
    return true;
}

void TracePlayer::Parse(const QByteArray &text)
{
    static const QRegularExpression dataLine(QStringLiteral("^([<>]) 0x([0-9a-fA-F]+)\\s+([0-9a-fA-F]+)\\s*$"));
    static const QRegularExpression modelLine(QStringLiteral("(\\d+) rows x (\\d+) cols"));
    static const QRegularExpression rowsLine(QStringLiteral("^// rows (\\d+)"));
    static const QRegularExpression colsLine(QStringLiteral("^// columns (\\d+)"));
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (auto m = dataLine.match(line); m.hasMatch()) {
            const bool fromHost = m.captured(1) == QLatin1String("<");
            const QByteArray bytes = FromHex(m.captured(3).toLatin1());
            // A change of side also starts a read, as does the first data line whatever its
            // offset. Other lines extend the last read: "< 0x0 fffd" then "< 0x20 28" make one
            // read of FF FD 28.
            if (m.captured(2).toUInt(nullptr, 16) == 0 || FReads.empty() || FReads.back().FromHost != fromHost) {
                AddRead(fromHost, bytes);
            } else {
                FReads.back().Bytes += bytes;
                Feed(fromHost ? FHost : FClient, fromHost, bytes);
            }
        } else if (auto mm = modelLine.match(line); mm.hasMatch() && FRows == 0) {
            // Taken only while no row count is known, whereas the "// rows" and "// columns" lines
            // overwrite earlier values.
            FRows = mm.captured(1).toInt();
            FCols = mm.captured(2).toInt();
        } else if (auto r = rowsLine.match(line); r.hasMatch()) {
            FRows = r.captured(1).toInt();
        } else if (auto c = colsLine.match(line); c.hasMatch()) {
            FCols = c.captured(1).toInt();
        }
    }
}

void TracePlayer::AddRead(bool fromHost, const QByteArray &bytes)
{
    // The read is stored before it is parsed, because Emit takes the last index of FReads as the
    // event's read.
    FReads.push_back({fromHost, bytes});
    Feed(fromHost ? FHost : FClient, fromHost, bytes);
}

void TracePlayer::Emit(TraceEvent::Kind kind, bool fromHost, QByteArray bytes, QByteArray wire)
{
    // Runs before the event is built, so the option event already carries the new flag. The host's
    // DO or WILL sets it without waiting for the client's answer; a WONT or DONT from either side
    // clears it.
    if (kind == TraceEvent::Option && bytes.size() == 2 && uchar(bytes[1]) == OptTn3270E) {
        const uchar verb = uchar(bytes[0]);
        if (verb == WONT || verb == DONT) FTn3270E = false;
        else if (fromHost && (verb == DO || verb == WILL)) FTn3270E = true;
    }
    TraceEvent ev;
    ev.EventKind = kind;
    ev.FromHost = fromHost;
    ev.Tn3270E = FTn3270E;
    ev.Bytes = std::move(bytes);
    ev.Wire = std::move(wire);
    ev.Read = FReads.size() - 1;
    FEvents.push_back(std::move(ev));
}

void TracePlayer::Feed(Direction &d, bool fromHost, const QByteArray &bytes)
{
    // States: 0 data, 1 after IAC, 2 after a verb, 3 inside SB, 4 IAC inside SB.
    for (const char ch : bytes) {
        const unsigned char c = uchar(ch);
        // Added before the switch, so the wire bytes passed to Emit include the byte that ends the
        // unit.
        if (d.State != 0)
            d.UnitWire.append(ch);
        switch (d.State) {
        case 0:
            if (c == IAC) { d.UnitWire = QByteArray(1, ch); d.State = 1; }
            else { d.Data.append(ch); d.DataWire.append(ch); }
            break;
        case 1:
            // 41 FF FF 42 FF EF gives a record with Bytes 41 FF 42 and all six bytes in Wire.
            // Options and commands met inside a record leave its collected data alone and are not
            // part of its Wire.
            if (c == IAC) { d.Data.append(ch); d.DataWire += d.UnitWire; d.State = 0; }
            else if (c == EOR) {
                Emit(TraceEvent::Record, fromHost, d.Data, d.DataWire + d.UnitWire);
                d.Data.clear();
                d.DataWire.clear();
                d.State = 0;
            }
            else if (c >= WILL) { d.Verb = c; d.State = 2; }
            else if (c == SB) { d.Sub.clear(); d.State = 3; }
            else { Emit(TraceEvent::Command, fromHost, QByteArray(1, ch), d.UnitWire); d.State = 0; }
            break;
        case 2:
        {
            QByteArray opt;
            opt.append(char(d.Verb));
            opt.append(ch);
            Emit(TraceEvent::Option, fromHost, opt, d.UnitWire);
        }
            d.State = 0;
            break;
        case 3:
            if (c == IAC) d.State = 4;
            else d.Sub.append(ch);
            break;
        default:
            // Any byte but SE is kept and the IAC before it dropped, so FF FF becomes one FF.
            if (c == SE) { Emit(TraceEvent::SubOption, fromHost, d.Sub, d.UnitWire); d.State = 0; }
            else { d.Sub.append(ch); d.State = 3; }
            break;
        }
    }
}

std::vector<std::size_t> TracePlayer::HostRecords() const
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < FEvents.size(); ++i)
        if (FEvents[i].FromHost && FEvents[i].EventKind == TraceEvent::Record) out.push_back(i);
    return out;
}

// Options, sub-options and commands are skipped. The pointer refers into FEvents and may dangle
// once more reads are added.
const TraceEvent *TracePlayer::ClientReplyAfter(std::size_t after) const
{
    for (std::size_t i = after + 1; i < FEvents.size(); ++i) {
        const TraceEvent &ev = FEvents[i];
        if (ev.EventKind != TraceEvent::Record) continue;
        if (ev.FromHost) return nullptr;
        return &ev;
    }
    return nullptr;
}

} // namespace qvn::test
