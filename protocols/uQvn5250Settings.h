#pragma once
// The TN5250 session's own part of the settings document: short names, the
// sign-on user and password, the System Request dialog and the Write To
// Display null rule on "Display", the dump flag on "Host". Both first run the
// Telnet session's part.

#include <memory>

namespace qvn {

class TQvn5250;
class IXMLConnectionType;

void Read5250Settings(TQvn5250 &Session, IXMLConnectionType *Connection);
void Write5250Settings(TQvn5250 &Session, std::shared_ptr<IXMLConnectionType> &Connection);

} // namespace qvn
