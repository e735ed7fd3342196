/*
 * Turns settings text into typed values and back into texts for colours and font styles, with
 * small helpers to split, save and load text. The readers for attributes, child elements and JSON
 * fields first obtain a text, or return the caller's default if there is none, and then share one
 * conversion step that takes its target type from that default. A text that fails to convert ends
 * in the default too. The colour functions share one constant table, and nothing is remembered
 * between calls.
 */
#include "foundation/uQvnCfgUtils.h"

#include "foundation/uQvnCommon.h"
#include "runtime/Rtl.h"
#include "runtime/StringList.h"

#include <QFile>
#include <QJsonValue>

#include <array>
#include <limits>

namespace qvn {

namespace {

// Chooses what becomes of signed 8-bit and 16-bit defaults: SmallInts returns them as int without
// a range check, ByteOnly keeps their type and refuses numbers that do not fit. An unsigned byte
// comes back as int under both.
enum class Widen { SmallInts, ByteOnly };

// Text converted to the type of Default with the library's syntax; throws
// EConvertError when it does not convert.
QVariant ConvertText(const QString &Text, const QVariant &Default, Widen widen)
{
    // Only the type of Default matters here, not its value. An unsigned-byte default has no range
    // check, so "300" gives the int 300. A type without a case, QString included, gets the text
    // unchanged.
    switch (Default.typeId()) {
    case QMetaType::UChar:
        return StrToInt(Text);
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::Char:
        if (widen == Widen::SmallInts)
            return StrToInt(Text);
        {
            const int n = StrToInt(Text);
            // Narrowing is checked by comparing the converted number with the parsed one. With a
            // 16-bit default, 70000 cannot survive the conversion, so it throws instead of
            // returning a cut-off number.
            QVariant v(n);
            if (!v.convert(Default.metaType()) || v.toInt() != n)
                throw EConvertError(QStringLiteral("'%1' is out of range").arg(Text));
            return v;
        }
    case QMetaType::Int:
        return StrToInt(Text);
    case QMetaType::UInt: {
        // Parsed in 64 bits so that the upper half of the unsigned range is reachable: 4294967295
        // is accepted, while 4294967296 and -1 throw.
        const std::int64_t v = StrToInt64(Text);
        if (v < 0 || v > std::numeric_limits<unsigned>::max())
            throw EConvertError(QStringLiteral("'%1' is out of range").arg(Text));
        return QVariant(unsigned(v));
    }
    case QMetaType::LongLong:
        return QVariant::fromValue<qlonglong>(StrToInt64(Text));
    case QMetaType::ULongLong: {
        // The parse is signed, so the largest value this case can return is 9223372036854775807.
        const std::int64_t v = StrToInt64(Text);
        if (v < 0)
            throw EConvertError(QStringLiteral("'%1' is out of range").arg(Text));
        return QVariant::fromValue<qulonglong>(qulonglong(v));
    }
    case QMetaType::Bool:
        return StrToBool(Text);
    case QMetaType::Double:
    case QMetaType::Float: {
        bool ok = false;
        const double d = Trim(Text).toDouble(&ok);
        if (!ok)
            throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(Text));
        return Default.typeId() == QMetaType::Float ? QVariant(float(d)) : QVariant(d);
    }
    case QMetaType::QByteArray:
        return Text.toLatin1();
    default:
        return Text;
    }
}

QVariant ConvertOrDefault(const QString &Text, const QVariant &Default, Widen widen)
{
    // A failure returns Default itself, with its own type, while a success may have been widened.
    // An unsigned-byte default thus yields an int or an unsigned byte, and callers should read the
    // number rather than test the type.
    try {
        return ConvertText(Text, Default, widen);
    } catch (const std::exception &) {
        return Default;
    }
}

// Plain colours hold red in the lowest byte and blue in the third: clRed is 0x0000FF and clBlue is
// 0xFF0000.
struct ColorName {
    const char *Name;
    TColor Value;
};

// Puts FF in the top byte above a small index, so SystemColor(15) is 0xFF00000F and cannot equal a
// plain colour of the table, whose top byte is zero.
constexpr TColor SystemColor(int index) { return TColor(0xFF000000u | unsigned(index)); }

// The colour names settings files use, with their values.
constexpr std::array<ColorName, 52> Colors{{
    {"clBlack", 0x000000},
    {"clMaroon", 0x000080},
    {"clGreen", 0x008000},
    {"clOlive", 0x008080},
    {"clNavy", 0x800000},
    {"clPurple", 0x800080},
    {"clTeal", 0x808000},
    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},
    {"clLime", 0x00FF00},
    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},
    {"clFuchsia", 0xFF00FF},
    {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0},
    {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},
    {"clMedGray", 0xA4A0A0},
    {"clActiveBorder", SystemColor(10)},
    {"clActiveCaption", SystemColor(2)},
    {"clAppWorkSpace", SystemColor(12)},
    {"clBackground", SystemColor(1)},
    {"clBtnFace", SystemColor(15)},
    {"clBtnHighlight", SystemColor(20)},
    {"clBtnShadow", SystemColor(16)},
    {"clBtnText", SystemColor(18)},
    {"clCaptionText", SystemColor(9)},
    {"clDefault", clDefault},
    {"clGradientActiveCaption", SystemColor(27)},
    {"clGradientInactiveCaption", SystemColor(28)},
    {"clGrayText", SystemColor(17)},
    {"clHighlight", SystemColor(13)},
    {"clHighlightText", SystemColor(14)},
    {"clHotLight", SystemColor(26)},
    {"clInactiveBorder", SystemColor(11)},
    {"clInactiveCaption", SystemColor(3)},
    {"clInactiveCaptionText", SystemColor(19)},
    {"clInfoBk", SystemColor(24)},
    {"clInfoText", SystemColor(23)},
    {"clMenu", SystemColor(4)},
    {"clMenuBar", SystemColor(30)},
    {"clMenuHighlight", SystemColor(29)},
    {"clMenuText", SystemColor(7)},
    {"clNone", clNone},
    {"clScrollBar", SystemColor(0)},
    {"cl3DDkShadow", SystemColor(21)},
    {"cl3DLight", SystemColor(22)},
    {"clWindow", SystemColor(5)},
    {"clWindowFrame", SystemColor(6)},
    {"clWindowText", SystemColor(8)},
}};

} // namespace

