/*
 * Translates between attention keys and their names, and resolves a mnemonic character to an
 * action, by scanning two constant tables. AidKeyText and AidKeyOfText read the name table in
 * opposite directions, so a row added there serves both. KeyMnemonic walks the other table, where
 * a bit mask in each row decides which readers accept it. No call changes any state, so they can
 * be made in any order.
 */
#include "session/uQvnAidKeys.h"

#include "runtime/Rtl.h"

namespace qvn {

namespace {

struct AidName {
    TQvnAidKey Key;
    const char *Name;
};

// akReset, akPgLeft and akPgRight have no row here: AidKeyText returns an empty text for them, and
// no name leads back to them.
constexpr AidName kAidNames[] = {
    {akEnter, "ENTER"}, {akClear, "CLEAR"}, {akATTN, "ATTN"},   {akSysReq, "SYSREQ"}, {akPF1, "PF1"},
    {akPF2, "PF2"},     {akPF3, "PF3"},     {akPF4, "PF4"},     {akPF5, "PF5"},       {akPF6, "PF6"},
    {akPF7, "PF7"},     {akPF8, "PF8"},     {akPF9, "PF9"},     {akPF10, "PF10"},     {akPF11, "PF11"},
    {akPF12, "PF12"},   {akPF13, "PF13"},   {akPF14, "PF14"},   {akPF15, "PF15"},     {akPF16, "PF16"},
    {akPF17, "PF17"},   {akPF18, "PF18"},   {akPF19, "PF19"},   {akPF20, "PF20"},     {akPF21, "PF21"},
    {akPF22, "PF22"},   {akPF23, "PF23"},   {akPF24, "PF24"},   {akPA1, "PA1"},       {akPA2, "PA2"},
    {akPA3, "PA3"},     {akPgUp, "PGUP"},   {akPgDown, "PGDOWN"}, {akPrint, "PRINT"}, {akHelp, "HELP"},
};

// One row per mnemonic (or run of mnemonics First..Last, whose keys follow Aid
// in order); Readers holds the columns that accept it.
struct MnemonicRow {
    char First, Last;
    bool Alternate; // after "@A"
    TQvnKeyMnemonic Meaning;
    unsigned Readers;
};

constexpr unsigned kAll = mr3270 | mr5250Keys | mr5250Hll | mrEmulator;
constexpr unsigned k5250 = mr5250Keys | mr5250Hll | mrEmulator;
constexpr unsigned kFields = mr3270 | mr5250Keys | mrEmulator;

// A letter may stand in two rows that differ in Alternate: 'R' alone resets, after "@A" it is
// akPgRight. The ranges need consecutive enumerators: 'a' to 'o' are fifteen letters for PF10 to
// PF24.
constexpr MnemonicRow kMnemonics[] = {
    {'E', 'E', false, {maAid, akEnter, nullptr}, kAll},
    {'C', 'C', false, {maAid, akClear, nullptr}, kAll},
    {'1', '9', false, {maAid, akPF1, nullptr}, kAll},
    {'a', 'o', false, {maAid, akPF10, nullptr}, kAll},
    {'x', 'z', false, {maAid, akPA1, nullptr}, kAll},
    {'H', 'H', false, {maAid, akHelp, nullptr}, k5250},
    {'u', 'u', false, {maAid, akPgUp, nullptr}, k5250},
    {'v', 'v', false, {maAid, akPgDown, nullptr}, k5250},
    {'P', 'P', false, {maAid, akPrint, nullptr}, mr5250Keys | mrEmulator},
    {'R', 'R', false, {maReset, akReset, nullptr}, mr3270 | mr5250Hll | mrEmulator},
    {'T', 'T', false, {maNextField, akNoOp, "NextField"}, kFields},
    {'B', 'B', false, {maPriorField, akNoOp, "PriorField"}, kFields},
    {'F', 'F', false, {maEraseField, akNoOp, "EraseField"}, kFields},
    {'<', '<', false, {maBackSpace, akNoOp, "BackSpace"}, kFields},
    {'H', 'H', true, {maAid, akSysReq, nullptr}, kAll},
    {'Q', 'Q', true, {maAid, akATTN, nullptr}, kAll},
    {'L', 'L', true, {maAid, akPgLeft, nullptr}, mr5250Hll},
    {'R', 'R', true, {maAid, akPgRight, nullptr}, mr5250Hll},
    {'t', 't', true, {maAid, akPrint, nullptr}, mr5250Hll},
    {'E', 'E', true, {maFieldExit, akNoOp, "FieldExit"}, mrEmulator},
    {'+', '+', true, {maFieldPlus, akNoOp, "FieldPlus"}, mrEmulator},
    {'-', '-', true, {maFieldMinus, akNoOp, "FieldMinus"}, mrEmulator},
    {'F', 'F', true, {maEraseEof, akNoOp, "EraseEof"}, mrEmulator},
};

} // namespace

std::optional<TQvnKeyMnemonic> KeyMnemonic(char Char, bool Alternate, TQvnMnemonicReader Reader)
{
    for (const MnemonicRow &r : kMnemonics) {
        if (r.Alternate != Alternate || Char < r.First || Char > r.Last || !(r.Readers & Reader))
            continue;
        TQvnKeyMnemonic m = r.Meaning;
        // The offset within the run picks the key: '3' gives akPF1 + 2, which is akPF3. Letters
        // are compared with case, so 'E' is akEnter while 'e' is akPF10 + 4, akPF14.
        if (m.Action == maAid)
            m.Aid = TQvnAidKey(m.Aid + (Char - r.First));
        return m;
    }
    return std::nullopt;
}

QByteArray AidKeyText(TQvnAidKey Key)
{
    for (const auto &a : kAidNames) {
        if (a.Key == Key)
            return QByteArray(a.Name);
    }
    return {};
}

TQvnAidKey AidKeyOfText(const QByteArray &Name)
{
    // "pf07" becomes "PF07" and then "PF7". "PF00" keeps its zero and "PA07" becomes "PA7";
    // neither is in the table, so both give akNoOp.
    QByteArray upper = UpperCase(Name);
    // "PF01".."PF09" and "PA01".."PA03" name the same keys as "PF1" and "PA1".
    if (upper.size() == 4 && (upper.startsWith("PF0") || upper.startsWith("PA0")) && upper[3] >= '1' && upper[3] <= '9')
        upper.remove(2, 1);
    for (const auto &a : kAidNames) {
        if (upper == a.Name)
            return a.Key;
    }
    return akNoOp;
}

} // namespace qvn
