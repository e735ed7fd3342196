/*
 * Pins the fixed values of the foundation headers: enum ordinals, key and telnet names, AID bytes,
 * message texts and the exception tree. Key names are checked both ways, first with a table of
 * spellings and then by turning each named key into text and back. The lookups answer unknown
 * input with an empty string, akNoOp or "[Unknown]" rather than by throwing. The tests share no
 * state and can run in any order.
 */
#include "foundation/uQvnConsts.h"
#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnStrConsts.h"
#include "protocols/uQvn3270Consts.h"

#include <gtest/gtest.h>

using namespace qvn;

TEST(QvnConsts, EnumOrdinalsAreFixed)
{
    // Ordinals are compared as plain numbers, so an enumerator inserted ahead of one of these
    // shifts it and fails here; akPF1 is 5 and akPF24 is 5 + 23 = 28.
    EXPECT_EQ(ceReadFields, 22);
    EXPECT_EQ(ceNegociateOption, 19);
    EXPECT_EQ(akPF1, 5);
    EXPECT_EQ(akPF24, 28);
    EXPECT_EQ(akPA1, 29);
    EXPECT_EQ(akReset, 32);
    EXPECT_EQ(akPgRight, 36);
    EXPECT_EQ(akSelectorPenAttn, 40);
    EXPECT_EQ(ssLuLu, 2);
    EXPECT_EQ(htVt, 2);
}

TEST(QvnConsts, StringToAidKey)
{
    // Case is ignored and a two-digit number may start with a zero, so pf07 is PF7, but PF010 has
    // three digits and is refused. Blanks are not trimmed. NOOP and SELECTORPENATTN give the same
    // akNoOp as bad input.
    const struct {
        const char *text;
        TQvnAidKey key;
    } cases[] = {
        {"ENTER", akEnter}, {"enter", akEnter}, {"SysReq", akSysReq},
        {"pf07", akPF7}, {"PF01", akPF1}, {"PF09", akPF9}, {"PF7", akPF7}, {"PF24", akPF24},
        {"PF10", akPF10}, {"PF010", akNoOp}, {"PF25", akNoOp}, {"PF0", akNoOp},
        {"PF 7", akNoOp}, {" PF7", akNoOp}, {"PF7 ", akNoOp},
        {"PA3", akPA3}, {"PA4", akNoOp}, {"RESET", akReset},
        {"PGUP", akPgUp}, {"pg-up", akPgUp}, {"PAGEUP", akPgUp}, {"PAGE-DOWN", akPgDown},
        {"PGLEFT", akPgLeft}, {"PAGERIGHT", akPgRight}, {"PRINT", akPrint}, {"HELP", akHelp},
        {"RECBACKSPACE", akRecordBackSpace},
        {"NOOP", akNoOp}, {"SELECTORPENATTN", akNoOp}, {"", akNoOp}, {"ENTERX", akNoOp},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StringToQvnAidKey(QString::fromUtf8(c.text)), c.key) << c.text;
}

TEST(QvnConsts, AidKeyNamesRoundTrip)
{
    EXPECT_EQ(QvnAidKeyToString(akPF7), "PF7");
    EXPECT_EQ(QvnAidKeyToString(akPgUp), "PAGE-UP");
    EXPECT_EQ(QvnAidKeyToString(akNoOp), "");
    EXPECT_EQ(QvnAidKeyToString(akSelectorPenAttn), "");
    // every named key reads back as itself
    for (int k = akEnter; k < akSelectorPenAttn; ++k) {
        // The loop stops before akSelectorPenAttn, whose name is empty and so could not be read
        // back.
        const auto key = static_cast<TQvnAidKey>(k);
        const QString name = QvnAidKeyToString(key);
        ASSERT_FALSE(name.isEmpty()) << k;
        EXPECT_EQ(StringToQvnAidKey(name), key) << name.toStdString();
    }
    EXPECT_EQ(QvnAidKeyToString(static_cast<TQvnAidKey>(99)), "");
}

TEST(QvnConsts, TelnetNames)
{
    const struct {
        int code;
        const char *name;
    } options[] = {
        {0, "TN_TRANSMIT_BINARY"}, {6, "TN_TIMING_MARK"}, {7, "[Unknown]"}, {24, "TN_TERMTYPE"},
        {25, "TN_EOR"}, {39, "TN_NEW_ENVIRONMENT"}, {40, "[Unknown]"}, {42, "TN_CHARSET"},
        {47, "TN_KERMIT"}, {128, "TN_QVN_HOSTNAME"}, {254, "[Unknown]"}, {255, "TN_EXOPL"},
    };
    for (const auto &o : options)
        EXPECT_EQ(TnOptionToString(static_cast<std::uint8_t>(o.code)), o.name) << o.code;
    EXPECT_EQ(TnActionToString(251), "WILL");
    EXPECT_EQ(TnActionToString(252), "WONT");
    EXPECT_EQ(TnActionToString(253), "DO");
    EXPECT_EQ(TnActionToString(254), "DONT");
    EXPECT_EQ(TnActionToString(250), "[Unknown]");
}

TEST(QvnConsts, HostTypeSet)
{
    TQvnHostTypes s{ht3270, htVt};
    EXPECT_TRUE(s.Contains(ht3270));
    EXPECT_FALSE(s.Contains(ht5250));
    s.Exclude(ht3270).Include(ht5250);
    EXPECT_EQ(s, (TQvnHostTypes{ht5250, htVt}));
    EXPECT_EQ(s * TQvnHostTypes{htVt}, TQvnHostTypes{htVt});
    EXPECT_TRUE((s - s).Empty());
}

TEST(QvnConsts, AidBytes)
{
    // Index 0 is PF1, so index 9 is PF10, 12 is PF13 and 23 is PF24.
    EXPECT_EQ(AidPF[9], 0x7A);
    EXPECT_EQ(AidPF[12], 0xC1);
    EXPECT_EQ(AidPF[23], 0x4C);
    EXPECT_EQ(AidPA[2], 0x6B);
}

TEST(QvnStrConsts, TextsAndLookups)
{
    EXPECT_EQ(_(QStringLiteral("abc")), "abc");
    EXPECT_EQ(SProfilesIsEmpty, "Property QvnProfiles is empty!");
    EXPECT_EQ(SAsMsg0019, "0019 Dup key no allowed in this field");
    // Number 4 has no text of its own, so only the four digits and a blank come back; 30 and -1
    // have no entry and give an empty string.
    EXPECT_EQ(AsMessage(4), "0004 ");
    EXPECT_EQ(AsMessage(29), SAsMsg0029);
    EXPECT_TRUE(AsMessage(30).isEmpty());
    EXPECT_TRUE(AsMessage(-1).isEmpty());
    EXPECT_EQ(RejectReasonText(0), SConnectPartner);
    EXPECT_EQ(RejectReasonText(7), "Unsupported request");
    EXPECT_TRUE(RejectReasonText(8).isEmpty());
}

TEST(QvnExceptions, Hierarchy)
{
    try {
        throw EParameterError(SInvalidRow);
    } catch (const EQvnException &e) {
        EXPECT_EQ(e.Message(), "Invalid row");
    }
    EXPECT_THROW(throw EEntryError(SInvalidAidKey), Exception);
}
