#pragma once
// The names of attention keys in key strings and in the AidString of an
// input-field list ("ENTER", "PF7", "PGUP"...), and the "@" mnemonics of key
// strings ("@E", "@1", "@A@Q"...) with the readers that accept each.

#include "foundation/uQvnConsts.h"

#include <QByteArray>

#include <optional>

namespace qvn {

// Empty for keys without such a name.
QByteArray AidKeyText(TQvnAidKey Key);
// The key of such a name, ignoring case ("PF01" names PF1); akNoOp when unknown.
TQvnAidKey AidKeyOfText(const QByteArray &Name);

// What a mnemonic does.
enum TQvnMnemonicAction {
    maAid,        // sends Aid
    maReset,      // resets the keyboard
    maNextField,  // the local editing functions below
    maPriorField,
    maEraseField,
    maBackSpace,
    maFieldExit,
    maFieldPlus,
    maFieldMinus,
    maEraseEof,
};

// The readers of mnemonics, one column of the table each.
enum TQvnMnemonicReader : unsigned {
    mr3270 = 0x1,     // 3270 key strings and HLL mnemonics
    mr5250Keys = 0x2, // 5250 key strings (adds Help, Print, page up and down)
    mr5250Hll = 0x4,  // 5250 HLL mnemonics (adds @A@L, @A@R, @A@t)
    mrEmulator = 0x8, // the screen widget's key strings (adds the field functions after @A)
};

struct TQvnKeyMnemonic {
    TQvnMnemonicAction Action;
    TQvnAidKey Aid;    // of maAid, akReset of maReset, else akNoOp
    const char *Local; // the screen widget's local function of an editing action, else null
};

// The mnemonic Char ("@" Char, or "@A@" Char when Alternate) for Reader; none
// when it names nothing there.
std::optional<TQvnKeyMnemonic> KeyMnemonic(char Char, bool Alternate, TQvnMnemonicReader Reader);

} // namespace qvn
