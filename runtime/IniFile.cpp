/*
 * Serves INI lookups and edits straight from the file: each call loads the text again, and only
 * the file name is held between calls. LoadText decodes the bytes into lines and remembers
 * encoding and line ending, ParseLine classifies one line, and FindSection gives the line range in
 * which keys are searched. Writers change the loaded lines in place and pass the same IniText to
 * SaveText, so the file keeps its format. A load, edit and save sequence takes no lock, so two
 * writers on one file must be kept apart by the caller.
 */
#include "runtime/IniFile.h"

#include "runtime/Exception.h"
#include "runtime/Rtl.h"

#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

namespace qvn {

namespace {

enum class Encoding { Utf8, Utf8Bom, Latin1, Utf16Le };

// The file as lines without terminators, plus what SaveText needs to rebuild the bytes. The
// defaults apply when the file can't be opened, so a newly created file is UTF-8 without a byte
// order mark and ends its lines with LF.
struct IniText {
    QStringList Lines;
    Encoding Enc = Encoding::Utf8;
    QString Eol = QStringLiteral("\n");
};

// One parsed line: a section header, a key line or something else (comment, blank, junk).
struct Parsed {
    enum Kind { Other, Section, Key } K = Other;
    QString Name;  // section name or key
    QString Value; // raw value, trimmed
};

// A ';' makes a comment only at the start of the trimmed line; "a=1 ; x" yields the value "1 ; x".
Parsed ParseLine(const QString &line)
{
    Parsed p;
    const QString t = Trim(line);
    if (t.isEmpty() || t.startsWith(QLatin1Char(';')))
        return p;
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        p.K = Parsed::Section;
        // For "[Main]" close is 5, so mid(1, 4) gives "Main". Text after the bracket is ignored,
        // and a header without a closing bracket takes the rest of the line as its name.
        p.Name = Trim(close < 0 ? t.mid(1) : t.mid(1, close - 1));
        return p;
    }
    // The first '=' splits the line, so "a=b=c" is key "a" with value "b=c". A line without '=' or
    // starting with it has no key and stays Other.
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return p;
    p.K = Parsed::Key;
    p.Name = Trim(t.left(eq));
    p.Value = Trim(t.mid(eq + 1));
    if (p.Name.isEmpty())
        p.K = Parsed::Other;
    return p;
}

// Strips one pair only, and only when both ends carry the same quote character. The size check
// keeps a lone quote, which is its own front and back, from counting as a pair.
QString Unquote(const QString &v)
{
    if (v.size() >= 2) {
        const QChar q = v.front();
        if ((q == QLatin1Char('"') || q == QLatin1Char('\'')) && v.back() == q)
            return v.mid(1, v.size() - 2);
    }
    return v;
}

// Line range [begin, end) of the body of the first section named `section`;
// begin is -1 when the section is missing.
struct Range {
    // When found, Header is Begin - 1. EraseSection needs it to remove the header line along with
    // the body.
    int Header = -1;
    int Begin = -1;
    int End = -1;
};

Range FindSection(const QStringList &lines, const QString &section)
{
    Range r;
    for (int i = 0; i < lines.size(); ++i) {
        const Parsed p = ParseLine(lines[i]);
        if (p.K != Parsed::Section)
            continue;
        // The next header of whatever name closes the range, even a repeat of the same name, so
        // entries under a second section of that name are outside it.
        if (r.Begin >= 0) {
            r.End = i;
            return r;
        }
        if (SameText(p.Name, section)) {
            r.Header = i;
            r.Begin = i + 1;
        }
    }
    if (r.Begin >= 0)
        r.End = int(lines.size());
    return r;
}

// The first entry of key in the first section named section; false when there is none.
bool FindKey(const QStringList &lines, const QString &section, const QString &key, Parsed &entry)
{
    const Range r = FindSection(lines, section);
    // A missing section has Begin -1, which fails the i >= 0 test at once. On a false result entry
    // may hold the last line parsed, so callers use it only after true.
    for (int i = r.Begin; i >= 0 && i < r.End; ++i) {
        entry = ParseLine(lines[i]);
        if (entry.K == Parsed::Key && SameText(entry.Name, key))
            return true;
    }
    return false;
}

} // namespace

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {}

