#pragma once
// Where this library lives on disk. Settings files such as Telnet.ini are
// looked for beside the library itself, not beside the host program.

#include <QString>

namespace qvn {

// Full file name of the library (or executable) that holds this code.
QString ModuleFileName();
// Directory of ModuleFileName() with a trailing '/'; the override when one is set.
QString ModulePath();
// Full file name of the running executable (/proc/self/exe).
QString ExeFileName();

// For tests: makes ModulePath() return dir (a trailing '/' is added when missing).
void SetModulePathOverride(const QString &dir);
void ClearModulePathOverride();

} // namespace qvn
