#pragma once
// Shared helpers for the test executables.

#include <QString>

namespace qvn::test {
// Folder of the recorded sessions from outside the project (tests/data).
inline QString TestDataDir() { return QStringLiteral(QVN_TESTDATA_DIR); }
// The checkout's top folder (tools, sources).
inline QString SourceDir() { return QStringLiteral(QVN_SOURCE_DIR); }
}
