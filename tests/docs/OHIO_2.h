#pragma once
// docs/OHIO.md, "The screen, its fields and the OIA": an OHIO session on the demo
// host's logon screen; afterwards the example has logged on. Declarations only: the
// example has its own includes.
namespace qvn {
class TQvnOhioSession;
namespace docs {
#define QVN_DOC_AROUND qvn::TQvnOhioSession *s
#define QVN_DOC_CHECK                                                                                           \
    (at == 0 && all.size() == 1920 && colours.size() == 80 && fields->getCount() > 0 && oia != nullptr &&       \
     screen->getText().contains("Welcome, ALICE."))
bool Example(QVN_DOC_AROUND);
} // namespace docs
} // namespace qvn
