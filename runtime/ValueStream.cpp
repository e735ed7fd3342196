/*
 * Turns integers, booleans, text, floats and list marks into tag-plus-payload bytes and reads them
 * back. Most writes ask Room for space, encode there and call Commit, which sends the scratch
 * bytes to the stream or, without a stream, advances the count of gathered bytes until Take hands
 * them over. The reader consumes a tag and lets it decide how many payload bytes follow; where it
 * needs the tag first, it peeks by stepping the stream back one byte. A list carries no count, so
 * begin and end marks must be paired by the caller on both sides.
 */
#include "runtime/ValueStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace qvn {

namespace {
// Nesting limit for SkipValue: deeper data is treated as corrupt.
constexpr int kMaxSkipDepth = 10000;
}

// ---- writer ----

void ValueWriter::Reserve(qsizetype bytes)
{
    // With a stream there is nothing to enlarge, because values are built in the fixed scratch
    // buffer.
    if (!FStream && bytes > FBytes.size() - FUsed)
        Grow(bytes);
}

QByteArray ValueWriter::Take()
{
    // Cuts off the spare room that Grow left behind the counted bytes. FData must be cleared too,
    // since the buffer it points into leaves with the result; the next Room finds a size of 0 and
    // grows a new one.
    FBytes.truncate(FUsed);
    FUsed = 0;
    FData = nullptr;
    return std::exchange(FBytes, QByteArray());
}

std::uint8_t *ValueWriter::Room(qsizetype count)
{
    // The count is not checked here, so a caller on a stream must keep it within kScratch. The
    // pointer holds only until the next Room, and nothing counts as written before Commit.
    if (FStream)
        return FScratch;
    if (count > FBytes.size() - FUsed) [[unlikely]]
        Grow(count);
    return FData + FUsed;
}

void ValueWriter::Grow(qsizetype count)
{
    // Growth happens only when the current size is below FUsed + count, so holding that sum to a
    // quarter of the maximum also keeps the doubling below from overflowing.
    if (count > std::numeric_limits<qsizetype>::max() / 4 - FUsed)
        throw EWriteError(QStringLiteral("Stream write error"));
    // Doubling keeps the number of reallocations low over many small values. From empty, a count
    // of 9 gives 73 bytes; when those run out, a small request gives 146.
    FBytes.resize(std::max(2 * FBytes.size(), FUsed + count + 64));
    // The resize may move the bytes, so the cached pointer has to be fetched again.
    FData = reinterpret_cast<std::uint8_t *>(FBytes.data());
}

void ValueWriter::Commit(qsizetype count)
{
    if (FStream)
        FStream->WriteBuffer(FScratch, count);
    else
        FUsed += count;
}

void ValueWriter::Put(const void *data, std::int64_t count)
{
    // The caller's bytes go straight to the stream, so they may be longer than the scratch buffer.
    if (FStream) {
        FStream->WriteBuffer(data, count);
        return;
    }
    if (count > 0) {
        std::memcpy(Room(qsizetype(count)), data, std::size_t(count));
        FUsed += qsizetype(count);
    }
}

void ValueWriter::WriteByte(std::uint8_t b) { Put(&b, 1); }

void ValueWriter::WriteLE(std::uint64_t v, int bytes)
{
    // Always asks for 8, the largest width, and commits only what was used. The value 0x1234 in 2
    // bytes comes out as 34 12.
    std::uint8_t *out = Room(8);
    for (int i = 0; i < bytes; ++i)
        out[i] = std::uint8_t(v >> (8 * i));
    Commit(bytes);
}

void ValueWriter::WriteValue(TValueType type) { WriteByte(std::uint8_t(type)); }

void ValueWriter::WriteTagged(TValueType type, std::uint64_t v, int bytes)
{
    // The tag and its payload at once: a record is made of many small values.
    std::uint8_t *out = Room(9);
    out[0] = std::uint8_t(type);
    for (int i = 0; i < bytes; ++i)
        out[1 + i] = std::uint8_t(v >> (8 * i));
    Commit(1 + bytes);
}

