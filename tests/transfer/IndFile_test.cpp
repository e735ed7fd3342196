// The component without a host: the command it types, its settings document
// and binary record, and its profiles.
#include "foundation/uQvnExceptions.h"
#include "foundation/uQvnProfiles.h"
#include "runtime/Stream.h"
#include "runtime/ValueStream.h"
#include "transfer/uQvnIndFile.h"
#include "transfer/uQvnIndfile_xml.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace qvn {
namespace {

// Setup changes only what sets a case apart from a new component, so the defaults are tested too.
// Command is the exact text, trailing blanks included.
struct CommandCase {
    const char *Name;
    std::function<void(TQvnIndFile &)> Setup;
    const char *Command;
};

class IndFileCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(IndFileCommand, BuildParams)
{
    TQvnIndFile ft;
    GetParam().Setup(ft);
    // The comparison is by bytes, so a lost or doubled blank fails the case.
    EXPECT_EQ(ft.BuildParams(), QByteArray(GetParam().Command));
}

// Name becomes the last part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, IndFileCommand,
    ::testing::Values(
        CommandCase{"VmSendText",
                    [](TQvnIndFile &F) {
                        // Neither host kind nor direction is set: a new component sends to VM.
                        // There the options stand in parentheses, closed by a bracket and a blank,
                        // and values follow their keyword after a space.
                        F.SetHostFileName(QStringLiteral("PROFILE EXEC A"));
                        F.SetRecfm(rfVariable);
                        F.SetLRecl(132);
                    },
                    "IND$FILE PUT PROFILE EXEC A (ASCII CRLF RECFM V LRECL 132 ) "},
        CommandCase{"TsoSendBinary",
                    [](TQvnIndFile &F) {
                        // TSO options follow the file name without an enclosing parenthesis, and
                        // values stand in brackets. RECFM(F) and LRECL(80) come from the defaults.
                        F.SetHostKind(hTSO);
                        F.SetHostFileName(QStringLiteral("'USER.DATA'"));
                        F.SetBinary(true);
                        F.SetCrLf(false);
                        // Primary and secondary space share one SPACE(10,5), and the unit follows
                        // as a word of its own.
                        F.SetPrimSpace(10);
                        F.SetSecSpace(5);
                        F.SetUnits(uTracks);
                    },
                    "IND$FILE PUT 'USER.DATA' BINARY SPACE(10,5) TRACKS RECFM(F) LRECL(80)"},
        CommandCase{"TsoReceiveText",
                    [](TQvnIndFile &F) {
                        F.SetHostKind(hTSO);
                        // The default fixed format and length of 80 are still set, but a GET names
                        // neither.
                        F.SetDirection(ftReceive);
                        F.SetHostFileName(QStringLiteral("'A.B'"));
                    },
                    "IND$FILE GET 'A.B' ASCII CRLF"},
        CommandCase{"VmReceiveText",
                    [](TQvnIndFile &F) {
                        F.SetDirection(ftReceive);
                        F.SetHostFileName(QStringLiteral("A B C"));
                    },
                    "IND$FILE GET A B C (ASCII CRLF ) "},
        // No record format: no LRECL either; no primary space: no SPACE at all.
        CommandCase{"VmDefaultFormat",
                    [](TQvnIndFile &F) {
                        F.SetHostFileName(QStringLiteral("X Y"));
                        F.SetRecfm(rfDefault);
                        // With both text options off and no record format, no option is left, so
                        // the parentheses and the trailing blank vanish as well.
                        F.SetAscii(false);
                        F.SetCrLf(false);
                    },
                    "IND$FILE PUT X Y"},
        CommandCase{"TsoNoPrimarySpace",
                    [](TQvnIndFile &F) {
                        F.SetHostKind(hTSO);
                        F.SetHostFileName(QStringLiteral("'Q'"));
                        // A secondary space of 9 is dropped when there is no primary one, while
                        // the block size below is written even without a record format.
                        F.SetSecSpace(9);
                        F.SetRecfm(rfDefault);
                        F.SetLRecl(0);
                        F.SetAppend(true);
                        F.SetBlkSize(800);
                    },
                    "IND$FILE PUT 'Q' ASCII CRLF APPEND BLKSIZE(800)"},
        CommandCase{"CicsOptionsOnlyModes",
                    [](TQvnIndFile &F) {
                        // CICS uses the parentheses of VM, but leaves out RECFM and LRECL even
                        // when sending with the default format.
                        F.SetHostKind(hCics);
                        F.SetHostFileName(QStringLiteral("TS1"));
                    },
                    "IND$FILE PUT TS1 (ASCII CRLF ) "}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST(IndFileSettings, AsciiAndBinaryExcludeEachOther)
{
    TQvnIndFile ft;
    EXPECT_TRUE(ft.GetAscii());
    // Each mode is switched on in turn, and the other must go off by itself. Text is the default.
    ft.SetBinary(true);
    EXPECT_FALSE(ft.GetAscii());
    ft.SetAscii(true);
    EXPECT_FALSE(ft.GetBinary());
    // A refused size names the range it must lie in.
    for (int refused : {1023, 16385}) {
        // 1023 and 16385 lie one step outside either end of the range, so a bound that is off by
        // one shows up.
        try {
            ft.SetBufSize(refused);
            ADD_FAILURE() << refused << " accepted";
        } catch (const EQvnException &e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String("1024..16384"))) << e.Message().toStdString();
        }
    }
    // A refused size leaves the old value standing, here the default, which is also the upper
    // limit. The lower limit is accepted next.
    EXPECT_EQ(ft.GetBufSize(), 16384);
    ft.SetBufSize(1024);
    EXPECT_EQ(ft.GetBufSize(), 1024);
}

