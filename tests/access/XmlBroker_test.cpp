// The XML broker beside a live session and the XML client at the other end:
// screens out as "OUTPUT" documents, the operator's entries back as "INPUT".
#include "access/uQvnXMLStream.h"
#include "examples/DemoHost.h"
#include "protocols/uQvn3270e.h"
#include "runtime/WaitEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace qvn {
namespace {

using namespace std::chrono_literals;

QString Screen24(int Rows, int Cols, const QString &Fields, const QString &Status = {})
{
    return QStringLiteral("<QUOLVANE>") + Status +
           QStringLiteral("<screen><rows>%1</rows><cols>%2</cols><type>3270</type><fields>").arg(Rows).arg(Cols) +
           Fields + QStringLiteral("</fields></screen></QUOLVANE>");
}

TEST(XmlBroker, ExchangesScreensOfALiveSession)
{
    demo::DemoHost host;
    ASSERT_TRUE(host.Start());
    TQvn3270E s;
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    std::atomic<int> screens{0};
    s.RegisterNotification(&s, ceScreenChanged, 1, [&](QObject *) { ++screens; });
    s.Connect();
    ASSERT_TRUE(PumpingWait([&] { return s.GetScreenRow(7).contains("USERID"); }, 10s));

    TQvnXmlBroker broker;
    broker.SetQvnCom(&s);
    const QString logon = broker.GetXML();
    EXPECT_TRUE(logon.contains("<type>3270</type>")) << logon.toStdString();
    EXPECT_TRUE(logon.contains("<direction>OUTPUT</direction>"));
    EXPECT_TRUE(logon.contains("<transaction>" + QString::fromLatin1(s.GetSessionId()) + "-"));

    TQvnXmlClient client;
    client.SetXML(logon); // not connected: nothing
    EXPECT_FALSE(client.GetScreenRow(1).contains("DEMO"));
    client.Connect();
    ASSERT_TRUE(client.IsConnected());
    client.SetXML(logon);
    EXPECT_EQ(client.GetConnType(), "TN3270");
    EXPECT_EQ(client.GetRows(), 24);
    EXPECT_EQ(client.GetCols(), 80);
    for (int r = 1; r <= 24; ++r)
        EXPECT_EQ(client.GetScreenRow(r).trimmed(), s.GetScreenRow(r).trimmed()) << "row " << r;

    // The operator at the client types a user name and presses Enter.
    client.SendKeys("alice");
    ASSERT_TRUE(client.SendAid("ENTER"));
    const QString input = client.GetXML();
    EXPECT_TRUE(input.contains("<direction>INPUT</direction>"));
    EXPECT_TRUE(input.contains("<key>ENTER</key>"));
    // Typed into a field of nulls: the nulls after the name travel as control pictures.
    EXPECT_TRUE(input.contains(QString::fromUtf8("mdt=\"y\"/>\n        <value maxlen=\"8\" len=\"8\">alice"))) << input.toStdString();

    // A client that sends back the broker's own screen first: refused, and the
    // session's fields stay the ones its input list points at.
    EXPECT_THROW(broker.SetXML(logon), EXmlError);
    const int before = screens;
    broker.SetXML(input);
    ASSERT_TRUE(PumpingWait([&] { return screens > before && s.GetScreenRow(3).contains("Welcome, alice."); }, 10s))
        << s.GetScreenRow(3).toStdString();
    client.SetXML(broker.GetXML());
    EXPECT_EQ(client.GetScreenRow(3).trimmed(), "Welcome, alice.");
    s.Disconnect();
}

// A session of the client's kind stands for the live one: what reaches its
// fields and which keys it is sent.
struct Recorded {
    TQvnXmlClient Session;
    QList<QByteArray> Keys;
    Recorded()
    {
        Session.Connect();
        Session.SetXML(Screen24(24, 80,
                                "<field name=\"R01C02\"><attr prot=\"y\"/><value maxlen=\"5\">TITLE</value></field>"
                                "<field name=\"R02C02\"><value maxlen=\"8\"/></field>"));
        Session.OnSendAid = [this](QObject *) { Keys << Session.GetAidString(); };
    }
};

// Documents from the other end: only an INPUT document with a known key types
// into the unprotected fields and sends its key; anything else changes nothing.
TEST(XmlBroker, AppliesOnlyInputDocumentsWithAKnownKey)
{
    // Sound as a whole screen too, so that only the direction and the key decide.
    const QString entries = "<field name=\"R01C02\"><attr mdt=\"y\"/><value maxlen=\"5\">HACK</value></field>"
                            "<field name=\"R02C02\"><attr mdt=\"y\"/><value maxlen=\"8\">bob</value></field>";
    struct Case {
        const char *Name;
        QString Status;
        bool Refused;
        QByteArray Key;
        QByteArray Entry;
    } cases[] = {
        {"input", "<direction>INPUT</direction><key>PF3</key>", false, "PF3", "bob"},
        {"input, key in lower case", "<direction>input</direction><key>enter</key>", false, "ENTER", "bob"},
        {"output", "<direction>OUTPUT</direction><key>ENTER</key>", true, {}, {}},
        {"no direction", "<key>ENTER</key>", true, {}, {}},
        {"unknown key", "<direction>INPUT</direction><key>PF99</key>", true, {}, {}},
        {"no key", "<direction>INPUT</direction>", true, {}, {}},
    };
    for (const Case &c : cases) {
        Recorded r;
        TQvnXmlBroker broker;
        broker.SetQvnCom(&r.Session);
        const IQvnFieldsInfoPtr before = r.Session.FieldsInfo();
        TQvnField *entryField = before->GetHostFields()->GetItems(1);
        const QString document = Screen24(24, 80, entries, "<status>" + c.Status + "</status>");
        if (c.Refused)
            EXPECT_THROW(broker.SetXML(document), EXmlError) << c.Name;
        else
            EXPECT_NO_THROW(broker.SetXML(document)) << c.Name;
        EXPECT_EQ(r.Keys, c.Key.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{c.Key}) << c.Name;
        // The session keeps its own fields; the protected one is never written.
        const IQvnFieldsInfoPtr after = r.Session.FieldsInfo();
        ASSERT_EQ(after->GetHostFields()->GetCount(), 2) << c.Name;
        EXPECT_EQ(after->GetHostFields()->GetItems(1), entryField) << c.Name;
        EXPECT_EQ(after->GetHostFields()->GetItems(0)->GetData(), "TITLE") << c.Name;
        EXPECT_EQ(entryField->GetData().left(3), c.Entry) << c.Name;
    }
}

class Producer : public IXmlProducer, public ISessionConsumer {
public:
    QString Produce() override { return Document; }
    void Consume(const QString &Text) override { Consumed << Text; }
    bool CanProduce() override { return Can; }
    QString GetScreenName() override { return QStringLiteral("ORDERS"); }
    void SetSession(TQvnComApi *S) override { Session = S; }
    QString Document;
    QStringList Consumed;
    bool Can = true;
    TQvnComApi *Session = nullptr;
};

TEST(XmlBroker, ProducerSuppliesAndConsumesDocuments)
{
    Recorded r;
    auto producer = std::make_shared<Producer>();
    producer->Document = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<screen><rows>1</rows></screen>");
    TQvnXmlBroker broker;
    broker.SetXmlProducer(producer);
    broker.SetQvnCom(&r.Session);
    EXPECT_EQ(producer->Session, &r.Session);

    // The producer's document goes inside the root, behind the status.
    const QString spliced = broker.GetXML();
    const TXMLQUOLVANEType root = ParseQUOLVANE(spliced);
    EXPECT_EQ(root.GetStatus().GetXmlscreen().GetName(), "ORDERS");
    EXPECT_EQ(root.GetScreen().GetRows(), 1);
    EXPECT_LT(spliced.indexOf("<status>"), spliced.indexOf("<screen>"));

    broker.SetIncludeStatus(false);
    EXPECT_FALSE(broker.GetXML().contains("<status>"));

    producer->Can = false;
    EXPECT_TRUE(broker.GetXML().contains("TITLE"));

    broker.SetXML(QStringLiteral("<QUOLVANE/>"));
    EXPECT_EQ(producer->Consumed.size(), 1);
    EXPECT_TRUE(r.Keys.isEmpty());

    // A producer whose document is not XML: a clear error, not a half document.
    producer->Can = true;
    producer->Document = QStringLiteral("<screen>");
    EXPECT_THROW(broker.GetXML(), EXmlError);
}

TEST(XmlClient, AdoptsTheDocumentsSizeAndStates)
{
    TQvnXmlClient c;
    c.Connect();
    std::atomic<int> states{0};
    c.RegisterNotification(&c, ceSessionState, 1, [&](QObject *) { ++states; });
    c.SetXML(Screen24(27, 132, "<field name=\"R27C120\"><value maxlen=\"4\">END</value></field>",
                      "<status><session>LU-LU</session><state>LOCKED</state></status>"));
    EXPECT_EQ(c.GetRows(), 27);
    EXPECT_EQ(c.GetCols(), 132);
    EXPECT_EQ(c.GetScreenRow(27).mid(119, 3), "END");
    EXPECT_EQ(c.GetSessionState(), ssLuLu);
    EXPECT_EQ(states, 1);
    EXPECT_THROW(c.GetScreenRow(28), Exception);
    // A refused document changes nothing.
    EXPECT_THROW(c.SetXML(Screen24(24, 80, "<field name=\"R30C01\"><value maxlen=\"1\">x</value></field>")), EXmlError);
    EXPECT_EQ(c.GetRows(), 27);
    EXPECT_EQ(c.GetScreenRow(27).mid(119, 3), "END");
    // The next screen shows only its own fields: the cells it leaves out are blank.
    c.SetXML(Screen24(27, 132, "<field name=\"R01C01\"><value maxlen=\"3\">NEW</value></field>"));
    EXPECT_EQ(c.GetScreenRow(1).trimmed(), "NEW");
    EXPECT_EQ(c.GetScreenRow(27).trimmed(), "");
}

} // namespace
} // namespace qvn
