// The 3287 printer session: TN3270E negotiation as a printer, print records
// answered, jobs turned into text with document events, and jobs printed.

#include "PrintingApp.h"
#include "printing/uQvn3287.h"
#include "printing/uQvn3287Stream.h"
#include "protocols/uQvn3270Display.h"
#include "runtime/WaitEvent.h"
#include "support/PrinterHost.h"
#include "support/Sanitizers.h"
#include "support/ScriptedHost.h"
#include "support/Tn3270eScript.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace qvn {
namespace {

using test::Hex;
using test::PrinterHostScript;
using test::PrinterLog;
using test::PrinterScript;
using test::ScriptedHost;
using test::SubNeg;
using test::WaitUntil;

const QByteArray kType = "IBM-3287-1";

// ---------------------------------------------------------------- negotiation

struct NegCase {
    const char *Name;
    const char *Device;
    TQvnAttachMode Mode;
    QByteArray HostSends;
    QByteArray Reply;
};

class Tn3287Negotiation : public ::testing::TestWithParam<NegCase> {};

TEST_P(Tn3287Negotiation, AnswersTheHost)
{
    const NegCase &c = GetParam();
    ScriptedHost host;
    host.Send(c.HostSends).Expect(c.Reply).Delay(50).Close();
    ASSERT_TRUE(host.Start());
    TQvn3287 s;
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.SetDeviceName(c.Device);
    s.SetAttachMode(c.Mode);
    s.Connect();
    EXPECT_TRUE(host.WaitFinished(5000)) << host.Errors().join('\n').toStdString();
    EXPECT_TRUE(host.Errors().isEmpty()) << host.Errors().join('\n').toStdString();
    s.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Tn3287Negotiation,
    ::testing::Values(
        NegCase{"ConnectDevice", "PRT1", amDirect, SubNeg(Hex("28 08 02")),
                SubNeg(Hex("28 02 07") + kType + Hex("01") + "PRT1")},
        NegCase{"AssociateDevice", "DSP1", amAssociate, SubNeg(Hex("28 08 02")),
                SubNeg(Hex("28 02 07") + kType + Hex("00") + "DSP1")},
        NegCase{"NoDeviceName", "", amDirect, SubNeg(Hex("28 08 02")), SubNeg(Hex("28 02 07") + kType)},
        NegCase{"DeviceTypeIsAsksForFunctions", "", amDirect, SubNeg(Hex("28 02 04") + kType + Hex("01") + "LU01"),
                SubNeg(Hex("28 03 07 00 01 02 03"))},
        NegCase{"FunctionsRequestCommonPart", "", amDirect, SubNeg(Hex("28 03 07 00 02 04")),
                SubNeg(Hex("28 03 07 00 02"))},
        // Without a reason the device name is dropped and the type asked for again.
        NegCase{"RejectWithoutReason", "PRT1", amDirect, SubNeg(Hex("28 02 06")), SubNeg(Hex("28 02 07") + kType)}),
    [](const ::testing::TestParamInfo<NegCase> &info) { return std::string(info.param.Name); });

TEST(Tn3287, DeviceNameAndAgreedFunctions)
{
    ScriptedHost host;
    host.Send(SubNeg(Hex("28 02 04") + kType + Hex("01") + "LU01"))
        .Expect(SubNeg(Hex("28 03 07 00 01 02 03")))
        .Send(SubNeg(Hex("28 03 04 02")))
        .Delay(200)
        .Close();
    ASSERT_TRUE(host.Start());
    TQvn3287 s;
    EXPECT_EQ(s.GetTermType(), kType);
    s.SetHost("127.0.0.1");
    s.SetPort(host.Port());
    s.Connect();
    EXPECT_TRUE(WaitUntil([&] { return s.GetExtendedFunctions() == TQvn3270ExtendedFunctions{efResponses}; }));
    EXPECT_EQ(s.GetLUName(), QByteArray("LU01"));
    EXPECT_TRUE(host.WaitFinished(5000));
    s.Disconnect();
}

TEST(Tn3287, RejectWithReasonDisconnects)
{
    for (const auto &[reason, text] : {std::pair<const char *, QByteArray>{"03", "Invalid device name"},
                                       std::pair<const char *, QByteArray>{"09", ""}}) {
        ScriptedHost host;
        host.Send(SubNeg(Hex("28 02 06 05") + Hex(reason))).Drain(5000);
        ASSERT_TRUE(host.Start());
        TQvn3287 s;
        s.SetHost("127.0.0.1");
        s.SetPort(host.Port());
        s.Connect();
        EXPECT_TRUE(host.WaitFinished(8000)) << reason;
        EXPECT_TRUE(WaitUntil([&] { return !s.IsConnected(); })) << reason;
        EXPECT_EQ(s.GetLastErrMsg(), text) << reason;
    }
}

TEST(Tn3287, ConnectionStringAndSettings)
{
    TQvn3287 s;
    s.SetConnString("printhost;PORT=2323;DEV=PRT7;EXT=Y;DBG=x;TRM=IGNORED;CP=Germany [CP273]");
    EXPECT_EQ(s.GetHost(), QByteArray("printhost"));
    EXPECT_EQ(s.GetPort(), 2323);
    EXPECT_EQ(s.GetDeviceName(), QByteArray("PRT7"));
    EXPECT_EQ(s.GetAttachMode(), amAssociate);
    EXPECT_FALSE(s.GetDebug());
    EXPECT_EQ(s.GetCodePage(), QByteArray("Germany [CP273]"));
    s.SetConnString("other;PORT=x;EXT=N");
    EXPECT_EQ(s.GetPort(), 23);
    EXPECT_EQ(s.GetDeviceName(), QByteArray());
    EXPECT_EQ(s.GetAttachMode(), amDirect);
    EXPECT_EQ(s.GetCodePage(), QByteArray("United States [CP037/2]"));

    s.SetDeviceName("PRT9");
    s.SetAttachMode(amAssociate);
    s.SetFolder("/var/spool/qvn");
    s.SetPrintToFolder(true);
    const QByteArray xml = s.WriteToXMLStr();
    EXPECT_TRUE(xml.contains("PrintToFolder=\"true\"")) << xml.toStdString();
    TQvn3287 t;
    t.ReadXML(xml);
    EXPECT_EQ(t.GetFolder(), QByteArray("/var/spool/qvn"));
    EXPECT_TRUE(t.GetPrintToFolder());
    EXPECT_EQ(t.GetAttachMode(), amAssociate);
    // Unset values are not written and read back as their defaults.
    TQvn3287 u;
    u.ReadXML(TQvn3287().WriteToXMLStr());
    EXPECT_FALSE(u.GetPrintToFolder());
    EXPECT_EQ(u.GetAttachMode(), amDirect);

    s.SetDocumentName("  ");
    EXPECT_EQ(s.GetDocumentName(), QByteArray("Quolvane 3287"));
    s.SetDocumentName(" Payroll ");
    EXPECT_EQ(s.GetDocumentName(), QByteArray("Payroll"));
}

// ---------------------------------------------------------------- jobs

class Tn3287Jobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::EnsureGuiApp();
        Session.SetHost("127.0.0.1");
        Session.SetOnStartDocument([this](QObject *) { Log("start"); });
        Session.SetOnEndDocument([this](QObject *) { Log("end:" + Session.GetText()); });
        Session.RegisterNotification(&Subscriber, ceStartDocument, 1, [this](QObject *) { Log("ceStartDocument"); });
        Session.RegisterNotification(&Subscriber, ceEndDocument, 1, [this](QObject *) { Log("ceEndDocument"); });
    }
    void TearDown() override { Session.UnRegisterNotificator(&Subscriber); }
    void Log(const QByteArray &What)
    {
        std::lock_guard<std::mutex> g(Lock);
        Events.append(What);
    }
    QList<QByteArray> Seen()
    {
        std::lock_guard<std::mutex> g(Lock);
        return Events;
    }
    // Plays the script and waits until the host closed and the session ended.
    void Run(const PrinterScript &Script)
    {
        PrinterHostScript(Host, Script, HostLog);
        Host.Close();
        ASSERT_TRUE(Host.Start());
        Session.SetPort(Host.Port());
        Session.Connect();
        EXPECT_TRUE(Host.WaitFinished(20000));
        EXPECT_TRUE(WaitUntil([&] { return !Session.IsConnected(); }));
        EXPECT_TRUE(HostLog->Error.isEmpty()) << HostLog->Error.toStdString();
    }

    QObject Subscriber;
    TQvn3287 Session;
    ScriptedHost Host;
    std::shared_ptr<PrinterLog> HostLog = std::make_shared<PrinterLog>();
    std::mutex Lock;
    QList<QByteArray> Events;
};