namespace {

IniText LoadText(const QString &fileName)
{
    IniText t;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return t;
    const QByteArray raw = f.readAll();
    QString text;
    // The byte order marks are tested first because they settle the encoding; the mark is cut off
    // here so that it does not become part of the first line, and SaveText puts it back.
    if (raw.startsWith("\xFF\xFE")) {
        t.Enc = Encoding::Utf16Le;
        QStringDecoder dec(QStringDecoder::Utf16LE);
        text = dec(raw.mid(2));
    } else if (raw.startsWith("\xEF\xBB\xBF")) {
        t.Enc = Encoding::Utf8Bom;
        text = QString::fromUtf8(raw.mid(3));
    } else {
        // Stateless makes a multi-byte sequence cut off at the end count as an error instead of
        // being held for more input. Bytes that are not valid UTF-8 are then read as Latin-1,
        // where each byte maps to one character and nothing is lost.
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = dec(raw);
        if (dec.hasError()) {
            t.Enc = Encoding::Latin1;
            text = QString::fromLatin1(raw);
        }
    }
    // Must be tested before the replacements below remove the evidence. One CRLF is enough for the
    // whole file to be saved with CRLF.
    if (text.contains(QLatin1String("\r\n")))
        t.Eol = QStringLiteral("\r\n");
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    t.Lines = text.split(QLatin1Char('\n'));
    // Text ending in a line break splits into one extra empty item: "a\nb\n" gives "a", "b" and
    // "". Dropping it keeps SaveText, which ends each line with Eol, from adding a blank line on
    // every save.
    if (!t.Lines.isEmpty() && t.Lines.back().isEmpty())
        t.Lines.removeLast();
    return t;
}

void SaveText(const QString &fileName, const IniText &t)
{
    QString text;
    for (const QString &l : t.Lines)
        text += l + t.Eol;
    QByteArray raw;
    switch (t.Enc) {
    case Encoding::Utf16Le: {
        QStringEncoder enc(QStringEncoder::Utf16LE);
        raw = QByteArray("\xFF\xFE") + QByteArray(enc(text));
        break;
    }
    case Encoding::Utf8Bom:
        raw = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
        break;
    case Encoding::Latin1: {
        // Keep an 8-bit file 8-bit unless new text cannot be represented.
        bool latin = true;
        for (QChar c : text)
            if (c.unicode() > 0xFF) {
                // One character above U+00FF, such as the euro sign, switches the whole file to
                // UTF-8; the next load then recognises it as such.
                latin = false;
                break;
            }
        raw = latin ? text.toLatin1() : text.toUtf8();
        break;
    }
    case Encoding::Utf8:
        raw = text.toUtf8();
        break;
    }
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // open or short write leaves the old contents in place.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(raw) != raw.size() || !f.commit())
        throw Exception(QStringLiteral("Unable to write to %1").arg(fileName));
}

} // namespace

QStringList TIniFile::Load() const { return LoadText(FFileName).Lines; }