namespace {
// The smallest integer form of value into out (at most 5 bytes); the bytes used.
int EncodeInteger(std::int32_t value, std::uint8_t *out)
{
    // The unsigned copy gives the two's complement bits to cut into bytes: -2 becomes 02 FE, 300
    // becomes 03 2C 01, and 40000, too big for 16 bits, becomes 04 40 9C 00 00.
    const std::uint32_t v = std::uint32_t(value);
    if (value >= -128 && value <= 127) {
        out[0] = std::uint8_t(TValueType::vaInt8);
        out[1] = std::uint8_t(v);
        return 2;
    }
    if (value >= -32768 && value <= 32767) {
        out[0] = std::uint8_t(TValueType::vaInt16);
        out[1] = std::uint8_t(v);
        out[2] = std::uint8_t(v >> 8);
        return 3;
    }
    out[0] = std::uint8_t(TValueType::vaInt32);
    out[1] = std::uint8_t(v);
    out[2] = std::uint8_t(v >> 8);
    out[3] = std::uint8_t(v >> 16);
    out[4] = std::uint8_t(v >> 24);
    return 5;
}

// Whether every byte is below 0x80, eight at a time.
bool AllAscii(const char *p, qsizetype n)
{
    // Gathers the bits of all bytes and tests the top bits once at the end, so there is no branch
    // per byte. The leftover bytes land in the lowest byte of the word, which the mask covers as
    // well. Empty text passes.
    std::uint64_t any = 0;
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        any |= word;
    }
    for (; i < n; ++i)
        any |= static_cast<unsigned char>(p[i]);
    return (any & 0x8080808080808080ull) == 0;
}
} // namespace

void ValueWriter::WriteInteger(std::int32_t value)
{
    // Room is asked for the longest form, as the real length is known only after encoding.
    std::uint8_t *out = Room(5);
    Commit(EncodeInteger(value, out));
}

void ValueWriter::WriteIntegers(std::initializer_list<std::int32_t> values)
{
    // In runs that fit the scratch buffer, each run made in one piece.
    constexpr qsizetype run = kScratch / 5;
    // 256 / 5 gives runs of 51, at most 255 bytes each, so even all-32-bit values fit the scratch
    // buffer. 120 values go out as 51, 51 and 18.
    const std::int32_t *v = values.begin();
    for (qsizetype left = qsizetype(values.size()); left > 0;) {
        const qsizetype n = std::min(left, run);
        std::uint8_t *out = Room(5 * n);
        qsizetype used = 0;
        for (qsizetype i = 0; i < n; ++i)
            used += EncodeInteger(*v++, out + used);
        Commit(used);
        left -= n;
    }
}

void ValueWriter::WriteInt64(std::int64_t value)
{
    if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()) {
        WriteInteger(std::int32_t(value));
        return;
    }
    WriteTagged(TValueType::vaInt64, std::uint64_t(value), 8);
}

void ValueWriter::WriteBoolean(bool value) { WriteValue(value ? TValueType::vaTrue : TValueType::vaFalse); }

void ValueWriter::WriteString(const QString &value)
{
    const qsizetype chars = value.size();
    // Keeps twice the character count, the size of the wide form, within a signed 32-bit number.
    if (chars > std::numeric_limits<std::int32_t>::max() / 2)
        throw EWriteError(QStringLiteral("Stream write error"));
    const QByteArray utf8 = value.toUtf8();
    // Three ASCII letters take 3 bytes against 6 and go as UTF-8; two Cyrillic letters take 4
    // against 4 and go wide. Empty text fails the first test and falls through to the wide form
    // with count 0.
    if (chars > 0 && utf8.size() < 2 * chars) {
        WriteTagged(TValueType::vaUTF8String, std::uint64_t(utf8.size()), 4);
        Put(utf8.constData(), utf8.size());
        return;
    }
    WriteTagged(TValueType::vaWString, std::uint64_t(chars), 4);
    QByteArray wide(chars * 2, Qt::Uninitialized);
    // Bytes are split by hand so that the low one comes first whatever the machine's byte order.
    for (qsizetype i = 0; i < chars; ++i) {
        const char16_t c = value[i].unicode();
        wide[2 * i] = char(c & 0xFF);
        wide[2 * i + 1] = char(c >> 8);
    }
    Put(wide.constData(), wide.size());
}

bool ValueWriter::TryWriteAscii(const QByteArray &text)
{
    const qsizetype chars = text.size();
    if (chars > std::numeric_limits<std::int32_t>::max() / 2 || !AllAscii(text.constData(), chars))
        return false;
    // ASCII is its own UTF-8, one byte per character: WriteString's UTF-8 form (or the empty wide text).
    if (chars == 0) {
        WriteTagged(TValueType::vaWString, 0, 4);
        return true;
    }
    // Above 251 characters the 5-byte header and the text no longer fit the scratch buffer
    // together, so they go separately. When gathering in memory, Room grows instead and one piece
    // is enough.
    if (FStream && chars > kScratch - 5) {
        WriteTagged(TValueType::vaUTF8String, std::uint64_t(chars), 4);
        Put(text.constData(), chars);
        return true;
    }
    // The tag, the count and the text in one piece.
    std::uint8_t *out = Room(5 + chars);
    out[0] = std::uint8_t(TValueType::vaUTF8String);
    for (int i = 0; i < 4; ++i)
        out[1 + i] = std::uint8_t(std::uint64_t(chars) >> (8 * i));
    std::memcpy(out + 5, text.constData(), std::size_t(chars));
    Commit(5 + chars);
    return true;
}

