/*
 * Case mapping, comparing, trimming, 1-based searching and copying, number parsing, and number and
 * date formatting for Qt strings. The basic string helpers are templates written once for UTF-16
 * and byte strings, with Code() turning either kind of character into an unsigned number first.
 * Integer parsing goes through ParseInt: the Try forms report failure by their result, the plain
 * ones throw EConvertError and the Def ones return the given default. FormatV takes its arguments
 * in order through an index the format can move, while AppendFormat walks a date format and calls
 * itself for composite letters. No state is kept between calls.
 */
#include "runtime/Rtl.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace qvn {

namespace {

// Changes only a to z, whatever the locale, so the text keeps its length and bytes of 128 and
// above, such as those of UTF-8 sequences, stay as they are.
template <typename Ch>
Ch UpperAscii(Ch c) { return (c >= 'a' && c <= 'z') ? Ch(c - 32) : c; }
template <typename Ch>
Ch LowerAscii(Ch c) { return (c >= 'A' && c <= 'Z') ? Ch(c + 32) : c; }

char16_t Code(QChar c) { return c.unicode(); }
// Plain char may be signed; without this cast bytes from 128 up could turn negative, sort before
// ASCII and count as blanks in TrimT.
unsigned char Code(char c) { return static_cast<unsigned char>(c); }

template <typename Str>
Str MapCase(const Str &s, bool upper)
{
    Str r = s;
    for (auto &c : r) {
        auto u = Code(c);
        auto m = upper ? UpperAscii(u) : LowerAscii(u);
        if (m != u)
            c = decltype(c)(m);
    }
    return r;
}

// Orders by upper-cased code, not by language rules: "a" sorts before "_" because 65 is less than
// 95. When the common part is equal the shorter string comes first, so "ab" against "abc" gives
// -1.
template <typename Str>
int CompareTextT(const Str &a, const Str &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int ca = UpperAscii(int(Code(a[i])));
        const int cb = UpperAscii(int(Code(b[i])));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Cuts everything up to and including the space character, so tabs, line ends and other control
// characters go too. The second loop stops at b, which makes text of blanks alone come out empty.
template <typename Str>
Str TrimT(const Str &s, bool left, bool right)
{
    qsizetype b = 0, e = s.size();
    if (left)
        while (b < e && Code(s[b]) <= ' ')
            ++b;
    if (right)
        while (e > b && Code(s[e - 1]) <= ' ')
            --e;
    return s.mid(b, e - b);
}

// Returns a 1-based position with 0 for not found: "c" in "abc" is at index 2 and gives 3.
template <typename Str>
int PosT(const Str &sub, const Str &s)
{
    // indexOf finds an empty string at index 0, which would be reported as position 1; here an
    // empty search text counts as not found.
    if (sub.isEmpty())
        return 0;
    const qsizetype i = s.indexOf(sub);
    return i < 0 ? 0 : int(i + 1);
}

template <typename Str>
Str CopyT(const Str &s, int index, int count)
{
    if (count <= 0)
        return Str();
    // An index below 1 starts at the first character without shortening the count: index -2 with
    // count 3 on "abcdef" gives "abc".
    qsizetype start = index < 1 ? 0 : qsizetype(index) - 1;
    if (start >= s.size())
        return Str();
    // The count is cut to what is left: index 5 with count 10 on "abcdef" starts at offset 4 and
    // gives "ef".
    return s.mid(start, std::min<qsizetype>(count, s.size() - start));
}

// Parses the integer rules shared by StrToInt and friends. `bits` is 32 or 64.
template <typename Str>
bool ParseInt(const Str &s, int bits, std::int64_t &out)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    // Only leading spaces are skipped. A tab, or a space after the digits, reaches the digit loop
    // and makes the parse fail.
    while (i < n && Code(s[i]) == ' ')
        ++i;
    bool neg = false;
    if (i < n && (Code(s[i]) == '-' || Code(s[i]) == '+')) {
        neg = Code(s[i]) == '-';
        ++i;
    }
    bool hex = false;
    // The sign comes before the base prefix, and "$1F", "x1F" and "0x1F" all mean 31. The "0x"
    // test looks one character ahead so that a plain "0" stays decimal.
    if (i < n && Code(s[i]) == '$') {
        hex = true;
        ++i;
    } else if (i < n && (Code(s[i]) == 'x' || Code(s[i]) == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && Code(s[i]) == '0' && (Code(s[i + 1]) == 'x' || Code(s[i + 1]) == 'X')) {
        hex = true;
        i += 2;
    }
    // Refuses empty text, a lone sign and a prefix without digits.
    if (i >= n)
        return false;
    std::uint64_t v = 0;
    const std::uint64_t hexMax = bits == 32 ? 0xFFFFFFFFull : ~0ull;
    // A negative decimal may be one larger in magnitude: "-2147483648" fits 32 bits while
    // "2147483648" does not. The sign must therefore be known before the digits are read.
    const std::uint64_t decMax = bits == 32 ? std::uint64_t(std::numeric_limits<std::int32_t>::max()) + (neg ? 1 : 0)
                                            : std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (neg ? 1 : 0);
    for (; i < n; ++i) {
        const unsigned c = Code(s[i]);
        unsigned d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        const unsigned base = hex ? 16 : 10;
        const std::uint64_t limit = hex ? hexMax : decMax;
        // Tests for overflow before multiplying, since v could wrap afterwards. For 2147483648
        // without a sign, the last digit 8 gives (2147483647 - 8) / 10 = 214748363, and v =
        // 214748364 is above it, so the text is refused.
        if (v > (limit - d) / base)
            return false;
        v = v * base + d;
    }
    if (hex) {
        // Hex literals fill the whole width: $FFFFFFFF is -1 as a 32-bit value.
        std::int64_t sv = bits == 32 ? std::int64_t(std::int32_t(std::uint32_t(v))) : std::int64_t(v);
        // Negation is done on unsigned values, where wrapping is defined; the smallest 64-bit
        // value has no positive counterpart.
        out = neg ? std::int64_t(0ull - std::uint64_t(sv)) : sv;
        // Negating can leave the 32-bit range: "-$80000000" becomes +2147483648 and is brought
        // back to -2147483648, so callers can narrow the result to int without loss.
        if (bits == 32)
            out = std::int32_t(std::uint32_t(std::uint64_t(out)));
    } else {
        out = neg ? std::int64_t(0ull - v) : std::int64_t(v);
    }
    return true;
}

[[noreturn]] void ThrowNotInteger(const QString &s)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(s));
}

} // namespace

