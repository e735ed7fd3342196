#pragma once
// docs/XMLSCREENS.md, the virtual session: a folder holding two screens of the demo host
// as documents (logon.xml, menu.xml); afterwards the session shows the second.
// Declarations only: the example has its own includes.
class QByteArray;
namespace qvn {
class TQvnXmlVirtual;
namespace docs {
#define QVN_DOC_AROUND const QByteArray &folder
#define QVN_DOC_CHECK qvn::docs::Check(v)
bool Example(QVN_DOC_AROUND);
bool Check(TQvnXmlVirtual &v);
} // namespace docs
} // namespace qvn
