// The 3812 printer session: print records in, acknowledgements and text out
// (SCS and host-transformed data), start-up responses, the NEW-ENVIRON reply,
// and a whole session against a scripted TN5250E printer host.

#include "PrintingApp.h"
#include "foundation/uQvnProfiles.h"
#include "printing/uQvn3812.h"
#include "printing/uQvnPrintEdIntf.h"
#include "runtime/Stream.h"
#include "support/ScriptedHost.h"
#include "support/Tn5250PrinterHost.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qvn {
namespace {

using test::PrinterAck;
using test::PrinterErrorAck;
using test::PrinterRecord;

// A record as the session hands it to the stream (no IAC doubling, no IAC EOR).
QByteArray Raw(quint8 Flags, const QByteArray &Payload, int ClaimedLength = -1, quint8 HeaderLength = 4)
{
    // PrinterRecord builds the wire form, so the two-byte IAC EOR tail is cut and doubled FF bytes
    // are made single again.
    QByteArray r = PrinterRecord(Flags, Payload);
    r.chop(2);
    r.replace("\xFF\xFF", "\xFF");
    // The default of -1 keeps the true length. Any other value overwrites the big-endian length in
    // the first two bytes: 200 becomes 00 C8, whatever the record's real size.
    if (ClaimedLength >= 0) {
        r[0] = char(ClaimedLength >> 8);
        r[1] = char(ClaimedLength & 0xFF);
    }
    r[6] = char(HeaderLength);
    return r;
}

// Keeps the fields of the latest start-up response for the tests to compare, and drops all log
// output. Transform has to be set before the stream is fed, as it decides how payloads are read.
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

// A stream with its owner, driven without a socket. Parent is declared before Stream so that it
// outlives it, and the callbacks capture this, so a rig must stay where it was built and not be
// copied.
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
        // Takes a copy of the text at the moment of each event, so Printed shows how the document
        // grew and not only how it ended.
        Stream.OnDataAvailable = [this](QObject *) { Printed << Stream.GetText(); };
    }
    void Feed(const QByteArray &record)
    {
        // Follows the order a session needs: queue the bytes, process them, then run the events
        // that processing left behind. The handlers therefore see the state after the whole
        // record. An event with no handler set is skipped.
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
    // In EBCDIC C8 C9 is "HI" and 15 is NL, which comes out as CR LF. Flag 0x10 opens the document
    // and 0x08 ends it.
    StreamRig r;
    // "HI" NL, then "THERE" with no final NL in the end-of-print record.
    r.Feed(Raw(0x10, QByteArray::fromHex("C8C915")));
    r.Feed(Raw(0x08, QByteArray::fromHex("E3C8C5D9C5")));
    EXPECT_EQ(r.Sent, (QByteArrayList{Ack(false), Ack(false)}));
    // The last line is printed too (the event comes after the record, when the
    // text is the document's); without a page length no page ends.
    EXPECT_EQ(r.Printed, (QByteArrayList{"HI\r\n", "HI\r\nTHERE"}));
    EXPECT_EQ(r.Stream.GetText(), QByteArray("HI\r\nTHERE"));
    EXPECT_FALSE(r.Stream.DocumentOpen());
}

TEST(Tn3812Stream, LargeDocumentIsPrintedRecordByRecord)
{
    // Each 4 bytes ask for 255 line ends: 17 records make 66 MiB of text, more
    // than a document keeps. Every record is printed and acknowledged; the
    // document keeps only its last record's text.
    StreamRig r;
    // Replaces the rig's handler, which would keep a copy of every text. Adding up the sizes also
    // proves that no event repeats text already printed: a repeat would make the sum too large.
    qsizetype printed = 0;
    r.Stream.OnDataAvailable = [&](QObject *) { printed += r.Stream.GetText().size(); };
    const QByteArray payload = QByteArray::fromHex("34C4FF0C").repeated(8000);
    r.Feed(Raw(0x10, payload));
    // Starts at 1 because the opening record already carried the payload once: 1 + 16 = 17 large
    // records, and the closing one makes 18 acknowledgements.
    for (int i = 1; i < 17; ++i)
        r.Feed(Raw(0x00, payload));
    r.Feed(Raw(0x08, QByteArray::fromHex("C1C2")));
    EXPECT_EQ(r.Sent, QByteArrayList(18, Ack(false)));
    // Each 4-byte group yields 255 two-byte line ends and one more byte, 511 in all. So a record
    // gives 8000 * 511 = 4,088,000 bytes, 17 of them 69,496,000, and the final "AB" adds 2.
    EXPECT_EQ(printed, qsizetype(17) * 8000 * (254 * 2 + 2 + 1) + 2);
    EXPECT_EQ(r.Stream.GetText(), QByteArray("AB"));
    EXPECT_TRUE(r.Stream.GetOutput().isEmpty());
    EXPECT_FALSE(r.Stream.DocumentOpen());
}

