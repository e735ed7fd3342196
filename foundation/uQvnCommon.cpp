/*
 * Asks the system for paths, temporary files and the names of host and user, and replaces files as
 * a whole. The temporary-file, host and user helpers return an empty text on failure, while the
 * writers return false and fill Error. The byte-array writer wraps its bytes in a buffer and calls
 * the device writer, so both obey the same rules.
 */
#include "foundation/uQvnCommon.h"

#include "runtime/ModulePath.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace qvn {

QString GetModuleFilename() { return ModuleFileName(); }

QString GetModulePath() { return ModulePath(); }

QString GetTempPath()
{
    QString dir = QDir::tempPath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString GetTempFileName(const QString &Prefix)
{
    // The prefix names a file, never a path.
    QString prefix = Prefix;
    prefix.replace(QLatin1Char('/'), QLatin1Char('_'));
    QByteArray templ = QFile::encodeName(GetTempPath() + prefix) + "XXXXXX.tmp";
    // The 4 is the length of ".tmp", which must stay behind the six replaced letters. The file
    // remains after the close, keeping the name taken; the caller must delete it.
    const int fd = ::mkstemps(templ.data(), 4);
    if (fd < 0)
        return QString();
    ::close(fd);
    return QFile::decodeName(templ);
}

QString GetComputerName()
{
    // One zeroed byte is held back from gethostname, so a truncated name is still terminated.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(buf).left(15);
}

QString GetLoginName()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buf(static_cast<size_t>(size));
    passwd pw{};
    passwd *result = nullptr;
    // An unknown user returns 0 with a null result, so both are tested.
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr ||
        result->pw_name == nullptr)
        return QString();
    return QString::fromLocal8Bit(result->pw_name);
}

bool IsString(const QVariant &V)
{
    const int t = V.typeId();
    return t == QMetaType::QString || t == QMetaType::QByteArray;
}

bool WriteWholeFile(const QString &FileName, QIODevice &Source, QString &Error)
{
    const QFileInfo info(FileName);
    // A link under the name (perhaps planted) is not written through.
    if (info.isSymLink()) {
        Error = QStringLiteral("The name is a symbolic link");
        return false;
    }
    // Noted before opening, since only a new file gets owner-only permissions, set before any
    // bytes are written.
    const bool made = !info.exists();
    QSaveFile f(FileName);
    if (!f.open(QIODevice::WriteOnly) ||
        (made && !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))) {
        Error = f.errorString();
        return false;
    }
    while (!Source.atEnd()) {
        const QByteArray piece = Source.read(1 << 16);
        // An empty piece before the end means that reading failed.
        if (piece.isEmpty() || f.write(piece) != piece.size()) {
            Error = piece.isEmpty() ? Source.errorString() : f.errorString();
            f.cancelWriting();
            return false;
        }
    }
    if (!f.commit()) {
        Error = f.errorString();
        return false;
    }
    return true;
}

bool WriteWholeFile(const QString &FileName, const QByteArray &Bytes, QString &Error)
{
    QBuffer source;
    source.setData(Bytes);
    source.open(QIODevice::ReadOnly);
    return WriteWholeFile(FileName, source, Error);
}

} // namespace qvn
