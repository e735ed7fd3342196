// Demo program: shows what the library can do so far.
#include "runtime/Version.h"
#include <cstdio>

int main()
{
    std::printf("qvnsuite %s\n", qvn::LibraryVersion());
    return 0;
}
