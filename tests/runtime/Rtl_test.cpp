/*
 * Pins down the text, number and date helpers by feeding them literal inputs and comparing with
 * literal results. Several tests run both the QString and the QByteArray overload, because the two
 * must agree. Unconvertible input has to end in EConvertError, or in the caller's fallback for the
 * Def variants. The tests share no state, and the date test uses fixed moments rather than the
 * clock, so they can run in any order and at any time.
 */
#include "runtime/Rtl.h"

#include <gtest/gtest.h>

#include <climits>

namespace qvn {

TEST(Rtl, CopyAndPosAreOneBasedAndClampSafely)
{
    struct Case { int index, count; const char *expected; };
    // An index below 1 counts as 1 without shortening the count, so {-5, 3} still yields three
    // characters. In the INT_MAX rows index plus count no longer fits an int, so an end position
    // found by plain addition would overflow.
    const Case cases[] = {
        {1, 2, "He"}, {0, 2, "He"}, {-5, 3, "Hel"}, {5, 10, "o"}, {6, 1, ""},
        {2, 0, ""}, {2, -1, ""}, {INT_MAX, INT_MAX, ""}, {2, INT_MAX, "ello"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Copy(QStringLiteral("Hello"), c.index, c.count), QString::fromLatin1(c.expected))
            << c.index << "," << c.count;
        EXPECT_EQ(Copy(QByteArray("Hello"), c.index, c.count), QByteArray(c.expected)) << c.index << "," << c.count;
    }
    EXPECT_EQ(Pos(QStringLiteral("l"), QStringLiteral("Hello")), 3);
    EXPECT_EQ(Pos(QStringLiteral("H"), QStringLiteral("Hello")), 1);
    EXPECT_EQ(Pos(QStringLiteral("z"), QStringLiteral("Hello")), 0);
    // An empty needle counts as not found; indexOf plus one would give 1 here.
    EXPECT_EQ(Pos(QString(), QStringLiteral("Hello")), 0);
    EXPECT_EQ(Pos(QByteArray("lo"), QByteArray("Hello")), 4);
}

TEST(Rtl, StrToIntAcceptsHexFormsAndRejectsJunk)
{
    struct Case { const char *text; int value; };
    // Hex digits fill the 32 bits as a pattern, so $FFFFFFFF is -1, while decimal text must lie in
    // the signed range. Leading blanks and a sign before the prefix are accepted, and leading
    // zeros do not mean octal.
    const Case good[] = {
        {"$1F", 31}, {"0x1F", 31}, {"0X1f", 31}, {"x1F", 31}, {" 12", 12}, {"+7", 7}, {"-$10", -16},
        {"$FFFFFFFF", -1}, {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"007", 7},
    };
    for (const Case &c : good) {
        EXPECT_EQ(StrToInt(QString::fromLatin1(c.text)), c.value) << c.text;
        EXPECT_EQ(StrToInt(QByteArray(c.text)), c.value) << c.text;
    }
    // Trailing blanks, hex digits without a prefix and a prefix without digits all fail.
    // $1FFFFFFFF needs 33 bits, and 2147483648 is INT_MAX plus one.
    const char *bad[] = {"", " ", "12 ", "1F", "$", "0x", "2147483648", "-2147483649", "$1FFFFFFFF", "1.5", "--1"};
    for (const char *b : bad) {
        EXPECT_THROW(StrToInt(QString::fromLatin1(b)), EConvertError) << b;
        EXPECT_EQ(StrToIntDef(QString::fromLatin1(b), -99), -99) << b;
    }
    try {
        StrToInt(QStringLiteral("abc"));
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("'abc' is not a valid integer value"));
    }
    EXPECT_EQ(StrToInt64(QStringLiteral("9223372036854775807")), INT64_MAX);
    EXPECT_EQ(StrToInt64(QStringLiteral("$100000000")), 0x100000000LL);
}

TEST(Rtl, BooleansAndNumbersToText)
{
    struct Case { const char *text; bool value; };
    // Words match in any case; other text is read as a number, and non-zero means true.
    const Case cases[] = {{"true", true}, {"FALSE", false}, {"True", true}, {"0", false}, {"1", true},
                          {"-1", true}, {"2.5", true}, {"0.0", false}};
    for (const Case &c : cases)
        EXPECT_EQ(StrToBool(QString::fromLatin1(c.text)), c.value) << c.text;
    EXPECT_THROW(StrToBool(QStringLiteral("yes")), EConvertError);
    EXPECT_TRUE(StrToBoolDef(QStringLiteral(""), true));
    EXPECT_EQ(BoolToStr(true), QStringLiteral("-1"));
    EXPECT_EQ(BoolToStr(false), QStringLiteral("0"));
    EXPECT_EQ(BoolToStr(true, true), QStringLiteral("True"));

    EXPECT_EQ(IntToHex(255, 4), QStringLiteral("00FF"));
    EXPECT_EQ(IntToHex(0x1234, 2), QStringLiteral("1234"));
    EXPECT_EQ(IntToHex(-1, 2), QStringLiteral("FFFFFFFF"));
    EXPECT_EQ(IntToStr(-42), QStringLiteral("-42"));
    EXPECT_EQ(FloatToStr(1.5), QStringLiteral("1.5"));
    EXPECT_EQ(FloatToStr(0.1), QStringLiteral("0.1"));
    EXPECT_EQ(FloatToStr(1e20), QStringLiteral("1E20"));
    EXPECT_EQ(FloatToStr(-2.5e-7), QStringLiteral("-2.5E-7"));
}