const QByteArray kPage = Hex("2B C2 04 42 01 42"); // 66 lines, top 1, bottom 66

TEST_F(Tn3287Jobs, JobBecomesTextWithResponsesAndEvents)
{
    PrinterScript script;
    script.Jobs = {{kPage + Hex("C8 C5 D3 D3 D6 15"), Hex("E6 D6 D9 D3 C4 15")}};
    Run(script);
    EXPECT_EQ(Session.GetText(), QByteArray("HELLO\r\nWORLD\r\n"));
    EXPECT_EQ(Seen(), (QList<QByteArray>{"ceStartDocument", "start", "ceEndDocument", "end:HELLO\r\nWORLD\r\n"}));
    // Each SCS-DATA record asked for a response: answered with its own sequence number.
    EXPECT_EQ(HostLog->PositiveResponses(), 2);
    EXPECT_EQ(HostLog->DeviceRequest, kType);
    EXPECT_EQ(HostLog->Agreed, Hex("00 02 03"));
    EXPECT_EQ(Session.GetLUName(), QByteArray("PRTLU01"));
}

TEST_F(Tn3287Jobs, JobOfLineEndsEndsNoDocument)
{
    PrinterScript script;
    script.Jobs = {{kPage + Hex("15 15")}};
    Run(script);
    EXPECT_EQ(Seen(), (QList<QByteArray>{"ceStartDocument", "start"}));
}

