/*
 * Moves a session's settings between the session object, an XML document and a profile store. The
 * session holds 8-bit text and the document Unicode, so the text is converted with the code page
 * the document names, else with the session's. Settings are written out as plain ASCII, which
 * reads the same in UTF-8 and Latin-1. TSessionProfiles passes stored text to the session's
 * ReadXML, stores what WriteToXMLStr returns, and tracks the chosen profile in FCurrentProfile.
 */
#include "session/uQvnSessionSettings.h"

#include "foundation/uQvnCfgUtils.h"
#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnProfiles.h"
#include "foundation/uQvnStrConsts.h"
#include "foundation/uQvnTables.h"
#include "session/uQvnComApi_xml.h"

#include <QFile>
#include <QStringDecoder>

namespace qvn {

int SessionAnsiCp(const SessionSettingsHolder &Session)
{
    return TableAnsiCodePage(QString::fromLatin1(Session.GetCodePage()));
}

int SettingsAnsiCp(SessionSettingsHolder &Session, const TXmlNode &Connection)
{
    const QString named = Connection.Child(QStringLiteral("Table")).Attribute(QStringLiteral("CodePage"));
    return named.isEmpty() ? SessionAnsiCp(Session) : TableAnsiCodePage(named);
}

QString SettingsText(const QByteArray &Value, int AnsiCp) { return AnsiToUnicode(Value, AnsiCp); }

QByteArray SessionText(const QString &Value, int AnsiCp) { return UnicodeToAnsi(Value, AnsiCp); }

// Default stands in only for an absent attribute; one that is present but empty gives empty text.
QByteArray ReadSessionText(const TXmlNode &Node, const char *Name, int AnsiCp, const QByteArray &Default)
{
    const std::optional<QString> value = Node.FindAttribute(QString::fromLatin1(Name));
    return value ? SessionText(*value, AnsiCp) : Default;
}

// Cuts a leading "TN" in either case, so "TN5250" and "tn5250" both give "5250"; other types come
// back whole.
QByteArray ProfileType(const QByteArray &ConnType)
{
    return ConnType.left(2).compare("TN", Qt::CaseInsensitive) == 0 ? ConnType.mid(2) : ConnType;
}

QByteArray ProfileSection(const SessionSettingsHolder &Session)
{
    const TQvnProfiles *store = Session.GetQvnProfiles();
    if (store != nullptr && store->GetStreamingType() == stXML)
        return QByteArrayLiteral("Connections");
    return Session.SubKey();
}

// ------------------------------------------------------------------ document

void ReadBaseSettings(SessionSettingsHolder &Session, const IXMLConnectionType *Connection)
{
    if (Connection == nullptr)
        return;
    // Read through the nodes, not the binding: reading adds no element.
    const TXmlNode root = Connection->GetNode();
    // Fixed before the first setter runs, so one code page serves the whole document.
    const int cp = SettingsAnsiCp(Session, root);
    const TXmlNode host = root.Child(QStringLiteral("Host"));
    Session.SetConnectionName(ReadSessionText(root, "Name", cp));
    // The backups below are added one by one, so the old hosts must go first or a second read
    // would pile up on them.
    Session.ClearHosts();
    Session.SetHost(ReadSessionText(host, "Address", cp));
    Session.SetDeviceName(ReadSessionText(root.Child(QStringLiteral("Display")), "DeviceName", cp));
    Session.SetPort(GetParam(host, "Port", 23).toInt());
    for (const TXmlNode &backup : host.Child(QStringLiteral("Backups")).Children(QStringLiteral("Host")))
        Session.AddHost(ReadSessionText(backup, "Address", cp), ReadSessionText(backup, "DeviceName", cp),
                        GetParam(backup, "Port", 23).toInt());
    Session.SetID(ReadSessionText(root, "Id", cp));
    Session.SetDesc(ReadSessionText(root, "Desc", cp));
}

std::shared_ptr<IXMLConnectionType> WriteBaseSettings(SessionSettingsHolder &Session)
{
    std::shared_ptr<IXMLConnectionType> connection = NewConnection();
    const int cp = SettingsAnsiCp(Session, connection->GetNode());
    auto text = [cp](const QByteArray &value) { return SettingsText(value, cp); };
    const TQvnHostInfo primary = Session.GetHosts(0);
    connection->Set_Name(text(Session.GetConnectionName()));
    const std::shared_ptr<IXMLHostType> host = connection->Get_Host();
    host->Set_Address(text(primary.Address));
    connection->Get_DisplayTerminal()->Set_DeviceName(text(primary.DeviceName));
    host->Set_Port(primary.Port);
    // Host 0 is the primary, written above; the backups start at 1. Get_Backups is called only
    // when there are some.
    if (Session.HostCount() > 1) {
        const std::shared_ptr<IXMLBackupsType> backups = host->Get_Backups();
        for (int i = 1; i < Session.HostCount(); ++i) {
            const TQvnHostInfo entry = Session.GetHosts(i);
            const std::shared_ptr<IXMLBackupHostType> item = backups->Add();
            item->Set_Address(text(entry.Address));
            item->Set_Devicename(text(entry.DeviceName));
            item->Set_Port(entry.Port);
        }
    }
    if (!Session.GetDesc().isEmpty())
        connection->Set_Desc(text(Session.GetDesc()));
    // The session gets an Id here if it had none, so writing can change the session, and a later
    // write uses the same Id.
    if (Session.GetID().isEmpty())
        Session.NewID();
    connection->Set_Id(text(Session.GetID()));
    return connection;
}

namespace {

// Works on whole code points, as a surrogate pair must become one reference: U+00E9 gives "&#233;"
// and U+1F600 gives "&#128512;".
QByteArray AsciiXml(const QString &Xml)
{
    QByteArray out;
    out.reserve(Xml.size());
    for (const char32_t c : Xml.toUcs4()) {
        if (c < 0x80)
            out += char(c);
        else
            out += "&#" + QByteArray::number(uint(c)) + ';';
    }
    return out;
}

// Skips a UTF-8 byte order mark and blanks before looking. The uchar cast keeps bytes from 0x80 up
// from comparing as negative and being skipped as blanks.
bool HasDeclaration(const QByteArray &Bytes)
{
    qsizetype i = Bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < Bytes.size() && uchar(Bytes.at(i)) <= ' ')
        ++i;
    return Bytes.mid(i, 5) == "<?xml";
}

bool IsUtf8(const QByteArray &Bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The text itself is not needed, but decoding is what sets the error flag.
    const QString ignored = decoder.decode(Bytes);
    return !decoder.hasError();
}

} // namespace

