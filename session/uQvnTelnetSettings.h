#pragma once
// The Telnet session's own settings: their values (TelnetSettings, which the
// session keeps), the connection they describe, and the Telnet part of the
// settings document: connection type, SSL, gateway, Zolq client, keep-alive,
// terminal, preferences, code page and conversion table, SOCKS. Reading and
// writing the document first run the session base's part.
//
// Passwords go through the session's encryptor when it has one: written
// encrypted, and read decrypted when the text has the encrypted form (older
// documents hold them in plain text). Without an encryptor the gateway
// password is neither written nor read.
//
// The session is reached through TelnetSettingsHolder, which the Telnet
// session implements, so this unit does not include the session's.

#include "foundation/uQvnEncryption.h"
#include "runtime/Socks.h"
#include "session/uQvnSessionSettings.h"
#include "session/uQvnTelnetConnection.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <memory>

namespace qvn {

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


struct TelnetSettings {
    static constexpr int DefaultKeepAliveTime = 60000;
    static constexpr int DefaultXLockDelay = 10;
    static constexpr int DefaultSendTimeout = 30000;
    static constexpr int DefaultConnectTimeout = 30000;

    bool SSL = false;
    TQvnSSLMethod SSLMethod = metSSL23;
    TQvnSSLVerifyFlagsSet SSLVerifyFlags;
    bool SSLEnableDialogs = true;
    QByteArray SSLRootCertFile, SSLKeyFile, SSLCertFile, SSLCertPassword;
    // Encrypts the passwords of the settings document (the application's).
    QPointer<TQvnEncryption> Encryption;
    // The application's SOCKS settings (copied into the connection at Connect).
    SocksSettings Socks;
    bool IsHttpGw = false;
    bool GwEnable = false;
    QByteArray GwIp, GwPort, GwUserId, GwPassword;
    bool KeepAlive = false;
    int KeepAliveTime = DefaultKeepAliveTime; // ms, at least 1
    int XLockDelay = DefaultXLockDelay;       // ms, at least 0
    int SendTimeout = DefaultSendTimeout;     // ms, at least 1
    int ConnectTimeout = DefaultConnectTimeout; // ms, at least 1
    bool Extended = false;
    QByteArray KbdProfile;
};

// A gateway address of the form "http..." is an HTTP gateway whatever its flag says.
bool IsHttpAddress(const QByteArray &Address);

// Where a connection goes and through what.
struct TelnetConnectTarget {
    QString Host;
    int Port = 23;
    SocksSettings Socks;
    bool ViaTelnetGateway = false;
};

// The target of a connection to Host:Port: a Telnet gateway when one is set,
// an HTTP gateway through a SOCKS 4A tunnel of its own, else the SOCKS settings.
TelnetConnectTarget ConnectTargetOf(const TelnetSettings &Settings, const QByteArray &Host, int Port);
// The settings of the connection to Target.
TQvnTelnetConnectionSettings ConnectionSettingsOf(const TelnetSettings &Settings, const TelnetConnectTarget &Target);

// The Zolq client fields of a session.
struct ZolqClient {
    bool IsZolq = false;
    QByteArray AgentID, AgentName, ConnectionKey, Host;
    int Port = 0;
};

// What reading and writing the Telnet part use of a session.
class TelnetSettingsHolder {
public:
    virtual SessionSettingsHolder &BaseSettings() = 0;
    virtual TelnetSettings &Settings() = 0;
    virtual ZolqClient GetZolqClient() const = 0;
    virtual void SetZolqClient(const ZolqClient &Value) = 0;
    virtual QByteArray GetTermType() = 0;
    virtual void SetTermType(const QByteArray &Value) = 0;
    virtual int GetDebugLevel() const = 0;

protected:
    ~TelnetSettingsHolder() = default;
};

void ReadTelnetSettings(TelnetSettingsHolder &Session, IXMLConnectionType *Connection);
void WriteTelnetSettings(TelnetSettingsHolder &Session, std::shared_ptr<IXMLConnectionType> &Connection);

} // namespace qvn