QString UpperCase(const QString &s) { return MapCase(s, true); }
QByteArray UpperCase(const QByteArray &s) { return MapCase(s, true); }
QString LowerCase(const QString &s) { return MapCase(s, false); }
QByteArray LowerCase(const QByteArray &s) { return MapCase(s, false); }
int CompareText(const QString &a, const QString &b) { return CompareTextT(a, b); }
int CompareText(const QByteArray &a, const QByteArray &b) { return CompareTextT(a, b); }
// ASCII case mapping never changes the length, so strings of different sizes are told apart
// without reading their characters.
bool SameText(const QString &a, const QString &b) { return a.size() == b.size() && CompareTextT(a, b) == 0; }
bool SameText(const QByteArray &a, const QByteArray &b) { return a.size() == b.size() && CompareTextT(a, b) == 0; }

QString Trim(const QString &s) { return TrimT(s, true, true); }
QByteArray Trim(const QByteArray &s) { return TrimT(s, true, true); }
QString TrimLeft(const QString &s) { return TrimT(s, true, false); }
QByteArray TrimLeft(const QByteArray &s) { return TrimT(s, true, false); }
QString TrimRight(const QString &s) { return TrimT(s, false, true); }
QByteArray TrimRight(const QByteArray &s) { return TrimT(s, false, true); }

int Pos(const QString &sub, const QString &s) { return PosT(sub, s); }
int Pos(const QByteArray &sub, const QByteArray &s) { return PosT(sub, s); }
QString Copy(const QString &s, int index, int count) { return CopyT(s, index, count); }
QByteArray Copy(const QByteArray &s, int index, int count) { return CopyT(s, index, count); }

QString IntToStr(std::int64_t value) { return QString::number(value); }

