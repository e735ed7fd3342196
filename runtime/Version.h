#pragma once

#ifndef QVN_VERSION_TEXT
#define QVN_VERSION_TEXT "0.1.0"
#endif

namespace qvn {
// Version of this library ("major.minor.release"), from the build.
const char *LibraryVersion();
}
