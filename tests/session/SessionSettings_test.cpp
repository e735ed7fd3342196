// A Telnet session's settings through the settings document: as XML text, as a
// file and as a profile in a store; the defaults and rules of reading.

#include "foundation/uQvnEncryption.h"
#include "foundation/uQvnProfiles.h"
#include "foundation/uQvnTables.h"
#include "runtime/Exception.h"
#include "runtime/ModulePath.h"
#include "session/uQvnComApi_xml.h"
#include "session/uQvnTelnet.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace qvn {
namespace {

// Turns a UTF-8 literal into the 8-bit text that the session's setters take. The euro sign, for
// example, is three bytes in UTF-8 and the single byte 0x80 in page 1252.
QByteArray Cp1252(const char *utf8) { return UnicodeToAnsi(QString::fromUtf8(utf8), 1252); }

// Every setting the document carries, as one text per setting.
QStringList Snapshot(TQvnTelnet &s)
{
    QStringList r;
    // Each entry starts with its key, so a failed list comparison names the setting that differs.
    // QVariant lets texts, numbers and booleans share one path.
    auto add = [&r](const char *key, const QVariant &value) { r << QString::fromLatin1(key) + '=' + value.toString(); };
    add("name", s.GetConnectionName());
    add("id", s.GetID());
    add("desc", s.GetDesc());
    // The count precedes the entries, so a lost host is reported as such and not just as shifted
    // lines.
    add("hosts", s.HostCount());
    for (int i = 0; i < s.HostCount(); ++i)
        add("host", s.GetHosts(i).Address + '/' + s.GetHosts(i).DeviceName + '/' + QByteArray::number(s.GetHosts(i).Port));
    add("type", s.GetConnType());
    add("ssl", s.GetSSL());
    add("method", SSLMethodToString(s.GetSSLMethod()));
    add("files", s.GetSSLRootCertFile() + '|' + s.GetSSLCertFile() + '|' + s.GetSSLKeyFile());
    add("sslpw", s.GetSSLCertPassword());
    // The whole set of flags is compared as one number.
    add("flags", unsigned(s.GetSSLVerifyFlags().toInt()));
    add("dialogs", s.GetSSLEnableDialogs());
    // The prefix makes two sessions with the same gateway address but a different kind of gateway
    // compare as different.
    add("gw", s.GetIsHttpGw() ? "http " + s.GetGwIp() : s.GetGwIp());
    add("gwport", s.GetGwPort());
    add("gwuser", s.GetGwUserId());
    add("gwpw", s.GetGwPassword());
    // The three texts matter just while the switch is on; with it off they are left out, so
    // leftovers in them don't count as a difference.
    add("zolq", s.FIsZolq ? s.FZolqAgentID + '|' + s.FZolqAgentName + '|' + s.FZolqConnectionKey : QByteArray("off"));
    add("keepalive", QStringLiteral("%1 %2").arg(s.GetKeepAlive()).arg(s.GetKeepAliveTime()));
    add("extended", s.GetExtended());
    add("prefs", s.GetScreenStyle() + '|' + s.GetKbdProfile() + '|' + s.GetHotSpotList() + '|' + s.GetGuiWrappers());
    add("table", s.GetConversionTable());
    add("codepage", s.GetCodePage());
    const SocksSettings &k = s.GetSocksInfo();
    // User name and password go in with one arg call, which fills both places in a single pass.
    // With two calls, a "%6" inside the user name would be taken for the password's place.
    add("socks", QStringLiteral("%1 %2:%3 %4 %5/%6")
                     .arg(int(k.Version)).arg(k.Host).arg(k.Port).arg(k.Authentication).arg(k.UserName, k.Password));
    return r;
}

// googletest builds a new fixture for each test, so each one works in a temporary directory of its
// own and can't see another test's files.
class SessionSettings : public ::testing::Test {
protected:
    // The module path points into the temporary directory for the length of the test. TearDown
    // takes it back before Dir is destroyed, so a later test can't inherit a path that is gone.
    void SetUp() override { SetModulePathOverride(Dir.path()); }
    void TearDown() override { ClearModulePathOverride(); }
    QString File(const QString &name) const { return Dir.path() + QLatin1Char('/') + name; }
    // A file that can't be opened reads as empty, so it shows up as a failed comparison in the
    // caller.
    QByteArray Get(const QString &name) const
    {
        QFile f(File(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Truncating keeps the tail of a longer earlier file out of the new one. The bytes reach the
    // disk when f is destroyed on return, before the caller loads the file.
    void Put(const QString &name, const QByteArray &bytes) const
    {
        QFile f(File(name));
        // A failed ASSERT leaves Put and not the calling test, which goes on with the failure
        // recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    std::unique_ptr<TQvnProfiles> Store(const QString &file)
    {
        auto s = std::make_unique<TQvnProfiles>();
        // The list of files is emptied first, so the given one is at index 0 and becomes the
        // namespace that is selected below.
        s->ClearFiles();
        s->AddFile(QStringLiteral("ns"), File(file), false);
        s->SetNamespaceIndex(0);
        return s;
    }
    // A 3270 session with every setting away from its default; its current host is a backup.
    static void Fill(TQvnTelnet &s)
    {
        s.SetConnType("TN3270");
        // The name mixes characters that need converting with plain ones, and the description has
        // the XML special characters, so both conversion and escaping are put to work.
        s.SetConnectionName(Cp1252("Zürich € prod"));
        s.SetDesc(Cp1252("Büro <main> & \"more\""));
        // No backup exists yet, so the address and device name go to entry 0. Its port isn't set,
        // which is why DocumentShape expects 23 there.
        s.SetHost("host0.example");
        s.SetDeviceName("LU0");
        s.AddHost("host1.example", "LU1", 992);
        s.AddHost("10.1.2.3", QByteArray(), 2023);
        s.SetHostIndex(2);
        s.SetSSL(true);
        s.SetSSLMethod(metTLS1);
        s.SetSSLRootCertFile("/etc/ca.pem");
        s.SetSSLCertFile("/home/u/c.pem");
        s.SetSSLKeyFile("/home/u/k.pem");
        s.SetSSLCertPassword(Cp1252("pässword"));
        s.SetSSLVerifyFlags({sslAcceptSelfSigned, sslAcceptExpired});
        s.SetSSLEnableDialogs(false);
        s.SetGwIp("https://gw.example/tn");
        // The flag is off while the address begins with https. The user name is read back for an
        // HTTP gateway but not for a Telnet one, so the round trip works just when the address
        // alone tells the kind.
        s.SetIsHttpGw(false);
        s.SetGwPort("8443");
        s.SetGwUserId("gwuser");
        s.FIsZolq = true;
        s.FZolqAgentID = "agent-1";
        s.FZolqAgentName = "Agent";
        s.FZolqConnectionKey = "key";
        s.SetKeepAlive(true);
        s.SetKeepAliveTime(30000);
        s.SetExtended(true);
        s.SetScreenStyle("Dark");
        s.SetKbdProfile("kbd");
        s.SetHotSpotList("spots");
        s.SetGuiWrappers("wrap");
        s.SetCodePage("France [CP297]");
        // This is a reference into the session, so the assignments below change its own settings;
        // a copy would leave them untouched.
        SocksSettings &k = s.GetSocksInfo();
        k.Version = SocksVersion::Socks5;
        k.Host = QStringLiteral("proxy.example");
        k.Port = 1081;
        k.Authentication = true;
        k.UserName = QStringLiteral("sockuser");
        k.Password = QString::fromUtf8("sökpw");
    }
    // Its destructor deletes the directory together with the files the test made in it.
    QTemporaryDir Dir;
};

// The same settings through every carrier: what is read back writes the same bytes.
TEST_F(SessionSettings, RoundTripThroughTextFileAndProfile)
{
    // One way of getting the settings from one session to another. The checks after Move are the
    // same for each, so a new carrier needs just another row.
    struct Carrier {
        const char *Name;
        std::function<void(TQvnTelnet &from, TQvnTelnet &to)> Move;
    };
    // The store is declared outside the loop, so it outlives the two sessions of each pass that
    // are pointed at it.
    std::unique_ptr<TQvnProfiles> store = Store(QStringLiteral("profiles.xml"));
    const Carrier carriers[] = {
        {"text", [](TQvnTelnet &from, TQvnTelnet &to) { to.ReadXML(from.WriteToXMLStr()); }},
        {"file",
         [this](TQvnTelnet &from, TQvnTelnet &to) {
             from.SaveToXMLFile(File(QStringLiteral("s.xml")));
             to.LoadFromXMLFile(File(QStringLiteral("s.xml")));
         }},
        {"profile",
         [&store](TQvnTelnet &from, TQvnTelnet &to) {
             from.SetQvnProfiles(store.get());
             // ASSERT returns from the lambda alone. The comparisons after Move still run and fail
             // as well, since nothing was read.
             ASSERT_TRUE(from.WriteProfile(from.GetConnectionName()));
             store->Commit();
             to.SetQvnProfiles(store.get());
             // The empty second argument leaves the name as the means of finding the profile.
             to.ReadProfile(from.GetConnectionName(), QByteArray());
             EXPECT_EQ(to.GetCurrentProfile(), from.GetConnectionName());
         }},
    };
    for (const Carrier &c : carriers) {
        SCOPED_TRACE(c.Name);
        TQvnTelnet from, to;
        Fill(from);
        to.SetConnType("TN3270"); // profiles are looked up by type
        c.Move(from, to);
        // The snapshots are compared before the raw text because they name the setting that went
        // wrong, where the text would give two long strings.
        EXPECT_EQ(Snapshot(to), Snapshot(from));
        // Which host is current isn't carried over: the source stands at entry 2, and the reader
        // starts again at the primary.
        EXPECT_EQ(to.GetHostIndex(), 0);
        EXPECT_EQ(to.WriteToXMLStr(), from.WriteToXMLStr());
    }
}

TEST_F(SessionSettings, DocumentShape)
{
    TQvnTelnet s;
    Fill(s);
    const QByteArray text = s.WriteToXMLStr();
    // Writing must have no effect on the next write, or unchanged settings would look changed.
    EXPECT_EQ(text, s.WriteToXMLStr());
    // Fill sets no ID, so the session was given one by the write above. Later writes must keep it:
    // a new one each time would change the text and cut the link to a stored profile.
    EXPECT_EQ(s.GetID().size(), 36);
    const QByteArray id = s.GetID();
    s.WriteToXMLStr();
    EXPECT_EQ(s.GetID(), id);

    // ASCII only: other characters are references, so any declaration reads it alike.
    for (const char c : text)
        EXPECT_LT(uchar(c), 0x80);
    // The euro sign is byte 0x80 in the session's page but has to come out as U+20AC. A writer
    // that escaped the raw bytes would give the wrong number here.
    EXPECT_TRUE(text.contains("Name=\"Z&#xFC;rich &#x20AC; prod\""));

    const std::shared_ptr<IXMLConnectionType> doc = GetConnection(TXmlDocument::Parse(text));
    // The document holds the short kind, while the session calls the same type "TN3270".
    EXPECT_EQ(doc->Get_Kind(), QStringLiteral("3270"));
    EXPECT_EQ(doc->Get_Version(), 1);
    // Entry 0 is the primary whatever the current entry; the others are its backups, in order.
    EXPECT_EQ(doc->Get_Host()->Get_Address(), QStringLiteral("host0.example"));
    EXPECT_EQ(doc->Get_Host()->Get_Port(), 23);
    EXPECT_EQ(doc->Get_DisplayTerminal()->Get_DeviceName(), QStringLiteral("LU0"));
    const std::shared_ptr<IXMLBackupsType> backups = doc->Get_Host()->Get_Backups();
    // The entries are fetched by index below, so the test stops here if their number is wrong.
    ASSERT_EQ(backups->Count(), 2);
    EXPECT_EQ(backups->Get_Host(0)->Get_Address(), QStringLiteral("host1.example"));
    EXPECT_EQ(backups->Get_Host(0)->Get_Port(), 992);
    EXPECT_EQ(backups->Get_Host(1)->Get_Address(), QStringLiteral("10.1.2.3"));
    // The session keeps this port as text and the document's interface gives a number, so "8443"
    // has to come back as 8443.
    EXPECT_EQ(doc->Get_Host()->Get_GatewayPort(), 8443);
    // Without an encryptor the gateway password is not written; the others are, as they are.
    EXPECT_FALSE(doc->Get_Host()->GetNode().HasAttribute(QStringLiteral("GatewayPassword")));
    EXPECT_EQ(doc->Get_SSL()->Get_Password(), QString::fromUtf8("pässword"));
    EXPECT_EQ(doc->Get_Socks()->Get_Password(), QString::fromUtf8("sökpw"));
    EXPECT_FALSE(doc->Get_SSL()->Get_EnableDialogs());
    EXPECT_FALSE(doc->Get_SSL()->GetNode().HasAttribute(QStringLiteral("DisplayCertificate")));

    // The file is the same text as one line, without declaration, the same bytes on every save.
    s.SaveToXMLFile(File(QStringLiteral("a.xml")));
    s.SaveToXMLFile(File(QStringLiteral("b.xml")));
    // The line end is the single difference from the text form, so a file and a string can be
    // compared byte by byte.
    EXPECT_EQ(Get(QStringLiteral("a.xml")), text + '\n');
    EXPECT_EQ(Get(QStringLiteral("b.xml")), text + '\n');

    // The default code page is left out, and so is none at all: both read back as the default.
    TQvnTelnet plain, fresh, copy;
    // One session names the default page, the other has none set. Neither writes the attribute, so
    // a document without it is the normal case and reading it must not report an unknown page.
    plain.SetCodePage("United States [CP037/2]");
    EXPECT_FALSE(plain.WriteToXMLStr().contains("CodePage"));
    EXPECT_FALSE(fresh.WriteToXMLStr().contains("CodePage"));
    copy.ReadXML(fresh.WriteToXMLStr());
    EXPECT_EQ(copy.GetLastErrMsg(), "");
}

// Texts are in the session's own 8-bit page, and so are 8-bit files.
TEST_F(SessionSettings, CyrillicCodePage)
{
    // The page number is looked up from the table's name, so the test follows the table and has no
    // number of its own.
    const int cp = TableAnsiCodePage(QStringLiteral("Russian [CP1025]"));
    TQvnTelnet from;
    from.SetCodePage("Russian [CP1025]");
    from.SetConnectionName(UnicodeToAnsi(QString::fromUtf8("Москва"), cp));
    // This session isn't told the code page. It must take it from the document and use it for the
    // name; converting with its default page would lose the Cyrillic letters.
    TQvnTelnet to;
    to.ReadXML(from.WriteToXMLStr());
    EXPECT_EQ(to.GetCodePage(), "Russian [CP1025]");
    EXPECT_EQ(AnsiToUnicode(to.GetConnectionName(), cp), QString::fromUtf8("Москва"));

    // A file in the 8-bit page, without declaration, is read in the session's page.
    Put(QStringLiteral("ansi.xml"), "<Connection Name=\"" + UnicodeToAnsi(QString::fromUtf8("Киев"), cp) + "\"/>");
    TQvnTelnet reader;
    // Here the page has to be set beforehand, because the file names neither an encoding nor a
    // code page that could explain its bytes.
    reader.SetCodePage("Russian [CP1025]");
    reader.LoadFromXMLFile(File(QStringLiteral("ansi.xml")));
    EXPECT_EQ(AnsiToUnicode(reader.GetConnectionName(), cp), QString::fromUtf8("Киев"));

    // A malformed file is still an error.
    Put(QStringLiteral("bad.xml"), "<Connection Name=\"x\">");
    // The element is never closed. Falling back to the session's page must help with unusual bytes
    // but not hide broken markup.
    EXPECT_THROW(reader.LoadFromXMLFile(File(QStringLiteral("bad.xml"))), EXmlError);
}

TEST_F(SessionSettings, ReadingRules)
{
    // Each row is a small document and what a session must look like after reading it. The loop at
    // the end prepares the session, so the rows hold nothing but the rule.
    struct Row {
        const char *Name;
        const char *Xml;
        std::function<void(TQvnTelnet &)> Check;
    };
    const Row rows[] = {
        {"type goes through SetConnType", R"(<Connection Type="3270"/>)",
         [](TQvnTelnet &s) { EXPECT_EQ(s.GetConnType(), "TN3270"); }},
        {"type absent", R"(<Connection/>)", [](TQvnTelnet &s) { EXPECT_EQ(s.GetConnType(), "TN5250"); }},
        {"host without port, no backups", R"(<Connection><Host Address="h"/></Connection>)",
         [](TQvnTelnet &s) {
             // The loop gives the session two backups and makes the second current. Reading has to
             // drop both and go from entry 2 back to 0, or the index would point past the end.
             EXPECT_EQ(s.HostCount(), 1);
             EXPECT_EQ(s.GetHostIndex(), 0);
             EXPECT_EQ(s.GetHost(), "h");
             EXPECT_EQ(s.GetPort(), 23);
         }},
        {"http gateway by address", R"(<Connection><Host GatewayIP="http://gw" GatewayUserName="u"/></Connection>)",
         [](TQvnTelnet &s) {
             EXPECT_TRUE(s.GetIsHttpGw());
             EXPECT_EQ(s.GetGwUserId(), "u");
         }},
        {"telnet gateway by address",
         R"(<Connection><Host GatewayIP="10.0.0.9" GatewayPort="2323" GatewayUserName="u"/></Connection>)",
         [](TQvnTelnet &s) {
             EXPECT_FALSE(s.GetIsHttpGw());
             EXPECT_EQ(s.GetGwPort(), "2323");
             // The document does give a user name, but it is dropped: it belongs to HTTP gateways,
             // and this address without a flag means a Telnet one.
             EXPECT_EQ(s.GetGwUserId(), "");
         }},
        {"http gateway by flag",
         R"(<Connection><Host IsHTTPGateway="true" GatewayIP="10.0.0.9" GatewayUserName="u"/></Connection>)",
         [](TQvnTelnet &s) { EXPECT_EQ(s.GetGwUserId(), "u"); }},
        {"SSL without method stays off", R"(<Connection><SSL CertFile="c.pem"/></Connection>)",
         [](TQvnTelnet &s) {
             // The method is what turns SSL on. Without it the element is passed over as a whole,
             // so the certificate file isn't taken either.
             EXPECT_FALSE(s.GetSSL());
             EXPECT_EQ(s.GetSSLCertFile(), "");
         }},
        {"SSL defaults", R"(<Connection><SSL Method="ssl3"/></Connection>)",
         [](TQvnTelnet &s) {
             EXPECT_TRUE(s.GetSSL());
             EXPECT_EQ(s.GetSSLMethod(), metSSL3);
             // An absent attribute means dialogs are on and no certificate error is accepted
             // beforehand.
             EXPECT_TRUE(s.GetSSLEnableDialogs());
             EXPECT_EQ(s.GetSSLVerifyFlags(), TQvnSSLVerifyFlagsSet());
         }},
        {"keep-alive time absent keeps the current one", R"(<Connection><Host KeepAlive="1"/></Connection>)",
         [](TQvnTelnet &s) {
             // The value "1" counts as true, just as the word "true" does for the gateway flag
             // above.
             EXPECT_TRUE(s.GetKeepAlive());
             EXPECT_EQ(s.GetKeepAliveTime(), TQvnTelnet::DefaultKeepAliveTime);
         }},
        {"code page absent", R"(<Connection/>)",
         [](TQvnTelnet &s) {
             EXPECT_EQ(s.GetCodePage(), "United States [CP037/2]");
             EXPECT_EQ(s.GetLastErrMsg(), "");
         }},
        {"unknown SOCKS version", R"(<Connection><Socks Version="svSocks9" Host="p" Port="9"/></Connection>)",
         [](TQvnTelnet &s) {
             // A version that isn't recognised means no proxy, and the host that came with it
             // isn't kept.
             EXPECT_EQ(s.GetSocksInfo().Version, SocksVersion::None);
             EXPECT_EQ(s.GetSocksInfo().Host, QString());
         }},
        {"SOCKS 4A without authentication",
         R"(<Connection><Socks Version="svSocks4A" Host="p" Port="9" Authentication="saNoAuthentication"/></Connection>)",
         [](TQvnTelnet &s) {
             EXPECT_EQ(s.GetSocksInfo().Version, SocksVersion::Socks4A);
             EXPECT_EQ(s.GetSocksInfo().Port, 9);
             EXPECT_FALSE(s.GetSocksInfo().Authentication);
         }},
        {"unknown code page: reported, SOCKS still read",
         R"(<Connection><Table CodePage="Atlantis [CP999]"/><Socks Version="svSocks5" Host="p"/></Connection>)",
         [](TQvnTelnet &s) {
             // A bad table name ends up in the last error text and doesn't throw. Reading goes on,
             // so the elements that follow still count.
             EXPECT_EQ(s.GetLastErrMsg(), "Unknown code page: Atlantis [CP999]");
             EXPECT_EQ(s.GetCodePage(), "United States [CP037/2]"); // the one in use stays
             EXPECT_EQ(s.GetSocksInfo().Version, SocksVersion::Socks5);
             EXPECT_EQ(s.GetSocksInfo().Host, QStringLiteral("p"));
         }},
        {"unknown table file: reported", R"(<Connection><Table Name="missing.ini"/></Connection>)",
         [](TQvnTelnet &s) { EXPECT_EQ(s.GetLastErrMsg(), "Unknown conversion table: missing.ini"); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        TQvnTelnet s;
        // These backups and the moved index are leftovers that a correct read must clear. A new
        // session for each row keeps one row's settings out of the next.
        s.AddHost("b1", "", 1);
        s.AddHost("b2", "", 2);
        s.SetHostIndex(2);
        s.ReadXML(row.Xml);
        row.Check(s);
    }
}

TEST_F(SessionSettings, Passwords)
{
    // Declared before the sessions that point to it, so it is destroyed after them.
    TQvnEncryption encryption;
    // Both sides are set separately because a document may be read where encryption is set up
    // differently from where it was written.
    struct Row {
        const char *Name;
        bool Encrypt;     // the writer has an encryptor
        bool Decrypt;     // the reader has one
        QByteArray SSL;   // read back
        QByteArray Gw;
    };
    const Row rows[] = {
        {"plain both ways", false, false, "ssl-pw", ""},
        {"encrypted both ways", true, true, "ssl-pw", "gw-pw"},
        {"plain document read with an encryptor", false, true, "ssl-pw", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        TQvnTelnet from, to;
        from.SetQvnEncryption(row.Encrypt ? &encryption : nullptr);
        to.SetQvnEncryption(row.Decrypt ? &encryption : nullptr);
        from.SetSSL(true);
        from.SetSSLCertPassword("ssl-pw");
        from.SetGwIp("http://gw");
        from.SetGwPassword("gw-pw");
        from.GetSocksInfo() = SocksSettings{SocksVersion::Socks5, QStringLiteral("p"), 1080, true,
                                            QStringLiteral("u"), QStringLiteral("socks-pw")};
        const QByteArray text = from.WriteToXMLStr();
        // Checks the document itself. A correct value after reading would not show whether the
        // password had been readable in between.
        EXPECT_EQ(text.contains("ssl-pw"), !row.Encrypt);
        to.ReadXML(text);
        EXPECT_EQ(to.GetSSLCertPassword(), row.SSL);
        EXPECT_EQ(to.GetGwPassword(), row.Gw);
        // The SOCKS password must survive in each combination, whichever side has an encryptor.
        EXPECT_EQ(to.GetSocksInfo().Password, QStringLiteral("socks-pw"));
    }
    // An encryptor that goes is forgotten.
    TQvnTelnet s;
    {
        TQvnEncryption gone;
        s.SetQvnEncryption(&gone);
    }
    // The session outlives the encryptor here. Its pointer must be null by now, since using the
    // old one would touch a destroyed object.
    EXPECT_EQ(s.GetQvnEncryption(), nullptr);
}

TEST_F(SessionSettings, Profiles)
{
    TQvnTelnet s;
    s.SetConnType("TN3270");
    // The message is part of what is checked, so the exception is caught by hand; EXPECT_THROW
    // would look at its type alone.
    try {
        s.WriteProfile("A");
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Property QvnProfiles is empty!"));
    }
    EXPECT_THROW(s.ReadProfile("A", QByteArray()), Exception);
    // Deleting without a store is answered with false, unlike reading and writing, which throw.
    EXPECT_FALSE(s.DeleteProfile("A"));
    // The section name depends on the store: "QvnTelnet" without one, "Connections" once it is
    // set.
    EXPECT_EQ(s.GetSubKey(), "QvnTelnet");

    std::unique_ptr<TQvnProfiles> store = Store(QStringLiteral("p.xml"));
    s.SetQvnProfiles(store.get());
    EXPECT_EQ(s.GetSubKey(), "Connections");
    s.SetHost("host-a");
    ASSERT_TRUE(s.WriteProfile("A"));
    // The session keeps an ID once it has one. Emptying it makes B get its own; otherwise A and B
    // would be stored under the same ID and could not be told apart by it.
    s.SetID(QByteArray());
    s.SetHost("host-b");
    ASSERT_TRUE(s.WriteProfile("B"));
    const QByteArray idB = s.GetID();

    // By name: the store's MRUId goes.
    const QString section = QStringLiteral("Connections");
    // B is made current together with its ID so that there is an MRUId to remove. If it stayed, it
    // would still point to B after A has been chosen by name.
    store->SetCurrent(section, QStringLiteral("B"), QString::fromLatin1(idB), QStringLiteral("3270"));
    s.SetCurrentProfile("A");
    EXPECT_EQ(s.GetHost(), "host-a");
    EXPECT_EQ(s.GetCurrentProfile(), "A");
    EXPECT_EQ(store->GetCurrent(section), QStringLiteral("A"));
    EXPECT_FALSE(store->LocateXmlNodeTag(section).HasAttribute(QStringLiteral("MRUId")));
    // The current profile again: only the name is set.
    s.SetHost("changed");
    s.SetCurrentProfile("A");
    EXPECT_EQ(s.GetHost(), "changed");

    // A new session takes the store's current profile, remembered by Id or by name.
    store->SetCurrent(section, QStringLiteral("B"), QString::fromLatin1(idB), QStringLiteral("3270"));
    // The first pass finds the ID stored just above. The second stores an empty one, so the name
    // has to be enough.
    for (const bool byId : {true, false}) {
        SCOPED_TRACE(byId);
        if (!byId)
            store->SetCurrent(section, QStringLiteral("B"), QString(), QStringLiteral("3270"));
        TQvnTelnet t;
        // The type is set before the store, because attaching the store loads the current profile
        // at once and the look-up goes by type.
        t.SetConnType("TN3270");
        t.SetQvnProfiles(store.get());
        EXPECT_EQ(t.GetCurrentProfile(), "B");
        EXPECT_EQ(t.GetConnectionName(), "B");
        EXPECT_EQ(t.GetHost(), "host-b");
        EXPECT_EQ(t.GetID(), idB);
    }

    // Rename deletes the old profile and writes the new one.
    EXPECT_TRUE(s.RenameProfile("A", "C"));
    // Read gives an empty result for a profile that isn't there, so the old name must yield
    // nothing and the new one something.
    EXPECT_TRUE(store->Read(section, QStringLiteral("A"), QString(), QStringLiteral("3270")).isEmpty());
    EXPECT_FALSE(store->Read(section, QStringLiteral("C"), QString(), QStringLiteral("3270")).isEmpty());

    // A store that goes is forgotten.
    store.reset();
    // The session is still alive after the store has been destroyed, so it must hold null and not
    // the old address.
    EXPECT_EQ(s.GetQvnProfiles(), nullptr);
}

TEST_F(SessionSettings, WriteProfileWithoutWritableNamespace)
{
    Put(QStringLiteral("bad.xml"), "<QUOLVANE><Connections>");
    std::unique_ptr<TQvnProfiles> store = Store(QStringLiteral("bad.xml"));
    TQvnTelnet s;
    // Attaching a store whose file can't be parsed isn't an error yet. The write is what fails, as
    // there is no namespace that could take the profile.
    s.SetQvnProfiles(store.get());
    try {
        s.WriteProfile("A");
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The target configuration file is readonly"));
    }
}

} // namespace
} // namespace qvn