TEST(Tn3812Stream, EndOfPrintWithOnlyLineEndsKeepsTheDocumentOpen)
{
    StreamRig r;
    // The only content is one NL, and the end-of-print record is empty, so no printable character
    // has arrived when the end is signalled.
    r.Feed(Raw(0x10, QByteArray::fromHex("15")));
    r.Feed(Raw(0x08, QByteArray()));
    EXPECT_TRUE(r.Stream.DocumentOpen());
    // 0x07 has none of the upper five bits set, so it counts as flag 0, plain data, and is
    // acknowledged like the other two.
    r.Feed(Raw(0x07, QByteArray::fromHex("C1"))); // only the upper five bits select: data
    EXPECT_EQ(r.Sent.size(), 3);
}

// Malformed records get the error acknowledgement; nothing is read past the record.
TEST(Tn3812Stream, RecordsThatDoNotFitAreRefused)
{
    // Each row breaks one length rule: 200 is more than the bytes present, 4 is less than the
    // header itself, a header length of F0 (240) points far beyond a two-byte payload, and the
    // last record is only five bytes long.
    struct Row { const char *Name; QByteArray Record; } rows[] = {
        {"claims more than arrived", Raw(0x00, "ABCDEF", 200)},
        {"claims less than a header", Raw(0x00, "ABCDEF", 4)},
        {"header past the end", Raw(0x00, "AB", -1, 0xF0)},
        {"too short", QByteArray::fromHex("000612A000")},
    };
    for (const Row &row : rows) {
        // A new stream for each row, so nothing left over from one bad record can affect the next.
        StreamRig r;
        r.Feed(row.Record);
        EXPECT_EQ(r.Sent, QByteArrayList{Ack(true)}) << row.Name;
        EXPECT_TRUE(r.Printed.isEmpty()) << row.Name;
    }
}

TEST(Tn3812Stream, TransformChunksCarryOnlyIntoTheNextRecord)
{
    // With the transform on, the payload is a run of chunks, each 03, a length byte and that many
    // data bytes. A chunk may be cut by the end of a record, and the stream then remembers how
    // many bytes are still due.
    StreamRig r(true);
    // 03 05 announces five bytes; three are here, two start the next record.
    r.Feed(Raw(0x10, QByteArray::fromHex("0305414243")));
    EXPECT_EQ(r.Printed.value(0), QByteArray("ABC"));
    // The first chunk had 3 of its 5 bytes, so 44 45 ("DE") complete it without a new 03 prefix.
    // Only then is 03 01 read as the start of a chunk holding "G".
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
    // The last code is one the stream has no text for: it is still reported, with an empty
    // message.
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
            // The cast to uchar matters where char is signed: a byte above 7F would otherwise
            // index before the start of the table.
            for (char c : t)
                o += char(a2e[uchar(c)]);
            return o;
        };
        // The record goes to the stream without its closing IAC EOR, as in Raw.
        r.Feed(test::StartupRecord(ebc(row.Code), ebc("SYSTEM1"), ebc("PRT01")).chopped(2));
        EXPECT_EQ(r.Parent.Code, row.Code);
        EXPECT_EQ(r.Parent.Message, QByteArray(row.Message));
        // The system name keeps the blank that pads it to eight characters, while the object name
        // arrives without padding.
        EXPECT_EQ(r.Parent.System, QByteArray("SYSTEM1 "));
        EXPECT_EQ(r.Parent.Object, QByteArray("PRT01"));
        EXPECT_TRUE(r.Sent.isEmpty()); // start-up responses are not acknowledged
    }
}

