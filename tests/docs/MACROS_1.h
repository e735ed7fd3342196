#pragma once
// docs/MACROS.md, recording: an emulator on a demo-host session; afterwards the macro
// is saved (Check: a macro file in the current folder). Declarations only: the example
// has its own includes.
namespace qvn {
class TQvnEmulator;
namespace docs {
#define QVN_DOC_AROUND qvn::TQvnEmulator &emulator
#define QVN_DOC_CHECK qvn::docs::Check()
bool Example(QVN_DOC_AROUND);
bool Check();
} // namespace docs
} // namespace qvn
