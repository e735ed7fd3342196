#pragma once
// docs/OHIO.md, "Sessions and the manager": the host the example connects to, an
// application's own session and a connection file; afterwards the first session is
// connected and the manager holds three. Declarations only: the example has its own includes.
class QByteArray;
namespace qvn {
class TQvnComApi;
namespace docs {
#define QVN_DOC_AROUND const char *host, int port, qvn::TQvnComApi &mySession, const QByteArray &connectionFile
#define QVN_DOC_CHECK (s->isConnected() && manager.getSessions()->getCount() == 3)
bool Example(QVN_DOC_AROUND);
} // namespace docs
} // namespace qvn
