// The "@" mnemonics of key strings: one table, read by the 3270 session, the
// 5250 session (key strings and HLL mnemonics) and the screen widget, each
// accepting what it always accepted.

#include "session/uQvnAidKeys.h"

#include <gtest/gtest.h>

#include <cctype>

namespace qvn {
namespace {

// Looks up each mnemonic of a table once for every reader and checks that the listed readers get
// the same action, key and local name while the others get nothing. The readers are single bits,
// so a table row can name several of them in one mask. A new mnemonic needs only a new row: the
// test body and the test name are both derived from it.
constexpr unsigned kAll = mr3270 | mr5250Keys | mr5250Hll | mrEmulator;

// One row per mnemonic and group of readers: what it means to them; the
// readers left out find nothing under it.
struct MnemonicCase {
    const char *Text; // "@x" or "@A@x"
    // With 0 here no reader knows the mnemonic, and the three members below are not compared.
    unsigned Readers;
    TQvnMnemonicAction Action;
    TQvnAidKey Aid;
    const char *Local;
};

// Case and prefix both count: @a is PF10, while @A only introduces a second mnemonic. @E is Enter
// for all four readers, but @A@E is FieldExit and known to the emulator alone.
const MnemonicCase kCases[] = {
    {"@E", kAll, maAid, akEnter, nullptr},
    {"@C", kAll, maAid, akClear, nullptr},
    {"@1", kAll, maAid, akPF1, nullptr},
    {"@9", kAll, maAid, akPF9, nullptr},
    {"@a", kAll, maAid, akPF10, nullptr},
    {"@o", kAll, maAid, akPF24, nullptr},
    {"@x", kAll, maAid, akPA1, nullptr},
    {"@z", kAll, maAid, akPA3, nullptr},
    {"@H", mr5250Keys | mr5250Hll | mrEmulator, maAid, akHelp, nullptr},
    {"@u", mr5250Keys | mr5250Hll | mrEmulator, maAid, akPgUp, nullptr},
    {"@v", mr5250Keys | mr5250Hll | mrEmulator, maAid, akPgDown, nullptr},
    {"@P", mr5250Keys | mrEmulator, maAid, akPrint, nullptr},
    {"@R", mr3270 | mr5250Hll | mrEmulator, maReset, akReset, nullptr},
    {"@T", mr3270 | mr5250Keys | mrEmulator, maNextField, akNoOp, "NextField"},
    {"@B", mr3270 | mr5250Keys | mrEmulator, maPriorField, akNoOp, "PriorField"},
    {"@F", mr3270 | mr5250Keys | mrEmulator, maEraseField, akNoOp, "EraseField"},
    {"@<", mr3270 | mr5250Keys | mrEmulator, maBackSpace, akNoOp, "BackSpace"},
    {"@A@H", kAll, maAid, akSysReq, nullptr},
    {"@A@Q", kAll, maAid, akATTN, nullptr},
    {"@A@L", mr5250Hll, maAid, akPgLeft, nullptr},
    {"@A@R", mr5250Hll, maAid, akPgRight, nullptr},
    {"@A@t", mr5250Hll, maAid, akPrint, nullptr},
    {"@A@E", mrEmulator, maFieldExit, akNoOp, "FieldExit"},
    {"@A@+", mrEmulator, maFieldPlus, akNoOp, "FieldPlus"},
    {"@A@-", mrEmulator, maFieldMinus, akNoOp, "FieldMinus"},
    {"@A@F", mrEmulator, maEraseEof, akNoOp, "EraseEof"},
    // Nobody's.
    {"@0", 0, maAid, akNoOp, nullptr},
    {"@p", 0, maAid, akNoOp, nullptr},
    {"@%", 0, maAid, akNoOp, nullptr},
    {"@A@A", 0, maAid, akNoOp, nullptr},
    {"@A@1", 0, maAid, akNoOp, nullptr},
};

class AidKeysMnemonics : public ::testing::TestWithParam<MnemonicCase> {};

TEST_P(AidKeysMnemonics, MeaningPerReader)
{
    const MnemonicCase &c = GetParam();
    const QByteArray text(c.Text);
    // Four characters mean the @A prefix is present. Only the last character is looked up, so this
    // flag alone tells @A@H (SysReq) from @H (Help).
    const bool alternate = text.size() == 4;
    for (const TQvnMnemonicReader reader : {mr3270, mr5250Keys, mr5250Hll, mrEmulator}) {
        SCOPED_TRACE(reader);
        const std::optional<TQvnKeyMnemonic> m = KeyMnemonic(text.back(), alternate, reader);
        if (!(c.Readers & reader)) {
            EXPECT_FALSE(m.has_value());
            continue;
        }
        // Stops the test before an empty result is dereferenced below.
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->Action, c.Action);
        EXPECT_EQ(m->Aid, c.Aid);
        // Wrapped so that the characters are compared and not the pointers; a null name counts as
        // equal to an empty one.
        EXPECT_EQ(QByteArray(m->Local), QByteArray(c.Local));
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, so a mnemonic can have just one row. Other characters become their decimal code: @E is
// named 64E and @A@+ is named 64A6443.
INSTANTIATE_TEST_SUITE_P(Table, AidKeysMnemonics, ::testing::ValuesIn(kCases), [](const auto &info) {
    QByteArray name;
    for (const char ch : QByteArray(info.param.Text))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? QByteArray(1, ch) : QByteArray::number(int(ch));
    return std::string(name.constData());
});

} // namespace
} // namespace qvn
