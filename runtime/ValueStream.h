#pragma once
// Tagged-value encoding used by binary records (screen images, trace records,
// hotspot files, settings records): one tag byte, then a little-endian payload.
//
//   0 list end         1 list begin        2/3/4 int8/int16/int32
//   5 80-bit float     6 short 8-bit text  8 false   9 true
//   12 long 8-bit text 15 32-bit float     18 UTF-16LE text (32-bit char count)
//   19 int64           20 UTF-8 text (32-bit byte count)   21 64-bit float
//
// The reader checks every length against the bytes left in the stream before it
// allocates or reads, and throws EReadError on truncated data or an unexpected tag.

#include "runtime/Exception.h"
#include "runtime/Stream.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>

namespace qvn {

enum class TValueType : std::uint8_t {
    vaNull = 0,
    vaList = 1,
    vaInt8 = 2,
    vaInt16 = 3,
    vaInt32 = 4,
    vaExtended = 5,
    vaString = 6,
    vaIdent = 7,
    vaFalse = 8,
    vaTrue = 9,
    vaBinary = 10,
    vaSet = 11,
    vaLString = 12,
    vaNil = 13,
    vaCollection = 14,
    vaSingle = 15,
    vaCurrency = 16,
    vaDate = 17,
    vaWString = 18,
    vaInt64 = 19,
    vaUTF8String = 20,
    vaDouble = 21,
};

class ValueWriter {
public:
    explicit ValueWriter(TStream &stream) : FStream(&stream) {}
    // Gathers the values in memory, for Take(): a record made in memory pays no
    // stream call per value.
    ValueWriter() = default;
    ValueWriter(const ValueWriter &) = delete;
    ValueWriter &operator=(const ValueWriter &) = delete;

    // Room for this many more bytes gathered, made at once.
    void Reserve(qsizetype bytes);
    // The bytes gathered; the writer starts empty again.
    QByteArray Take();
    // How many bytes are gathered.
    qsizetype Gathered() const { return FUsed; }
    // Bytes written as they are, without a tag: values already encoded, or raw
    // bytes after their count.
    void WriteBytes(const char *bytes, qsizetype count) { Put(bytes, count); }

    // Smallest of tags 2, 3, 4.
    void WriteInteger(std::int32_t value);
    // Each as WriteInteger writes it, in one write to the stream.
    void WriteIntegers(std::initializer_list<std::int32_t> values);
    // As an integer when it fits in 32 bits, else tag 19.
    void WriteInt64(std::int64_t value);
    void WriteBoolean(bool value);
    // Tag 20 (UTF-8) when its bytes are fewer than twice the character count,
    // else tag 18 (UTF-16LE); the empty text is tag 18 with count 0.
    void WriteString(const QString &value);
    // Text whose bytes are all below 0x80, written as WriteString writes those
    // characters; false, and nothing written, for any other text.
    bool TryWriteAscii(const QByteArray &text);
    // Tag 5, 10-byte extended precision.
    void WriteFloat(double value);
    void WriteListBegin();
    void WriteListEnd();
    void WriteValue(TValueType type);

private:
    static constexpr qsizetype kScratch = 256;
    // Where the next bytes (at most count, and at most kScratch on a stream) are
    // made: in the gathered bytes, or in a scratch buffer that Commit writes out.
    std::uint8_t *Room(qsizetype count);
    // Room for count more bytes gathered (at least double the last).
    void Grow(qsizetype count);
    // The first count bytes of the last Room are written.
    void Commit(qsizetype count);
    void Put(const void *data, std::int64_t count);
    void WriteByte(std::uint8_t b);
    void WriteLE(std::uint64_t v, int bytes);
    // The tag and the low bytes of v (at most 8), little-endian.
    void WriteTagged(TValueType type, std::uint64_t v, int bytes);

    TStream *FStream = nullptr;
    QByteArray FBytes; // gathered: the first FUsed bytes count, the rest is room
    std::uint8_t *FData = nullptr; // FBytes' bytes
    qsizetype FUsed = 0;
    std::uint8_t FScratch[kScratch];
};

class ValueReader {
public:
    explicit ValueReader(TStream &stream) : FStream(stream) {}

    TStream &Stream() { return FStream; }
    // Decoder for the 8-bit texts of tags 6 and 12; Latin-1 unless set, so that
    // narrowing the result with toLatin1() gives back the original bytes.
    void SetNarrowDecoder(std::function<QString(const QByteArray &)> decoder) { FNarrowDecoder = std::move(decoder); }

    std::int32_t ReadInteger();          // tags 2, 3, 4
    std::int64_t ReadInt64();            // tags 2, 3, 4, 19
    bool ReadBoolean();                  // tags 8, 9
    QString ReadString();                // tags 6, 12, 18, 20
    double ReadFloat();                  // tags 5, 15, 21 and the integer tags
    void ReadListBegin();                // tag 1
    void ReadListEnd();                  // tag 0
    bool EndOfList();                    // next tag is 0 (not consumed)
    TValueType NextValue();              // next tag (not consumed)
    TValueType ReadValue();              // next tag (consumed)
    // Skips one value; a list is skipped with everything up to its end.
    void SkipValue();

private:
    std::uint8_t ReadByte();
    std::uint64_t ReadLE(int bytes);
    void Need(std::int64_t bytes);
    void SkipBytes(std::int64_t bytes);
    [[noreturn]] void BadValue();

    TStream &FStream;
    std::function<QString(const QByteArray &)> FNarrowDecoder;
};

} // namespace qvn