// The values are chosen away from the known defaults, such as 255 for a record length of 80 and
// 4096 for a buffer of 16384, so a field lost on the way is noticed. A new setting belongs here
// and in ExpectCustom.
void Customise(TQvnIndFile &F)
{
    F.SetFtCommand(QStringLiteral("APVUFILE"));
    F.SetHostFileName(QStringLiteral("'U.D@TA'"));
    // The blank and the letter outside ASCII check that the path survives the encoding of both the
    // document and the binary record.
    F.SetLocalFilename(QStringLiteral("/tmp/\xE4 file.txt"));
    F.SetDirection(ftReceive);
    F.SetBinary(true);
    F.SetCrLf(false);
    F.SetAppend(true);
    F.SetRemapCharset(true);
    F.SetHostKind(hCics);
    F.SetRecfm(rfUndefined);
    F.SetLRecl(255);
    F.SetPrimSpace(3);
    F.SetBlkSize(6160);
    F.SetSecSpace(2);
    F.SetUnits(uAvBlock);
    F.SetTimeOut(0);
    F.SetBufSize(4096);
    F.SetIssueClear(true);
}

void ExpectCustom(const TQvnIndFile &F)
{
    EXPECT_EQ(F.GetFtCommand(), QStringLiteral("APVUFILE"));
    EXPECT_EQ(F.GetHostFileName(), QStringLiteral("'U.D@TA'"));
    EXPECT_EQ(F.GetLocalFilename(), QStringLiteral("/tmp/\xE4 file.txt"));
    EXPECT_EQ(F.GetDirection(), ftReceive);
    EXPECT_TRUE(F.GetBinary());
    // Customise never touches Ascii; it is off because SetBinary turned it off, and loading must
    // keep the pair consistent.
    EXPECT_FALSE(F.GetAscii());
    EXPECT_FALSE(F.GetCrLf());
    EXPECT_TRUE(F.GetAppend());
    EXPECT_TRUE(F.GetRemapCharset());
    EXPECT_EQ(F.GetHostKind(), hCics);
    EXPECT_EQ(F.GetRecfm(), rfUndefined);
    EXPECT_EQ(F.GetLRecl(), 255);
    EXPECT_EQ(F.GetPrimSpace(), 3);
    EXPECT_EQ(F.GetBlkSize(), 6160);
    EXPECT_EQ(F.GetSecSpace(), 2);
    EXPECT_EQ(F.GetUnits(), uAvBlock);
    EXPECT_EQ(F.GetTimeOut(), 0); // no time-out, kept
    EXPECT_EQ(F.GetBufSize(), 4096);
    EXPECT_TRUE(F.GetIssueClear());
}

TEST(IndFileSettings, DocumentRoundTrip)
{
    TQvnIndFile a;
    Customise(a);
    const QByteArray text = a.WriteToXMLStr();
    // Elements in their fixed order, Booleans as True/False, Name then Id last.
    EXPECT_TRUE(text.startsWith("<INDFILE Name=\"\" Id=\"{")) << text.constData();
    EXPECT_LT(text.indexOf("<FTCommand>APVUFILE</FTCommand>"), text.indexOf("<LocalFileName>"));
    EXPECT_LT(text.indexOf("<BufSize>4096</BufSize>"), text.indexOf("<IssueClear>True</IssueClear>"));
    TQvnIndFile b;
    b.ReadXML(text);
    ExpectCustom(b);
    // The Id travels with the document, so the copy has the identity of its source.
    EXPECT_EQ(b.GetID(), a.GetID());

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ft.xml"));
    a.SaveToXMLFile(file);
    TQvnIndFile c;
    c.LoadFromXMLFile(file);
    ExpectCustom(c);
}

