// Compound files against independent programs: libgsf's "gsf" tool, Python's
// olefile (a reader of its own) and Perl's OLE::Storage_Lite (a writer of its own).

#include "foundation/uQvnCD.h"
#include "foundation/uQvnProfiles.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

namespace qvn {
namespace {

const QString Section = QStringLiteral("Connections");
// The system's Python, where Debian's olefile lives (not one that a user put first on PATH).
const QString Python = QStringLiteral("/usr/bin/python3");

struct TRun {
    bool Ok = false;
    QByteArray Out;
    QByteArray Err;
};

// Runs a program to its end and gathers its output. Ok stays false, with Out and Err empty, when
// the program does not start within 30 seconds or finish within 60. Otherwise it needs a normal
// exit with code 0, and both outputs are filled even when that fails, so callers can print Err.
TRun RunProgram(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    TRun r;
    if (!p.waitForStarted(30000))
        return r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        // Waits for the killed process before p is destroyed, as QProcess warns when it goes while
        // its program still runs.
        p.waitForFinished(5000);
        return r;
    }
    r.Ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    return r;
}

// The probe run matters as well as the search for the executable: an interpreter can be installed
// without the module a test needs, and then loading it exits with an error.
bool Have(const QString &program, const QStringList &probe)
{
    return !QStandardPaths::findExecutable(program).isEmpty() && RunProgram(program, probe).Ok;
}

void WriteProfile(TQvnProfiles &s, const QString &name, const QByteArray &data)
{
    TMemoryStream m(data);
    s.Write(Section, name, m);
}

QByteArray ReadProfile(TQvnProfiles &s, const QString &name)
{
    TMemoryStream m;
    s.Read(Section, name, m);
    return m.Data();
}

// Store and the outside programs work on the same path, p.cfb in the fixture's temporary files, so
// what one side writes the other reads from disk.
class CompoundPeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        Store.SetStreamingType(stOLEDOC);
        Store.SetFileName(File());
    }
    QString File() const { return Files.File(QStringLiteral("p.cfb")); }
    // Our file: two profiles (one long enough for big blocks), the current one, a class id.
    void WriteOurs()
    {
        WriteProfile(Store, QStringLiteral("Alpha"), test::PatternBytes(9000, 1));
        // The explicit length keeps the zero byte and the 0xFF after it: 14 characters of text
        // plus 2 make 16. Without it the data would end at the zero.
        WriteProfile(Store, QStringLiteral("Beta"), QByteArray("host=h;port=23\0\xFF", 16));
        Store.SetCurrent(Section, QStringLiteral("Beta"), QString(), QString());
        // Opened with create set, yet the profiles already in the file must survive; the class id
        // is added beside them.
        TRootStorage root(File(), amReadWrite, smExclusive, tmDirect, true);
        root.SetCLSID(Clsid);
        root.Commit();
    }
    // Every stream of the file as olefile reads it: path -> hex bytes, and the root's class id.
    QJsonObject OlefileView()
    {
        // The stream bytes travel as hex because JSON text cannot carry arbitrary bytes. Path
        // parts are joined with slashes, and storages are left out of the listing.
        const TRun r = RunProgram(Python, {QStringLiteral("-c"), QStringLiteral(R"(
import json, sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
streams = {"/".join(p): ole.openstream(p).read().hex() for p in ole.listdir(streams=True, storages=False)}
print(json.dumps({"streams": streams, "clsid": ole.root.clsid}))
)"),
                                    File()});
        // An EXPECT, because the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_TRUE(r.Ok) << r.Err.toStdString();
        return QJsonDocument::fromJson(r.Out).object();
    }

    test::TempFiles Files;
    TQvnProfiles Store;
    const QUuid Clsid{QStringLiteral("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}")};
};

TEST_F(CompoundPeers, GsfToolsReadOurFile)
{
    if (!Have(QStringLiteral("gsf"), {QStringLiteral("--version")}))
        GTEST_SKIP() << "gsf (libgsf-bin) is not installed";
    WriteOurs();
    const TRun list = RunProgram(QStringLiteral("gsf"), {QStringLiteral("list"), File()});
    ASSERT_TRUE(list.Ok) << list.Err.toStdString();
    QStringList files;
    // A stream's line starts with f and ends in its size and path; simplified() collapses the
    // padding before the split. The two are swapped, so a line ending in 9000
    // Default/Connections/Alpha/Data becomes that path followed by 9000. The blank piece after the
    // last newline has too few parts and is dropped.
    for (const QByteArray &line : list.Out.split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 3 && parts.first() == "f")
            files << QString::fromUtf8(parts.last() + ' ' + parts.at(parts.size() - 2));
    }
    files.sort();
    EXPECT_EQ(files, QStringList({"Default/Connections/Alpha/Data 9000", "Default/Connections/Beta/Data 16",
                                  "Default/Connections/Current 4"}))
        << list.Out.toStdString();
    const std::pair<const char *, QByteArray> streams[] = {
        {"Default/Connections/Alpha/Data", test::PatternBytes(9000, 1)},
        {"Default/Connections/Beta/Data", QByteArray("host=h;port=23\0\xFF", 16)},
        {"Default/Connections/Current", "Beta"},
    };
    for (const auto &[path, bytes] : streams) {
        const TRun cat = RunProgram(QStringLiteral("gsf"), {QStringLiteral("cat"), File(), QString::fromLatin1(path)});
        ASSERT_TRUE(cat.Ok) << path << cat.Err.toStdString();
        EXPECT_EQ(cat.Out, bytes) << path;
    }
}

