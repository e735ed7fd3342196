/*
 * Turns typed property calls on a session settings document into attribute reads and writes on its
 * XML elements. The functions at the end bind the root element, and callers go down from there
 * through the child getters, which hand out bindings for nested elements. The classes sit in an
 * unnamed namespace, so other code reaches them only through the interfaces. They add no fields of
 * their own: the document is the shared state, and two bindings of one element see each other's
 * changes. Child classes are defined before the parents that name them, an order the compiler
 * needs.
 */
#include "session/uQvnComApi_xml.h"

#include "runtime/Rtl.h"

namespace qvn {

namespace {

// These elements need nothing beyond their attribute list. Classes written out below add a child
// element, a collection or a getter with its own rule.
QVN_XML_SIMPLE_BINDING(TXMLBackupHostType, IXMLBackupHostType, QVN_XML_BACKUPHOST_ATTRS)
QVN_XML_SIMPLE_BINDING(TXMLFtpOptionsType, IXMLFtpOptionsType, QVN_XML_FTPOPTIONS_ATTRS)
QVN_XML_SIMPLE_BINDING(TXMLPrinterType, IXMLPrinterType, QVN_XML_PRINTER_ATTRS)
QVN_XML_SIMPLE_BINDING(TXMLPreferencesType, IXMLPreferencesType, QVN_XML_PREFERENCES_ATTRS)
QVN_XML_SIMPLE_BINDING(TXMLSocksType, IXMLSocksType, QVN_XML_SOCKS_ATTRS)
QVN_XML_SIMPLE_BINDING(TXMLSSLType, IXMLSSLType, QVN_XML_SSL_ATTRS)
QVN_XML_SIMPLE_BINDING(TXMLSSHType, IXMLSSHType, QVN_XML_SSH_ATTRS)
QVN_XML_SIMPLE_BINDING(TXMLCharacterTableType, IXMLCharacterTableType, QVN_XML_TABLE_ATTRS)

class TXMLExtensionsType final : public TXMLBinding, public IXMLExtensionsType {
public:
    using TXMLBinding::TXMLBinding;
};

// KeypadMode is written by hand because its getter and setter spell the property differently,
// while a list entry has one name for both. The two must keep using the same attribute name.
class TXMLVTOptionsType final : public TXMLBinding, public IXMLVTOptionsType {
public:
    using TXMLBinding::TXMLBinding;
    QVN_XML_VTOPTIONS_ATTRS(QVN_XML_DEFINE)
    int Get_Keypadmode() const override { return ReadInt(QStringLiteral("KeypadMode")); }
    void Set_KeypadMode(int Value) override { Write(QStringLiteral("KeypadMode"), Value); }
};

class TXMLDisplayTerminalType final : public TXMLBinding, public IXMLDisplayTerminalType {
public:
    using TXMLBinding::TXMLBinding;
    QVN_XML_DISPLAY_ATTRS(QVN_XML_DEFINE)
    char Get_HllApiPreferredShortName() const override
    {
        const QByteArray text = ReadText(QStringLiteral("HllApiPreferredShortName")).toLatin1();
        // The empty test must come first, since an empty array has no element 0. "BC" gives 'B';
        // "" gives 'A'.
        return text.isEmpty() ? 'A' : text.at(0);
    }
    void Set_HllApiPreferredShortName(char Value) override
    {
        // Converts as Latin-1 to match the getter, so a character above 127 also reads back
        // unchanged.
        Write(QStringLiteral("HllApiPreferredShortName"), QString(QChar::fromLatin1(Value)));
    }
};

class TXMLBackupsType final : public TXMLCollection<IXMLBackupsType, IXMLBackupHostType, TXMLBackupHostType> {
public:
    explicit TXMLBackupsType(TXmlNode Node) : TXMLCollection(std::move(Node), QStringLiteral("Host")) {}
    std::shared_ptr<IXMLBackupHostType> Get_Host(int Index) const override { return ItemAt(Index); }
};

class TXMLHostType final : public TXMLBinding, public IXMLHostType {
public:
    using TXMLBinding::TXMLBinding;
    QVN_XML_HOST_ATTRS(QVN_XML_DEFINE)
    bool Get_IsZolqClient() const override
    {
        // ReadBool throws on an absent attribute, so HasAttribute guards it. A value that is
        // present but unreadable still throws.
        return FNode.HasAttribute(QStringLiteral("IsZolqClient")) && ReadBool(QStringLiteral("IsZolqClient"));
    }
    void Set_IsZolqClient(bool Value) override { Write(QStringLiteral("IsZolqClient"), Value); }
    std::shared_ptr<IXMLBackupsType> Get_Backups() override
    {
        // Not const, because asking for the backups of a host without any adds an empty Backups
        // element to the document.
        return Child<TXMLBackupsType>(QStringLiteral("Backups"));
    }
};

class TXMLConnectionType final : public TXMLBinding, public IXMLConnectionType {
public:
    using TXMLBinding::TXMLBinding;
    QVN_XML_CONNECTION_ATTRS(QVN_XML_DEFINE)