// WriteToXML hands the document back through its argument, so a pointer still null afterwards is
// turned into an exception and callers need not test for it.
std::shared_ptr<IXMLConnectionType> WrittenSettings(SessionSettingsHolder &Session)
{
    std::shared_ptr<IXMLConnectionType> connection;
    Session.WriteToXML(connection);
    if (!connection)
        throw EQvnException(QStringLiteral("The session wrote no settings document"));
    return connection;
}

QByteArray WriteSettingsText(SessionSettingsHolder &Session)
{
    return AsciiXml(WrittenSettings(Session)->GetNode().Xml());
}

std::shared_ptr<IXMLConnectionType> ParseSettingsText(const QByteArray &Text)
{
    // Latin-1 both ways keeps the bytes, so a declaration the text has still tells its encoding.
    return GetConnection(TXmlDocument::Parse(InsertXMLEncoding(QString::fromLatin1(Text)).toLatin1()));
}

// Tries the normal load first and falls back to the session's code page only when that fails with
// an XML error. Each bare throw passes on that first error, so the caller learns why the file did
// not parse.
std::shared_ptr<IXMLConnectionType> LoadSettingsFile(const SessionSettingsHolder &Session, const QString &FileName)
{
    try {
        return LoadConnection(FileName);
    } catch (const EXmlError &) {
        // Files written in the 8-bit code page carry no declaration that says so.
        QFile f(FileName);
        if (!f.open(QIODevice::ReadOnly))
            throw;
        // One byte above the limit is read, so a file that is too large still shows as too large
        // instead of being cut to fit.
        const QByteArray bytes = f.read(XmlMaxDocumentSize + 1);
        // With a declaration or valid UTF-8 the encoding was not the trouble, so a second try in
        // another code page would only garble the text.
        if (HasDeclaration(bytes) || IsUtf8(bytes))
            throw;
        return GetConnection(TXmlDocument::ParseText(AnsiToUnicode(bytes, SessionAnsiCp(Session))));
    }
}

void WriteSettingsFile(SessionSettingsHolder &Session, const QString &FileName)
{
    // The text is pure ASCII, so the step through Latin-1 loses nothing.
    SaveFile(FileName, QString::fromLatin1(WriteSettingsText(Session)));
}

// ------------------------------------------------------------------ profiles

TSessionProfiles::TSessionProfiles(SessionSettingsHolder &Session, QByteArray &CurrentProfile)
    : FSession(Session), FCurrentProfile(CurrentProfile),
      FAnsiCp(SessionAnsiCp(Session))
{
}

QString TSessionProfiles::Section() const { return QString::fromLatin1(FSession.GetSubKey()); }