QVariant GetParam(const TXmlNode &Node, const QByteArray &Name, const QVariant &Default)
{
    // An attribute that is present but empty still goes to conversion, so with a text default the
    // result is the empty text, not the default.
    const std::optional<QString> value = Node.FindAttribute(QString::fromUtf8(Name));
    if (!value)
        return Default;
    return ConvertOrDefault(*value, Default, Widen::SmallInts);
}

QVariant GetNodeVal(const TXmlNode &Node, const QByteArray &Name, const QVariant &Default)
{
    // A reader leaves the document as it is: a missing child is not added.
    const TXmlNode child = Node.Child(QString::fromUtf8(Name));
    if (!child.IsTextElement())
        return Default;
    // ByteOnly makes this differ from GetParam: for a 16-bit default, "70000" gives the default
    // here but the int 70000 there.
    return ConvertOrDefault(child.Text(), Default, Widen::ByteOnly);
}

QVariant GetParam(const QJsonObject *Object, const QByteArray &Name, const QVariant &Default)
{
    if (Object == nullptr)
        return Default;
    // A field that does not exist comes back as Undefined and ends in the default branch below,
    // together with null, arrays and objects.
    const QJsonValue v = Object->value(QString::fromUtf8(Name));
    QString text;
    switch (v.type()) {
    case QJsonValue::Bool:
        text = v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        break;
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers are written without a point or exponent so that an integer default can
        // parse them: 5.0 becomes "5". Others get 17 significant digits, enough to read back the
        // same double; 2.5 with an integer default gives the default.
        text = (d == double(qint64(d))) ? QString::number(qint64(d)) : QString::number(d, 'g', 17);
        break;
    }
    case QJsonValue::String:
        text = v.toString();
        break;
    default:
        return Default;
    }
    return ConvertOrDefault(text, Default, Widen::SmallInts);
}

