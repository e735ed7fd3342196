/*
 * Translates AID keys to text and back, and telnet option and verb bytes to text. Keys are parsed
 * through a table with several spellings for some of them, but printed by separate code that gives
 * a single form, so text may change on the way through: "pgup" comes back as "PAGE-UP". The telnet
 * functions work in one direction only. Unknown input is never an error: it gives an empty text,
 * akNoOp or "[Unknown]", depending on the function.
 */
#include "foundation/uQvnConsts.h"

#include "runtime/Rtl.h"


namespace qvn {

namespace {

// Text must be in upper case, because the lookup raises only its input; an entry with a small
// letter would never match.
struct AidName {
    const char *Text;
    TQvnAidKey Key;
};

// Every accepted spelling; several map to one key. The first spelling of a key is
// not necessarily its display name, which QvnAidKeyToString gives.
constexpr AidName kAidNames[] = {
    {"ENTER", akEnter}, {"CLEAR", akClear}, {"ATTN", akATTN}, {"SYSREQ", akSysReq},
    {"PF01", akPF1}, {"PF02", akPF2}, {"PF03", akPF3}, {"PF04", akPF4}, {"PF05", akPF5},
    {"PF06", akPF6}, {"PF07", akPF7}, {"PF08", akPF8}, {"PF09", akPF9},
    {"PF1", akPF1}, {"PF2", akPF2}, {"PF3", akPF3}, {"PF4", akPF4}, {"PF5", akPF5}, {"PF6", akPF6},
    {"PF7", akPF7}, {"PF8", akPF8}, {"PF9", akPF9}, {"PF10", akPF10}, {"PF11", akPF11}, {"PF12", akPF12},
    {"PF13", akPF13}, {"PF14", akPF14}, {"PF15", akPF15}, {"PF16", akPF16}, {"PF17", akPF17},
    {"PF18", akPF18}, {"PF19", akPF19}, {"PF20", akPF20}, {"PF21", akPF21}, {"PF22", akPF22},
    {"PF23", akPF23}, {"PF24", akPF24},
    {"PA1", akPA1}, {"PA2", akPA2}, {"PA3", akPA3},
    {"RESET", akReset},
    {"PGUP", akPgUp}, {"PG-UP", akPgUp}, {"PAGE-UP", akPgUp}, {"PAGEUP", akPgUp},
    {"PGDOWN", akPgDown}, {"PG-DOWN", akPgDown}, {"PAGE-DOWN", akPgDown}, {"PAGEDOWN", akPgDown},
    {"PGLEFT", akPgLeft}, {"PG-LEFT", akPgLeft}, {"PAGE-LEFT", akPgLeft}, {"PAGELEFT", akPgLeft},
    {"PGRIGHT", akPgRight}, {"PG-RIGHT", akPgRight}, {"PAGE-RIGHT", akPgRight}, {"PAGERIGHT", akPgRight},
    {"PRINT", akPrint}, {"HELP", akHelp}, {"RECBACKSPACE", akRecordBackSpace},
};

} // namespace

QString QvnAidKeyToString(TQvnAidKey key)
{
    // The number comes from the distance to the first key, so akPF1 to akPF24 must stay
    // consecutive and in order in the enumeration: akPF3 - akPF1 + 1 gives "PF3". The PA keys
    // below rely on the same.
    if (key >= akPF1 && key <= akPF24)
        return QStringLiteral("PF%1").arg(key - akPF1 + 1);
    if (key >= akPA1 && key <= akPA3)
        return QStringLiteral("PA%1").arg(key - akPA1 + 1);
    switch (key) {
    case akEnter: return QStringLiteral("ENTER");
    case akClear: return QStringLiteral("CLEAR");
    case akATTN: return QStringLiteral("ATTN");
    case akSysReq: return QStringLiteral("SYSREQ");
    case akReset: return QStringLiteral("RESET");
    case akPgUp: return QStringLiteral("PAGE-UP");
    case akPgDown: return QStringLiteral("PAGE-DOWN");
    case akPgLeft: return QStringLiteral("PAGE-LEFT");
    case akPgRight: return QStringLiteral("PAGE-RIGHT");
    case akPrint: return QStringLiteral("PRINT");
    case akHelp: return QStringLiteral("HELP");
    case akRecordBackSpace: return QStringLiteral("RECBACKSPACE");
    // A key added to the enumeration without a case here prints as an empty text, which
    // StringToQvnAidKey then reads as akNoOp.
    default: return QString();
    }
}

TQvnAidKey StringToQvnAidKey(const QString &text)
{
    // Letter case is ignored, but the rest must match in full and blanks are not trimmed: "pf03"
    // gives akPF3, " PF3" gives akNoOp.
    const QString upper = UpperCase(text);
    for (const AidName &n : kAidNames)
        if (upper == QLatin1String(n.Text))
            return n.Key;
    return akNoOp;
}

QString TnOptionToString(std::uint8_t option)
{
    // Expects the option byte that follows a verb in a telnet negotiation. A number without a
    // case, such as 7, gives "[Unknown]".
    switch (option) {
    case 0: return QStringLiteral("TN_TRANSMIT_BINARY");
    case 1: return QStringLiteral("TN_ECHO");
    case 2: return QStringLiteral("TN_RECONNECTION");
    case 3: return QStringLiteral("TN_SUPPRESS_GA");
    case 4: return QStringLiteral("TN_MSG_SZ_NEGOC");
    case 5: return QStringLiteral("TN_STATUS");
    case 6: return QStringLiteral("TN_TIMING_MARK");
    case 20: return QStringLiteral("TN_DET");
    case 23: return QStringLiteral("TN_SEND_LOC");
    case 24: return QStringLiteral("TN_TERMTYPE");
    case 25: return QStringLiteral("TN_EOR");
    case 29: return QStringLiteral("TN_3270_REGIME");
    case 31: return QStringLiteral("TN_NAWS");
    case 32: return QStringLiteral("TN_TERMSPEED");
    case 33: return QStringLiteral("TN_TFC");
    case 34: return QStringLiteral("TN_LINEMODE");
    case 35: return QStringLiteral("TN_XDISPLOC");
    case 36: return QStringLiteral("TN_ENVIRONMENT");
    case 37: return QStringLiteral("TN_AUTH");
    case 38: return QStringLiteral("TN_ENCRYPT");
    case 39: return QStringLiteral("TN_NEW_ENVIRONMENT");
    case 42: return QStringLiteral("TN_CHARSET");
    case 47: return QStringLiteral("TN_KERMIT");
    case 128: return QStringLiteral("TN_QVN_HOSTNAME");
    case 255: return QStringLiteral("TN_EXOPL");
    default: return QStringLiteral("[Unknown]");
    }
}

QString TnActionToString(std::uint8_t verb)
{
    // Covers just the four negotiation verbs. In the sequence 255 253 24, the second byte gives
    // "DO" here and the third gives "TN_TERMTYPE" from TnOptionToString. The leading 255 would be
    // "[Unknown]" here although it has a name as an option, so each byte must go to the function
    // for its place.
    switch (verb) {
    case 251: return QStringLiteral("WILL");
    case 252: return QStringLiteral("WONT");
    case 253: return QStringLiteral("DO");
    case 254: return QStringLiteral("DONT");
    default: return QStringLiteral("[Unknown]");
    }
}

} // namespace qvn
