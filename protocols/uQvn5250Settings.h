#pragma once
// The TN5250 session's own part of the settings document: short names, the
// sign-on user and password, the System Request dialog and the Write To
// Display null rule on "Display", the dump flag on "Host". The session runs
// the Telnet session's part first and holds these values itself. Base is the
// session's own settings face (a protected base of the session).

#include "foundation/uQvnSessionCollection.h"

#include <QByteArray>

#include <memory>

namespace qvn {

class IXMLConnectionType;
class SessionSettingsHolder;
class TQvnEncryption;

// The values of that part as the session holds them.
struct Tn5250SettingsValues {
    TQvnUniqueType SuffixType = utNone;
    bool HllApiAutoShortName = true;
    char HllApiPreferredShortName = 'A';
    bool Dump = false;
    QByteArray UserId;
    QByteArray Password;
    bool UseLastLUName = false;
    bool SysReqDialog = false;
    bool ReplInvalidCharWithNull = false;
};

// The values of the document (its defaults where it holds none); the password
// through Encryption (may be null).
Tn5250SettingsValues Read5250Settings(SessionSettingsHolder &Base, TQvnEncryption *Encryption,
                                      IXMLConnectionType &Connection);
// Dump is not written.
void Write5250Settings(const Tn5250SettingsValues &Values, SessionSettingsHolder &Base, TQvnEncryption *Encryption,
                       IXMLConnectionType &Connection);

} // namespace qvn
