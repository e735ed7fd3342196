/*
 * Moves Telnet session settings between their in-memory form and an XML connection document, and
 * turns them into what a connection needs. Reading and writing both let the base settings go first
 * and then handle the Telnet parts, sharing the same name tables, code page conversion and
 * password helper so that a written document reads back alike. Values left out on writing are
 * mostly those the reader supplies as defaults, so a changed default has to be changed on both
 * sides. For connecting, ConnectTargetOf first works out host, port and proxy from the gateway
 * settings, and ConnectionSettingsOf then combines that target with the TLS and timing values.
 */
#include "session/uQvnTelnetSettings.h"

#include "foundation/uQvnCfgUtils.h"
#include "foundation/uQvnTables.h"
#include "runtime/Rtl.h"
#include "session/uQvnComApi_xml.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace qvn {

namespace {

// Used when a document names no code page. The writer recognises this page by its bracketed part,
// so the two must stay in step.
const QByteArray DefaultCodePage = QByteArrayLiteral("United States [CP037/2]");
// The reader's default and the writer's value for a proxy without a login; the reader takes any
// other name as a login.
const QString NoAuthentication = QStringLiteral("saNoAuthentication");

// One row ties a flag to its attribute name for reading and its setter for writing. A new flag
// needs a row here to be both loaded and saved.
const struct {
    TQvnSSLVerifyFlags Flag;
    const char *Attribute;
    void (IXMLSSLType::*Set)(bool);
} VerifyFlagAttributes[] = {
    {sslDisplay, "DisplayCertificate", &IXMLSSLType::Set_DisplayCertificate},
    {sslAcceptSelfSigned, "AcceptSelfSigned", &IXMLSSLType::Set_AcceptSelfSigned},
    {sslAcceptExpired, "AcceptExpired", &IXMLSSLType::Set_AcceptExpired},
    {sslAcceptNotYetValid, "AcceptNotYetValid", &IXMLSSLType::Set_AcceptNotYetValid},
    {sslAcceptInvalid, "AcceptInvalid", &IXMLSSLType::Set_AcceptInvalid},
    {sslAcceptInvalidCA, "AcceptInvalidCA", &IXMLSSLType::Set_AcceptInvalidCA},
};

// SocksVersion::None has no row: the writer omits the whole node for it, and the reader falls back
// to it when no name matches.
const std::pair<SocksVersion, QLatin1String> SocksVersionNames[] = {
    {SocksVersion::Socks4, QLatin1String("svSocks4")},
    {SocksVersion::Socks4A, QLatin1String("svSocks4A")},
    {SocksVersion::Socks5, QLatin1String("svSocks5")},
};

// Letter case is ignored, so "SVSOCKS5" gives Socks5. An empty or unlisted name gives nullopt.
std::optional<SocksVersion> SocksVersionByName(const QString &Name)
{
    for (const auto &[version, name] : SocksVersionNames)
        if (Name.compare(name, Qt::CaseInsensitive) == 0)
            return version;
    return std::nullopt;
}

QString SocksVersionName(SocksVersion Version)
{
    for (const auto &[version, name] : SocksVersionNames)
        if (version == Version)
            return name;
    return {};
}

// Reports without throwing, so the caller can go on reading the remaining settings.
void ReportUnknown(SessionSettingsHolder &Session, const QString &What, const QByteArray &Name)
{
    const QString message = What + QString::fromLatin1(Name);
    Session.MsgLog(1, message);
    Session.SetLastErrMsg(message.toLatin1());
}

} // namespace

// Encrypts first and converts to document text second; Read expects bytes already converted back.
// Without an encryption object the password is written as it is.
QString TSettingsPasswords::Write(const QByteArray &Plain) const
{
    return SettingsText(FEncryption ? FEncryption->Encrypt(Plain) : Plain, FAnsiCp);
}

QByteArray TSettingsPasswords::Read(const QByteArray &Text, bool MayBeEncrypted) const
{
    // Text is returned untouched when there is nothing to decrypt with or the document predates
    // encryption.
    if (FEncryption == nullptr || !MayBeEncrypted)
        return Text;
    try {
        return FEncryption->Decrypt(Text);
    } catch (const EConvertError &) {
        // Text that does not decode is taken for a plain password, so a document holding one still
        // loads.
        return Text;
    }
}