TEST_F(Tn3287Jobs, TwoJobsTwoDocuments)
{
    PrinterScript script;
    script.Jobs = {{kPage + Hex("C1 15")}, {kPage + Hex("C2 15")}};
    Run(script);
    EXPECT_EQ(Seen(), (QList<QByteArray>{"ceStartDocument", "start", "ceEndDocument", "end:A\r\n", "ceStartDocument",
                                         "start", "ceEndDocument", "end:B\r\n"}));
}

TEST_F(Tn3287Jobs, PrintAtEndPrintsIntoPdf)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("job.pdf"));
    Session.GetPrinter()->SetOwnPrinter(true);
    Session.GetPrinter()->SetOutputFileName(pdf);
    Session.SetSendToPrinter(true);
    Session.SetPrintAtEnd(true);
    PrinterScript script;
    script.Jobs = {{kPage + Hex("D7 D9 C9 D5 E3 C5 C4 40 D1 D6 C2 15")}};
    Run(script);
    EXPECT_TRUE(test::PdfText(pdf).contains(QStringLiteral("PRINTED JOB"))) << test::PdfText(pdf).toStdString();
}

TEST_F(Tn3287Jobs, WithoutPrintAtEndNothingIsPrinted)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("job.pdf"));
    Session.GetPrinter()->SetOwnPrinter(true);
    Session.GetPrinter()->SetOutputFileName(pdf);
    Session.SetSendToPrinter(true);
    PrinterScript script;
    script.Jobs = {{kPage + Hex("C1 C2 15")}};
    Run(script);
    EXPECT_EQ(Session.GetText(), QByteArray("AB\r\n"));
    EXPECT_FALSE(QFile::exists(pdf));

    // PrintText prints in any case: all five characters.
    Session.PrintText("HELLO");
    EXPECT_TRUE(test::PdfText(pdf).contains(QStringLiteral("HELLO"))) << test::PdfText(pdf).toStdString();
}

