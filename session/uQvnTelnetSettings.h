#pragma once
// The Telnet session's own part of the settings document: connection type,
// SSL, gateway, Zolq client, keep-alive, terminal, preferences, code page and
// conversion table, SOCKS. Both first run the session base's part.
//
// Passwords go through the session's encryptor when it has one: written
// encrypted, and read decrypted when the text has the encrypted form (older
// documents hold them in plain text). Without an encryptor the gateway
// password is neither written nor read.

#include <QByteArray>
#include <QString>

#include <memory>

namespace qvn {

class TQvnTelnet;
class TQvnEncryption;
class IXMLConnectionType;

// Passwords between a session and a document in one code page, through the
// session's encryptor when it has one.
class TSettingsPasswords {
public:
    TSettingsPasswords(TQvnEncryption *Encryption, int AnsiCp) : FEncryption(Encryption), FAnsiCp(AnsiCp) {}

    bool HasEncryption() const { return FEncryption != nullptr; }
    QString Write(const QByteArray &Plain) const;
    // Only text of the encrypted form is decrypted: documents written without
    // an encryptor hold the password as it is.
    QByteArray Read(const QByteArray &Text, bool MayBeEncrypted) const;

private:
    TQvnEncryption *FEncryption;
    int FAnsiCp;
};

void ReadTelnetSettings(TQvnTelnet &Session, IXMLConnectionType *Connection);
void WriteTelnetSettings(TQvnTelnet &Session, std::shared_ptr<IXMLConnectionType> &Connection);

} // namespace qvn
