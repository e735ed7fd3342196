#pragma once
// docs/HOTSPOTS.md: a session on the demo host's logon screen; Check then clicks the
// hotspot "PF3=Exit" became, which ends the session. Declarations only: the example has
// its own includes.
namespace qvn {
class TQvn3270E;
class TQvnComApi;
namespace docs {
#define QVN_DOC_AROUND qvn::TQvn3270E &session
#define QVN_DOC_CHECK qvn::docs::Check(session)
bool Example(QVN_DOC_AROUND);
bool Check(TQvnComApi &session);
} // namespace docs
} // namespace qvn