TEST(Tn3812Session, NewEnvironReply)
{
    TQvn3812 s;
    // The 01 inside the name would read as the VALUE marker in the reply, so it must go out
    // escaped as 02 01.
    s.SetDeviceName("PRT\x01" "X");
    s.SetMsgQueueLib("*none");
    s.SetHostFont("5");
    const QByteArray plain = s.NewEnvironReply();
    // The frame is IAC SB NEW-ENVIRON IS ... IAC SE. It comes from hex because a 00 would end a C
    // string literal. "*none" becomes a single FF, doubled as IAC requires, and font "5" is padded
    // to "005". Some literals are split so that letters such as D or A are not taken as further
    // hex digits.
    EXPECT_EQ(plain, QByteArray::fromHex("FFFA2700") + "\x03IBMRSEED\x01" + "\x03" "DEVNAME\x01PRT\x02\x01X" +
                         "\x03IBMMSGQNAME\x01QSYSOPR" + "\x03IBMMSGQLIB\x01\xFF\xFF" + "\x03IBMFONT\x01" "005" +
                         "\x03IBMFORMFEED\x01" "A" + "\x03IBMBUFFERSIZE\x01" "768" + "\x03IBMTRANSFORM\x01" "0" +
                         QByteArray::fromHex("FFF0"));
    s.SetIBMTransform(true);
    // A font longer than three digits keeps its last three, so "1234" is sent as "234".
    s.SetHostFont("1234");
    s.SetPaper("*a4");
    s.SetPaper2("*NOPE");
    const QByteArray t = s.NewEnvironReply();
    EXPECT_TRUE(t.contains("\x03IBMFONT\x01" "234"));
    // The 03 after the value is the start of the next variable, which pins the value to the single
    // byte 04. For the unknown "*NOPE" below, 03 follows 01 directly: the value is empty.
    EXPECT_TRUE(t.contains("\x03IBMPPRSRC1\x01\x04\x03"));
    EXPECT_TRUE(t.contains("\x03IBMPPRSRC2\x01\x03"));
    EXPECT_TRUE(t.contains("\x03IBMASCII899\x01" "0\xFF\xF0"));
}

TEST(Tn3812Session, PrintsAJobFromAScriptedHost)
{
    test::EnsureGuiApp();
    TQvn3812 s;
    s.SetDeviceName("PRT01");
    // Taken after the device name is set, since the host will expect exactly these bytes. A
    // setting changed later would make the script fail.
    const QByteArray environ = s.NewEnvironReply();
    test::ScriptedHost host;
    // The host first negotiates NEW-ENVIRON (27), end-of-record (19) and binary (00), then sends
    // the job: "HELLO" with NL, then "END". Each step waits for its answer before the next is
    // sent.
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
    // The port is read only after Start has succeeded.
    s.SetPort(host.Port());
    s.Connect();
    // The document events come to this thread: wait with its events flowing.
    EXPECT_TRUE(test::WaitUntil([&] { return host.WaitFinished(10); }, 20000)) << host.Errors().join('\n').toStdString();
    EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join('\n').toStdString();
    EXPECT_TRUE(test::WaitUntil([&] { return ended == 1; }));
    // The refused third record leaves no trace: its "xyz" is not in the output.
    EXPECT_EQ(s.GetOutputStr(), QByteArray("HELLO\r\nEND"));
    s.Disconnect();
}

// ---------------------------------------------------------------- settings

// Every setting the connection XML carries, away from its default.
void FillPrinterSettings(TQvn3812 &s)
{
    s.SetDeviceName("PRT01");
    s.SetPrintToFolder(true);
    // The markup characters here and in the names below check that values are escaped in the XML
    // and come back unchanged.
    s.SetFolder("/spool/<a & \"b\">");
    s.SetMsgQueueName("MY<Q>");
    s.SetMsgQueueLib("QGPL");
    s.SetHostFont("12");
    s.SetFormFeed(ffContinuous);
    // Must be on for the model, paper, envelope and table settings to be written at all.
    s.SetIBMTransform(true);
    s.SetModel("*HP4 & co");
    s.SetPaper("*A4");
    s.SetPaper2("*LEGAL");
    s.SetEnvelope("*DL");
    s.SetWSCSTName("WSC");
    s.SetWSCSTLib("WLIB");
    s.SetAscii889(true);
}

