#pragma once
// String, number and date helpers used throughout the library: 1-based
// positions, ASCII-only case folding (host text is never locale-dependent),
// upper-case hex, "$1F" hex literals, Trim removing every character <= space.

#include "runtime/Exception.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

namespace qvn {

// ---- case folding (ASCII letters only; other characters are left alone) ----
QString UpperCase(const QString &s);
QByteArray UpperCase(const QByteArray &s);
QString LowerCase(const QString &s);
QByteArray LowerCase(const QByteArray &s);
// <0, 0, >0 like strcmp, comparing with ASCII case folding.
int CompareText(const QString &a, const QString &b);
int CompareText(const QByteArray &a, const QByteArray &b);
bool SameText(const QString &a, const QString &b);
bool SameText(const QByteArray &a, const QByteArray &b);

// ---- trimming: removes every character <= ' ' (controls included) ----
QString Trim(const QString &s);
QByteArray Trim(const QByteArray &s);
QString TrimLeft(const QString &s);
QByteArray TrimLeft(const QByteArray &s);
QString TrimRight(const QString &s);
QByteArray TrimRight(const QByteArray &s);

// ---- 1-based positions ----
// Position (1-based) of the first occurrence of sub in s; 0 when absent or sub empty.
int Pos(const QString &sub, const QString &s);
int Pos(const QByteArray &sub, const QByteArray &s);
// Up to count characters from 1-based index. An index below 1 is treated as 1,
// an index past the end or a count <= 0 gives an empty result.
QString Copy(const QString &s, int index, int count);
QByteArray Copy(const QByteArray &s, int index, int count);

// ---- numbers ----
QString IntToStr(std::int64_t value);
// Upper-case hex with at least `digits` digits (zero padded). Negative values are
// printed in two's complement of their width (32 bits when they fit, else 64).
QString IntToHex(std::int64_t value, int digits);
// Decimal with optional sign and surrounding-free text; hex as "$1F", "0x1F" or "x1F".
// Leading blanks are accepted, trailing ones are not. Hex up to FFFFFFFF wraps to int32.
// Throws EConvertError "'<s>' is not a valid integer value".
int StrToInt(const QString &s);
int StrToInt(const QByteArray &s);
std::int64_t StrToInt64(const QString &s);
int StrToIntDef(const QString &s, int def);
int StrToIntDef(const QByteArray &s, int def);
std::int64_t StrToInt64Def(const QString &s, std::int64_t def);
bool TryStrToInt(const QString &s, int &value);
bool TryStrToInt64(const QString &s, std::int64_t &value);
// "True"/"False" (any case) or a number (0 = false, anything else = true).
// Throws EConvertError "'<s>' is not a valid boolean value".
bool StrToBool(const QString &s);
bool StrToBoolDef(const QString &s, bool def);
bool TryStrToBool(const QString &s, bool &value);
// "-1"/"0", or "True"/"False" when useBoolStrs is set.
QString BoolToStr(bool value, bool useBoolStrs = false);
// General float format with 15 significant digits ("1.5", "1E20", "1E-6").
QString FloatToStr(double value);

// ---- Format ----
// One argument of Format. Integers, floats, texts (QString, 8-bit QByteArray taken
// as Latin-1, C strings, characters) and pointers.
class FormatArg {
public:
    enum class Kind { Int, UInt, Float, Text, Pointer };
    FormatArg(int v) : FKind(Kind::Int), FInt(v) {}
    FormatArg(long v) : FKind(Kind::Int), FInt(v) {}
    FormatArg(long long v) : FKind(Kind::Int), FInt(v) {}
    FormatArg(unsigned v) : FKind(Kind::UInt), FUInt(v) {}
    FormatArg(unsigned long v) : FKind(Kind::UInt), FUInt(v) {}
    FormatArg(unsigned long long v) : FKind(Kind::UInt), FUInt(v) {}
    FormatArg(short v) : FKind(Kind::Int), FInt(v) {}
    FormatArg(unsigned short v) : FKind(Kind::UInt), FUInt(v) {}
    FormatArg(unsigned char v) : FKind(Kind::UInt), FUInt(v) {}
    FormatArg(double v) : FKind(Kind::Float), FFloat(v) {}
    FormatArg(float v) : FKind(Kind::Float), FFloat(v) {}
    FormatArg(const QString &v) : FKind(Kind::Text), FText(v) {}
    FormatArg(const QByteArray &v) : FKind(Kind::Text), FText(QString::fromLatin1(v)) {}
    FormatArg(const char *v) : FKind(Kind::Text), FText(QString::fromLatin1(v)) {}
    FormatArg(char v) : FKind(Kind::Text), FText(QChar(static_cast<unsigned char>(v))) {}
    FormatArg(QChar v) : FKind(Kind::Text), FText(v) {}
    FormatArg(const void *v) : FKind(Kind::Pointer), FUInt(reinterpret_cast<std::uintptr_t>(v)) {}
    FormatArg(bool) = delete; // a Boolean is no number here: use BoolToStr

    Kind GetKind() const { return FKind; }
    std::int64_t AsInt() const { return FInt; }
    std::uint64_t AsUInt() const { return FUInt; }
    double AsFloat() const { return FFloat; }
    const QString &AsText() const { return FText; }

private:
    Kind FKind;
    std::int64_t FInt = 0;
    std::uint64_t FUInt = 0;
    double FFloat = 0;
    QString FText;
};

// printf-like formatting: %[index:][-][width][.precision]type with types
// d u x X (hex, always upper case) s f e g n p and %%; '*' takes width or precision
// from the arguments. "%.3d" pads with zeros to 3 digits, "%.2s" cuts the text.
// A missing or mismatched argument or a bad specifier throws EConvertError.
QString FormatV(const QString &fmt, const std::vector<FormatArg> &args);
template <typename... Args>
QString Format(const QString &fmt, const Args &...args)
{
    return FormatV(fmt, std::vector<FormatArg>{FormatArg(args)...});
}
template <typename... Args>
QString Format(const char *fmt, const Args &...args)
{
    return FormatV(QString::fromLatin1(fmt), std::vector<FormatArg>{FormatArg(args)...});
}

// ---- dates ----
// Date/time tokens: y yy yyyy, m mm mmm mmmm (minutes after h/hh), d dd ddd dddd
// ddddd dddddd, h hh, n nn, s ss, z zzz, t tt, c, am/pm a/p ampm, '/' ':',
// quoted literals '...' and "...". Tokens are case-insensitive ("HH.MM.SS").
// English names, '/' and ':' separators.
QString FormatDateTime(const QString &fmt, const QDateTime &dt);

} // namespace qvn