// Surrounding spaces and letter case do not matter, and the test on the first four letters covers
// https as well.
bool IsHttpAddress(const QByteArray &Address) { return LowerCase(Trim(Address)).startsWith("http"); }

// Picks one of three routes: straight to the host, to a Telnet gateway in its place, or to the
// host through a local SOCKS proxy for an HTTP gateway. Settings are only read, never changed.
TelnetConnectTarget ConnectTargetOf(const TelnetSettings &Settings, const QByteArray &Host, int Port)
{
    TelnetConnectTarget t;
    QByteArray host = Host;
    int port = Port;
    const QByteArray gw = Trim(Settings.GwIp);
    // The address is required: IsHttpGw with an empty GwIp still means a direct connection.
    const bool httpGw = !gw.isEmpty() && (IsHttpAddress(gw) || Settings.IsHttpGw);
    if (!gw.isEmpty() && !httpGw) {
        host = gw;
        // A missing, non-numeric or non-positive gateway port falls back to the host's port: with
        // Port 992, GwPort "2323" gives 2323 and "" gives 992.
        const int gwPort = StrToIntDef(Trim(Settings.GwPort), 0);
        port = gwPort > 0 ? gwPort : Port;
        t.ViaTelnetGateway = true;
    }
    t.Host = QString::fromLatin1(host);
    // Only a negative port becomes 23; zero passes through.
    t.Port = port < 0 ? 23 : port;
    if (httpGw) {
        // A connection-local copy: the application's SOCKS settings stay as they are.
        t.Socks.Version = SocksVersion::Socks4A;
        t.Socks.Host = QStringLiteral("localhost");
        t.Socks.Port = StrToIntDef(Trim(Settings.GwPort), 0);
        t.Socks.Authentication = true;
        // The login carries the gateway address; GwUserId and GwPassword play no part here.
        t.Socks.UserName = QString::fromLatin1(Settings.GwIp);
        t.Socks.Password = QString::fromLatin1(Settings.GwIp);
    } else {
        t.Socks = Settings.Socks;
    }
    return t;
}

// Host, port and proxy must come from Target, since the gateway choice is already worked into it;
// taking them from Settings would bypass the gateway.
TQvnTelnetConnectionSettings ConnectionSettingsOf(const TelnetSettings &Settings, const TelnetConnectTarget &Target)
{
    TQvnTelnetConnectionSettings cs;
    TcpClientSettings &s = cs.Tcp;
    s.Host = Target.Host;
    s.Port = Target.Port;
    s.ConnectTimeoutMs = Settings.ConnectTimeout;
    s.Socks = Target.Socks;
    // The TLS fields are copied even when SSL is off; Enabled alone says whether TLS is wanted.
    s.Tls.Enabled = Settings.SSL;
    s.Tls.Method = ToTlsMethod(Settings.SSLMethod);
    s.Tls.RootCertFile = QString::fromLatin1(Settings.SSLRootCertFile);
    s.Tls.KeyFile = QString::fromLatin1(Settings.SSLKeyFile);
    s.Tls.CertFile = QString::fromLatin1(Settings.SSLCertFile);
    // A fixed limit on the certificate chain; no setting changes it.
    s.Tls.VerifyDepth = 9;
    cs.VerifyFlags = Settings.SSLVerifyFlags;
    cs.PassPhraseDialog = Settings.SSLEnableDialogs;
    cs.PassPhrase = Settings.SSLCertPassword;
    cs.KeepAliveTime = Settings.KeepAliveTime;
    cs.XLockDelay = Settings.XLockDelay;
    cs.SendTimeout = Settings.SendTimeout;
    return cs;
}