void ValueWriter::WriteFloat(double value)
{
    // 80-bit extended: sign and 15-bit exponent (bias 16383) over a 64-bit
    // mantissa with an explicit integer bit.
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    const std::uint16_t sign = std::uint16_t((bits >> 63) << 15);
    const int exp = int((bits >> 52) & 0x7FF);
    std::uint64_t frac = bits & ((1ull << 52) - 1);
    std::uint64_t mant;
    std::uint16_t e;
    if (exp == 0 && frac == 0) {
        // Only the magnitude is zero here; the sign is kept apart and merged at the end, so -0.0
        // survives.
        mant = 0;
        e = 0;
    } else if (exp == 0x7FF) {
        // Infinity has frac 0 and leaves just the integer bit; a NaN keeps its fraction bits,
        // moved up by 11 from 52 to 63 places.
        mant = (1ull << 63) | (frac << 11);
        e = 0x7FFF;
    } else if (exp == 0) {
        // Subnormal double: normal in extended precision.
        int shift = 0;
        // Ends because frac is not zero here. For the smallest double, 2^-1074, frac is 1, shift
        // reaches 52 and e becomes 15309, which is -1074 + 16383.
        while (!(frac & (1ull << 52))) {
            frac <<= 1;
            ++shift;
        }
        mant = frac << 11;
        e = std::uint16_t(1 - 1023 - shift + 16383);
    } else {
        // The implied leading 1 of a double is written out. For 1.0 the mantissa is 1 << 63 and e
        // is 16383. No precision is lost, since 53 bits fit in 64.
        mant = (1ull << 63) | (frac << 11);
        e = std::uint16_t(exp - 1023 + 16383);
    }
    WriteTagged(TValueType::vaExtended, mant, 8);
    WriteLE(std::uint64_t(sign | e), 2);
}

void ValueWriter::WriteListBegin() { WriteValue(TValueType::vaList); }
void ValueWriter::WriteListEnd() { WriteValue(TValueType::vaNull); }

// ---- reader ----

void ValueReader::BadValue() { throw EReadError(QStringLiteral("Invalid property value")); }

void ValueReader::Need(std::int64_t bytes)
{
    // Running this before a read or seek makes a false length throw before any memory is allocated
    // for it.
    if (bytes < 0 || bytes > FStream.Remaining())
        throw EReadError(QStringLiteral("Stream read error"));
}

std::uint8_t ValueReader::ReadByte()
{
    std::uint8_t b;
    FStream.ReadBuffer(&b, 1);
    return b;
}

std::uint64_t ValueReader::ReadLE(int bytes)
{
    std::uint8_t buf[8];
    FStream.ReadBuffer(buf, bytes);
    std::uint64_t v = 0;
    // Starts at the last byte, the most significant one: 34 12 gives 0x12, then 0x1234. The buffer
    // limits bytes to 8.
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | buf[i];
    return v;
}

void ValueReader::SkipBytes(std::int64_t bytes)
{
    Need(bytes);
    FStream.Seek(bytes, soCurrent);
}

TValueType ValueReader::ReadValue() { return TValueType(ReadByte()); }

TValueType ValueReader::NextValue()
{
    const TValueType t = ReadValue();
    // Needs a stream that can seek backwards.
    FStream.Seek(-1, soCurrent);
    return t;
}

bool ValueReader::EndOfList() { return NextValue() == TValueType::vaNull; }

std::int32_t ValueReader::ReadInteger()
{
    switch (ReadValue()) {
    case TValueType::vaInt8:
        // The narrow signed type restores the sign: FE is read as 254 and becomes -2.
        return std::int8_t(ReadLE(1));
    case TValueType::vaInt16:
        return std::int16_t(ReadLE(2));
    case TValueType::vaInt32:
        return std::int32_t(std::uint32_t(ReadLE(4)));
    default:
        BadValue();
    }
}

std::int64_t ValueReader::ReadInt64()
{
    // Peeks, because ReadInteger must still find the tag in place; it also rejects tags that are
    // not integers.
    if (NextValue() == TValueType::vaInt64) {
        ReadValue();
        return std::int64_t(ReadLE(8));
    }
    return ReadInteger();
}

bool ValueReader::ReadBoolean()
{
    switch (ReadValue()) {
    case TValueType::vaTrue:
        return true;
    case TValueType::vaFalse:
        return false;
    default:
        BadValue();
    }
}

