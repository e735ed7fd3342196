#pragma once
// docs/MACROS.md, playback: a macro "Logon" recorded on a demo-host session; afterwards
// the session is still connected. Declarations only: the example has its own includes.
namespace qvn {
class TQvnMacro;
namespace docs {
#define QVN_DOC_AROUND qvn::TQvnMacro &macro
#define QVN_DOC_CHECK qvn::docs::Check(macro)
bool Example(QVN_DOC_AROUND);
bool Check(TQvnMacro &macro);
} // namespace docs
} // namespace qvn