// Fills the session from a document. A null Connection still reaches the base reader but leaves
// the Telnet settings untouched. The proxy part comes last because it may return early.
void ReadTelnetSettings(TelnetSettingsHolder &Session, IXMLConnectionType *Connection)
{
    SessionSettingsHolder &base = Session.BaseSettings();
    ReadBaseSettings(base, Connection);
    if (Connection == nullptr)
        return;
    const TXmlNode root = Connection->GetNode();
    const int cp = SettingsAnsiCp(base, root);
    auto text = [cp](const TXmlNode &node, const char *name, const QByteArray &def = {}) {
        return ReadSessionText(node, name, cp, def);
    };
    auto flag = [](const TXmlNode &node, const char *name, bool def) { return GetParam(node, name, def).toBool(); };
    TelnetSettings &settings = Session.Settings();
    // The encryption object comes from the session's present settings, not from the document, so
    // it has to be set before reading for encrypted passwords to be understood.
    const TSettingsPasswords passwords(settings.Encryption, cp);
    // Documents without a version never held encrypted passwords.
    const bool versioned = root.HasAttribute(QStringLiteral("Version"));

    base.SetConnType(text(root, "Type", QByteArrayLiteral("TN5250")));
    // Off until a Method is found: that attribute is the switch for TLS, and without it the other
    // SSL fields keep what they held.
    settings.SSL = false;

    const TXmlNode ssl = root.Child(QStringLiteral("SSL"));
    const QString method = ssl.Attribute(QStringLiteral("Method"));
    if (!method.isEmpty()) {
        settings.SSL = true;
        settings.SSLMethod = StringToSSLMethod(method);
        settings.SSLRootCertFile = text(ssl, "RootCertFile");
        settings.SSLCertFile = text(ssl, "CertFile");
        settings.SSLKeyFile = text(ssl, "KeyFile");
        settings.SSLCertPassword = passwords.Read(text(ssl, "Password"), versioned);
        // Built up from an empty set, so a flag whose attribute is absent ends up off even if it
        // was on before.
        TQvnSSLVerifyFlagsSet flags;
        for (const auto &each : VerifyFlagAttributes)
            if (flag(ssl, each.Attribute, false))
                flags |= each.Flag;
        settings.SSLVerifyFlags = flags;
        settings.SSLEnableDialogs = flag(ssl, "EnableDialogs", true);
    }

    const TXmlNode host = root.Child(QStringLiteral("Host"));
    const QByteArray gateway = text(host, "GatewayIP");
    settings.GwIp = gateway;
    // When the attribute is missing, the address decides: one starting with http counts as an HTTP
    // gateway.
    settings.IsHttpGw = flag(host, "IsHTTPGateway", IsHttpAddress(gateway));
    // Written for every gateway, so read back for every gateway.
    settings.GwPort = text(host, "GatewayPort");
    if (IsHttpAddress(gateway) || settings.IsHttpGw) {
        settings.GwUserId = text(host, "GatewayUserName");
        // Kept only if it can be decrypted; without encryption it becomes empty. The writer stores
        // it under the same condition.
        settings.GwPassword =
            passwords.HasEncryption() ? passwords.Read(text(host, "GatewayPassword"), true) : QByteArray();
    } else {
        settings.GwUserId.clear();
        settings.GwPassword.clear();
    }

    // The Zolq host and port are the last connection's: reading forgets them.
    ZolqClient zolq;
    // For any other client the three fields stay empty, which clears an earlier Zolq identity.
    zolq.IsZolq = flag(host, "IsZolqClient", false);
    if (zolq.IsZolq) {
        zolq.AgentID = text(host, "ZolqAgentID");
        zolq.AgentName = text(host, "ZolqAgentName");
        zolq.ConnectionKey = text(host, "ZolqConnectionKey");
    }
    Session.SetZolqClient(zolq);

    settings.KeepAlive = flag(host, "KeepAlive", settings.KeepAlive);
    // An absent value keeps the current time, and the result is at least 1: "30" gives 30, while
    // "0", "-5" and "abc" all give 1.
    settings.KeepAliveTime = std::max(1, GetParam(host, "KeepAliveTime", settings.KeepAliveTime).toInt());
    settings.Extended = flag(host, "Extended", false);

    Session.SetTermType(text(root.Child(QStringLiteral("Display")), "Terminal"));

    const TXmlNode preferences = root.Child(QStringLiteral("Preferences"));
    base.SetScreenStyle(text(preferences, "ScreenStyle"));
    settings.KbdProfile = text(preferences, "KeyboardMap");
    base.SetHotSpotList(text(preferences, "HotSpots"));
    base.SetGuiWrappers(text(preferences, "GuiWrappers"));

    // An unknown name is reported; the settings after it are still read. The code
    // page in use stays when its name is unknown.
    const TXmlNode table = root.Child(QStringLiteral("Table"));
    const QByteArray tableName = text(table, "Name");
    if (!tableName.isEmpty() && !TableFileExists(QString::fromLatin1(tableName)))
        ReportUnknown(base, QStringLiteral("Unknown conversion table: "), tableName);
    // The table name is stored even after a report, unlike an unknown code page, and an empty name
    // clears the table.
    base.SetConversionTable(tableName);
    QByteArray codePage = text(table, "CodePage");
    if (codePage.isEmpty())
        codePage = DefaultCodePage;
    if (!TableKnown(QString::fromLatin1(codePage)))
        ReportUnknown(base, QStringLiteral("Unknown code page: "), codePage);
    else
        base.SetCodePage(codePage);

    SocksSettings &socks = settings.Socks;
    // Reset before the lookup, so the early return below leaves the proxy off instead of keeping
    // the previous one.
    socks.Version = SocksVersion::None;
    const TXmlNode socksNode = root.Child(QStringLiteral("Socks"));
    const std::optional<SocksVersion> version = SocksVersionByName(socksNode.Attribute(QStringLiteral("Version")));
    if (!version)
        return; // none, "svNoSocks" or a version we do not know
    socks.Version = *version;
    socks.Host = socksNode.Attribute(QStringLiteral("Host"));
    socks.Port = GetParam(socksNode, "Port", socks.Port).toInt();
    const QString authentication = GetParam(socksNode, "Authentication", NoAuthentication).toString();
    // No attribute means no login, because the default is the very name compared with.
    socks.Authentication = authentication.compare(NoAuthentication, Qt::CaseInsensitive) != 0;
    if (socks.Authentication) {
        socks.UserName = socksNode.Attribute(QStringLiteral("UserId"));
        // The password is handled as bytes in the document's code page and becomes a string only
        // after decryption; the writer goes the opposite way.
        socks.Password = SettingsText(passwords.Read(text(socksNode, "Password"), versioned), cp);
    }
}