// The digits argument is a minimum, capped at 32; longer results are not cut. Negative values that
// fit 32 bits use their 32-bit pattern, so -1 gives FFFFFFFF, while smaller ones show all 16
// digits.
QString IntToHex(std::int64_t value, int digits)
{
    std::uint64_t u = (value >= std::numeric_limits<std::int32_t>::min() && value < 0)
                          ? std::uint64_t(std::uint32_t(std::int32_t(value)))
                          : std::uint64_t(value);
    QString r = QString::number(u, 16).toUpper();
    digits = std::min(digits, 32);
    if (r.size() < digits)
        r = QString(digits - r.size(), QLatin1Char('0')) + r;
    return r;
}

// Leaves value untouched on failure, because the result is first parsed into a local.
bool TryStrToInt(const QString &s, int &value)
{
    std::int64_t v;
    if (!ParseInt(s, 32, v))
        return false;
    value = int(v);
    return true;
}

bool TryStrToInt64(const QString &s, std::int64_t &value) { return ParseInt(s, 64, value); }

int StrToInt(const QString &s)
{
    int v;
    if (!TryStrToInt(s, v))
        ThrowNotInteger(s);
    return v;
}

int StrToInt(const QByteArray &s)
{
    std::int64_t v;
    // Parses the bytes directly; the conversion to QString is made only for the error message.
    if (!ParseInt(s, 32, v))
        ThrowNotInteger(QString::fromLatin1(s));
    return int(v);
}

std::int64_t StrToInt64(const QString &s)
{
    std::int64_t v;
    if (!ParseInt(s, 64, v))
        ThrowNotInteger(s);
    return v;
}

int StrToIntDef(const QString &s, int def)
{
    int v;
    return TryStrToInt(s, v) ? v : def;
}

int StrToIntDef(const QByteArray &s, int def)
{
    std::int64_t v;
    return ParseInt(s, 32, v) ? int(v) : def;
}

std::int64_t StrToInt64Def(const QString &s, std::int64_t def)
{
    std::int64_t v;
    return ParseInt(s, 64, v) ? v : def;
}

// Tries the words in any case, then an integer, then a floating-point number. The integer step
// accepts hex such as "$0", and the last one takes "0.5" or integers too long for 64 bits. Any
// number other than zero is true; value is unchanged on failure.
bool TryStrToBool(const QString &s, bool &value)
{
    if (SameText(s, QStringLiteral("True"))) {
        value = true;
        return true;
    }
    if (SameText(s, QStringLiteral("False"))) {
        value = false;
        return true;
    }
    std::int64_t i;
    if (ParseInt(s, 64, i)) {
        value = i != 0;
        return true;
    }
    bool ok = false;
    const double d = s.toDouble(&ok);
    if (ok) {
        value = d != 0.0;
        return true;
    }
    return false;
}

bool StrToBool(const QString &s)
{
    bool v;
    if (!TryStrToBool(s, v))
        throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(s));
    return v;
}

bool StrToBoolDef(const QString &s, bool def)
{
    bool v;
    return TryStrToBool(s, v) ? v : def;
}

// Both forms can be read back by TryStrToBool: "-1" parses as a nonzero integer and so gives true.
QString BoolToStr(bool value, bool useBoolStrs)
{
    if (useBoolStrs)
        return value ? QStringLiteral("True") : QStringLiteral("False");
    return value ? QStringLiteral("-1") : QStringLiteral("0");
}

