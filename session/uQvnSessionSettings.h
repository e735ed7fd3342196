#pragma once
// What the session base keeps of its settings: the settings document
// ("Connection": name, identifier, description, host entries) as a document,
// as XML text and as a file, and named profiles in a profile store.
//
// Session texts are 8-bit, in the Windows code page that goes with the
// session's code page; documents hold 16-bit text.

#include "foundation/uQvnXmlUtils.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace qvn {

class TQvnComApi;
class TQvnProfiles;
class IXMLConnectionType;

// The 8-bit code page of the session's texts.
int SessionAnsiCp(const TQvnComApi &Session);
// The 8-bit code page of a document's texts: that of its Table@CodePage when it
// names one, else that of the session's code page.
int SettingsAnsiCp(TQvnComApi &Session, const TXmlNode &Connection);
QString SettingsText(const QByteArray &Value, int AnsiCp);
QByteArray SessionText(const QString &Value, int AnsiCp);
// The attribute as session text; Default when it is absent.
QByteArray ReadSessionText(const TXmlNode &Node, const char *Name, int AnsiCp, const QByteArray &Default = {});

// The connection type without a leading "TN" (any case): the profile type, and
// the Type a document records.
QByteArray ProfileType(const QByteArray &ConnType);
// "Connections" when the session's store keeps XML profiles, else its SubKey.
QByteArray ProfileSection(const TQvnComApi &Session);

// The base part of the document: name, host entries (entry 0 the primary, the
// others its backups, whatever the current entry), identifier and description.
// Nothing without a document.
void ReadBaseSettings(TQvnComApi &Session, const IXMLConnectionType *Connection);
// A new document with the base part; gives the session an identifier when it has none.
std::shared_ptr<IXMLConnectionType> WriteBaseSettings(TQvnComApi &Session);

// The session's document (its WriteToXML) as ASCII XML text, every other
// character as a character reference, so that it reads the same under any
// declaration.
QByteArray WriteSettingsText(TQvnComApi &Session);
// Text without a declaration is taken as ISO-8859-1. EXmlError when malformed.
std::shared_ptr<IXMLConnectionType> ParseSettingsText(const QByteArray &Text);
// A file without a declaration that is not UTF-8 is read in the session's code page.
std::shared_ptr<IXMLConnectionType> LoadSettingsFile(const TQvnComApi &Session, const QString &FileName);
// The session's document (its WriteToXML) as one line of text (ASCII as above,
// so UTF-8 as well), without declaration.
void WriteSettingsFile(TQvnComApi &Session, const QString &FileName);

// A session's profiles in its store. CurrentProfile is the session's own field;
// every step that the session classes extend goes through the session's virtuals.
class TSessionProfiles {
public:
    TSessionProfiles(TQvnComApi &Session, QByteArray &CurrentProfile);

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

    TQvnComApi &FSession;
    QByteArray &FCurrentProfile;
    int FAnsiCp;
};

} // namespace qvn
