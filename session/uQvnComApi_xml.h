#pragma once
// Typed binding over a session settings document: the root element "Connection"
// and its children (host and backup hosts, display, printer, preferences, SOCKS,
// SSL, SSH, character table, VT and FTP options, extensions).
//
// A binding object keeps no values: each getter reads its element now, each
// setter changes it at once. Binding objects keep their document alive.
// Getters by attribute type: text gives "" when absent; integer and Boolean
// throw EConvertError when absent or unreadable (readers that want a default use
// GetParam on Node()). A child getter appends the child, empty, when missing.
// Setters add or replace the attribute; Booleans are written "true"/"false".
// A document and its bindings are used by one thread at a time.

#include "session/XmlBinding.h"

#include <QString>

#include <memory>

namespace qvn {

// Attribute lists: X(property, attribute name, type) with type Text, Int or Bool.
// Attributes whose getters follow their own rule are declared by hand below.
#define QVN_XML_CONNECTION_ATTRS(X)                                                                          \
    X(Id, "Id", Text) X(Name, "Name", Text) X(Desc, "Desc", Text) X(Kind, "Type", Text)                      \
    X(Types, "Types", Text) X(Version, "Version", Int)

#define QVN_XML_HOST_ATTRS(X)                                                                                \
    X(Address, "Address", Text) X(Port, "Port", Int) X(KeepAlive, "KeepAlive", Bool)                         \
    X(KeepAliveTime, "KeepAliveTime", Int) X(Dump, "Dump", Bool) X(Extended, "Extended", Bool)               \
    X(IsHTTPGateway, "IsHTTPGateway", Bool) X(GatewayIP, "GatewayIP", Text)                                  \
    X(GatewayPort, "GatewayPort", Int) X(GatewayUserName, "GatewayUserName", Text)                           \
    X(GatewayPassword, "GatewayPassword", Text) X(ZolqAgentID, "ZolqAgentID", Text)                          \
    X(ZolqAgentName, "ZolqAgentName", Text) X(ZolqConnectionKey, "ZolqConnectionKey", Text)

#define QVN_XML_BACKUPHOST_ATTRS(X)                                                                          \
    X(Address, "Address", Text) X(Port, "Port", Int) X(Devicename, "DeviceName", Text)

#define QVN_XML_FTPOPTIONS_ATTRS(X)                                                                          \
    X(PassiveMode, "PassiveMode", Bool) X(AutoLogin, "AutoLogin", Bool) X(RemotePath, "RemotePath", Text)    \
    X(UserId, "UserId", Text) X(Password, "Password", Text) X(LocalPath, "LocalPath", Text)                  \
    X(ExternalIp, "ExternalIp", Text) X(IFS, "IFS", Bool)

#define QVN_XML_VTOPTIONS_ATTRS(X)                                                                           \
    X(InitiateNegotiation, "InitiateNegotiation", Bool) X(DisableNegociation, "DisableNegociation", Bool)    \
    X(DisableServerEcho, "DisableServerEcho", Bool) X(LocalEcho, "LocalEcho", Int)                           \
    X(DecAnswerback, "DecAnswerback", Text) X(ScrollMode, "ScrollMode", Int) X(AutoRepeat, "AutoRepeat", Bool) \
    X(AutoWrap, "AutoWrap", Bool) X(BreakEnabled, "BreakEnabled", Bool) X(LineFeedMode, "LineFeedMode", Int)  \
    X(CarriageReturnMode, "CarriageReturnMode", Int) X(CarriageReturnSends, "CarriageReturnSends", Int)      \
    X(BackspaceSends, "BackspaceSends", Int) X(CursorKey, "CursorKey", Int) X(JumpRows, "JumpRows", Int)     \
    X(Codepage, "Codepage", Int) X(PrintMode, "PrintMode", Int) X(PrinterName, "PrinterName", Text)          \
    X(PrintToFile, "PrintToFile", Text) X(FtDownloadFolder, "FtDownloadFolder", Text)                        \
    X(LineMode, "LineMode", Int) X(BiDiMode, "BiDiMode", Int) X(PrintingEnabled, "PrintingEnabled", Bool)

#define QVN_XML_DISPLAY_ATTRS(X)                                                                             \
    X(Terminal, "Terminal", Text) X(TerminalId, "TerminalId", Text) X(Extended, "Extended", Bool)            \
    X(DeviceName, "DeviceName", Text) X(Size, "Size", Text) X(UserId, "UserId", Text)                        \
    X(Password, "Password", Text) X(UseLastLUName, "UseLastLUName", Bool) X(BufferLines, "BufferLines", Int) \
    X(Rows, "Rows", Int) X(Cols, "Cols", Int) X(FixedSize, "FixedSize", Bool)                                \
    X(SysReqDialog, "SysReqDlg", Bool) X(SuffixType, "SuffixType", Int)                                      \
    X(HllApiAutoShortName, "HllApiAutoShortName", Bool) X(EnableGE, "EnableGE", Bool)                        \
    X(ReplInvalidCharWithNull, "ReplInvalidCharWithNull", Bool)

#define QVN_XML_PRINTER_ATTRS(X)                                                                             \
    X(Associate, "Associate", Bool) X(DeviceName, "DeviceName", Text) X(PrintToFolder, "PrintToFolder", Bool) \
    X(Folder, "Folder", Text) X(MsgQueueName, "MsgQueueName", Text) X(MsgQueueLib, "MsgQueueLib", Text)      \
    X(HostFont, "HostFont", Text) X(FormsMode, "FormsMode", Text) X(IBMTransform, "IBMTransform", Bool)      \
    X(Model, "Model", Text) X(Paper1, "Paper1", Text) X(Paper2, "Paper2", Text) X(Envelope, "Envelope", Text) \
    X(WSCSTName, "WSCSTName", Text) X(WSCSTLib, "WSCSTLib", Text) X(Ascii889, "Ascii889", Bool)

#define QVN_XML_PREFERENCES_ATTRS(X)                                                                         \
    X(EmulationKind, "EmulationKind", Text) X(HotSpots, "HotSpots", Text) X(GuiWrappers, "GuiWrappers", Text) \
    X(ScreenStyle, "ScreenStyle", Text) X(Name, "Name", Text) X(StartMacro, "StartMacro", Text)              \
    X(MacroGroup, "MacroGroup", Text) X(KeyboardMap, "KeyboardMap", Text)                                    \
    X(AutoDisplaySessions, "AutoDisplaySessions", Int) X(AutoPrinterSession, "AutoPrinterSession", Int)

#define QVN_XML_SOCKS_ATTRS(X)                                                                               \
    X(Version, "Version", Text) X(Host, "Host", Text) X(Port, "Port", Int) X(UserId, "UserId", Text)         \
    X(Password, "Password", Text) X(Authentication, "Authentication", Text)

#define QVN_XML_SSL_ATTRS(X)                                                                                 \
    X(Method, "Method", Text) X(DisplayCertificate, "DisplayCertificate", Bool)                              \
    X(AcceptSelfSigned, "AcceptSelfSigned", Bool) X(AcceptExpired, "AcceptExpired", Bool)                    \
    X(AcceptNotYetValid, "AcceptNotYetValid", Bool) X(AcceptInvalid, "AcceptInvalid", Bool)                  \
    X(AcceptInvalidCA, "AcceptInvalidCA", Bool) X(EnableDialogs, "EnableDialogs", Bool)                      \
    X(DataPortProtection, "DataPortProtection", Text) X(RootCertFile, "RootCertFile", Text)                  \
    X(CertFile, "CertFile", Text) X(KeyFile, "KeyFile", Text) X(Password, "Password", Text)

#define QVN_XML_SSH_ATTRS(X)                                                                                 \
    X(Version, "Version", Text) X(Compression, "Compression", Bool)                                          \
    X(PasswordAuth, "PasswordAuthentication", Bool) X(KeyFile, "KeyFile", Text) X(Username, "Username", Text) \
    X(Password, "Password", Text)

#define QVN_XML_TABLE_ATTRS(X)                                                                               \
    X(CodePage, "CodePage", Text) X(UseExternalFile, "UseExternalFile", Text) X(Name, "Name", Text)

class IXMLBackupHostType : public virtual IXMLNode {
public:
    QVN_XML_BACKUPHOST_ATTRS(QVN_XML_DECLARE)
};

// The Host items of a Backups element.
class IXMLBackupsType : public IXMLNodeCollection<IXMLBackupHostType> {
public:
    virtual std::shared_ptr<IXMLBackupHostType> Get_Host(int Index) const = 0;
};

class IXMLHostType : public virtual IXMLNode {
public:
    QVN_XML_HOST_ATTRS(QVN_XML_DECLARE)
    // False when the attribute is absent.
    virtual bool Get_IsZolqClient() const = 0;
    virtual void Set_IsZolqClient(bool Value) = 0;
    virtual std::shared_ptr<IXMLBackupsType> Get_Backups() = 0;
};

class IXMLFtpOptionsType : public virtual IXMLNode {
public:
    QVN_XML_FTPOPTIONS_ATTRS(QVN_XML_DECLARE)
};

class IXMLVTOptionsType : public virtual IXMLNode {
public:
    QVN_XML_VTOPTIONS_ATTRS(QVN_XML_DECLARE)
    virtual int Get_Keypadmode() const = 0;
    virtual void Set_KeypadMode(int Value) = 0;
};

class IXMLDisplayTerminalType : public virtual IXMLNode {
public:
    QVN_XML_DISPLAY_ATTRS(QVN_XML_DECLARE)
    // The first character of the text; 'A' when absent or empty.
    virtual char Get_HllApiPreferredShortName() const = 0;
    virtual void Set_HllApiPreferredShortName(char Value) = 0;
};

class IXMLPrinterType : public virtual IXMLNode {
public:
    QVN_XML_PRINTER_ATTRS(QVN_XML_DECLARE)
};

class IXMLPreferencesType : public virtual IXMLNode {
public:
    QVN_XML_PREFERENCES_ATTRS(QVN_XML_DECLARE)
};

class IXMLSocksType : public virtual IXMLNode {
public:
    QVN_XML_SOCKS_ATTRS(QVN_XML_DECLARE)
};

class IXMLSSLType : public virtual IXMLNode {
public:
    QVN_XML_SSL_ATTRS(QVN_XML_DECLARE)
};

class IXMLSSHType : public virtual IXMLNode {
public:
    QVN_XML_SSH_ATTRS(QVN_XML_DECLARE)
};

class IXMLCharacterTableType : public virtual IXMLNode {
public:
    QVN_XML_TABLE_ATTRS(QVN_XML_DECLARE)
};

// No attributes of its own: the binding only reaches the element.
class IXMLExtensionsType : public virtual IXMLNode {};

class IXMLConnectionType : public virtual IXMLNode {
public:
    QVN_XML_CONNECTION_ATTRS(QVN_XML_DECLARE)
    // True when the attribute is absent or empty.
    virtual bool Get_Visible() const = 0;
    virtual void Set_Visible(bool Value) = 0;
    // False when the attribute is absent.
    virtual bool Get_ReadOnly() const = 0;
    virtual void Set_ReadOnly(bool Value) = 0;