namespace {

// Removes the zeros that %g-style output leaves and writes the exponent without
// '+' and leading zeros.
QString GeneralFloat(double value, int precision)
{
    // Handled before snprintf so that the text for these values does not depend on the C library.
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", precision, value);
    QString s = QString::fromLatin1(buf);
    QString mant = s, exp;
    // Splits at the exponent so that zeros are trimmed from the mantissa alone: 1e20 prints as
    // "1e+20" and becomes "1E20", and 1e-7 prints as "1e-07" and becomes "1E-7".
    const qsizetype e = s.indexOf(QLatin1Char('e'));
    if (e >= 0) {
        mant = s.left(e);
        exp = s.mid(e + 1);
    }
    // Zeros are cut only after a decimal point; in a whole number such as "100" they carry value.
    if (mant.contains(QLatin1Char('.'))) {
        while (mant.endsWith(QLatin1Char('0')))
            mant.chop(1);
        if (mant.endsWith(QLatin1Char('.')))
            mant.chop(1);
    }
    if (exp.isEmpty())
        return mant;
    const bool negExp = exp.startsWith(QLatin1Char('-'));
    if (exp.startsWith(QLatin1Char('+')) || negExp)
        exp.remove(0, 1);
    while (exp.size() > 1 && exp.startsWith(QLatin1Char('0')))
        exp.remove(0, 1);
    return mant + QLatin1Char('E') + (negExp ? QStringLiteral("-") : QString()) + exp;
}

QString Fixed(double value, int decimals)
{
    // The largest double has 309 digits before the point; with a sign, the point and the 18
    // decimals allowed by the clamp, the text still fits.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 18), value);
    return QString::fromLatin1(buf);
}

// Inserts thousands separators into the integer part of a fixed text.
QString Grouped(const QString &fixed)
{
    qsizetype start = fixed.startsWith(QLatin1Char('-')) ? 1 : 0;
    qsizetype dot = fixed.indexOf(QLatin1Char('.'));
    if (dot < 0)
        dot = fixed.size();
    QString r = fixed;
    // Works from the right so that an insertion does not shift the places still to come:
    // "-1234567.89" gets commas at 5 and then 2, giving "-1,234,567.89". Stopping above start
    // keeps a comma from following the sign, as in "-123".
    for (qsizetype i = dot - 3; i > start; i -= 3)
        r.insert(i, QLatin1Char(','));
    return r;
}

[[noreturn]] void BadFormat(const QString &fmt)
{
    throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(fmt));
}

} // namespace

// Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 gives "0.3".
QString FloatToStr(double value) { return GeneralFloat(value, 15); }

