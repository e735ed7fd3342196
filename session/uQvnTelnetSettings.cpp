#include "session/uQvnTelnetSettings.h"

#include "foundation/uQvnCfgUtils.h"
#include "foundation/uQvnEncryption.h"
#include "foundation/uQvnTables.h"
#include "runtime/Rtl.h"
#include "session/uQvnComApi_xml.h"
#include "session/uQvnSessionSettings.h"
#include "session/uQvnTelnet.h"

#include <optional>
#include <utility>

namespace qvn {

namespace {

const QByteArray DefaultCodePage = QByteArrayLiteral("United States [CP037/2]");
const QString NoAuthentication = QStringLiteral("saNoAuthentication");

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

const std::pair<SocksVersion, QLatin1String> SocksVersionNames[] = {
    {SocksVersion::Socks4, QLatin1String("svSocks4")},
    {SocksVersion::Socks4A, QLatin1String("svSocks4A")},
    {SocksVersion::Socks5, QLatin1String("svSocks5")},
};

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

// A gateway address of the form "http..." is an HTTP gateway whatever its flag says.
bool IsHttpAddress(const QByteArray &Address) { return LowerCase(Trim(Address)).startsWith("http"); }

void ReportUnknown(TQvnTelnet &Session, const QString &What, const QByteArray &Name)
{
    const QString message = What + QString::fromLatin1(Name);
    Session.MsgLog(1, message);
    Session.SetLastErrMsg(message.toLatin1());
}

} // namespace

QString TSettingsPasswords::Write(const QByteArray &Plain) const
{
    return SettingsText(FEncryption ? FEncryption->Encrypt(Plain) : Plain, FAnsiCp);
}

QByteArray TSettingsPasswords::Read(const QByteArray &Text, bool MayBeEncrypted) const
{
    if (FEncryption == nullptr || !MayBeEncrypted)
        return Text;
    try {
        return FEncryption->Decrypt(Text);
    } catch (const EConvertError &) {
        return Text;
    }
}

void ReadTelnetSettings(TQvnTelnet &Session, IXMLConnectionType *Connection)
{
    Session.TQvnComApi::ReadFromXML(Connection);
    if (Connection == nullptr)
        return;
    const TXmlNode root = Connection->GetNode();
    const int cp = SettingsAnsiCp(Session, root);
    auto text = [cp](const TXmlNode &node, const char *name, const QByteArray &def = {}) {
        return ReadSessionText(node, name, cp, def);
    };
    auto flag = [](const TXmlNode &node, const char *name, bool def) { return GetParam(node, name, def).toBool(); };
    const TSettingsPasswords passwords(Session.GetQvnEncryption(), cp);
    // Documents without a version never held encrypted passwords.
    const bool versioned = root.HasAttribute(QStringLiteral("Version"));

    Session.SetConnType(text(root, "Type", QByteArrayLiteral("TN5250")));
    Session.FZolqHost.clear();
    Session.FZolqPort = 0;
    Session.SetSSL(false);

    const TXmlNode ssl = root.Child(QStringLiteral("SSL"));
    const QString method = ssl.Attribute(QStringLiteral("Method"));
    if (!method.isEmpty()) {
        Session.SetSSL(true);
        Session.SetSSLMethod(StringToSSLMethod(method));
        Session.SetSSLRootCertFile(text(ssl, "RootCertFile"));
        Session.SetSSLCertFile(text(ssl, "CertFile"));
        Session.SetSSLKeyFile(text(ssl, "KeyFile"));
        Session.SetSSLCertPassword(passwords.Read(text(ssl, "Password"), versioned));
        TQvnSSLVerifyFlagsSet flags;
        for (const auto &each : VerifyFlagAttributes)
            if (flag(ssl, each.Attribute, false))
                flags.Include(each.Flag);
        Session.SetSSLVerifyFlags(flags);
        Session.SetSSLEnableDialogs(flag(ssl, "EnableDialogs", true));
    }

    const TXmlNode host = root.Child(QStringLiteral("Host"));
    const QByteArray gateway = text(host, "GatewayIP");
    Session.SetGwIp(gateway);
    Session.SetIsHttpGw(flag(host, "IsHTTPGateway", IsHttpAddress(gateway)));
    // Written for every gateway, so read back for every gateway.
    Session.SetGwPort(text(host, "GatewayPort"));
    if (IsHttpAddress(gateway) || Session.GetIsHttpGw()) {
        Session.SetGwUserId(text(host, "GatewayUserName"));
        Session.SetGwPassword(passwords.HasEncryption() ? passwords.Read(text(host, "GatewayPassword"), true)
                                                        : QByteArray());
    } else {
        Session.SetGwUserId(QByteArray());
        Session.SetGwPassword(QByteArray());
    }

    Session.FIsZolq = flag(host, "IsZolqClient", false);
    Session.FZolqAgentID = Session.FIsZolq ? text(host, "ZolqAgentID") : QByteArray();
    Session.FZolqAgentName = Session.FIsZolq ? text(host, "ZolqAgentName") : QByteArray();
    Session.FZolqConnectionKey = Session.FIsZolq ? text(host, "ZolqConnectionKey") : QByteArray();

    Session.SetKeepAlive(flag(host, "KeepAlive", Session.GetKeepAlive()));
    Session.SetKeepAliveTime(GetParam(host, "KeepAliveTime", Session.GetKeepAliveTime()).toInt());
    Session.SetExtended(flag(host, "Extended", false));

    Session.SetTermType(text(root.Child(QStringLiteral("Display")), "Terminal"));

    const TXmlNode preferences = root.Child(QStringLiteral("Preferences"));
    Session.SetScreenStyle(text(preferences, "ScreenStyle"));
    Session.SetKbdProfile(text(preferences, "KeyboardMap"));
    Session.SetHotSpotList(text(preferences, "HotSpots"));
    Session.SetGuiWrappers(text(preferences, "GuiWrappers"));

    // An unknown name is reported and kept; the settings after it are still read.
    const TXmlNode table = root.Child(QStringLiteral("Table"));
    const QByteArray tableName = text(table, "Name");
    if (!tableName.isEmpty() && !TableFileExists(QString::fromLatin1(tableName)))
        ReportUnknown(Session, QStringLiteral("Unknown conversion table: "), tableName);
    Session.SetConversionTable(tableName);
    QByteArray codePage = text(table, "CodePage");
    if (codePage.isEmpty())
        codePage = DefaultCodePage;
    if (!TableKnown(QString::fromLatin1(codePage)))
        ReportUnknown(Session, QStringLiteral("Unknown code page: "), codePage);
    Session.SetCodePage(codePage);

    SocksSettings &socks = Session.GetSocksInfo();
    socks.Version = SocksVersion::None;
    const TXmlNode socksNode = root.Child(QStringLiteral("Socks"));
    const std::optional<SocksVersion> version = SocksVersionByName(socksNode.Attribute(QStringLiteral("Version")));
    if (!version)
        return; // none, "svNoSocks" or a version we do not know
    socks.Version = *version;
    socks.Host = socksNode.Attribute(QStringLiteral("Host"));
    socks.Port = GetParam(socksNode, "Port", socks.Port).toInt();
    const QString authentication = GetParam(socksNode, "Authentication", NoAuthentication).toString();
    socks.Authentication = authentication.compare(NoAuthentication, Qt::CaseInsensitive) != 0;
    if (socks.Authentication) {
        socks.UserName = socksNode.Attribute(QStringLiteral("UserId"));
        socks.Password = SettingsText(passwords.Read(text(socksNode, "Password"), versioned), cp);
    }
}

void WriteTelnetSettings(TQvnTelnet &Session, std::shared_ptr<IXMLConnectionType> &Document)
{
    Session.TQvnComApi::WriteToXML(Document);
    IXMLConnectionType &Connection = *Document;
    const int cp = SettingsAnsiCp(Session, Connection.GetNode());
    auto text = [cp](const QByteArray &value) { return SettingsText(value, cp); };
    const TSettingsPasswords passwords(Session.GetQvnEncryption(), cp);

    // Host address and port are the base's: entry 0, the primary.
    Connection.Set_Version(1);
    Connection.Set_Kind(text(ProfileType(Session.GetConnType())));

    if (Session.GetSSL()) {
        const std::shared_ptr<IXMLSSLType> ssl = Connection.Get_SSL();
        ssl->Set_Method(SSLMethodToString(Session.GetSSLMethod()));
        if (!Session.GetSSLCertFile().isEmpty())
            ssl->Set_CertFile(text(Session.GetSSLCertFile()));
        if (!Session.GetSSLKeyFile().isEmpty())
            ssl->Set_KeyFile(text(Session.GetSSLKeyFile()));
        if (!Session.GetSSLRootCertFile().isEmpty())
            ssl->Set_RootCertFile(text(Session.GetSSLRootCertFile()));
        if (!Session.GetSSLCertPassword().isEmpty())
            ssl->Set_Password(passwords.Write(Session.GetSSLCertPassword()));
        for (const auto &each : VerifyFlagAttributes)
            if (Session.GetSSLVerifyFlags().Contains(each.Flag))
                (ssl.get()->*each.Set)(true);
        if (!Session.GetSSLEnableDialogs())
            ssl->Set_EnableDialogs(false);
    }

    const std::shared_ptr<IXMLHostType> host = Connection.Get_Host();
    if (!Session.GetGwIp().isEmpty()) {
        host->Set_IsHTTPGateway(Session.GetIsHttpGw());
        host->Set_GatewayIP(text(Session.GetGwIp()));
        host->Set_GatewayPort(StrToIntDef(Trim(Session.GetGwPort()), 23));
        if (IsHttpAddress(Session.GetGwIp()) || Session.GetIsHttpGw()) {
            host->Set_GatewayUserName(text(Session.GetGwUserId()));
            if (passwords.HasEncryption())
                host->Set_GatewayPassword(passwords.Write(Session.GetGwPassword()));
        } else {
            host->Set_GatewayUserName(QString());
            host->Set_GatewayPassword(QString());
        }
    }
    host->Set_IsZolqClient(Session.FIsZolq);
    host->Set_ZolqAgentID(Session.FIsZolq ? text(Session.FZolqAgentID) : QString());
    host->Set_ZolqAgentName(Session.FIsZolq ? text(Session.FZolqAgentName) : QString());
    host->Set_ZolqConnectionKey(Session.FIsZolq ? text(Session.FZolqConnectionKey) : QString());
    host->Set_KeepAlive(Session.GetKeepAlive());
    host->Set_KeepAliveTime(Session.GetKeepAliveTime());
    host->Set_Extended(Session.GetExtended());
    host->Set_Dump(Session.GetDebugLevel() == 9);

    const std::shared_ptr<IXMLPreferencesType> preferences = Connection.Get_Preferences();
    if (Session.GetScreenStyle() != "Default")
        preferences->Set_ScreenStyle(text(Session.GetScreenStyle()));
    if (!Session.GetKbdProfile().isEmpty())
        preferences->Set_KeyboardMap(text(Session.GetKbdProfile()));
    if (!Session.GetHotSpotList().isEmpty())
        preferences->Set_HotSpots(text(Session.GetHotSpotList()));
    if (!Session.GetGuiWrappers().isEmpty())
        preferences->Set_GuiWrappers(text(Session.GetGuiWrappers()));

    Connection.Get_DisplayTerminal()->Set_Terminal(text(Session.GetTermType()));

    const std::shared_ptr<IXMLCharacterTableType> table = Connection.Get_CharacterTable();
    if (!Session.GetConversionTable().isEmpty())
        table->Set_Name(text(Session.GetConversionTable()));
    // The default page and an empty one (read as the default) are left out.
    const QByteArray codePage = Session.GetCodePage();
    if (!codePage.isEmpty() && !codePage.contains("[CP037/2]"))
        table->Set_CodePage(text(codePage));

    const SocksSettings &socks = Session.GetSocksInfo();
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
            socksNode->Set_Password(passwords.Write(SessionText(socks.Password, cp)));
        }
    }
}

} // namespace qvn
