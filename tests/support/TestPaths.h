#pragma once
// Where tests find the recorded data and the checkout (set by the build).

#include <QString>

namespace qvn::test {
// Folder of the recorded sessions from outside the project (tests/data).
inline QString TestDataDir() { return QStringLiteral(QVN_TESTDATA_DIR); }
// The checkout's top folder (tools, sources).
inline QString SourceDir() { return QStringLiteral(QVN_SOURCE_DIR); }
}
