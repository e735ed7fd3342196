#pragma once
// INI file reader/writer with the lookup rules of the classic profile-string
// calls: sections and keys compare without regard to ASCII case, the first match
// wins, values are trimmed and lose one pair of surrounding quotes, lines that
// start with ';' are comments. Every write goes straight to the file (replaced
// atomically) and keeps the other lines as they were. A missing file reads as empty.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace qvn {

struct TIniValue {
    QString Section;
    QString Key;
    QString Value;
};

class TIniFile {
public:
    explicit TIniFile(QString fileName);

    const QString &FileName() const { return FFileName; }

    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    // The value through StrToIntDef ("$1F" and "0x1F" accepted); def when absent or invalid.
    int ReadInteger(const QString &section, const QString &key, int def) const;
    // ReadInteger(section, key, def ? 1 : 0) != 0.
    bool ReadBool(const QString &section, const QString &key, bool def) const;

    // Throw Exception when the file cannot be written.
    void WriteString(const QString &section, const QString &key, const QString &value);
    // Each value as WriteString would write it, in order, with one replacement of
    // the file: many keys cost one write and one sync, not one each.
    void WriteValues(const std::vector<TIniValue> &values);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value); // "1" / "0"

    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;
    // Keys of the section in file order (the first spelling of each key only).
    QStringList ReadSection(const QString &section) const;
    // Names of all sections in file order.
    QStringList ReadSections() const;
    void EraseSection(const QString &section);
    void DeleteKey(const QString &section, const QString &key);

private:
    QStringList Load() const;
    void Save(const QStringList &lines) const;

    QString FFileName;
};

} // namespace qvn