using PrinterSnapshot = std::vector<QByteArray>;
// Turns the settings into one list, with flags and enums as numbers, so two sessions can be
// compared in a single check. A setting that is not listed here is not compared.
PrinterSnapshot Snap(TQvn3812 &s)
{
    return {s.GetDeviceName(), QByteArray::number(s.GetPrintToFolder()), s.GetFolder(), s.GetMsgQueueName(),
            s.GetMsgQueueLib(), s.GetHostFont(), QByteArray::number(s.GetFormFeed()),
            QByteArray::number(s.GetIBMTransform()), s.GetModel(), s.GetPaper(), s.GetPaper2(), s.GetEnvelope(),
            s.GetWSCSTName(), s.GetWSCSTLib(), QByteArray::number(s.GetAscii889())};
}

TEST(Tn3812Settings, ConnectionStrings)
{
    // What follows the host when nothing else was given. PORT and DEV are absent because they are
    // written only when they differ from their defaults.
    const QByteArray defaults = ";KA=N;EXT=N;MSGQNAME=QSYSOPR;MSGQLIB=*LIBL;MFRTYPMDL=*NONE;PPRSRC1=*NONE;ENVELOPE=*NONE";
    struct Row {
        const char *In;
        QByteArray Out;
    } rows[] = {
        {"host", "host" + defaults},
        {"host;PORT=x;DEV=  ;TRM=IBM-3179-2;KA=Y;EXT=N;UNKNOWN=1", "host" + defaults},
        {"printhost;port=2323;dev= PRT7 ;dbg=1;msgqname= MYQ ;MsgQLib=QGPL;WSCSTLIB=WLIB;MFRTYPMDL=*HP4;"
         "PPRSRC1=*A4;ENVELOPE=*DL",
         "printhost;PORT=2323;DEV=PRT7;KA=N;DBG=9;EXT=N;MSGQNAME=MYQ;MSGQLIB=QGPL;WSCSTLIB=WLIB;MFRTYPMDL=*HP4;"
         "PPRSRC1=*A4;ENVELOPE=*DL"},
    };
    // Each string is read, written, then read by a second session. The output must be stable from
    // the first writing on, even where it differs from the input: keys match in any case, blanks
    // around names go, and a port that is no number falls back to the default.
    for (const Row &r : rows) {
        TQvn3812 s;
        s.SetConnString(r.In);
        EXPECT_EQ(s.GetConnString().toStdString(), r.Out.toStdString()) << r.In;
        TQvn3812 t;
        t.SetConnString(s.GetConnString());
        EXPECT_EQ(t.GetConnString().toStdString(), r.Out.toStdString()) << r.In;
        EXPECT_EQ(Snap(t), Snap(s)) << r.In;
    }
    // Read but not written: code page, table, gateway.
    TQvn3812 s;
    // Old values set on purpose: the string below names none of them, so reading it has to put
    // them back to their defaults, not leave them.
    s.SetPort(992);
    s.SetDeviceName("OLD");
    s.SetCodePage("France [CP297]");
    s.SetConnString("h;TBL=Mine;GWIP= gw ;GWUSR= u ;GWPWD= p ;GWPORT= 81");
    EXPECT_EQ(s.GetPort(), 23);
    EXPECT_EQ(s.GetDeviceName(), QByteArray());
    EXPECT_EQ(s.GetCodePage(), QByteArray("United States [CP037/2]"));
    EXPECT_EQ(s.GetConversionTable(), QByteArray("Mine"));
    EXPECT_EQ(s.GetGwIp(), QByteArray("gw"));
    EXPECT_EQ(s.GetGwUserId(), QByteArray("u"));
    EXPECT_EQ(s.GetGwPassword(), QByteArray("p"));
    // Unlike the other gateway values, the port keeps its leading blank.
    EXPECT_EQ(s.GetGwPort(), QByteArray(" 81"));
    EXPECT_FALSE(s.GetConnString().contains("GW"));
}