TEST_F(Tn3287Jobs, IdleTimeoutEndsAJobWithoutEndOfJob)
{
    Session.SetEndOfJobTimeout(300);
    Session.SetKeepAliveTime(100);
    PrinterScript script;
    script.Jobs = {{kPage + Hex("C1 15")}};
    script.EndOfJob = false;
    script.Functions = Hex("02 03"); // no BIND-IMAGE: nothing but the time ends the job
    script.LingerMs = 2000;
    Run(script);
    EXPECT_EQ(Session.GetText(), QByteArray("A\r\n"));
    EXPECT_TRUE(Seen().contains("ceEndDocument"));
}

// ---------------------------------------------------------------- the stream alone

// One TN3270E record through the stream, with the document work after it.
void Feed(TQvn3287stream &s, const QByteArray &Record)
{
    s.AddBuffer(reinterpret_cast<const std::uint8_t *>(Record.constData()), int(Record.size()));
    s.ProcessData();
    s.DeliverDocuments();
}

// Every record that asks for a response gets exactly one.
TEST(Tn3287Stream, AnswersEveryRecordThatAsks)
{
    struct Row {
        const char *Name;
        QByteArray Record;
        QByteArrayList Sent;
    } rows[] = {
        {"ScsAlways", Hex("01 00 02 00 08 C1 C2"), {Hex("02 00 00 00 08 00")}},
        {"ScsNoResponse", Hex("01 00 00 00 09 C1"), {}},
        {"EndOfJobAlways", Hex("08 00 02 00 0A"), {Hex("02 00 00 00 0A 00")}},
        {"EndOfJobNoResponse", Hex("08 00 00 00 0B"), {}},
        // 3270 data whose command byte is 0 is no print data: the negative response only.
        {"NoPrintDataError", Hex("00 00 01 00 07 00 C1"), {Hex("02 00 01 00 07 04 24")}},
        {"NoPrintDataAlways", Hex("00 00 02 00 0C 00 C1"), {Hex("02 00 01 00 0C 04 24")}},
    };
    for (const Row &row : rows) {
        TQvn3287stream s;
        s.SetAllowTN3270E(true);
        QByteArrayList sent;
        s.OnWriteData = [&](const std::uint8_t *b, int n) {
            sent.append(QByteArray(reinterpret_cast<const char *>(b), n));
            return true;
        };
        Feed(s, row.Record);
        EXPECT_EQ(sent, row.Sent) << row.Name;
    }
}

// A job's events and text as the application sees them, the stream alone.
struct StreamJobs {
    TQvn3287stream Stream;
    QByteArrayList Sent, Printed, Errors;
    int Ended = 0;
    StreamJobs()
    {
        Stream.SetAllowTN3270E(true);
        Stream.OnWriteData = [this](const std::uint8_t *b, int n) {
            Sent.append(QByteArray(reinterpret_cast<const char *>(b), n));
            return true;
        };
        Stream.OnDocumentEvent = [this](const TQvn3287stream::TDocEvent &e) {
            if (!e.Error.isEmpty())
                Errors.append(e.Error);
            if (e.Handler)
                e.Handler(nullptr);
        };
        Stream.OnDataAvailable = [this](QObject *) { Printed.append(Stream.GetText()); };
        Stream.OnEndDocument = [this](QObject *) { ++Ended; };
    }
};

TEST(Tn3287Stream, EmptyJobPrintsNothing)
{
    StreamJobs j;
    j.Stream.SetPrintAtEnd(true);
    Feed(j.Stream, Hex("01 00 00 00 01 C1 15"));
    Feed(j.Stream, Hex("08 00 00 00 02"));
    Feed(j.Stream, Hex("08 00 00 00 03")); // a job without data
    Feed(j.Stream, Hex("01 00 00 00 04 C2 15"));
    Feed(j.Stream, Hex("08 00 00 00 05"));
    EXPECT_EQ(j.Printed, (QByteArrayList{"A\r\n", "B\r\n"}));
    EXPECT_EQ(j.Ended, 2);
}

