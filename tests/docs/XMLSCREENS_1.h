#pragma once
// docs/XMLSCREENS.md, the broker and the client: a session on the demo host's logon
// screen; afterwards the host welcomes "alice". Declarations only: the example has its
// own includes.
namespace qvn {
class TQvnComApi;
namespace docs {
#define QVN_DOC_AROUND qvn::TQvnComApi &session
#define QVN_DOC_CHECK qvn::docs::Check(session)
bool Example(QVN_DOC_AROUND);
bool Check(TQvnComApi &session);
} // namespace docs
} // namespace qvn