    bool Get_Visible() const override
    {
        // Tests the text rather than the attribute's presence, so Visible="" counts as true, while
        // ReadOnly="" below goes on to ReadBool.
        return ReadText(QStringLiteral("Visible")).isEmpty() || ReadBool(QStringLiteral("Visible"));
    }
    void Set_Visible(bool Value) override { Write(QStringLiteral("Visible"), Value); }
    bool Get_ReadOnly() const override
    {
        return FNode.HasAttribute(QStringLiteral("ReadOnly")) && ReadBool(QStringLiteral("ReadOnly"));
    }
    void Set_ReadOnly(bool Value) override { Write(QStringLiteral("ReadOnly"), Value); }

    // The tag given to Child in these getters is part of the file format. It can differ from the
    // property name: DisplayTerminal is stored as "Display" and CharacterTable as "Table".
    std::shared_ptr<IXMLHostType> Get_Host() override { return Child<TXMLHostType>(QStringLiteral("Host")); }
    std::shared_ptr<IXMLFtpOptionsType> Get_FtpOptions() override
    {
        return Child<TXMLFtpOptionsType>(QStringLiteral("FtpOptions"));
    }
    std::shared_ptr<IXMLVTOptionsType> Get_VtOptions() override
    {
        return Child<TXMLVTOptionsType>(QStringLiteral("VtOptions"));
    }
    std::shared_ptr<IXMLDisplayTerminalType> Get_DisplayTerminal() override
    {
        return Child<TXMLDisplayTerminalType>(QStringLiteral("Display"));
    }
    std::shared_ptr<IXMLPrinterType> Get_Printer() override
    {
        return Child<TXMLPrinterType>(QStringLiteral("Printer"));
    }
    std::shared_ptr<IXMLPreferencesType> Get_Preferences() override
    {
        return Child<TXMLPreferencesType>(QStringLiteral("Preferences"));
    }
    std::shared_ptr<IXMLSocksType> Get_Socks() override { return Child<TXMLSocksType>(QStringLiteral("Socks")); }
    std::shared_ptr<IXMLSSLType> Get_SSL() override { return Child<TXMLSSLType>(QStringLiteral("SSL")); }
    std::shared_ptr<IXMLSSHType> Get_SSH() override { return Child<TXMLSSHType>(QStringLiteral("SSH")); }
    std::shared_ptr<IXMLCharacterTableType> Get_CharacterTable() override
    {
        return Child<TXMLCharacterTableType>(QStringLiteral("Table"));
    }
    std::shared_ptr<IXMLExtensionsType> Get_Extensions() override
    {
        return Child<TXMLExtensionsType>(QStringLiteral("Extensions"));
    }
};

} // namespace

std::shared_ptr<IXMLConnectionType> GetConnection(const TXmlDocumentPtr &Doc)
{
    if (!Doc)
        throw EXmlError(QStringLiteral("No XML document"));
    TXmlNode root = Doc->Root();
    // A document without a root is changed here, so the caller's own document gains the new
    // element.
    if (root.IsNull())
        root = Doc->NewRoot(QStringLiteral("Connection"));
    return std::make_shared<TXMLConnectionType>(root);
}

std::shared_ptr<IXMLConnectionType> LoadConnection(const QString &FileName)
{
    return GetConnection(TXmlDocument::Load(FileName));
}

std::shared_ptr<IXMLConnectionType> NewConnection()
{
    const TXmlDocumentPtr doc = TXmlDocument::New();
    return std::make_shared<TXMLConnectionType>(doc->NewRoot(QStringLiteral("Connection")));
}

} // namespace qvn
