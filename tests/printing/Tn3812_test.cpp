// The 3812 printer session: print records in, acknowledgements and text out
// (SCS and host-transformed data), start-up responses, the NEW-ENVIRON reply,
// and a whole session against a scripted TN5250E printer host.

#include "PrintingApp.h"
#include "printing/uQvn3812.h"
#include "support/ScriptedHost.h"
#include "support/Tn5250PrinterHost.h"

#include <gtest/gtest.h>

namespace qvn {
namespace {

using test::PrinterAck;
using test::PrinterErrorAck;
using test::PrinterRecord;

// A record as the session hands it to the stream (no IAC doubling, no IAC EOR).
QByteArray Raw(quint8 Flags, const QByteArray &Payload, int ClaimedLength = -1, quint8 HeaderLength = 4)
{
    QByteArray r = PrinterRecord(Flags, Payload);
    r.chop(2);
    r.replace("\xFF\xFF", "\xFF");
    if (ClaimedLength >= 0) {
        r[0] = char(ClaimedLength >> 8);
        r[1] = char(ClaimedLength & 0xFF);
    }
    r[6] = char(HeaderLength);
    return r;
}

struct Owner : TQvnPrintStreamOwner {
    bool Transform = false;
    QByteArray Code, Message, System, Object;
    bool PrintTransform() const override { return Transform; }
    void StreamMsgLog(int, const QString &) override {}
    void StreamDumpLog(int, const QString &, const QByteArray &, THECharLang) override {}
    void StartupResponse(const QByteArray &c, const QByteArray &m, const QByteArray &s, const QByteArray &o) override
    {
        Code = c, Message = m, System = s, Object = o;
    }
};

struct StreamRig {
    Owner Parent;
    TQvn3812PrintStream Stream;
    QByteArrayList Sent;
    QByteArrayList Printed;
    StreamRig(bool transform = false)
    {
        Parent.Transform = transform;
        Stream.SetParent(&Parent);
        Stream.OnWriteData = [this](const std::uint8_t *b, int n) {
            Sent << QByteArray(reinterpret_cast<const char *>(b), n);
            return true;
        };
        Stream.OnDataAvailable = [this](QObject *) { Printed << Stream.GetText(); };
    }
    void Feed(const QByteArray &record)
    {
        Stream.AddBuffer(reinterpret_cast<const std::uint8_t *>(record.constData()), int(record.size()));
        Stream.ProcessData();
        for (const auto &[event, handler] : Stream.TakeEvents())
            if (handler)
                handler(nullptr);
    }
};

QByteArray Ack(bool error)
{
    QByteArray a = error ? PrinterErrorAck() : PrinterAck();
    a.chop(2); // IAC EOR comes from the session's write
    return a;
}

TEST(Tn3812Stream, ScsRecordsBecomeTextAndAreAcknowledged)
{
    StreamRig r;
    // "HI" NL, then "THERE" with no final NL in the end-of-print record.
    r.Feed(Raw(0x10, QByteArray::fromHex("C8C915")));
    r.Feed(Raw(0x08, QByteArray::fromHex("E3C8C5D9C5")));
    EXPECT_EQ(r.Sent, (QByteArrayList{Ack(false), Ack(false)}));
    EXPECT_EQ(r.Printed.value(0), QByteArray("HI\r\n"));
    // The last line is kept; a page is one line until the host formats it.
    EXPECT_EQ(r.Stream.GetText(), QByteArray("HI\r\n\fTHERE"));
    EXPECT_FALSE(r.Stream.DocumentOpen());
}

TEST(Tn3812Stream, EndOfPrintWithOnlyLineEndsKeepsTheDocumentOpen)
{
    StreamRig r;
    r.Feed(Raw(0x10, QByteArray::fromHex("15")));
    r.Feed(Raw(0x08, QByteArray()));
    EXPECT_TRUE(r.Stream.DocumentOpen());
    r.Feed(Raw(0x07, QByteArray::fromHex("C1"))); // only the upper five bits select: data
    EXPECT_EQ(r.Sent.size(), 3);
}

// Malformed records get the error acknowledgement; nothing is read past the record.
TEST(Tn3812Stream, RecordsThatDoNotFitAreRefused)
{
    struct Row { const char *Name; QByteArray Record; } rows[] = {
        {"claims more than arrived", Raw(0x00, "ABCDEF", 200)},
        {"claims less than a header", Raw(0x00, "ABCDEF", 4)},
        {"header past the end", Raw(0x00, "AB", -1, 0xF0)},
        {"too short", QByteArray::fromHex("000612A000")},
    };
    for (const Row &row : rows) {
        StreamRig r;
        r.Feed(row.Record);
        EXPECT_EQ(r.Sent, QByteArrayList{Ack(true)}) << row.Name;
        EXPECT_TRUE(r.Printed.isEmpty()) << row.Name;
    }
}

TEST(Tn3812Stream, TransformChunksCarryOnlyIntoTheNextRecord)
{
    StreamRig r(true);
    // 03 05 announces five bytes; three are here, two start the next record.
    r.Feed(Raw(0x10, QByteArray::fromHex("0305414243")));
    EXPECT_EQ(r.Printed.value(0), QByteArray("ABC"));
    r.Feed(Raw(0x00, QByteArray::fromHex("4445") + QByteArray::fromHex("0301") + "G"));
    EXPECT_EQ(r.Printed.value(1), QByteArray("DEG")); // only this record's part, no reprint
    // A carry larger than the next record takes only that record's payload.
    r.Feed(Raw(0x00, QByteArray::fromHex("03FF") + "x"));
    r.Feed(Raw(0x00, "yz"));
    EXPECT_EQ(r.Printed.value(3), QByteArray("yz"));
    EXPECT_EQ(r.Sent.size(), 4);
    EXPECT_EQ(r.Sent.count(Ack(false)), 4);
}

TEST(Tn3812Stream, StartupResponses)
{
    struct Row { QByteArray Code; const char *Message; } rows[] = {
        {"I902", "Session successfully started"},
        {"8902", "Device not available."},
        {"ZZZZ", ""},
    };
    for (const Row &row : rows) {
        StreamRig r;
        TAEATable a2e, e2a;
        GetGlobalTables(a2e, e2a);
        auto ebc = [&](const QByteArray &t) {
            QByteArray o;
            for (char c : t)
                o += char(a2e[uchar(c)]);
            return o;
        };
        r.Feed(test::StartupRecord(ebc(row.Code), ebc("SYSTEM1"), ebc("PRT01")).chopped(2));
        EXPECT_EQ(r.Parent.Code, row.Code);
        EXPECT_EQ(r.Parent.Message, QByteArray(row.Message));
        EXPECT_EQ(r.Parent.System, QByteArray("SYSTEM1 "));
        EXPECT_EQ(r.Parent.Object, QByteArray("PRT01"));
        EXPECT_TRUE(r.Sent.isEmpty()); // start-up responses are not acknowledged
    }
}

TEST(Tn3812Session, NewEnvironReply)
{
    TQvn3812 s;
    s.SetDeviceName("PRT\x01" "X");
    s.SetMsgQueueLib("*none");
    s.SetHostFont("5");
    const QByteArray plain = s.NewEnvironReply();
    EXPECT_EQ(plain, QByteArray::fromHex("FFFA2700") + "\x03IBMRSEED\x01" + "\x03" "DEVNAME\x01PRT\x02\x01X" +
                         "\x03IBMMSGQNAME\x01QSYSOPR" + "\x03IBMMSGQLIB\x01\xFF\xFF" + "\x03IBMFONT\x01" "005" +
                         "\x03IBMFORMFEED\x01" "A" + "\x03IBMBUFFERSIZE\x01" "768" + "\x03IBMTRANSFORM\x01" "0" +
                         QByteArray::fromHex("FFF0"));
    s.SetIBMTransform(true);
    s.SetHostFont("1234");
    s.SetPaper("*a4");
    s.SetPaper2("*NOPE");
    const QByteArray t = s.NewEnvironReply();
    EXPECT_TRUE(t.contains("\x03IBMFONT\x01" "234"));
    EXPECT_TRUE(t.contains("\x03IBMPPRSRC1\x01\x04\x03"));
    EXPECT_TRUE(t.contains("\x03IBMPPRSRC2\x01\x03"));
    EXPECT_TRUE(t.contains("\x03IBMASCII899\x01" "0\xFF\xF0"));
}

TEST(Tn3812Session, PrintsAJobFromAScriptedHost)
{
    test::EnsureGuiApp();
    TQvn3812 s;
    s.SetDeviceName("PRT01");
    const QByteArray environ = s.NewEnvironReply();
    test::ScriptedHost host;
    host.Send(test::Iac("FFFD27")).Expect(test::Iac("FFFB27"))
        .Send(test::Iac("FFFA2701FFF0")).Expect(environ)
        .Send(test::Iac("FFFD19FFFB19")).Expect(test::Iac("FFFB19FFFD19"))
        .Send(test::Iac("FFFD00FFFB00")).Expect(test::Iac("FFFB00FFFD00"))
        .Send(PrinterRecord(0x10, QByteArray::fromHex("C8C5D3D3D615"))).Expect(PrinterAck())
        .Send(PrinterRecord(0x08, QByteArray::fromHex("C5D5C4"))).Expect(PrinterAck())
        .Send(QByteArray::fromHex("0040") + PrinterRecord(0x00, "xyz").mid(2)).Expect(PrinterErrorAck()) // claims 64 bytes
        .Delay(100).Close();
    ASSERT_TRUE(host.Start());
    int ended = 0;
    s.SetOnEndDocument([&](QObject *) { ++ended; });
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    // The document events come to this thread: wait with its events flowing.
    EXPECT_TRUE(test::WaitUntil([&] { return host.WaitFinished(10); }, 20000)) << host.Errors().join('\n').toStdString();
    EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join('\n').toStdString();
    EXPECT_TRUE(test::WaitUntil([&] { return ended == 1; }));
    EXPECT_EQ(s.GetOutputStr(), QByteArray("HELLO\r\n\fEND"));
    s.Disconnect();
}

} // namespace
} // namespace qvn
