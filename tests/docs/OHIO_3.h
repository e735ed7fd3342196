#pragma once
// docs/OHIO.md, "The application-driven host", run as shown; Check then types into
// the host it built. Declarations only: the example has its own includes.
namespace qvn {
class TQvnMyHost;
namespace docs {
#define QVN_DOC_AROUND
#define QVN_DOC_CHECK qvn::docs::Check(host)
bool Example(QVN_DOC_AROUND);
bool Check(TQvnMyHost &host);
} // namespace docs
} // namespace qvn
