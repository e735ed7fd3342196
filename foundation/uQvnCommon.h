#pragma once
// Module, temporary-file and user helpers shared by the whole library.

#include <QIODevice>
#include <QString>
#include <QVariant>

namespace qvn {

// Full file name of this library (not the host program).
QString GetModuleFilename();
// Directory of GetModuleFilename() with a trailing '/'.
QString GetModulePath();
// The temporary directory ($TMPDIR, else /tmp) with a trailing '/'.
QString GetTempPath();
// Creates a new, unique, empty file (mode 0600) in GetTempPath() whose name starts
// with Prefix, and returns its full name; empty when no file could be created.
QString GetTempFileName(const QString &Prefix);
// Writes Bytes to FileName through a new file renamed over it, so the file is
// replaced whole or not at all. A file made anew is readable and writable by its
// owner only, as it may hold session data or enciphered passwords; a file that
// exists keeps its permissions. False, with Error set, when it could not or when
// the name is a symbolic link (never written through).
bool WriteWholeFile(const QString &FileName, const QByteArray &Bytes, QString &Error);
// The same with the bytes Source holds from its position to its end, read in
// pieces (for files too large to hold in memory twice).
bool WriteWholeFile(const QString &FileName, QIODevice &Source, QString &Error);
// The host name of this computer, at most 15 characters.
QString GetComputerName();
// The user name of the calling process's effective user; empty when unknown.
QString GetLoginName();
// True when V holds text (8-bit or 16-bit).
bool IsString(const QVariant &V);

} // namespace qvn