QString ValueReader::ReadString()
{
    const TValueType t = ReadValue();
    switch (t) {
    case TValueType::vaString:
    case TValueType::vaLString: {
        const std::int64_t len = t == TValueType::vaString ? std::int64_t(ReadLE(1)) : std::int64_t(ReadLE(4));
        Need(len);
        const QByteArray bytes = FStream.ReadBytes(len);
        return FNarrowDecoder ? FNarrowDecoder(bytes) : QString::fromLatin1(bytes);
    }
    case TValueType::vaUTF8String: {
        const std::int64_t len = std::int64_t(ReadLE(4));
        Need(len);
        return QString::fromUtf8(FStream.ReadBytes(len));
    }
    case TValueType::vaWString: {
        const std::int64_t chars = std::int64_t(ReadLE(4));
        // The count is an unsigned 32-bit value held in 64 bits, so doubling it cannot overflow.
        Need(chars * 2);
        const QByteArray bytes = FStream.ReadBytes(chars * 2);
        QString s(qsizetype(chars), Qt::Uninitialized);
        for (qsizetype i = 0; i < chars; ++i)
            s[i] = QChar(char16_t(std::uint8_t(bytes[2 * i]) | (std::uint8_t(bytes[2 * i + 1]) << 8)));
        return s;
    }
    default:
        BadValue();
    }
}

double ValueReader::ReadFloat()
{
    // Integer tags are left unread for the integer readers. A 64-bit integer beyond 2^53 may be
    // rounded.
    switch (NextValue()) {
    case TValueType::vaInt8:
    case TValueType::vaInt16:
    case TValueType::vaInt32:
        return ReadInteger();
    case TValueType::vaInt64:
        return double(ReadInt64());
    default:
        break;
    }
    switch (ReadValue()) {
    case TValueType::vaSingle: {
        const std::uint32_t bits = std::uint32_t(ReadLE(4));
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    case TValueType::vaDouble: {
        const std::uint64_t bits = ReadLE(8);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    case TValueType::vaExtended: {
        const std::uint64_t mant = ReadLE(8);
        const std::uint16_t se = std::uint16_t(ReadLE(2));
        const bool neg = (se & 0x8000) != 0;
        const int e = se & 0x7FFF;
        double v;
        // Shifting left drops the explicit integer bit, so what remains tells NaN from infinity.
        // In the finite case the mantissa is taken as a whole number, hence the extra -63: for
        // 1.0, 2^63 is scaled by 2^-63. Rounding to 53 bits happens in the conversion to double.
        if (e == 0x7FFF)
            v = (mant << 1) ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
        else if (mant == 0)
            v = 0.0;
        else
            v = std::ldexp(double(mant), e - 16383 - 63);
        return neg ? -v : v;
    }
    default:
        BadValue();
    }
}

void ValueReader::ReadListBegin()
{
    if (ReadValue() != TValueType::vaList)
        BadValue();
}

void ValueReader::ReadListEnd()
{
    if (ReadValue() != TValueType::vaNull)
        BadValue();
}

void ValueReader::SkipValue()
{
    // Iterative so that deeply nested hostile data cannot exhaust the stack.
    int depth = 0;
    // A plain value leaves depth at 0 and ends the loop after one pass. For the bytes 01 02 05 00
    // depth goes 1, 1, 0, so the whole list is consumed with its end mark.
    do {
        const TValueType t = ReadValue();
        switch (t) {
        case TValueType::vaNull:
            if (depth == 0)
                BadValue(); // a list end where a value was expected
            --depth;
            break;
        case TValueType::vaList:
            if (++depth > kMaxSkipDepth)
                BadValue();
            break;
        case TValueType::vaInt8: SkipBytes(1); break;
        case TValueType::vaInt16: SkipBytes(2); break;
        case TValueType::vaInt32: SkipBytes(4); break;
        case TValueType::vaExtended: SkipBytes(10); break;
        case TValueType::vaString:
        case TValueType::vaIdent: SkipBytes(std::int64_t(ReadLE(1))); break;
        case TValueType::vaFalse:
        case TValueType::vaTrue:
        case TValueType::vaNil: break;
        case TValueType::vaBinary:
        case TValueType::vaLString:
        case TValueType::vaUTF8String: SkipBytes(std::int64_t(ReadLE(4))); break;
        // This count is in characters of two bytes, unlike the byte counts above.
        case TValueType::vaWString: SkipBytes(std::int64_t(ReadLE(4)) * 2); break;
        case TValueType::vaSet:
            // Identifiers (length byte + text) up to an empty one.
            for (;;) {
                const std::int64_t len = std::int64_t(ReadLE(1));
                if (len == 0)
                    break;
                SkipBytes(len);
            }
            break;
        case TValueType::vaSingle: SkipBytes(4); break;
        case TValueType::vaCurrency:
        case TValueType::vaDate:
        case TValueType::vaInt64:
        case TValueType::vaDouble: SkipBytes(8); break;
        default:
            BadValue(); // collections and unknown tags cannot be skipped blindly
        }
    } while (depth > 0);
}

} // namespace qvn
