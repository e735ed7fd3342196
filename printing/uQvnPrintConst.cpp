/*
 * Supplies the fixed tables of the printer start-up and turns a list position into the code bytes
 * of a paper source or envelope. PaperValue and EnvValue look the position up and pass the bytes
 * through CodeValue, which carries them in a QString, one character per byte. The paper and
 * envelope tables are filled by calls to Hex during start-up, so static initialisers elsewhere
 * must not count on them being ready.
 */
#include "printing/uQvnPrintConst.h"

namespace qvn {

namespace {
QByteArray Hex(const char *Text) { return QByteArray::fromHex(Text); }

// Keeps the byte count, zero bytes included: 0201 becomes U+0002 U+0001, and 00 becomes one
// U+0000, not an empty string.
QString CodeValue(const QByteArray &Code)
{
    QString out;
    for (char c : Code)
        out += QChar(uchar(c));
    return out;
}
} // namespace

const std::array<TQvnCodeText, 3> StartupSuccess{{
    {"I901", "Virtual device has less function than source device"},
    {"I902", "Session successfully started"},
    {"I906", "Automatic sign-on requested, but not allowed. Session still allowed; a sign-on screen will be coming."},
}};

const std::array<TQvnCodeText, 26> StartupErrors{{
    {"2702", "Device description not found."},
    {"2703", "Controller description not found."},
    {"2777", "Damaged device description."},
    {"8901", "Device not varied on."},
    {"8902", "Device not available."},
    {"8903", "Device not valid for session."},
    {"8906", "Session initiation failed."},
    {"8907", "Session failure."},
    {"8910", "Controller not valid for session."},
    {"8916", "No matching device found."},
    {"8917", "Not authorized to object."},
    {"8918", "Job canceled."},
    {"8920", "Object partially damaged."},
    {"8921", "Communications error."},
    {"8922", "Negative response received."},
    {"8923", "Start-up record built incorrectly."},
    {"8925", "Creation of device failed."},
    {"8928", "Change of device failed."},
    {"8929", "Vary on or vary off failed."},
    {"8930", "Message queue does not exist."},
    {"8934", "Start-up for S/36 WSF received."},
    {"8935", "Session rejected."},
    {"8936", "Security failure on session attempt."},
    {"8937", "Automatic sign-on rejected."},
    {"8940", "Automatic configuration failed or not allowed."},
    {"I904", "Source system at incompatible release."},
}};

// The position is the index PaperValue takes, so reordering entries changes what an index selects.
const std::array<TQvnNamedCode, 13> PaperSources{{
    {"*NONE", Hex("FFFF")},    {"*MFRTYPMDL", Hex("00")}, {"*LETTER", Hex("0201")}, {"*LEGAL", Hex("0202")},
    {"*EXECUTIVE", Hex("0203")}, {"*A4", Hex("04")},      {"*A5", Hex("05")},       {"*B5", Hex("06")},
    {"*CONT80", Hex("07")},    {"*CONT132", Hex("08")},   {"*A3", Hex("0E")},       {"*B4", Hex("0F")},
    {"*LEDGER", Hex("10")},
}};

const std::array<TQvnNamedCode, 8> Envelopes{{
    {"*NONE", Hex("FFFF")}, {"*MFRTYPMDL", Hex("00")}, {"*B5", Hex("06")}, {"*MONARCH", Hex("09")},
    {"*NUMBER9", Hex("0A")}, {"*NUMBER10", Hex("0B")}, {"*C5", Hex("0C")}, {"*DL", Hex("0D")},
}};

QString PaperValue(int Index)
{
    // The literal bounds follow the table size. Index 5 gives 04 for *A4; index 0 gives the same
    // FF FF as *NONE.
    return CodeValue(Index >= 1 && Index <= 12 ? PaperSources[size_t(Index)].Code : Hex("FFFF"));
}

QString EnvValue(int Index)
{
    // Index 7, the last entry, gives 0D for *DL; 8 would lie past the end.
    return CodeValue(Index >= 1 && Index <= 7 ? Envelopes[size_t(Index)].Code : Hex("FFFF"));
}

} // namespace qvn
