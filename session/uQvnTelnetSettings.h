#pragma once
// The Telnet session's own part of the settings document: connection type,
// SSL, gateway, Zolq client, keep-alive, terminal, preferences, code page and
// conversion table, SOCKS. Both first run the session base's part.
//
// Passwords go through the session's encryptor when it has one: written
// encrypted, and read decrypted when the text has the encrypted form (older
// documents hold them in plain text). Without an encryptor the gateway
// password is neither written nor read.

#include <memory>

namespace qvn {

class TQvnTelnet;
class IXMLConnectionType;

void ReadTelnetSettings(TQvnTelnet &Session, IXMLConnectionType *Connection);
void WriteTelnetSettings(TQvnTelnet &Session, std::shared_ptr<IXMLConnectionType> &Connection);

} // namespace qvn