TEST(IndFileSettings, DocumentDefaultsAndValidation)
{
    const struct {
        const char *Xml;
        int TimeOut, BufSize, LRecl;
    } rows[] = {
        {"<INDFILE/>", 30, 16384, 80},
        {"<INDFILE><TimeOut>0</TimeOut><BufSize>1024</BufSize><LRecl>0</LRecl></INDFILE>", 0, 1024, 0},
        {"<INDFILE><TimeOut>-5</TimeOut><BufSize>100000</BufSize></INDFILE>", 30, 16384, 80},
        {"<INDFILE><TimeOut>soon</TimeOut><BufSize>12</BufSize></INDFILE>", 30, 16384, 80},
    };
    // Bad values in a document do not throw, unlike those given to SetBufSize. They fall back to
    // the default and not to the nearest limit: a BufSize of 12 becomes 16384, not 1024. Zero is
    // valid for TimeOut and LRecl, while -5 and "soon" both give 30.
    for (const auto &r : rows) {
        TQvnIndFile ft;
        ft.ReadXML(r.Xml);
        EXPECT_EQ(ft.GetTimeOut(), r.TimeOut) << r.Xml;
        EXPECT_EQ(ft.GetBufSize(), r.BufSize) << r.Xml;
        EXPECT_EQ(ft.GetLRecl(), r.LRecl) << r.Xml;
        EXPECT_FALSE(ft.GetID().isEmpty());
    }
    // A document without Id gets one, written back into it.
    const IXMLINDFILETypePtr node = GetINDFILE(TXmlDocument::ParseText(QStringLiteral("<INDFILE/>")));
    TQvnIndFile ft;
    // The node is changed by this read: it receives the Id made for the component, so a later read
    // of the same node finds that Id.
    ft.ReadFromXML(*node);
    EXPECT_EQ(node->Get_Id(), ft.GetID());
    // The root element's name is checked, so a document of another kind is refused rather than
    // read as one full of defaults.
    EXPECT_THROW(GetINDFILE(TXmlDocument::ParseText(QStringLiteral("<Other/>"))), EXmlError);
}

TEST(IndFileSettings, BinaryRecord)
{
    TQvnIndFile a;
    Customise(a);
    TMemoryStream stream;
    a.SaveToStream(stream);
    // Saving leaves the position behind the record, so it must be rewound before loading.
    stream.SetPosition(0);
    TQvnIndFile b;
    b.LoadFromStream(stream);
    ExpectCustom(b);

    // Version 257 has neither Binary nor RemapCharset: both stay as they were.
    TMemoryStream old;
    {
        // This record is written by hand, value by value. It has no field names, so order and type
        // are all that tell the reader what a value is.
        ValueWriter w(old);
        w.WriteInteger(257);
        for (const char *s : {"IND$FILE", "local", "HOST"})
            w.WriteString(QString::fromLatin1(s));
        w.WriteInteger(1);
        w.WriteBoolean(false);
        w.WriteBoolean(true);
        w.WriteBoolean(false);
        // The third of these eight integers is the record length, 133. A reader that skips or adds
        // a field before it would get a neighbouring value.
        for (int v : {1, 2, 133, 0, 0, 0, 0, 0})
            w.WriteInteger(v);
        w.WriteString(QStringLiteral("CP037"));
        w.WriteString(QStringLiteral("CP037"));
        // The time-out and then the buffer size follow the two strings. Being near the end, they
        // show that the reader kept in step.
        w.WriteInteger(45);
        w.WriteInteger(8192);
        w.WriteBoolean(false);
    }
    old.SetPosition(0);
    TQvnIndFile c;
    // Both flags are switched on first, because a load that wrongly reset them to false could not
    // be noticed otherwise.
    c.SetBinary(true);
    c.SetRemapCharset(true);
    c.LoadFromStream(old);
    EXPECT_TRUE(c.GetBinary());
    EXPECT_TRUE(c.GetRemapCharset());
    EXPECT_EQ(c.GetLRecl(), 133);
    EXPECT_EQ(c.GetTimeOut(), 45);
    EXPECT_EQ(c.GetBufSize(), 8192);
    // A record cut short is an error, never a read past its end.
    TMemoryStream cut(old.Data().left(20));
    EXPECT_THROW(c.LoadFromStream(cut), Exception);
}

TEST(IndFileSettings, Profiles)
{
    QTemporaryDir dir;
    TQvnIndFile ft;
    // Without a store there is nowhere to write a profile, and that is an error rather than a
    // silent loss.
    EXPECT_THROW(ft.WriteProfile(QStringLiteral("x")), EQvnException);
    TQvnProfiles store;
    store.SetFileName(dir.filePath(QStringLiteral("profiles.xml")));
    ft.SetQvnProfiles(&store);
    Customise(ft);
    ft.WriteProfile(QStringLiteral("nightly"));
    store.Commit();
    TQvnIndFile other;
    other.SetQvnProfiles(&store);
    // Setting the name also loads the profile of that name, so the store has to be assigned before
    // it.
    other.SetFtName(QStringLiteral("nightly"));
    ExpectCustom(other);
    EXPECT_EQ(other.GetFtName(), QStringLiteral("nightly"));
}

} // namespace
} // namespace qvn