TEST_F(CompoundPeers, OlefileReadsOurFile)
{
    if (!Have(Python, {QStringLiteral("-c"), QStringLiteral("import olefile")}))
        GTEST_SKIP() << "python3-olefile is not installed";
    WriteOurs();
    const QJsonObject view = OlefileView();
    const QJsonObject streams = view.value(QStringLiteral("streams")).toObject();
    // QJsonObject returns its keys sorted, so no sort is needed before comparing.
    EXPECT_EQ(streams.keys(), QStringList({"Default/Connections/Alpha/Data", "Default/Connections/Beta/Data",
                                           "Default/Connections/Current"}));
    EXPECT_EQ(streams.value(QStringLiteral("Default/Connections/Alpha/Data")).toString().toLatin1(),
              test::PatternBytes(9000, 1).toHex());
    EXPECT_EQ(streams.value(QStringLiteral("Default/Connections/Beta/Data")).toString().toLatin1(),
              QByteArray("host=h;port=23\0\xFF", 16).toHex());
    EXPECT_EQ(streams.value(QStringLiteral("Default/Connections/Current")).toString().toLatin1(),
              QByteArray("Beta").toHex());
    // olefile gives the id in upper case without braces, while QUuid prints lower case.
    EXPECT_EQ(view.value(QStringLiteral("clsid")).toString(),
              Clsid.toString(QUuid::WithoutBraces).toUpper());
}

// A file made by another writer is read, and writing into it keeps what it held.
TEST_F(CompoundPeers, FileOfAnotherWriterIsReadAndKept)
{
    if (!Have(QStringLiteral("perl"), {QStringLiteral("-MOLE::Storage_Lite"), QStringLiteral("-e1")}))
        GTEST_SKIP() << "OLE::Storage_Lite (libole-storage-lite-perl) is not installed";
    // The script builds the same Default/Connections layout as the store. $big uses a formula that
    // PatternBytes(9000, 1) has to match: byte 0 is 1, byte 1 is 32, byte 9 is 280 & 255 = 24.
    // Other lies outside the section and shows whether unrelated streams are kept.
    const TRun made = RunProgram(QStringLiteral("perl"), {QStringLiteral("-e"), QStringLiteral(R"(
use OLE::Storage_Lite;
sub U { OLE::Storage_Lite::Asc2Ucs($_[0]) }
sub F { OLE::Storage_Lite::PPS::File->new(U($_[0]), $_[1]) }
sub D { my $n = shift; OLE::Storage_Lite::PPS::Dir->new(U($n), undef, undef, [@_]) }
my $big = join('', map { chr(($_ * 31 + 1) & 255) } 0 .. 8999);
my $root = OLE::Storage_Lite::PPS::Root->new(undef, undef, [
    D('Default', D('Connections', D('Alpha', F('Data', $big)), D('Beta', F('Data', "host=b\0")), F('Current', 'Alpha'))),
    F('Other', 'kept')]);
$root->save($ARGV[0]) or die "save failed";
)"),
                                                   File()});
    ASSERT_TRUE(made.Ok) << made.Err.toStdString();
    ASSERT_TRUE(FileIsCompoundDoc(File()));

    TStringList list;
    Store.Enum(Section, list, QString(), false, true, false);
    EXPECT_EQ(list.ToStringList(), QStringList({"Beta", "Alpha"})); // the file's order
    EXPECT_EQ(ReadProfile(Store, QStringLiteral("Alpha")), test::PatternBytes(9000, 1));
    EXPECT_EQ(ReadProfile(Store, QStringLiteral("Beta")), QByteArray("host=b\0", 7));
    EXPECT_EQ(Store.GetCurrent(Section), QStringLiteral("Alpha"));

    WriteProfile(Store, QStringLiteral("Gamma"), "new");
    // What comes before has been checked without olefile, so a missing module ends the test early
    // instead of marking it skipped.
    if (!Have(Python, {QStringLiteral("-c"), QStringLiteral("import olefile")}))
        return;
    const QJsonObject streams = OlefileView().value(QStringLiteral("streams")).toObject();
    EXPECT_EQ(streams.value(QStringLiteral("Other")).toString().toLatin1(), QByteArray("kept").toHex());
    EXPECT_EQ(streams.value(QStringLiteral("Default/Connections/Alpha/Data")).toString().toLatin1(),
              test::PatternBytes(9000, 1).toHex());
    EXPECT_EQ(streams.value(QStringLiteral("Default/Connections/Gamma/Data")).toString().toLatin1(),
              QByteArray("new").toHex());
}

} // namespace
} // namespace qvn