TEST(Tn3287Stream, LargeJobIsPrintedInPieces)
{
    // Larger than a job could once be: the whole of it reaches the printer's
    // side in pieces, none of them the whole job.
    StreamJobs j;
    j.Stream.SetPrintAtEnd(true);
    const QByteArray line = QByteArray(79, char(0xC1)) + Hex("15");
    const QByteArray record = Hex("01 00 02 00 01") + line.repeated(12500); // 1,000,000 bytes of data
    constexpr int records = 17;
    for (int i = 0; i < records; ++i)
        Feed(j.Stream, record);
    Feed(j.Stream, Hex("08 00 02 00 02"));
    qsizetype total = 0, largest = 0;
    for (const QByteArray &p : j.Printed) {
        total += p.size();
        largest = std::max(largest, p.size());
    }
    EXPECT_EQ(total, qsizetype(records) * 12500 * 81);
    EXPECT_LT(largest, 4 * TQvn3287stream::PieceSize);
    EXPECT_TRUE(j.Printed.last().endsWith("A\r\n"));
    EXPECT_EQ(j.Sent.size(), records + 1);
    EXPECT_EQ(j.Sent.count(Hex("02 00 00 00 01 00")), records);
    EXPECT_EQ(j.Ended, 1);
    EXPECT_TRUE(j.Errors.isEmpty());
}

// Resident memory of this process in KB: the peak since the last reset and now.
// Writing 5 to clear_refs sets the peak to what is resident now.
struct Resident {
    qint64 Peak = -1, Now = -1;
};
Resident ResidentKb(bool ResetPeak = false)
{
    if (ResetPeak) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
            return {};
    }
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    Resident r;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QByteArrayList parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts[0] == "VmHWM:")
            r.Peak = parts[1].toLongLong();
        if (parts.size() >= 2 && parts[0] == "VmRSS:")
            r.Now = parts[1].toLongLong();
    }
    return r;
}

TEST(Tn3287Stream, JobTextKeptForTextHoldsOneCopy)
{
#ifdef QVN_GROWTH_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks resident";
#endif
    // Kept for Text, an 18 MB text held at its peak about twice itself while it
    // grew (its last 16 MiB copied into a block of 32 MiB); now one copy.
    // Large blocks mapped on their own, as in a fresh process: tests before this
    // one freed blocks that raised glibc's threshold for that.
    ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 128 * 1024), 1);
    StreamJobs j;
    const QByteArray line = QByteArray(79, char(0xC1)) + Hex("15");
    const QByteArray record = Hex("01 00 00 00 01") + line.repeated(12500); // 1,012,500 bytes of text
    constexpr int records = 18;
    const qint64 textKb = qint64(records) * 12500 * 81 / 1024;
    const Resident before = ResidentKb(true);
    ASSERT_GT(before.Now, 0) << "no resident memory figures in /proc/self";
    for (int i = 0; i < records; ++i)
        Feed(j.Stream, record);
    Feed(j.Stream, Hex("08 00 00 00 02"));
    const Resident after = ResidentKb();
    EXPECT_EQ(j.Stream.GetText().size(), qsizetype(records) * 12500 * 81);
    EXPECT_EQ(j.Ended, 1);
    EXPECT_LT(after.Peak - before.Now, textKb * 5 / 4) << "text " << textKb << " KB";
}