    virtual std::shared_ptr<IXMLHostType> Get_Host() = 0;
    virtual std::shared_ptr<IXMLFtpOptionsType> Get_FtpOptions() = 0;
    virtual std::shared_ptr<IXMLVTOptionsType> Get_VtOptions() = 0;
    virtual std::shared_ptr<IXMLDisplayTerminalType> Get_DisplayTerminal() = 0;
    virtual std::shared_ptr<IXMLPrinterType> Get_Printer() = 0;
    virtual std::shared_ptr<IXMLPreferencesType> Get_Preferences() = 0;
    virtual std::shared_ptr<IXMLSocksType> Get_Socks() = 0;
    virtual std::shared_ptr<IXMLSSLType> Get_SSL() = 0;
    virtual std::shared_ptr<IXMLSSHType> Get_SSH() = 0;
    virtual std::shared_ptr<IXMLCharacterTableType> Get_CharacterTable() = 0;
    virtual std::shared_ptr<IXMLExtensionsType> Get_Extensions() = 0;
};

// Binds the document's root element (given an empty "Connection" root when it
// has none). A root of another tag is bound all the same.
std::shared_ptr<IXMLConnectionType> GetConnection(const TXmlDocumentPtr &Doc);
// Parses the file (EXmlError when it cannot be read or is not well-formed XML).
std::shared_ptr<IXMLConnectionType> LoadConnection(const QString &FileName);
// A new document of version "1.0" with an empty "Connection" root.
std::shared_ptr<IXMLConnectionType> NewConnection();

} // namespace qvn