TEST(Rtl, TrimAndCaseFoldingAreAsciiOnly)
{
    // Trimming takes off characters up to and including the space, control codes such as 0x01 and
    // 0x1F among them.
    const QString s = QStringLiteral("\t\r\n\x01 a b \x1F\n");
    EXPECT_EQ(Trim(s), QStringLiteral("a b"));
    EXPECT_EQ(TrimLeft(s), QStringLiteral("a b \x1F\n"));
    EXPECT_EQ(TrimRight(s), QStringLiteral("\t\r\n\x01 a b"));
    EXPECT_EQ(Trim(QStringLiteral("\u00A0x\u00A0")), QStringLiteral("\u00A0x\u00A0")); // not <= space
    EXPECT_EQ(Trim(QByteArray("  \x02xy\x7F ")), QByteArray("xy\x7F"));
    EXPECT_EQ(Trim(QStringLiteral("   ")), QString());

    EXPECT_EQ(UpperCase(QStringLiteral("\u00e4bc")), QStringLiteral("\u00e4BC"));
    EXPECT_EQ(LowerCase(QByteArray("AB\xC4")), QByteArray("ab\xC4"));
    EXPECT_TRUE(SameText(QStringLiteral("Telnet.INI"), QStringLiteral("telnet.ini")));
    EXPECT_FALSE(SameText(QStringLiteral("\u00c4"), QStringLiteral("\u00e4")));
    EXPECT_FALSE(SameText(QStringLiteral("ab"), QStringLiteral("abc")));
    EXPECT_LT(CompareText(QStringLiteral("abc"), QStringLiteral("ABD")), 0);
}

TEST(Rtl, FormatCoversTheUsedConversions)
{
    EXPECT_EQ(Format("%s_%.2d", QStringLiteral("20261205_174736"), 1), QStringLiteral("20261205_174736_01"));
    EXPECT_EQ(Format("%.3d", 5), QStringLiteral("005"));
    EXPECT_EQ(Format("%.3d", -5), QStringLiteral("-005"));
    EXPECT_EQ(Format("%.5u", 42u), QStringLiteral("00042"));
    EXPECT_EQ(Format("%u", -1), QStringLiteral("4294967295"));
    EXPECT_EQ(Format("%x|%X|%.4x", 255, 255, 10), QStringLiteral("FF|FF|000A"));
    EXPECT_EQ(Format("%x", -1), QStringLiteral("FFFFFFFF"));
    EXPECT_EQ(Format("%5d.|%-5d|", 42, 42), QStringLiteral("   42.|42   |"));
    // A star takes its number from the arguments ahead of the value: 4, 7 is width 4 for the value
    // 7, and 3, 7 is three digits for 7.
    EXPECT_EQ(Format("%*d|%.*d", 4, 7, 3, 7), QStringLiteral("   7|007"));
    EXPECT_EQ(Format("%.2f|%f|%n", 3.14159, 2, 1234567.891), QStringLiteral("3.14|2.00|1,234,567.89"));
    EXPECT_EQ(Format("%3d ms.", 5), QStringLiteral("  5 ms."));
    EXPECT_EQ(Format("100%% %s", QByteArray("\xE9")), QStringLiteral("100% \u00e9"));
    // An explicit index moves the argument cursor: after %0:s the plain %s takes argument 1, which
    // is b.
    EXPECT_EQ(Format("%1:s-%0:s-%s", "a", "b"), QStringLiteral("b-a-b"));
    EXPECT_EQ(Format("%.2s|%-4s|", "abcdef", "x"), QStringLiteral("ab|x   |"));
    EXPECT_EQ(Format(QStringLiteral("plain")), QStringLiteral("plain"));

    EXPECT_THROW(Format("%d", "abc"), EConvertError);
    EXPECT_THROW(Format("%s %s", "one"), EConvertError);
    EXPECT_THROW(Format("%q", 1), EConvertError);
    EXPECT_THROW(Format("%s", 1), EConvertError);
    EXPECT_THROW(Format("trailing %"), EConvertError);
}

TEST(Rtl, FormatDateTimeTokens)
{
    const QDateTime dt(QDate(2026, 12, 5), QTime(17, 47, 36, 45));
    struct Case { const char *fmt; const char *expected; };
    // mm is the month unless an hour token comes before it. Quoted text does not count as one, so
    // the unquoted mm after "hh" gives 12. An am/pm token switches the hour to 12-hour form even
    // though it stands behind it, so 17 prints as 5.
    const Case cases[] = {
        {"yyyymmdd_hhnnss", "20261205_174736"},
        {"HH.MM.SS", "17.47.36"},   // mm after hh means minutes, any case
        {"hh:mm", "17:47"},
        {"mm", "12"},
        {"yy/m/d", "26/12/5"},
        {"z|zzz", "45|045"},
        {"d mmm yyyy, dddd", "5 Dec 2026, Saturday"},
        {"mmmm ddd", "December Sat"},
        {"h:nn am/pm", "5:47 pm"},
        {"hh AMPM", "05 PM"},
        {"'mm' \"hh\" mm", "mm hh 12"},
        {"ddddd", "12/5/2026"},
        {"yymmdd", "261205"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatDateTime(QString::fromLatin1(c.fmt), dt), QString::fromLatin1(c.expected)) << c.fmt;
    EXPECT_EQ(FormatDateTime(QStringLiteral("h:n:s"), QDateTime(QDate(2026, 1, 2), QTime(0, 5, 9))),
              QStringLiteral("0:5:9"));
}

} // namespace qvn
