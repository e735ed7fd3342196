#pragma once
// Explicit, reference-counted start and end of the library. The first
// InitializeLibrary runs the start step of every unit in order; the matching
// last FinalizeLibrary runs their end steps in reverse. Foundation's own steps
// come first (globals and Telnet.ini, global logs, code-page tables, short
// session names, object pools); higher units add theirs with RegisterUnit.

#include <functional>
#include <string>

namespace qvn {

void InitializeLibrary();
void FinalizeLibrary();
// Number of InitializeLibrary calls not yet matched by FinalizeLibrary.
int LibraryInitCount();

// Adds a unit's start and end steps behind those registered before it. When the
// library is already started, Start runs at once. False (and nothing done) when
// a unit of that name is registered already.
bool RegisterUnit(const std::string &Name, std::function<void()> Start, std::function<void()> End);

// Starts the library for the lifetime of the guard.
class LibraryInit {
public:
    LibraryInit() { InitializeLibrary(); }
    ~LibraryInit() { FinalizeLibrary(); }
    LibraryInit(const LibraryInit &) = delete;
    LibraryInit &operator=(const LibraryInit &) = delete;
};

} // namespace qvn
