#pragma once
// The TN5250 session's own part of the settings document: short names, the
// sign-on user and password, the System Request dialog and the Write To
// Display null rule on "Display", the dump flag on "Host". Both first run the
// Telnet session's part. Base is the session's own settings face (a
// protected base of the session).

#include <memory>

namespace qvn {

class TQvn5250;
class IXMLConnectionType;
class SessionSettingsHolder;

void Read5250Settings(TQvn5250 &Session, SessionSettingsHolder &Base, IXMLConnectionType *Connection);
void Write5250Settings(TQvn5250 &Session, SessionSettingsHolder &Base, std::shared_ptr<IXMLConnectionType> &Connection);

} // namespace qvn
