#pragma once
// docs/TRACEVIEWER.md: a session of the demo host, not yet connected; Check then waits
// for its logon screen under the viewer's eyes and closes the viewer. Declarations only:
// the example has its own includes.
namespace qvn {
class TQvn3270E;
class TQvnComApi;
class TQvnTrace;
namespace docs {
#define QVN_DOC_AROUND qvn::TQvn3270E &session
#define QVN_DOC_CHECK qvn::docs::Check(session, trace)
bool Example(QVN_DOC_AROUND);
bool Check(TQvnComApi &session, TQvnTrace &trace);
} // namespace docs
} // namespace qvn