void TIniFile::Save(const QStringList &lines) const
{
    IniText t = LoadText(FFileName);
    t.Lines = lines;
    SaveText(FFileName, t);
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    Parsed entry;
    return FindKey(Load(), section, key, entry) ? Unquote(entry.Value) : def;
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int def) const
{
    return StrToIntDef(ReadString(section, key, QString()), def);
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool def) const
{
    // The default travels as 1 or 0, and a stored number other than 0 counts as true, 2 included.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

namespace {

// Sets key in the first section of that name, appending the section when missing.
void SetValue(QStringList &lines, const TIniValue &v)
{
    // Line breaks in a name or value would create or hide other entries.
    auto clean = [](QString s) {
        s.replace(QLatin1Char('\r'), QLatin1Char(' '));
        s.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return s;
    };
    const QString sec = clean(v.Section), k = clean(v.Key);
    const QString line = k + QLatin1Char('=') + clean(v.Value);
    const Range r = FindSection(lines, sec);
    if (r.Begin < 0) {
        lines.append(QLatin1Char('[') + sec + QLatin1Char(']'));
        lines.append(line);
        return;
    }
    // Tracks the last non-blank line, so that a new key joins the existing entries ahead of the
    // blank lines before the next section. With the header at 0, "a=1" at 1, a blank at 2 and the
    // next header at 3, the key goes in at 2. In an empty section it follows the header.
    int lastEntry = r.Header;
    for (int i = r.Begin; i < r.End; ++i) {
        const Parsed p = ParseLine(lines[i]);
        if (p.K == Parsed::Key && SameText(p.Name, k)) {
            lines[i] = line;
            return;
        }
        if (!Trim(lines[i]).isEmpty())
            lastEntry = i;
    }
    lines.insert(lastEntry + 1, line);
}

} // namespace

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    WriteValues({{section, key, value}});
}

void TIniFile::WriteValues(const std::vector<TIniValue> &values)
{
    IniText t = LoadText(FFileName);
    // Each value sees the lines left by the ones before it, so a later duplicate of a key replaces
    // the earlier value, and a section appended for one value is reused by the next.
    for (const TIniValue &v : values)
        SetValue(t.Lines, v);
    SaveText(FFileName, t);
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, IntToStr(value));
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::SectionExists(const QString &section) const
{
    return FindSection(Load(), section).Begin >= 0;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    Parsed entry;
    return FindKey(Load(), section, key, entry);
}

QStringList TIniFile::ReadSection(const QString &section) const
{
    const QStringList lines = Load();
    const Range r = FindSection(lines, section);
    QStringList keys;
    QSet<QString> seen; // keys folded as SameText folds them: a long section stays linear
    for (int i = r.Begin; i >= 0 && i < r.End; ++i) {
        const Parsed p = ParseLine(lines[i]);
        if (p.K != Parsed::Key)
            continue;
        const QString folded = UpperCase(p.Name);
        if (!seen.contains(folded)) {
            seen.insert(folded);
            keys.append(p.Name);
        }
    }
    return keys;
}

QStringList TIniFile::ReadSections() const
{
    QStringList names;
    // Repeated headers are listed as often as they occur.
    for (const QString &l : Load()) {
        const Parsed p = ParseLine(l);
        if (p.K == Parsed::Section)
            names.append(p.Name);
    }
    return names;
}

void TIniFile::EraseSection(const QString &section)
{
    IniText t = LoadText(FFileName);
    bool changed = false;
    // Repeats until no section of that name is left; removing just the first would bring the next
    // one into view for readers. Comments and blank lines up to the next header go too. Each pass
    // removes at least the header, so the loop ends.
    for (;;) {
        const Range r = FindSection(t.Lines, section);
        if (r.Begin < 0)
            break;
        t.Lines.erase(t.Lines.begin() + r.Header, t.Lines.begin() + r.End);
        changed = true;
    }
    if (changed)
        SaveText(FFileName, t);
}

void TIniFile::DeleteKey(const QString &section, const QString &key)
{
    IniText t = LoadText(FFileName);
    const Range r = FindSection(t.Lines, section);
    bool changed = false;
    // Runs backwards so that removeAt does not shift lines still to be visited. Duplicates of the
    // key are removed as well, since otherwise the next one would become the value read.
    for (int i = r.End - 1; r.Begin >= 0 && i >= r.Begin; --i) {
        const Parsed p = ParseLine(t.Lines[i]);
        if (p.K == Parsed::Key && SameText(p.Name, key)) {
            t.Lines.removeAt(i);
            changed = true;
        }
    }
    // Without a match the file is left untouched, so deleting an absent key can't fail on a
    // read-only file.
    if (changed)
        SaveText(FFileName, t);
}

} // namespace qvn
