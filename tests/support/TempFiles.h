#pragma once
// A test's own temporary folder and the whole-file reads and writes tests make in it.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace qvn::test {

class TempFiles {
public:
    QString File(const QString &name) const { return FDir.path() + QLatin1Char('/') + name; }
    QString Path() const { return FDir.path(); }
    // Replaces the file with bytes; false when it cannot be written.
    bool Put(const QString &name, const QByteArray &bytes) const
    {
        QFile f(File(name));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }
    // The whole file; empty when it cannot be read.
    QByteArray Get(const QString &name) const
    {
        QFile f(File(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir FDir;
};

// size bytes of a pattern that differs with seed: stream contents that show a byte out of place.
inline QByteArray PatternBytes(int size, int seed)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 31 + seed) & 0xFF);
    return b;
}

} // namespace qvn::test
