// Arbitrary bytes as an INI file (any encoding, line ends and junk): every
// section and key the reader lists must be found again by the lookups, and the
// lookups must agree with each other.

#include "runtime/IniFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir dir;
    static const QString name = dir.filePath(QStringLiteral("fuzz.ini"));
    {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const TIniFile ini(name);
    // A line break cannot be part of a value, so this default is never a value read.
    const QString absent = QStringLiteral("\n");

    // Each lookup reads the file again: a few of each kind cover the rules.
    const QStringList sections = ini.ReadSections();
    for (qsizetype i = 0; i < sections.size() && i < 4; ++i) {
        const QString &section = sections[i];
        if (!ini.SectionExists(section))
            std::abort();
        const QStringList keys = ini.ReadSection(section);
        for (qsizetype k = 0; k < keys.size() && k < 4; ++k) {
            if (ini.ReadString(section, keys[k], absent) == absent || (k == 0 && !ini.ValueExists(section, keys[k])))
                std::abort();
            // A key in other letters exists exactly when it can be read.
            const QString other = k & 1 ? keys[k].toLower() : keys[k].toUpper();
            if (k < 2 && ini.ValueExists(section, other) != (ini.ReadString(section, other, absent) != absent))
                std::abort();
        }
    }
    ini.ReadInteger(QStringLiteral("Main"), QStringLiteral("Hex"), 0);
    return 0;
}
