/*
 * Finds the file on disk that holds this code, and its directory, by asking the dynamic linker
 * which object contains one of its own functions, with the running executable as the fallback. A
 * mutex-guarded override replaces the directory only, not the file names.
 */
#include "runtime/ModulePath.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>
#include <mutex>
#include <optional>

namespace qvn {

namespace {
std::mutex gOverrideMutex;
std::optional<QString> gOverride; // test hook only

// An empty dir comes back as "/".
QString WithSlash(QString dir)
{
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}
} // namespace

QString ModuleFileName()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&ModuleFileName), &info) && info.dli_fname && *info.dli_fname) {
        const QString name = QFile::decodeName(info.dli_fname);
        // The main program reports its name as given on the command line.
        const QFileInfo fi(name);
        if (fi.isAbsolute())
            return fi.absoluteFilePath();
        // A relative name such as "./app" resolves against the current directory, which may have
        // changed since the start, so when the file names match the /proc path is used.
        const QString exe = ExeFileName();
        if (!exe.isEmpty() && fi.fileName() == QFileInfo(exe).fileName())
            return exe;
        return fi.absoluteFilePath();
    }
    return ExeFileName();
}

QString ModulePath()
{
    {
        std::lock_guard<std::mutex> lock(gOverrideMutex);
        if (gOverride)
            return *gOverride;
    }
    const QString file = ModuleFileName();
    if (file.isEmpty())
        return QString();
    return WithSlash(QFileInfo(file).absolutePath());
}

QString ExeFileName()
{
    // Follows the link to the real file; empty when that file no longer exists.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

void SetModulePathOverride(const QString &dir)
{
    std::lock_guard<std::mutex> lock(gOverrideMutex);
    gOverride = WithSlash(dir);
}

void ClearModulePathOverride()
{
    std::lock_guard<std::mutex> lock(gOverrideMutex);
    gOverride.reset();
}

} // namespace qvn