TEST(Tn3812Settings, XmlRoundTripAndDefaults)
{
    TQvn3812 s;
    FillPrinterSettings(s);
    const QByteArray xml = s.WriteToXMLStr();
    EXPECT_TRUE(xml.contains("FormsMode=\"C\"")) << xml.toStdString();
    TQvn3812 t;
    t.ReadXML(xml);
    EXPECT_EQ(Snap(t), Snap(s));
    // Writing the copy again must give the same bytes, which also covers what Snap does not list.
    EXPECT_EQ(t.WriteToXMLStr(), xml);

    // Defaults are not written; without the transform its settings are neither
    // written nor read.
    const QByteArray plain = TQvn3812().WriteToXMLStr();
    for (const char *attr : {"MsgQueueName", "MsgQueueLib", "HostFont", "FormsMode", "IBMTransform", "Model",
                             "PrintToFolder", "Folder"})
        EXPECT_FALSE(plain.contains(attr)) << attr;
    s.SetIBMTransform(false);
    const QByteArray noTransform = s.WriteToXMLStr();
    EXPECT_FALSE(noTransform.contains("Paper1"));
    TQvn3812 u;
    // A value set beforehand shows the difference between "not read" and "reset": it survives
    // because the XML has no transform settings. The message queue does not depend on the
    // transform and is still read.
    u.SetModel("KEEP");
    u.ReadXML(noTransform);
    EXPECT_EQ(u.GetModel(), QByteArray("KEEP"));
    EXPECT_EQ(u.GetMsgQueueName(), QByteArray("MY<Q>"));

    // A null code marks the default mode, which is recognised by the missing attribute.
    const std::pair<TQvn3812FormFeed, const char *> modes[] = {{ffCut, "U"}, {ffAutoCut, nullptr}};
    for (const auto &[mode, code] : modes) {
        s.SetFormFeed(mode);
        const QByteArray text = s.WriteToXMLStr();
        EXPECT_EQ(text.contains("FormsMode"), code != nullptr) << code;
        TQvn3812 v;
        v.ReadXML(text);
        EXPECT_EQ(v.GetFormFeed(), mode);
    }
    s.SetFormFeed(ffContinuous);
    TQvn3812 w;
    // An unknown code is read as ffCut, not as the default ffAutoCut that a missing attribute
    // gives.
    w.ReadXML(s.WriteToXMLStr().replace("FormsMode=\"C\"", "FormsMode=\"x\""));
    EXPECT_EQ(w.GetFormFeed(), ffCut);
}

// Stands in for a user who changes two margins and accepts; returning true is what makes the
// editor save.
struct LayoutDialog : TQvnPrinterLayoutDialog {
    bool Execute(TQvnPrinter &Printer) override
    {
        Printer.SetMarginLeft(1.5);
        Printer.SetMarginTop(2.25);
        return true;
    }
};

TEST(Tn3812Settings, ProfileStoreAndPrinterLayout)
{
    test::EnsureGuiApp();
    QTemporaryDir dir;
    TQvnProfiles store;
    // Leaves the temporary file as the store's only one, so the test neither reads nor changes
    // other profiles.
    store.ClearFiles();
    store.AddFile(QStringLiteral("ns"), dir.filePath(QStringLiteral("profiles.xml")), false);
    store.SetNamespaceIndex(0);

    TQvn3812 s;
    FillPrinterSettings(s);
    s.SetQvnProfiles(&store);
    ASSERT_TRUE(s.WriteProfile("Prt"));
    store.Commit();
    TQvn3812 t;
    t.SetQvnProfiles(&store);
    t.ReadProfile("Prt", QByteArray());
    EXPECT_EQ(Snap(t), Snap(s));

    // The editor saves the layout as profile "Printer" in the session's store.
    EXPECT_FALSE(s.ShowPrinterEditor());
    TQvnPrinterLayoutDialogs::Point().Register([] { return std::make_unique<LayoutDialog>(); });
    EXPECT_TRUE(s.ShowPrinterEditor());
    // The registration is shared by the whole process, so it is emptied again before later tests
    // can meet this dialog.
    TQvnPrinterLayoutDialogs::Point().Register({});
    TQvnPrinter saved;
    saved.SetQvnProfiles(&store);
    saved.ReadProfile(QStringLiteral("Printer"));
    // Compared with a tolerance, as a margin may be rounded slightly when it is stored as text.
    EXPECT_NEAR(saved.GetMarginLeft(), 1.5, 0.005);
    EXPECT_NEAR(saved.GetMarginTop(), 2.25, 0.005);

    // The printer's layout streamed and read back.
    TMemoryStream stream;
    s.GetPrinter()->SaveToStream(stream);
    // Saving leaves the position at the end, so without the rewind the load would find nothing to
    // read.
    stream.SetPosition(0);
    TQvnPrinter back;
    back.LoadFromStream(stream);
    EXPECT_NEAR(back.GetMarginLeft(), 1.5, 0.005);
    EXPECT_NEAR(back.GetMarginTop(), 2.25, 0.005);
}

} // namespace
} // namespace qvn