QString TSessionProfiles::Type() const { return Text(ProfileType(FSession.GetConnType())); }

// For work that cannot go on without a store; GetDefault, SetCurrent and Delete test for a missing
// store themselves and do not throw for it.
TQvnProfiles &TSessionProfiles::Store() const
{
    TQvnProfiles *store = FSession.GetQvnProfiles();
    if (store == nullptr)
        throw EQvnException(_(SProfilesIsEmpty));
    return *store;
}

// Loads the profile the store remembers, but only when none is chosen yet, so it never replaces a
// choice already made.
void TSessionProfiles::GetDefault()
{
    TQvnProfiles *store = FSession.GetQvnProfiles();
    if (FSession.IsLoading() || store == nullptr || !FCurrentProfile.isEmpty())
        return;
    const QString current = store->GetCurrent(Section());
    if (current.isEmpty())
        return;
    // The store remembers a profile with an Id by its Id, and finds it by Id only then.
    const bool byId = !store->Read(Section(), QString(), current, Type()).isEmpty();
    if (byId)
        FSession.ReadProfile(QByteArray(), Bytes(current));
    else
        FSession.ReadProfile(Bytes(current), QByteArray());
    // When found by Id, the name is known only after the profile was read, so it is taken from the
    // session here.
    const QByteArray name = byId ? FSession.GetConnectionName() : Bytes(current);
    FCurrentProfile = name;
    const QString real = store->GetRealName(Section(), Text(name), byId ? current : QString(), Type());
    if (!real.isEmpty())
        FSession.SetConnectionName(Bytes(real));
}

void TSessionProfiles::Read(const QByteArray &Profile, const QByteArray &AId)
{
    if (Profile.isEmpty() && AId.isEmpty())
        return;
    TQvnProfiles &store = Store();
    const QString text = store.Read(Section(), Text(Profile), Text(AId), Type());
    // Set even when no text was found, and before ReadXML runs.
    FSession.SetNameSpace(store.GetNamespaceIndex());
    if (text.isEmpty())
        return;
    FSession.ReadXML(AsciiXml(text));
    // Taken from the session and not from the argument, as a read by Id has no name to give.
    FCurrentProfile = FSession.GetConnectionName();
}

bool TSessionProfiles::Write(const QByteArray &Profile)
{
    TQvnProfiles &store = Store();
    if (FSession.IsDesigning())
        return false;
    // Must come before WriteToXMLStr, so that the document carries the new name.
    FSession.SetConnectionName(Profile);
    // Made before the old entry is deleted, so a failure to write the document leaves the store as
    // it was.
    const QByteArray text = FSession.WriteToXMLStr();
    if (FSession.GetOldFormat()) {
        try {
            // This passes the full connection type, "TN" included, where the other store calls
            // pass Type() without it.
            store.Delete(Section(), Text(FCurrentProfile), Text(FSession.GetID()), Text(FSession.GetConnType()));
        } catch (const EQvnException &) {
            // No entry of the old form: nothing to replace.
        }
    }
    store.Write(Section(), QString::fromLatin1(text), FSession.GetNameSpace());
    return true;
}

void TSessionProfiles::SetCurrent(const QByteArray &Value)
{
    // Done in every case: an empty or unchanged Value still renames the connection, but reads no
    // profile.
    FSession.SetConnectionName(Value);
    if (Value.isEmpty() || Value == FCurrentProfile)
        return;
    TQvnProfiles *store = FSession.GetQvnProfiles();
    // Without a store or while designing, the choice is only noted, and nothing is read or
    // remembered.
    if (FSession.IsDesigning() || store == nullptr) {
        FCurrentProfile = Value;
        return;
    }
    FSession.ReadProfile(Value, QByteArray());
    // Set after the read, as Read puts the document's own name here. The connection then shows the
    // store's real name, while FCurrentProfile keeps Value.
    FCurrentProfile = Value;
    const QString real = store->GetRealName(Section(), Text(Value), QString(), Type());
    FSession.SetConnectionName(real.isEmpty() ? Value : Bytes(real));
    store->SetCurrent(Section(), Text(Value), QString(), Type());
}

// An empty Profile means the current one. True says that the store was asked, not that an entry
// existed, and FCurrentProfile keeps its value.
bool TSessionProfiles::Delete(const QByteArray &Profile)
{
    const QByteArray name = Profile.isEmpty() ? FCurrentProfile : Profile;
    TQvnProfiles *store = FSession.GetQvnProfiles();
    if (store == nullptr || name.isEmpty())
        return false;
    store->Delete(Section(), Text(name), QString(), Type());
    return true;
}

} // namespace qvn