// Replaces the caller's Document with a new one from the base writer and adds the Telnet parts to
// it. The reference to the connection is therefore taken only after that assignment.
void WriteTelnetSettings(TelnetSettingsHolder &Session, std::shared_ptr<IXMLConnectionType> &Document)
{
    SessionSettingsHolder &base = Session.BaseSettings();
    Document = WriteBaseSettings(base);
    IXMLConnectionType &Connection = *Document;
    const int cp = SettingsAnsiCp(base, Connection.GetNode());
    auto text = [cp](const QByteArray &value) { return SettingsText(value, cp); };
    const TelnetSettings &settings = Session.Settings();
    const TSettingsPasswords passwords(settings.Encryption, cp);

    // Host address and port are the base's: entry 0, the primary.
    Connection.Set_Version(1);
    Connection.Set_Kind(text(ProfileType(base.GetConnType())));

    // With SSL off no Method is written, and that absence is what the reader takes as off.
    if (settings.SSL) {
        const std::shared_ptr<IXMLSSLType> ssl = Connection.Get_SSL();
        ssl->Set_Method(SSLMethodToString(settings.SSLMethod));
        if (!settings.SSLCertFile.isEmpty())
            ssl->Set_CertFile(text(settings.SSLCertFile));
        if (!settings.SSLKeyFile.isEmpty())
            ssl->Set_KeyFile(text(settings.SSLKeyFile));
        if (!settings.SSLRootCertFile.isEmpty())
            ssl->Set_RootCertFile(text(settings.SSLRootCertFile));
        if (!settings.SSLCertPassword.isEmpty())
            ssl->Set_Password(passwords.Write(settings.SSLCertPassword));
        // Only flags that are set are written, since the reader takes a missing one as false.
        // EnableDialogs is the reverse: it defaults to true, so only false is written.
        for (const auto &each : VerifyFlagAttributes)
            if (settings.SSLVerifyFlags.testFlag(each.Flag))
                (ssl.get()->*each.Set)(true);
        if (!settings.SSLEnableDialogs)
            ssl->Set_EnableDialogs(false);
    }

    const std::shared_ptr<IXMLHostType> host = Connection.Get_Host();
    if (!settings.GwIp.isEmpty()) {
        host->Set_IsHTTPGateway(settings.IsHttpGw);
        host->Set_GatewayIP(text(settings.GwIp));
        // An empty or non-numeric port is stored as 23.
        host->Set_GatewayPort(StrToIntDef(Trim(settings.GwPort), 23));
        if (IsHttpAddress(settings.GwIp) || settings.IsHttpGw) {
            host->Set_GatewayUserName(text(settings.GwUserId));
            // Left out without encryption, so this password is not written in plain text.
            if (passwords.HasEncryption())
                host->Set_GatewayPassword(passwords.Write(settings.GwPassword));
        } else {
            host->Set_GatewayUserName(QString());
            host->Set_GatewayPassword(QString());
        }
    }
    const ZolqClient zolq = Session.GetZolqClient();
    host->Set_IsZolqClient(zolq.IsZolq);
    // The identity is written as empty text for other clients, whatever the fields still hold.
    host->Set_ZolqAgentID(zolq.IsZolq ? text(zolq.AgentID) : QString());
    host->Set_ZolqAgentName(zolq.IsZolq ? text(zolq.AgentName) : QString());
    host->Set_ZolqConnectionKey(zolq.IsZolq ? text(zolq.ConnectionKey) : QString());
    host->Set_KeepAlive(settings.KeepAlive);
    host->Set_KeepAliveTime(settings.KeepAliveTime);
    host->Set_Extended(settings.Extended);
    host->Set_Dump(Session.GetDebugLevel() == 9);

    const std::shared_ptr<IXMLPreferencesType> preferences = Connection.Get_Preferences();
    // Preferences equal to "Default" or empty are omitted to keep the document short.
    if (base.GetScreenStyle() != "Default")
        preferences->Set_ScreenStyle(text(base.GetScreenStyle()));
    if (!settings.KbdProfile.isEmpty())
        preferences->Set_KeyboardMap(text(settings.KbdProfile));
    if (!base.GetHotSpotList().isEmpty())
        preferences->Set_HotSpots(text(base.GetHotSpotList()));
    if (!base.GetGuiWrappers().isEmpty())
        preferences->Set_GuiWrappers(text(base.GetGuiWrappers()));

    Connection.Get_DisplayTerminal()->Set_Terminal(text(Session.GetTermType()));

    const std::shared_ptr<IXMLCharacterTableType> table = Connection.Get_CharacterTable();
    if (!base.GetConversionTable().isEmpty())
        table->Set_Name(text(base.GetConversionTable()));
    // The default page and an empty one (read as the default) are left out.
    const QByteArray codePage = base.GetCodePage();
    if (!codePage.isEmpty() && !codePage.contains("[CP037/2]"))
        table->Set_CodePage(text(codePage));

    const SocksSettings &socks = settings.Socks;
    if (socks.Version != SocksVersion::None) {
        const std::shared_ptr<IXMLSocksType> socksNode = Connection.Get_Socks();
        socksNode->Set_Version(SocksVersionName(socks.Version));
        socksNode->Set_Host(socks.Host);
        socksNode->Set_Port(socks.Port);
        if (!socks.Authentication) {
            socksNode->Set_Authentication(NoAuthentication);
        } else {
            socksNode->Set_Authentication(QStringLiteral("saUsernamePassword"));
            socksNode->Set_UserId(socks.UserName);
            // The string is turned into code page bytes before encryption, matching the order in
            // which the reader undoes it.
            socksNode->Set_Password(passwords.Write(SessionText(socks.Password, cp)));
        }
    }
}

} // namespace qvn