// Each specifier is read as %[index:][-][width][.precision]type. A '*' width or precision takes
// its argument before the value does, so "%*.*f" with 8, 2 and 3.14159 gives "3.14" padded to 8
// characters. A missing argument, a wrong kind or an unknown type throws through BadFormat.
QString FormatV(const QString &fmt, const std::vector<FormatArg> &args)
{
    QString out;
    out.reserve(fmt.size() + 16);
    std::size_t argIndex = 0;
    const qsizetype n = fmt.size();
    qsizetype i = 0;

    auto nextArg = [&]() -> const FormatArg & {
        if (argIndex >= args.size())
            BadFormat(fmt);
        return args[argIndex++];
    };
    // Reads a number or '*' (taken from the arguments); -1 when neither is there.
    auto readNumber = [&]() -> int {
        if (i < n && fmt[i] == QLatin1Char('*')) {
            ++i;
            const FormatArg &a = nextArg();
            // A negative '*' argument becomes 0, which as a width means no padding.
            if (a.GetKind() == FormatArg::Kind::Int)
                return int(std::clamp<std::int64_t>(a.AsInt(), 0, 4096));
            if (a.GetKind() == FormatArg::Kind::UInt)
                return int(std::min<std::uint64_t>(a.AsUInt(), 4096));
            BadFormat(fmt);
        }
        if (i >= n || fmt[i].unicode() < '0' || fmt[i].unicode() > '9')
            return -1;
        int v = 0;
        while (i < n && fmt[i].unicode() >= '0' && fmt[i].unicode() <= '9') {
            // Capping at every digit keeps v from overflowing however long the digit run is, and
            // bounds the padding.
            v = std::min(v * 10 + (fmt[i].unicode() - '0'), 4096);
            ++i;
        }
        return v;
    };

    while (i < n) {
        const QChar c = fmt[i++];
        if (c != QLatin1Char('%')) {
            out += c;
            continue;
        }
        if (i < n && fmt[i] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        // [index:]
        {
            // Digits may be an index or a width, and only the ':' after them tells which. For
            // "%5d" the position goes back and 5 is read again as the width. A '*' is not tried
            // here, because readNumber would use up an argument that resetting i cannot give back.
            const qsizetype save = i;
            if (i < n && fmt[i] == QLatin1Char('*')) {
                // '*' here is a width unless a ':' follows, handled below
            } else {
                const int idx = readNumber();
                if (idx >= 0 && i < n && fmt[i] == QLatin1Char(':')) {
                    ++i;
                    // The index counts from 0, and later specifiers go on from it: "%1:s %s"
                    // prints the second and then the third argument.
                    argIndex = std::size_t(idx);
                } else {
                    i = save;
                }
            }
        }
        bool left = false;
        if (i < n && fmt[i] == QLatin1Char('-')) {
            left = true;
            ++i;
        }
        const int width = readNumber();
        int prec = -1;
        if (i < n && fmt[i] == QLatin1Char('.')) {
            ++i;
            prec = readNumber();
            // A point without a number means precision 0, which for 'S' cuts the text to nothing;
            // -1 is kept for no precision given.
            if (prec < 0)
                prec = 0;
        }
        if (i >= n)
            BadFormat(fmt);
        const char16_t type = UpperAscii(fmt[i++].unicode());
        const FormatArg &a = nextArg();
        const auto k = a.GetKind();
        QString text;
        switch (type) {
        case 'D':
        case 'U': {
            std::uint64_t mag;
            bool neg = false;
            if (k == FormatArg::Kind::Int) {
                if (type == 'U')
                    // Negative values print as their unsigned 32-bit pattern.
                    mag = (a.AsInt() < 0 && a.AsInt() >= std::numeric_limits<std::int32_t>::min())
                              ? std::uint64_t(std::uint32_t(std::int32_t(a.AsInt())))
                              : std::uint64_t(a.AsInt());
                else {
                    neg = a.AsInt() < 0;
                    // Unsigned negation yields the right magnitude even for the smallest 64-bit
                    // value, which has no positive signed form.
                    mag = neg ? 0ull - std::uint64_t(a.AsInt()) : std::uint64_t(a.AsInt());
                }
            } else if (k == FormatArg::Kind::UInt) {
                mag = a.AsUInt();
            } else {
                BadFormat(fmt);
            }
            text = QString::number(mag);
            if (prec > 0 && text.size() < prec)
                text = QString(prec - text.size(), QLatin1Char('0')) + text;
            // The sign is added after the zero padding, so "%.5d" with -42 gives "-00042".
            if (neg)
                text.prepend(QLatin1Char('-'));
            break;
        }
        case 'X': {
            std::uint64_t v;
            // Follows the rule of IntToHex: -1 prints as FFFFFFFF, not as 16 digits.
            if (k == FormatArg::Kind::Int)
                v = (a.AsInt() < 0 && a.AsInt() >= std::numeric_limits<std::int32_t>::min())
                        ? std::uint64_t(std::uint32_t(std::int32_t(a.AsInt())))
                        : std::uint64_t(a.AsInt());
            else if (k == FormatArg::Kind::UInt || k == FormatArg::Kind::Pointer)
                v = a.AsUInt();
            else
                BadFormat(fmt);
            text = QString::number(v, 16).toUpper();
            if (prec > 0 && text.size() < prec)
                text = QString(prec - text.size(), QLatin1Char('0')) + text;
            break;
        }
        case 'P':
            if (k != FormatArg::Kind::Pointer)
                BadFormat(fmt);
            // Padded to the full pointer size, so 16 digits where pointers have 8 bytes.
            text = QString::number(a.AsUInt(), 16).toUpper().rightJustified(int(sizeof(void *) * 2), QLatin1Char('0'));
            break;
        case 'S':
            if (k != FormatArg::Kind::Text)
                BadFormat(fmt);
            text = a.AsText();
            // For text the precision is a maximum length: "%.3s" with "abcdef" gives "abc".
            if (prec >= 0 && text.size() > prec)
                text.truncate(prec);
            break;
        case 'F':
        case 'N':
        case 'E':
        case 'G': {
            double v;
            if (k == FormatArg::Kind::Float)
                v = a.AsFloat();
            else if (k == FormatArg::Kind::Int)
                v = double(a.AsInt());
            else if (k == FormatArg::Kind::UInt)
                v = double(a.AsUInt());
            else
                BadFormat(fmt);
            // For 'F' and 'N' an explicit precision of 0 means no decimals, and only a missing one
            // means 2. 'G' counts significant digits, so there 0 falls back to 15.
            if (type == 'F')
                text = Fixed(v, prec < 0 ? 2 : prec);
            else if (type == 'N')
                text = Grouped(Fixed(v, prec < 0 ? 2 : prec));
            else if (type == 'G')
                text = GeneralFloat(v, prec <= 0 || prec > 15 ? 15 : prec);
            else {
                char buf[64];
                // For 'E' the precision counts significant digits, one of them before the point,
                // hence p - 1 decimals: "%.3e" with 1234.5 first gives "1.23E+03" and then
                // "1.23E+003".
                const int p = prec < 0 || prec > 18 ? 15 : std::max(prec, 1);
                std::snprintf(buf, sizeof buf, "%.*E", p - 1, v);
                // Three exponent digits, always signed.
                QString s = QString::fromLatin1(buf);
                const qsizetype e = s.indexOf(QLatin1Char('E'));
                // Infinity and NaN print without an 'E', so their text is left as it is. The
                // offset of 2 steps over the 'E' and its sign.
                if (e >= 0 && e + 2 <= s.size()) {
                    QString digits = s.mid(e + 2);
                    while (digits.size() < 3)
                        digits.prepend(QLatin1Char('0'));
                    s = s.left(e + 2) + digits;
                }
                text = s;
            }
            break;
        }
        default:
            BadFormat(fmt);
        }
        // Width only pads; longer text is never cut.
        if (width > 0 && text.size() < width) {
            const QString pad(width - text.size(), QLatin1Char(' '));
            text = left ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

// ---------------------------------------------------------------------------
// FormatDateTime

namespace {

const char *const kShortMonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const kLongMonth[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
// Starts with Sunday to match dow in AppendFormat, where Qt's 7 for Sunday becomes 0 and Monday
// stays 1.
const char *const kShortDay[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kLongDay[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The digits are a minimum: Num(5, 2) gives "05", and a longer number is kept whole.
QString Num(int v, int digits)
{
    return QString::number(v).rightJustified(digits, QLatin1Char('0'));
}

// Appends dt to out as the letters of fmt ask, where the length of a letter run picks the form.
// Composite letters call this again with a fixed format; those formats hold no composite letters
// themselves, so nesting ends one level down.
void AppendFormat(QString &out, const QString &fmt, const QDateTime &dt, int depth)
{
    if (depth > 2)
        return;
    const QDate d = dt.date();
    const QTime t = dt.time();
    const int dow = d.dayOfWeek() % 7; // 0 = Sunday
    // 12-hour clock when the format holds an am/pm marker.
    const QString lower = LowerCase(fmt);
    // Looked up before the walk because the marker usually follows the hour, as in "h:nn am/pm".
    // Nested formats decide for themselves, so 't' uses the 12-hour clock even inside a 24-hour
    // format.
    const bool twelve = lower.contains(QLatin1String("am/pm")) || lower.contains(QLatin1String("a/p")) ||
                        lower.contains(QLatin1String("ampm"));
    char16_t lastToken = ' ';
    const qsizetype n = fmt.size();
    qsizetype i = 0;
    auto count = [&](char16_t up) {
        // Starts at 1 because the main loop has already taken the first letter of the run.
        int c = 1;
        while (i < n && UpperAscii(fmt[i].unicode()) == up) {
            ++c;
            ++i;
        }
        return c;
    };
    while (i < n) {
        const QChar start = fmt[i++];
        char16_t token = UpperAscii(start.unicode());
        if (token >= 'A' && token <= 'Z') {
            // An 'm' right after an hour means minutes: in "yyyy-mm-dd hh:mm" the first "mm"
            // follows 'Y' and is the month, the second follows 'H'. Separators such as ':' do not
            // change lastToken, so they may stand between the two.
            if (token == 'M' && lastToken == 'H')
                token = 'N';
            lastToken = token;
        }
        switch (token) {
        case 'Y': {
            const int c = count('Y');
            // One or two letters give 24 for 2024; three or more give the four-digit year.
            out += c <= 2 ? Num(d.year() % 100, 2) : Num(d.year(), 4);
            break;
        }
        case 'M': {
            const int c = count('M');
            if (c <= 2)
                out += Num(d.month(), c);
            else if (c == 3)
                out += QLatin1String(kShortMonth[d.month() - 1]);
            else
                out += QLatin1String(kLongMonth[d.month() - 1]);
            break;
        }
        case 'D': {
            const int c = count('D');
            if (c <= 2)
                out += Num(d.day(), c);
            else if (c == 3)
                out += QLatin1String(kShortDay[dow]);
            else if (c == 4)
                out += QLatin1String(kLongDay[dow]);
            else if (c == 5)
                AppendFormat(out, QStringLiteral("m/d/yyyy"), dt, depth + 1);
            else
                AppendFormat(out, QStringLiteral("dddd, mmmm d, yyyy"), dt, depth + 1);
            break;
        }
        case 'H': {
            const int c = count('H');
            int h = t.hour();
            if (twelve) {
                // Hours 0 and 12 both leave 0 here and show as 12, while 13 shows as 1.
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            out += Num(h, c >= 2 ? 2 : 1);
            break;
        }
        case 'N': {
            // 'm' turned into minutes counts as 'M' letters.
            const int c = start.toUpper() == QLatin1Char('M') ? count('M') : count('N');
            out += Num(t.minute(), c >= 2 ? 2 : 1);
            break;
        }
        case 'S': {
            const int c = count('S');
            out += Num(t.second(), c >= 2 ? 2 : 1);
            break;
        }
        case 'Z': {
            const int c = count('Z');
            // Two or more letters give three digits, so 7 ms is "7" for "z" and "007" for "zzz".
            out += Num(t.msec(), c >= 2 ? 3 : 1);
            break;
        }
        case 'T': {
            const int c = count('T');
            AppendFormat(out, c == 1 ? QStringLiteral("h:nn AMPM") : QStringLiteral("h:nn:ss AMPM"), dt, depth + 1);
            break;
        }
        case 'C':
            count('C');
            AppendFormat(out, QStringLiteral("m/d/yyyy"), dt, depth + 1);
            // The time is left out only when it is exactly midnight, down to the millisecond.
            if (t.hour() || t.minute() || t.second() || t.msec()) {
                out += QLatin1Char(' ');
                AppendFormat(out, QStringLiteral("h:nn:ss AMPM"), dt, depth + 1);
            }
            break;
        case 'A': {
            // Steps back one character because the 'a' itself was already taken. For the same
            // reason the branches below advance by one less than the length of the marker.
            const QString rest = fmt.mid(i - 1);
            const bool pm = t.hour() >= 12;
            if (rest.startsWith(QLatin1String("am/pm"), Qt::CaseInsensitive)) {
                out += pm ? QLatin1String("pm") : QLatin1String("am");
                // Upper case is used only if the marker is written fully in upper case; "Am/Pm"
                // gives lower case.
                if (rest.startsWith(QLatin1String("AM/PM")))
                    out.replace(out.size() - 2, 2, pm ? QLatin1String("PM") : QLatin1String("AM"));
                i += 4;
            } else if (rest.startsWith(QLatin1String("a/p"), Qt::CaseInsensitive)) {
                const bool upper = rest[0] == QLatin1Char('A');
                out += upper ? (pm ? QLatin1Char('P') : QLatin1Char('A')) : (pm ? QLatin1Char('p') : QLatin1Char('a'));
                i += 2;
            } else if (rest.startsWith(QLatin1String("ampm"), Qt::CaseInsensitive)) {
                out += pm ? QLatin1String("PM") : QLatin1String("AM");
                i += 3;
            } else {
                // An 'a' that begins no marker is copied as it stands, and the letters after it
                // are read as format letters again.
                out += start;
            }
            break;
        }
        case '\'':
        case '"':
            // Only the same kind of quote ends the literal, so "it's" in double quotes keeps its
            // apostrophe. Without a closing quote the rest of the format is literal. Quoted
            // letters never reach lastToken.
            while (i < n && fmt[i] != start)
                out += fmt[i++];
            if (i < n)
                ++i;
            break;
        default:
            out += start;
            break;
        }
    }
}

} // namespace

QString FormatDateTime(const QString &fmt, const QDateTime &dt)
{
    QString out;
    // An empty format means "c": the short date, followed by the time unless it is midnight.
    if (fmt.isEmpty()) {
        AppendFormat(out, QStringLiteral("c"), dt, 0);
        return out;
    }
    AppendFormat(out, fmt, dt, 0);
    return out;
}

} // namespace qvn
