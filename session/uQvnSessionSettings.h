#pragma once
// What the session base keeps of its settings: the settings document
// ("Connection": name, identifier, description, host entries) as a document,
// as XML text and as a file, and named profiles in a profile store.
//
// Session texts are 8-bit, in the Windows code page that goes with the
// session's code page; documents hold 16-bit text.
//
// The session is reached through SessionSettingsHolder, which the session base
// implements (its own members of those names), so this unit does not include
// the session's and the session's unit may include this one.

#include "foundation/uQvnXmlUtils.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace qvn {

class TQvnProfiles;
class IXMLConnectionType;

// One host entry; entry 0 is the primary host, the others are backups.
struct TQvnHostInfo {
    QByteArray Address;
    QByteArray DeviceName; // LU or device name
    int Port = 23;
};

// What reading and writing settings use of a session.
class SessionSettingsHolder {
public:
    // The 8-bit texts below are in the companion page of the code page.
    virtual QByteArray GetCodePage() const = 0;
    virtual void SetCodePage(const QByteArray &Value) = 0;
    virtual QByteArray GetConnType() = 0;
    virtual void SetConnType(const QByteArray &Value) = 0;
    virtual QByteArray GetConnectionName() const = 0;
    virtual void SetConnectionName(const QByteArray &Value) = 0;
    virtual QByteArray GetID() const = 0;
    virtual void SetID(const QByteArray &Value) = 0;
    virtual void NewID() = 0;
    virtual QByteArray GetDesc() const = 0;
    virtual void SetDesc(const QByteArray &Value) = 0;
    // Host entries; SetHost, SetDeviceName and SetPort change the current one.
    virtual void ClearHosts() = 0;
    virtual void AddHost(const QByteArray &AAddress, const QByteArray &ADeviceName, int APort) = 0;
    virtual TQvnHostInfo GetHosts(int index) const = 0;
    virtual int HostCount() const = 0;
    virtual void SetHost(const QByteArray &Value) = 0;
    virtual void SetDeviceName(const QByteArray &Value) = 0;
    virtual void SetPort(int Value) = 0;
    // Preferences and the conversion table.
    virtual QByteArray GetScreenStyle() const = 0;
    virtual void SetScreenStyle(const QByteArray &Value) = 0;
    virtual QByteArray GetHotSpotList() const = 0;
    virtual void SetHotSpotList(const QByteArray &Value) = 0;
    virtual QByteArray GetGuiWrappers() const = 0;
    virtual void SetGuiWrappers(const QByteArray &Value) = 0;
    virtual QByteArray GetConversionTable() = 0;
    virtual void SetConversionTable(const QByteArray &Value) = 0;
    // The profile store and where in it the session's profiles are.
    virtual TQvnProfiles *GetQvnProfiles() const = 0;
    virtual QByteArray SubKey() const = 0;
    virtual QByteArray GetSubKey() = 0;
    virtual int GetNameSpace() const = 0;
    virtual void SetNameSpace(int Value) = 0;
    virtual bool GetOldFormat() const = 0;
    virtual bool IsLoading() const = 0;
    virtual bool IsDesigning() const = 0;
    // The session's own (overridable) steps.
    virtual void ReadProfile(const QByteArray &Profile, const QByteArray &AId) = 0;
    virtual void ReadXML(const QByteArray &Text) = 0;
    virtual void WriteToXML(std::shared_ptr<IXMLConnectionType> &Connection) = 0;
    virtual QByteArray WriteToXMLStr() = 0;
    virtual void MsgLog(int LogLevel, const QString &Value) = 0;
    virtual void SetLastErrMsg(const QByteArray &Value) = 0;

protected:
    ~SessionSettingsHolder() = default;
};

// The 8-bit code page of the session's texts.
int SessionAnsiCp(const SessionSettingsHolder &Session);
// The 8-bit code page of a document's texts: that of its Table@CodePage when it
// names one, else that of the session's code page.
int SettingsAnsiCp(SessionSettingsHolder &Session, const TXmlNode &Connection);
QString SettingsText(const QByteArray &Value, int AnsiCp);
QByteArray SessionText(const QString &Value, int AnsiCp);
// The attribute as session text; Default when it is absent.
QByteArray ReadSessionText(const TXmlNode &Node, const char *Name, int AnsiCp, const QByteArray &Default = {});

// The connection type without a leading "TN" (any case): the profile type, and
// the Type a document records.
QByteArray ProfileType(const QByteArray &ConnType);
// "Connections" when the session's store keeps XML profiles, else its SubKey.
QByteArray ProfileSection(const SessionSettingsHolder &Session);

// The base part of the document: name, host entries (entry 0 the primary, the
// others its backups, whatever the current entry), identifier and description.
// Nothing without a document.
void ReadBaseSettings(SessionSettingsHolder &Session, const IXMLConnectionType *Connection);
// A new document with the base part; gives the session an identifier when it has none.
std::shared_ptr<IXMLConnectionType> WriteBaseSettings(SessionSettingsHolder &Session);

// The session's document (its WriteToXML) as ASCII XML text, every other
// character as a character reference, so that it reads the same under any
// declaration.
QByteArray WriteSettingsText(SessionSettingsHolder &Session);
// Text without a declaration is taken as ISO-8859-1. EXmlError when malformed.
std::shared_ptr<IXMLConnectionType> ParseSettingsText(const QByteArray &Text);
// A file without a declaration that is not UTF-8 is read in the session's code page.
std::shared_ptr<IXMLConnectionType> LoadSettingsFile(const SessionSettingsHolder &Session, const QString &FileName);
// The session's document (its WriteToXML) as one line of text (ASCII as above,
// so UTF-8 as well), without declaration.
void WriteSettingsFile(SessionSettingsHolder &Session, const QString &FileName);

// A session's profiles in its store. CurrentProfile is the session's own field;
// every step that the session classes extend goes through the session's virtuals.
class TSessionProfiles {
public:
    TSessionProfiles(SessionSettingsHolder &Session, QByteArray &CurrentProfile);

    // The store's current profile of the section, when the session has none yet.
    void GetDefault();
    void Read(const QByteArray &Profile, const QByteArray &AId);
    bool Write(const QByteArray &Profile);
    void SetCurrent(const QByteArray &Value);
    bool Delete(const QByteArray &Profile);

private:
    QString Text(const QByteArray &Value) const { return SettingsText(Value, FAnsiCp); }
    QByteArray Bytes(const QString &Value) const { return SessionText(Value, FAnsiCp); }
    QString Section() const;
    QString Type() const;
    TQvnProfiles &Store() const;

    SessionSettingsHolder &FSession;
    QByteArray &FCurrentProfile;
    int FAnsiCp;
};

} // namespace qvn
