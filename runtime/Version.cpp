// Anchor of the shared library: the version the module reports in its log headers.
#include "runtime/Version.h"

namespace qvn {
const char *LibraryVersion() { return QVN_VERSION_TEXT; }
}