TColor GetColor(const QByteArray &Text)
{
    if (Text.isEmpty())
        return clNone;
    QByteArray t = Text;
    // The digits are read as one hex number, not as red, green and blue: "#0000FF" becomes
    // "$0000FF", which is 255 and therefore clRed.
    if (t.at(0) == '#')
        t[0] = '$';
    int n = 0;
    if (TryStrToInt(QString::fromLatin1(t), n))
        return TColor(n);
    const QByteArray name = "cl" + Text;
    for (const ColorName &c : Colors)
        if (SameText(name, QByteArray(c.Name)))
            return c.Value;
    return clNone;
}

QString ColorToString(TColor Color)
{
    // The first entry with this value wins. Name + 2 skips the "cl", so each table name must begin
    // with it. A value outside the table, such as 0x123456, gives "$00123456".
    for (const ColorName &c : Colors)
        if (c.Value == Color)
            return QString::fromLatin1(c.Name + 2);
    return QLatin1Char('$') + IntToHex(std::uint32_t(Color), 8);
}

QStringList ColorNames()
{
    QStringList names;
    // The array's declared count must match its entries: too high a count would leave trailing
    // entries with a null Name, and Name + 2 would then be an invalid pointer.
    for (const ColorName &c : Colors)
        names << QString::fromLatin1(c.Name + 2);
    return names;
}

TFontStyles GetStyle(std::span<const QByteArray> Words)
{
    TFontStyles style = 0;
    // The order of the words is free, and empty or unknown ones are skipped, so "Bold", "",
    // "underline" gives bold and underlined.
    for (const QByteArray &w : Words) {
        if (SameText(w, QByteArray("Bold")))
            style |= fsBold;
        else if (SameText(w, QByteArray("italic")))
            style |= fsItalic;
        else if (SameText(w, QByteArray("underline")))
            style |= fsUnderline;
    }
    return style;
}

void StyleToArr(TFontStyles Style, std::span<QByteArray> Words)
{
    for (QByteArray &w : Words)
        w.clear();
    const TFontStyles three = fsBold | fsItalic | fsUnderline;
    const std::array<std::pair<TFontStyles, const char *>, 3> words{
        {{fsBold, "Bold"}, {fsItalic, "italic"}, {fsUnderline, "underline"}}};
    // The other two of the three bits are masked off before the comparison, so bold with italic
    // fills both the first and second slot. Any further bit, such as strike-out, survives the mask
    // and no word matches. Slots the caller did not provide are skipped.
    for (std::size_t i = 0; i < words.size() && i < Words.size(); ++i)
        if ((Style & ~(three & ~words[i].first)) == words[i].first)
            Words[i] = words[i].second;
}

void Split(const QByteArray &Text, std::span<QByteArray> Words)
{
    // Text must not be one of the slots, since they are emptied before it is read.
    for (QByteArray &w : Words)
        w.clear();
    qsizetype start = 0;
    // Two blanks in a row give an empty piece: "a  b" becomes "a", "", "b". With two slots, "a b
    // c" gives "a" and "b".
    for (std::size_t i = 0; i < Words.size(); ++i) {
        const qsizetype blank = Text.indexOf(' ', start);
        if (blank < 0) {
            Words[i] = Text.mid(start);
            return;
        }
        Words[i] = Text.mid(start, blank - start);
        start = blank + 1;
    }
}

char BooleanToYN(bool Value) { return Value ? 'y' : 'n'; }

void SaveFile(const QString &FileName, const QString &Text)
{
    QString error;
    if (!WriteWholeFile(FileName, Text.toUtf8() + '\n', error))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(FileName, error));
}

QString LoadFile(const QString &FileName)
{
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(FileName, f.errorString()));
    if (f.size() > XmlMaxDocumentSize)
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". It is too large").arg(FileName));
    // The read has its own cap, so a file that grows after the size check still costs no more than
    // the limit.
    const QByteArray bytes = f.read(XmlMaxDocumentSize);
    TStringList lines;
    // Passing through the list rebuilds the line ends: "abc" saved by SaveFile comes back as "abc"
    // with CR LF.
    lines.SetText(QString::fromUtf8(bytes));
    return lines.Text();
}

} // namespace qvn
