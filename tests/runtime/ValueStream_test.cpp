/*
 * Fixes the byte format that ValueWriter produces and checks that ValueReader takes it back, using
 * memory streams. A value starts with a tag byte, followed by a little-endian payload where it has
 * one; a list is a tag, its values and a zero byte. Encode runs a callback against both kinds of
 * writer and supplies data for several tests. Values carry no names, so the reading calls have to
 * follow the order of the writing calls. Bad input must end in EReadError.
 */
#include "runtime/ValueStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace qvn {

namespace {
// The bytes written to a stream; a writer gathering them in memory must give the same.
QByteArray Encode(const std::function<void(ValueWriter &)> &write)
{
    TMemoryStream ms;
    ValueWriter w(ms);
    // The callback runs twice, once for each writer, so it must write the same values both times
    // and any expectation inside it is checked twice.
    write(w);
    ValueWriter gathered;
    write(gathered);
    EXPECT_EQ(gathered.Take().toHex(), ms.Data().toHex());
    return ms.Data();
}
} // namespace

TEST(ValueStream, WriterPicksTheSmallestTagAndTheStringForm)
{
    struct Case { const char *name; std::function<void(ValueWriter &)> write; QByteArray bytes; };
    const Case cases[] = {
        {"int 5", [](ValueWriter &w) { w.WriteInteger(5); }, QByteArray::fromHex("0205")},
        {"int -128", [](ValueWriter &w) { w.WriteInteger(-128); }, QByteArray::fromHex("0280")},
        {"int 128", [](ValueWriter &w) { w.WriteInteger(128); }, QByteArray::fromHex("038000")},
        {"int 256", [](ValueWriter &w) { w.WriteInteger(256); }, QByteArray::fromHex("030001")},
        {"int -32769", [](ValueWriter &w) { w.WriteInteger(-32769); }, QByteArray::fromHex("04ff7fffff")},
        {"int64 small", [](ValueWriter &w) { w.WriteInt64(8); }, QByteArray::fromHex("0208")},
        {"int64 2^40", [](ValueWriter &w) { w.WriteInt64(1LL << 40); }, QByteArray::fromHex("130000000000010000")},
        {"bools", [](ValueWriter &w) { w.WriteBoolean(false); w.WriteBoolean(true); }, QByteArray::fromHex("0809")},
        {"list", [](ValueWriter &w) { w.WriteListBegin(); w.WriteListEnd(); }, QByteArray::fromHex("0100")},
        {"empty string", [](ValueWriter &w) { w.WriteString(QString()); }, QByteArray::fromHex("1200000000")},
        {"ascii string", [](ValueWriter &w) { w.WriteString(QStringLiteral("OnConnect")); },
         QByteArray::fromHex("1409000000") + "OnConnect"},
        // one character, two UTF-8 bytes: not fewer than twice the count, so UTF-16
        {"e acute", [](ValueWriter &w) { w.WriteString(QStringLiteral("\u00e9")); }, QByteArray::fromHex("1201000000e900")},
        {"mostly ascii", [](ValueWriter &w) { w.WriteString(QStringLiteral("a\u00e9")); },
         QByteArray::fromHex("1403000000") + "a\xC3\xA9"},
        {"float 1.0", [](ValueWriter &w) { w.WriteFloat(1.0); }, QByteArray::fromHex("050000000000000080ff3f")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Encode(c.write).toHex(), c.bytes.toHex()) << c.name;
}

TEST(ValueStream, RoundTripOfEveryKind)
{
    const QString texts[] = {QString(), QStringLiteral("plain"), QStringLiteral("\u65e5\u672c"),
                             QStringLiteral("mixed \u00e9\u00e8 text"), QString(300, QLatin1Char('x'))};
    // The stream holds floats in the 80-bit extended format, so these values test the conversion
    // both ways. 5e-324 and 1e-310 are subnormal as doubles but not in the wider format.
    const double floats[] = {0.0, -0.0, 1.5, -1e300, 5e-324, 1e-310, std::numeric_limits<double>::infinity()};
    // Values on both sides of the width limits: 127 still fits one byte, -129 needs two, and 40000
    // is past the signed 16-bit range and needs four.
    const std::int64_t ints[] = {0, -1, 127, -129, 40000, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX, 1LL << 33};

    TMemoryStream ms;
    ValueWriter w(ms);
    w.WriteListBegin();
    for (const QString &t : texts)
        w.WriteString(t);
    for (double f : floats)
        w.WriteFloat(f);
    for (std::int64_t i : ints)
        w.WriteInt64(i);
    w.WriteBoolean(true);
    w.WriteListEnd();

    ms.SetPosition(0);
    ValueReader r(ms);
    r.ReadListBegin();
    for (const QString &t : texts)
        EXPECT_EQ(r.ReadString(), t);
    for (double f : floats) {
        const double got = r.ReadFloat();
        EXPECT_EQ(got, f);
        // Zero and negative zero compare equal, so only the sign bit shows whether the sign
        // survived.
        EXPECT_EQ(std::signbit(got), std::signbit(f));
    }
    for (std::int64_t i : ints)
        EXPECT_EQ(r.ReadInt64(), i);
    // EndOfList only looks at the next tag. The boolean can still be read after it, and the end
    // marker is still there for ReadListEnd.
    EXPECT_FALSE(r.EndOfList());
    EXPECT_TRUE(r.ReadBoolean());
    EXPECT_TRUE(r.EndOfList());
    r.ReadListEnd();
    EXPECT_EQ(ms.Remaining(), 0);
}

TEST(ValueStream, ReaderAcceptsTheOlderForms)
{
    // In order: a text with a one-byte length, a text with a four-byte length, 1.5 as a single and
    // as a double, then an int32 and an int8 that are read as wider kinds. The writer tests show
    // none of the first four tags.
    TMemoryStream ms(QByteArray::fromHex("0603") + "a\xE9z" + QByteArray::fromHex("0c02000000") + "hi" +
                     QByteArray::fromHex("0f0000c03f") + QByteArray::fromHex("15000000000000f83f") +
                     QByteArray::fromHex("0407000000") + QByteArray::fromHex("0208"));
    ValueReader r(ms);
    const QString narrow = r.ReadString();
    EXPECT_EQ(narrow.toLatin1(), QByteArray("a\xE9z")); // narrowing gives the bytes back
    EXPECT_EQ(r.ReadString(), QStringLiteral("hi"));
    EXPECT_EQ(r.ReadFloat(), 1.5);                      // single
    EXPECT_EQ(r.ReadFloat(), 1.5);                      // double
    EXPECT_EQ(r.ReadInt64(), 7);                        // int32 tag for a 64-bit read
    EXPECT_EQ(r.ReadFloat(), 8.0);                      // integer where a float is read

    TMemoryStream ms2(QByteArray::fromHex("0601") + "\x80");
    ValueReader r2(ms2);
    // A decoder set here replaces the default, which turns each byte into the character of the
    // same number. Byte 80 becomes the euro sign only through it.
    r2.SetNarrowDecoder([](const QByteArray &b) { return b == "\x80" ? QStringLiteral("\u20ac") : QString(); });
    EXPECT_EQ(r2.ReadString(), QStringLiteral("\u20ac"));
}

TEST(ValueStream, TruncatedOrHostileInputRaisesReadError)
{
    // Every proper prefix of a valid sequence fails cleanly.
    const QByteArray full = Encode([](ValueWriter &w) {
        w.WriteListBegin();
        w.WriteInteger(70000);
        w.WriteString(QStringLiteral("\u00e9\u00e8"));
        w.WriteString(QStringLiteral("abc"));
        w.WriteInt64(1LL << 40);
        w.WriteFloat(2.5);
        w.WriteListEnd();
    });
    auto readAll = [](ValueReader &r) {
        r.ReadListBegin();
        r.ReadInteger();
        r.ReadString();
        r.ReadString();
        r.ReadInt64();
        r.ReadFloat();
        r.ReadListEnd();
    };
    // The loop stops one byte short of the full length, so even the longest prefix lacks the list
    // end. Skipping fails on the same prefixes because the whole sequence is one list.
    for (qsizetype n = 0; n < full.size(); ++n) {
        TMemoryStream ms(full.left(n));
        ValueReader r(ms);
        EXPECT_THROW(readAll(r), EReadError) << "prefix " << n;
        TMemoryStream ms2(full.left(n));
        ValueReader r2(ms2);
        EXPECT_THROW(r2.SkipValue(), EReadError) << "skip prefix " << n;
    }
    {
        // The complete data must pass with the same calls, which shows that the failures above
        // come from the cut and not from a wrong order of reads.
        TMemoryStream ms(full);
        ValueReader r(ms);
        readAll(r);
    }

    struct Case { const char *name; QByteArray bytes; std::function<void(ValueReader &)> read; };
    // The first row claims 2147483647 bytes and supplies one, so a length must be checked against
    // what is left before it is trusted. An integer outside 32 bits must be refused rather than
    // cut down. The row with 200000 list openings must end in the exception too, and not in an
    // exhausted stack.
    const Case cases[] = {
        {"huge utf8 length", QByteArray::fromHex("14ffffff7f41"), [](ValueReader &r) { r.ReadString(); }},
        {"huge utf16 count", QByteArray::fromHex("12ffffffff4100"), [](ValueReader &r) { r.ReadString(); }},
        {"short string length", QByteArray::fromHex("06054142"), [](ValueReader &r) { r.ReadString(); }},
        {"bool where int", QByteArray::fromHex("09"), [](ValueReader &r) { r.ReadInteger(); }},
        {"int64 where int", QByteArray::fromHex("130000000000010000"), [](ValueReader &r) { r.ReadInteger(); }},
        {"int where string", QByteArray::fromHex("0205"), [](ValueReader &r) { r.ReadString(); }},
        {"list end expected", QByteArray::fromHex("01"), [](ValueReader &r) { r.ReadListEnd(); }},
        {"peek at end", QByteArray(), [](ValueReader &r) { r.EndOfList(); }},
        {"unknown tag", QByteArray::fromHex("7f"), [](ValueReader &r) { r.SkipValue(); }},
        {"stray list end", QByteArray::fromHex("00"), [](ValueReader &r) { r.SkipValue(); }},
        {"deep nesting", QByteArray(200000, '\x01'), [](ValueReader &r) { r.SkipValue(); }},
    };
    for (const Case &c : cases) {
        TMemoryStream ms(c.bytes);
        ValueReader r(ms);
        EXPECT_THROW(c.read(r), EReadError) << c.name;
    }
}

TEST(ValueStream, SkipValueSkipsWholeLists)
{
    const QByteArray data = Encode([](ValueWriter &w) {
        w.WriteListBegin();
        w.WriteInteger(1);
        w.WriteListBegin();
        w.WriteString(QStringLiteral("inner"));
        w.WriteFloat(1.0);
        w.WriteListEnd();
        w.WriteBoolean(false);
        w.WriteListEnd();
        w.WriteInteger(42);
    });
    TMemoryStream ms(data);
    ValueReader r(ms);
    // One call has to pass the inner list as well. If it stopped at the first end marker, the next
    // value would be the boolean and not 42.
    r.SkipValue();
    EXPECT_EQ(r.ReadInteger(), 42);
}

TEST(ValueStream, RunsOfIntegersAndAsciiTextsOfAnyLength)
{
    // Integers of every width in runs longer than a scratch buffer holds; texts on
    // both sides of its size, and 8-bit bytes where a text is read a word at a time
    // and in its tail, which are refused with nothing written.
    const std::initializer_list<std::int32_t> ints = {
        0, -300, 200000, 3, -1200, 500000, 6, -2100, 800000, 9, -3000, 1100000, 12, -3900, 1400000, 15, -4800,
        1700000, 18, -5700, 2000000, 21, -6600, 2300000, 24, -7500, 2600000, 27, -8400, 2900000, 30, -9300,
        3200000, 33, -10200, 3500000, 36, -11100, 3800000, 39, -12000, 4100000, 42, -12900, 4400000, 45,
        -13800, 4700000, 48, -14700, 5000000, 51, -15600, 5300000, 54, -16500,
    };
    // An integer with a four-byte payload takes five bytes with its tag, so 256 bytes hold 51 of
    // them. The list has 56.
    ASSERT_GT(ints.size(), 256u / 5);
    const QByteArray texts[] = {QByteArray(), "OnScreenChange", QByteArray(250, 'a'), QByteArray(251, 'b'),
                                QByteArray(5000, 'c')};
    // Byte 3 lies in the first word. 43 leaves three bytes over after whole words of four or
    // eight, so byte 42 falls in the tail, where a separate check has to find it.
    QByteArray highInWord(40, 'x'), highInTail(43, 'x');
    highInWord[3] = char(0x80);
    highInTail[42] = char(0xFF);
    const QByteArray data = Encode([&](ValueWriter &w) {
        w.WriteIntegers(ints);
        for (const QByteArray &t : texts)
            EXPECT_TRUE(w.TryWriteAscii(t));
        EXPECT_FALSE(w.TryWriteAscii(highInWord));
        EXPECT_FALSE(w.TryWriteAscii(highInTail));
        w.WriteInteger(-1);
    });
    TMemoryStream ms(data);
    ValueReader r(ms);
    for (const std::int32_t v : ints)
        EXPECT_EQ(r.ReadInteger(), v);
    for (const QByteArray &t : texts)
        EXPECT_EQ(r.ReadString(), QString::fromLatin1(t));
    // Directly after the last accepted text comes the -1. Had a refused text left even its tag
    // behind, this read would meet that instead.
    EXPECT_EQ(r.ReadInteger(), -1);
    EXPECT_EQ(ms.Remaining(), 0);

    // Taking the bytes empties the writer, which gathers anew.
    ValueWriter w;
    w.Reserve(3);
    w.WriteInteger(300);
    // 300 is 0x012C, which gives tag 03 and the bytes 2C 01.
    EXPECT_EQ(w.Take().toHex(), "032c01");
    EXPECT_TRUE(w.Take().isEmpty());
    w.WriteBoolean(true);
    EXPECT_EQ(w.Take().toHex(), "09");
}

} // namespace qvn
