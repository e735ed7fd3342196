/*
 * Checks the typed objects that read and write a connection's settings in an XML document. A table
 * of probes sets every listed attribute through its setter, saves the document as Latin-1 bytes,
 * parses those bytes again and compares each getter with the value expected for the same seed. The
 * other tests pin down what that loop cannot show: the attribute and element names in the
 * document, the order in which child elements appear, results for absent or unreadable values, and
 * list and file handling. Child getters add a missing element, so the calls made on a new document
 * decide its content and order.
 */
#include "session/uQvnComApi_xml.h"

#include "foundation/uQvnCfgUtils.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <vector>

namespace qvn {
namespace {

// One attribute of one element, driven through its setter and getter.
struct Probe {
    // Used only to name the attribute in a failure message.
    QString Attribute;
    std::function<void(int seed)> Set;
    std::function<bool(int seed)> Check;
};

// Mixes a Latin-1 letter, two characters outside ISO-8859-1 and the XML special characters, so a
// value survives only if both encoding and escaping work in each direction.
QString TextValue(int seed) { return QString::fromUtf8("café €Ж <&\"> %1").arg(seed); }
// Seed 0 gives -7 and seed 1 gives 993, so a negative and a positive number are both stored.
int IntValue(int seed) { return -7 + seed * 1000; }
// Seed 0 gives true and seed 1 gives false. Running both seeds therefore catches a getter that
// returns a constant.
bool BoolValue(int seed) { return seed % 2 == 0; }

#define QVN_TEST_VALUE_Text TextValue
#define QVN_TEST_VALUE_Int IntValue
#define QVN_TEST_VALUE_Bool BoolValue
// The Type column of an attribute list picks the value function by token pasting: Text becomes
// QVN_TEST_VALUE_Text and so TextValue. The macro expects a callable named element in the
// enclosing scope and calls it each time a probe runs, so no element is looked up while the table
// is built.
#define QVN_TEST_PROBE(Prop, Attr, Type)                                                                     \
    probes.push_back({QStringLiteral(Attr), [=](int s) { element()->Set_##Prop(QVN_TEST_VALUE_##Type(s)); }, \
                      [=](int s) { return element()->Get_##Prop() == QVN_TEST_VALUE_##Type(s); }});

// Every attribute of every element of the document, reached from its root.
std::vector<Probe> AllProbes(const std::function<std::shared_ptr<IXMLConnectionType>()> &root)
{
    // The lambdas copy root, so the probes may outlive the argument. Whatever root itself captured
    // by reference must still live when a probe runs.
    std::vector<Probe> probes;
    {
        auto element = root;
        QVN_XML_CONNECTION_ATTRS(QVN_TEST_PROBE)
    }
#define QVN_TEST_ELEMENT(Getter, Attrs)                                                                      \
    {                                                                                                        \
        auto element = [=] { return root()->Getter(); };                                                    \
        Attrs(QVN_TEST_PROBE)                                                                                \
    }
    QVN_TEST_ELEMENT(Get_Host, QVN_XML_HOST_ATTRS)
    QVN_TEST_ELEMENT(Get_FtpOptions, QVN_XML_FTPOPTIONS_ATTRS)
    QVN_TEST_ELEMENT(Get_VtOptions, QVN_XML_VTOPTIONS_ATTRS)
    QVN_TEST_ELEMENT(Get_DisplayTerminal, QVN_XML_DISPLAY_ATTRS)
    QVN_TEST_ELEMENT(Get_Printer, QVN_XML_PRINTER_ATTRS)
    QVN_TEST_ELEMENT(Get_Preferences, QVN_XML_PREFERENCES_ATTRS)
    QVN_TEST_ELEMENT(Get_Socks, QVN_XML_SOCKS_ATTRS)
    QVN_TEST_ELEMENT(Get_SSL, QVN_XML_SSL_ATTRS)
    QVN_TEST_ELEMENT(Get_SSH, QVN_XML_SSH_ATTRS)
    QVN_TEST_ELEMENT(Get_CharacterTable, QVN_XML_TABLE_ATTRS)
    {
        // Index 1 is the second backup, so the document must already hold two of them before this
        // probe runs.
        auto element = [=] { return root()->Get_Host()->Get_Backups()->Get_Host(1); };
        QVN_XML_BACKUPHOST_ATTRS(QVN_TEST_PROBE)
    }
    probes.push_back({QStringLiteral("Visible"), [=](int s) { root()->Set_Visible(BoolValue(s)); },
                      [=](int s) { return root()->Get_Visible() == BoolValue(s); }});
    // Takes the opposite of the Visible value, so a mix-up of the two attributes fails: seed 0 has
    // Visible true and ReadOnly false.
    probes.push_back({QStringLiteral("ReadOnly"), [=](int s) { root()->Set_ReadOnly(!BoolValue(s)); },
                      [=](int s) { return root()->Get_ReadOnly() == !BoolValue(s); }});
    probes.push_back({QStringLiteral("IsZolqClient"), [=](int s) { root()->Get_Host()->Set_IsZolqClient(BoolValue(s)); },
                      [=](int s) { return root()->Get_Host()->Get_IsZolqClient() == BoolValue(s); }});
    // Written out because setter and getter differ in spelling (KeypadMode, Keypadmode), which the
    // macro cannot express.
    probes.push_back({QStringLiteral("KeypadMode"), [=](int s) { root()->Get_VtOptions()->Set_KeypadMode(s); },
                      [=](int s) { return root()->Get_VtOptions()->Get_Keypadmode() == s; }});
    // Seeds give 'B' and 'C', never the default 'A', so a lost attribute cannot pass as a stored
    // one.
    probes.push_back({QStringLiteral("HllApiPreferredShortName"),
                      [=](int s) { root()->Get_DisplayTerminal()->Set_HllApiPreferredShortName(char('B' + s)); },
                      [=](int s) { return root()->Get_DisplayTerminal()->Get_HllApiPreferredShortName() == char('B' + s); }});
    return probes;
}

// Fills a new document through the binding and saves it.
QByteArray WriteAll(int seed)
{
    std::shared_ptr<IXMLConnectionType> c = NewConnection();
    auto backups = c->Get_Host()->Get_Backups();
    // Two entries, because the backup probes address index 1.
    backups->Add();
    backups->Add();
    // No probe reaches this element; calling the getter is what puts it in the document.
    c->Get_Extensions();
    for (const Probe &p : AllProbes([&] { return c; }))
        p.Set(seed);
    return c->GetNode().Document()->SaveLatin1();
}

TEST(ComApiXml, EveryAttributeRoundTripsThroughAFileByteStable)
{
    for (int seed : {0, 1}) {
        const QByteArray saved = WriteAll(seed);
        EXPECT_EQ(saved, WriteAll(seed)); // the same settings give the same bytes
        // The blank after the tag name also requires that the root carries at least one attribute.
        EXPECT_TRUE(saved.startsWith("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Connection "));

        const TXmlDocumentPtr doc = TXmlDocument::Parse(saved);
        std::shared_ptr<IXMLConnectionType> c = GetConnection(doc);
        for (const Probe &p : AllProbes([&] { return c; }))
            EXPECT_TRUE(p.Check(seed)) << p.Attribute.toStdString() << " seed " << seed;
        // Reading created nothing new and changed nothing.
        EXPECT_EQ(doc->SaveLatin1(), saved);
        EXPECT_EQ(c->Get_Host()->Get_Backups()->Count(), 2);
    }
}

TEST(ComApiXml, DocumentNamesOfRenamedProperties)
{
    auto c = NewConnection();
    EXPECT_EQ(c->GetNode().Xml(), QStringLiteral("<Connection/>"));
    c->Set_Kind(QStringLiteral("3270"));
    c->Get_DisplayTerminal()->Set_SysReqDialog(true);
    c->Get_SSH()->Set_PasswordAuth(false);
    c->Get_Host()->Get_Backups()->Add()->Set_Devicename(QStringLiteral("LU1"));
    c->Get_DisplayTerminal()->Set_HllApiPreferredShortName('Q');
    // Elements stand in the order of their first getter call: Display, SSH, Host. The second visit
    // to Display adds its attribute to the existing element instead of appending another.
    EXPECT_EQ(c->GetNode().Xml(),
              QStringLiteral("<Connection Type=\"3270\"><Display SysReqDlg=\"true\" HllApiPreferredShortName=\"Q\"/>"
                             "<SSH PasswordAuthentication=\"false\"/><Host><Backups><Host DeviceName=\"LU1\"/>"
                             "</Backups></Host></Connection>"));
}

TEST(ComApiXml, ChildGettersAppendOnceInOrder)
{
    auto c = NewConnection();
    auto h1 = c->Get_Host();
    auto h2 = c->Get_Host();
    // Compares the nodes, since the question is whether the second call found the same element,
    // not whether it returned the same wrapper.
    EXPECT_EQ(h1->GetNode(), h2->GetNode());
    c->Get_SSL();
    c->Get_Extensions();
    std::vector<QString> tags;
    for (const TXmlNode &n : c->GetNode().Children())
        tags.push_back(n.Tag());
    EXPECT_EQ(tags, (std::vector<QString>{QStringLiteral("Host"), QStringLiteral("SSL"), QStringLiteral("Extensions")}));
}

TEST(ComApiXml, GetterRules)
{
    // Each value is a special case: an empty flag, a port that is no number and a short name of
    // two characters.
    auto doc = TXmlDocument::ParseText(QStringLiteral(
        "<Connection Visible=\"\"><Host Address=\"h\" Port=\"x\"/><Display HllApiPreferredShortName=\"BC\"/></Connection>"));
    auto c = GetConnection(doc);
    // An empty Visible counts as true, while the absent ReadOnly below reads as false.
    EXPECT_TRUE(c->Get_Visible());
    EXPECT_FALSE(c->Get_ReadOnly());
    EXPECT_FALSE(c->Get_Host()->Get_IsZolqClient());
    EXPECT_EQ(c->Get_Host()->Get_Address(), QStringLiteral("h"));
    // Absent text reads as empty, unlike absent numbers, which throw.
    EXPECT_EQ(c->Get_Host()->Get_GatewayIP(), QString());
    EXPECT_THROW(c->Get_Host()->Get_Port(), EConvertError);      // unreadable
    EXPECT_THROW(c->Get_Host()->Get_KeepAlive(), EConvertError); // absent
    EXPECT_THROW(c->Get_Version(), EConvertError);
    EXPECT_EQ(c->Get_DisplayTerminal()->Get_HllApiPreferredShortName(), 'B');
    // Readers with defaults go through GetParam on the element.
    EXPECT_EQ(GetParam(c->Get_Host()->GetNode(), "Port", 23), QVariant(23));
    // The word is matched in any case, and "0" means false as well.
    for (const char *text : {"false", "FALSE", "0"}) {
        c->GetNode().SetAttribute(QStringLiteral("Visible"), QString::fromLatin1(text));
        EXPECT_FALSE(c->Get_Visible()) << text;
    }
    c->GetNode().RemoveAttribute(QStringLiteral("Visible"));
    EXPECT_TRUE(c->Get_Visible());
    EXPECT_EQ(NewConnection()->Get_DisplayTerminal()->Get_HllApiPreferredShortName(), 'A');
}

TEST(ComApiXml, Backups)
{
    // The foreign element must be neither counted as a backup nor removed by Clear.
    auto doc = TXmlDocument::ParseText(QStringLiteral("<Connection><Host><Backups><Other/></Backups></Host></Connection>"));
    auto b = GetConnection(doc)->Get_Host()->Get_Backups();
    EXPECT_EQ(b->Count(), 0);
    for (const char *a : {"a", "b", "c"})
        b->Add()->Set_Address(QString::fromLatin1(a));
    b->Insert(0)->Set_Address(QStringLiteral("first"));
    // Four entries exist by now, so index 4 equals the count and appends.
    b->Insert(4)->Set_Address(QStringLiteral("last"));
    ASSERT_EQ(b->Count(), 5);
    QStringList order;
    for (int i = 0; i < b->Count(); ++i)
        order << b->Get_Host(i)->Get_Address();
    EXPECT_EQ(order, QStringList({"first", "a", "b", "c", "last"}));
    // With five entries, reading accepts 0 to 4.
    EXPECT_THROW(b->Get_Host(5), ERangeError);
    EXPECT_THROW(b->Insert(7), ERangeError);
    EXPECT_THROW(b->Delete(-1), ERangeError);

    auto kept = b->Get_Host(1);
    // Returns the index the entry had. The second call finds it gone and returns -1 instead of
    // throwing.
    EXPECT_EQ(b->Remove(kept), 1);
    EXPECT_EQ(b->Remove(kept), -1);
    EXPECT_EQ(kept->Get_Address(), QStringLiteral("a")); // a removed item stays readable
    // The list is now first, b, c; deleting index 0 moves b to the front.
    b->Delete(0);
    EXPECT_EQ(b->Get_Host(0)->Get_Address(), QStringLiteral("b"));
    b->Clear();
    EXPECT_EQ(b->Count(), 0);
    EXPECT_FALSE(b->GetNode().Child(QStringLiteral("Other")).IsNull());
}

TEST(ComApiXml, LoadConnection)
{
    QTemporaryDir dir;
    auto c = NewConnection();
    c->Set_Name(QString::fromUtf8("Sessión €"));
    c->Get_Host()->Set_Port(992);
    const QString file = dir.path() + QStringLiteral("/s.xml");
    c->GetNode().Document()->SaveLatin1ToFile(file);
    auto back = LoadConnection(file);
    EXPECT_EQ(back->Get_Name(), QString::fromUtf8("Sessión €"));
    EXPECT_EQ(back->Get_Host()->Get_Port(), 992);
    EXPECT_THROW(LoadConnection(dir.path() + QStringLiteral("/none.xml")), EXmlError);
    // Overwrites the good file with mismatched tags: a malformed file must raise the same
    // exception type as a missing one.
    SaveFile(file, QStringLiteral("<Connection><Host></Connection>"));
    EXPECT_THROW(LoadConnection(file), EXmlError);
    // A document without a root gets an empty Connection.
    EXPECT_EQ(GetConnection(TXmlDocument::New())->GetNode().Tag(), QStringLiteral("Connection"));
}

} // namespace
} // namespace qvn