TEST(Tn3287Stream, JobTextPastItsCapIsRefused)
{
    // Kept for Text alone (not printed at end), a job's text is capped: each 4
    // bytes here ask for 255 line ends, 80 MiB of text from 640 KiB.
    StreamJobs j;
    Feed(j.Stream, Hex("01 00 02 00 01") + Hex("34 C4 FF 0C").repeated(160 * 1024));
    Feed(j.Stream, Hex("01 00 01 00 02 C1 15"));
    Feed(j.Stream, Hex("08 00 02 00 03"));
    EXPECT_EQ(j.Sent, (QByteArrayList{Hex("02 00 01 00 01 02"), Hex("02 00 01 00 02 02"), Hex("02 00 01 00 03 02")}));
    EXPECT_EQ(j.Errors.size(), 1);
    EXPECT_EQ(j.Ended, 1);
    EXPECT_EQ(j.Stream.GetText(), QByteArray());
    // The next job is taken again.
    Feed(j.Stream, Hex("01 00 02 00 04 C1 15"));
    Feed(j.Stream, Hex("08 00 02 00 05"));
    EXPECT_EQ(j.Stream.GetText(), QByteArray("A\r\n"));
    EXPECT_EQ(j.Sent.mid(3), (QByteArrayList{Hex("02 00 00 00 04 00"), Hex("02 00 00 00 05 00")}));
}

TEST(Tn3287Stream, Lu3JobIsRenderedLineByLine)
{
    TQvn3287stream s;
    s.SetAllowTN3270E(true);
    s.OnWriteData = [](const std::uint8_t *, int) { return true; };
    // Write, start printer, unformatted (132 columns): a full line, the host's
    // NL right after it, a short line, a blank line, then EM prints the buffer.
    Feed(s, Hex("00 00 00 00 01 F1 08") + QByteArray(132, char(0xC1)) + Hex("15 C2 C3 15 15 C4 19"));
    Feed(s, Hex("08 00 00 00 02"));
    EXPECT_EQ(s.GetText(), QByteArray(132, 'A') + "\r\nBC\r\n\r\nD\r\n");
}

// A copy to the printer lays its page out in the print format's line length, then takes the
// page's own back as the first order comes: what the orders write from there on stays
// inside the page (66 x 132 positions), wrapping to its start. An input field at 8709
// (the third position from the end) is made first; the copy's program tab finds it.
TEST(Tn3287Stream, CopyWritesStayInsideThePage)
{
    struct Row {
        const char *Name;
        QByteArray Orders; // after the Write's WCC: start printer, 40-character lines
        std::vector<std::pair<int, char>> Stored;
    } rows[] = {
        {"TextAfterProgramTab", Hex("05 C1 C2 C3 C4"), {{8710, 'A'}, {8711, 'B'}, {0, 'C'}, {1, 'D'}}},
        {"RepeatAfterProgramTab", Hex("05 3C 00 03 C5"), {{8710, 'E'}, {8711, 'E'}, {0, 'E'}, {2, 'E'}, {3, 0}}},
        {"GraphicsAfterProgramTab", Hex("05 08 C1 08 C2 08 C3"), {{8710, '\xC1'}, {8711, '\xC2'}, {0, '\xC3'}}},
        {"ControlsAfterProgramTab", Hex("05 C1 0D C2 15 C3"), {{8710, 'A'}, {8711, 0}, {0, 'B'}, {1, 'C'}}},
        {"FieldAfterTheLastPosition", Hex("05 C1 C2 1D 60 C3"), {{8710, 'A'}, {8711, 'B'}, {1, 'C'}}},
    };
    for (const Row &row : rows) {
        TQvn3287stream s;
        s.SetAllowTN3270E(true);
        s.OnWriteData = [](const std::uint8_t *, int) { return true; };
        Feed(s, Hex("00 00 00 00 01 F1 00 11 22 05 1D 40"));
        Feed(s, Hex("00 00 00 00 02 F1 18") + row.Orders + Hex("19"));
        Feed(s, Hex("08 00 00 00 03"));
        const TQvn3270display *ps = s.Display3270();
        ASSERT_EQ(ps->Size(), 66 * 132) << row.Name;
        for (const auto &[pos, ch] : row.Stored)
            EXPECT_EQ(char(ps->data[pos]), ch) << row.Name << " at " << pos;
        EXPECT_FALSE(s.GetText().isEmpty()) << row.Name;
    }
}

} // namespace
} // namespace qvn
