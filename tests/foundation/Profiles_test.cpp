#include "foundation/uQvnProfiles.h"

#include "foundation/uQvnCD.h"
#include "foundation/uQvnExceptions.h"
#include "runtime/ModulePath.h"
#include "support/HttpPeer.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>

namespace qvn {
namespace {

const QString Section = QStringLiteral("Connections");

QString P(const QString &attributes, const QString &content = QString())
{
    return QStringLiteral("<Connection %1>%2</Connection>").arg(attributes, content);
}

QByteArray FileOf(const QString &profiles)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<QUOLVANE><Connections>" + profiles.toUtf8() +
           "</Connections></QUOLVANE>\n";
}

QStringList Entries(const TStringList &list) { return list.ToStringList(); }

class Recorder : public IProfilesNotifier {
public:
    void ProfileWritten(TQvnProfiles *, const QString &Id, bool Replaced, const TXmlNode &) override
    {
        Log << QStringLiteral("written %1 %2").arg(Id).arg(Replaced ? "replaced" : "added");
    }
    void ProfileDeleted(TQvnProfiles *, const QString &Id) override { Log << QStringLiteral("deleted ") + Id; }
    void ProfilesCommitted(TQvnProfiles *) override { Log << QStringLiteral("committed"); }
    void ProfilesRolledBack(TQvnProfiles *) override { Log << QStringLiteral("rolledback"); }
    QStringList Log;
};

class Profiles : public ::testing::Test {
protected:
    void SetUp() override { SetModulePathOverride(Files.Path()); }
    void TearDown() override
    {
        ClearModulePathOverride();
        SetProfilesNotifier(nullptr);
        DeniedIdsList().Clear();
    }
    QString File(const QString &name) const { return Files.File(name); }
    void Put(const QString &name, const QByteArray &bytes) const { ASSERT_TRUE(Files.Put(name, bytes)); }
    QByteArray Get(const QString &name) const { return Files.Get(name); }
    // A store whose namespaces are the files given, in order (the first replaces "local").
    std::unique_ptr<TQvnProfiles> Store(const QStringList &files)
    {
        auto s = std::make_unique<TQvnProfiles>();
        s->ClearFiles();
        for (int i = 0; i < files.size(); ++i)
            s->AddFile(QStringLiteral("ns%1").arg(i), files[i], false);
        s->SetNamespaceIndex(0);
        return s;
    }
    test::TempFiles Files;
};

TEST_F(Profiles, CommitWritesLatin1FilesByteStable)
{
    auto s = std::make_unique<TQvnProfiles>();
    s->SetFileName(QStringLiteral("sub/p.xml")); // beside the library
    EXPECT_EQ(s->GetIntFileName(), File(QStringLiteral("sub/p.xml")));
    s->Write(Section, P(QString::fromUtf8("Name=\"café €Ж\" Id=\"1\" Type=\"3270\""),
                        QStringLiteral("<Host Address=\"h\" Port=\"23\"/>")));
    s->Commit();
    const QByteArray first = Get(QStringLiteral("sub/p.xml"));
    EXPECT_EQ(first, QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                                "<QUOLVANE>\n"
                                "  <Connections>\n"
                                "    <Connection Name=\"caf\xE9 &#8364;&#1046;\" Id=\"1\" Type=\"3270\">\n"
                                "      <Host Address=\"h\" Port=\"23\"/>\n"
                                "    </Connection>\n"
                                "  </Connections>\n"
                                "</QUOLVANE>\n"));

    // Read back by another store, written again: the same bytes.
    auto t = Store({File(QStringLiteral("sub/p.xml"))});
    const QString text = t->Read(Section, QString::fromUtf8("CAFÉ €Ж"), QString(), QString());
    EXPECT_TRUE(text.isEmpty()); // case folding is ASCII only
    const QString byId = t->Read(Section, QString(), QStringLiteral("1"), QString());
    EXPECT_TRUE(byId.contains(QStringLiteral("Address=\"h\"")));
    t->Write(Section, byId);
    t->Commit();
    EXPECT_EQ(Get(QStringLiteral("sub/p.xml")), first);
}

TEST_F(Profiles, EnumerationOverNamespaces)
{
    Put(QStringLiteral("0.xml"), FileOf(P(R"(Name="A" Id="1")") + P(R"(Name="B")") +
                                        P(R"(Name="Hidden" Id="3" Visible="false")") + P(R"(Name="Denied" Id="4")") +
                                        P(R"(Name="Other" Id="5" Type="5250")") + P(R"(Name="Odd" Visible="false")")));
    Put(QStringLiteral("1.xml"), FileOf(P(R"(Name="A" Id="1")") + P(R"(Name="A" Id="2")") + P(R"(Name="B")")));
    Put(QStringLiteral("2.xml"), FileOf(P(R"(Name="b")") + P(R"(Id="9")") + P(R"(Name="Bad" Id="7" Visible="maybe")")));
    auto s = Store({File(QStringLiteral("0.xml")), File(QStringLiteral("1.xml")), File(QStringLiteral("2.xml"))});
    DeniedIdsList().Add(QStringLiteral("4"));

    const struct {
        QString type;
        bool withIds, all, visibleOnly;
        QStringList expected;
    } cases[] = {
        {QString(), true, true, false,
         {"A=1", "B", "Hidden=3", "Other=5", "Odd", "A (1)=2", "B (1)", "b (2)", "Bad=7"}},
        {QString(), false, true, true, {"A", "B", "Other", "Odd", "A (1)", "B (1)", "b (2)", "Bad"}},
        {QStringLiteral("5250"), true, true, false, {"Other=5"}},
        {QString(), true, false, false, {"A=1", "B", "Hidden=3", "Other=5", "Odd"}},
    };
    for (const auto &c : cases) {
        s->SetNamespaceIndex(0);
        TStringList list;
        list.Add(QStringLiteral("stale"));
        s->Enum(Section, list, c.type, c.withIds, c.all, c.visibleOnly);
        EXPECT_EQ(Entries(list), c.expected) << c.type.toStdString() << c.withIds << c.all << c.visibleOnly;
    }
    // A suffixed name leads to its namespace.
    EXPECT_EQ(s->GetRealName(Section, QStringLiteral("A (1)"), QString(), QString()), QStringLiteral("A"));
    EXPECT_EQ(s->GetNamespaceIndex(), 1);
    EXPECT_TRUE(s->Read(Section, QStringLiteral("b (2)"), QString(), QString()).contains(QStringLiteral("\"b\"")));
    EXPECT_EQ(s->GetNamespaceIndex(), 2);
    EXPECT_EQ(s->FindNameSpace(Section, QStringLiteral("Bad"), QString()), 2);
    EXPECT_EQ(s->GetRealName(Section, QStringLiteral("Nobody (1)"), QString(), QString()), QString());
}

TEST_F(Profiles, WriteReplacesByIdThenByNameAndType)
{
    auto rec = std::make_shared<Recorder>();
    SetProfilesNotifier(rec);
    auto s = std::make_unique<TQvnProfiles>();
    s->Write(Section, P(R"(Name="A" Id="1" Type="3270")"));
    s->Write(Section, P(R"(Name="B" Type="3270")"));
    s->Write(Section, P(R"(Name="A2" Id="1" Type="5250")"));  // same Id, other Type: replaced
    s->Write(Section, P(R"(Name="b" Type="5250")"));          // same name, other Type: added
    s->Write(Section, P(R"(Name="B" Type="3270" Port="1")")); // same name and Type: replaced
    // Any declaration is accepted.
    s->Write(Section, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + P(R"(Name="C")"));
    EXPECT_THROW(s->Write(Section, QStringLiteral("<Connection Name=\"D\">")), EXmlError);

    TStringList list;
    s->Enum(Section, list, QString(), true, true, false);
    EXPECT_EQ(Entries(list), QStringList({"A2=1", "B", "b (0)", "C"}));
    EXPECT_TRUE(s->Read(Section, QStringLiteral("B"), QString(), QStringLiteral("3270")).contains(QStringLiteral("Port")));
    EXPECT_EQ(s->GetType(Section, QString(), QStringLiteral("1")), QStringLiteral("5250"));
    // Selecting a namespace nobody has loaded tells of a rollback; only the writes matter here.
    rec->Log.removeAll(QStringLiteral("rolledback"));
    EXPECT_EQ(rec->Log, QStringList({"written 1 added", "written  added", "written 1 replaced", "written  added",
                                     "written  replaced", "written  added"}));
}

TEST_F(Profiles, AllNamespacesReadOnly)
{
    test::HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    Put(QStringLiteral("bad.xml"), "<QUOLVANE><Connections>");
    auto s = Store({peer.Url(QStringLiteral("/none.xml")), File(QStringLiteral("bad.xml"))});
    try {
        s->Write(Section, P(R"(Name="A")"));
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The target configuration file is readonly"));
    }
    s->SetCurrent(Section, QStringLiteral("A"), QString(), QString());
    s->Commit();
    EXPECT_EQ(Get(QStringLiteral("bad.xml")), QByteArray("<QUOLVANE><Connections>"));
}

TEST_F(Profiles, UnparsableFileIsNeverOverwritten)
{
    const QByteArray broken = FileOf(P(R"(Name="Keep" Id="1")")).chopped(3);
    Put(QStringLiteral("bad.xml"), broken);
    auto s = Store({File(QStringLiteral("bad.xml")), File(QStringLiteral("good.xml"))});
    s->Write(Section, P(R"(Name="New")"), 0);
    EXPECT_EQ(s->GetNamespaceIndex(), 1);
    s->Commit();
    EXPECT_EQ(Get(QStringLiteral("bad.xml")), broken);
    EXPECT_TRUE(Get(QStringLiteral("good.xml")).contains("Name=\"New\""));
    s->SetNamespaceIndex(0);
    s->LoadXML();
    EXPECT_TRUE(s->GetReadOnly());
    EXPECT_FALSE(s->GetRmFile(0)->GetParseError().isEmpty());

    // Once fixed, it is read and written again.
    Put(QStringLiteral("bad.xml"), FileOf(P(R"(Name="Keep" Id="1")")));
    s->Rollback();
    s->Write(Section, P(R"(Name="Added")"), 0);
    EXPECT_EQ(s->GetNamespaceIndex(), 0);
    s->Commit();
    EXPECT_TRUE(Get(QStringLiteral("bad.xml")).contains("Name=\"Keep\""));
    EXPECT_TRUE(Get(QStringLiteral("bad.xml")).contains("Name=\"Added\""));
}

TEST_F(Profiles, HttpNamespaceIsReadOnlyAndNeverShowsAnOldDownload)
{
    test::HttpPeer peer;
    ASSERT_TRUE(peer.Start());
    peer.Set(QStringLiteral("/p.xml"), {200, FileOf(P(R"(Name="Web" Id="9")")), {}});
    const QString url = peer.Url(QStringLiteral("/p.xml"));
    QString download;
    {
        TQvnProfiles s;
        s.AddFile(QStringLiteral("web"), url, false);
        s.SetNamespace(QStringLiteral("web"));
        EXPECT_TRUE(s.GetReadOnly());
        download = s.GetIntFileName();
        EXPECT_TRUE(QFile::exists(download));
        EXPECT_FALSE(s.Read(Section, QStringLiteral("Web"), QString(), QString()).isEmpty());
        s.Write(Section, P(R"(Name="Mine")")); // goes to "local"
        EXPECT_EQ(s.GetNamespaceIndex(), 0);

        // The same name again (any case) does not download; Refresh does.
        s.SetNamespace(QStringLiteral("web"));
        s.SetFileName(url.toUpper().replace(QStringLiteral("P.XML"), QStringLiteral("p.xml")));
        EXPECT_EQ(peer.Hits(QStringLiteral("/p.xml")), 1);
        peer.Set(QStringLiteral("/p.xml"), {404, "gone", {}});
        s.Refresh();
        EXPECT_EQ(peer.Hits(QStringLiteral("/p.xml")), 2);
        EXPECT_FALSE(QFile::exists(download));
        EXPECT_TRUE(s.Read(Section, QStringLiteral("Web"), QString(), QString()).isEmpty());
        s.SetNamespace(QStringLiteral("web"));
        EXPECT_TRUE(s.GetReadOnly());
        EXPECT_TRUE(s.GetIntFileName().isEmpty());

        peer.Set(QStringLiteral("/p.xml"), {200, FileOf(P(R"(Name="Web" Id="9")")), {}});
        s.Refresh();
        download = s.GetRmFile(1)->GetIntFileName();
        EXPECT_TRUE(QFile::exists(download));
    }
    EXPECT_FALSE(QFile::exists(download)); // freed with its store
}

TEST_F(Profiles, CurrentProfileByIdOrByName)
{
    auto s = std::make_unique<TQvnProfiles>();
    s->Write(Section, P(R"(Name="A" Id="1")"));
    s->Write(Section, P(R"(Name="B" Id="2")"));
    s->SetCurrent(Section, QStringLiteral("A"), QStringLiteral("1"), QString());
    EXPECT_EQ(s->GetCurrent(Section), QStringLiteral("1"));
    TXmlNode section = s->LocateXmlNodeTag(Section);
    EXPECT_EQ(section.Attribute(QStringLiteral("MRUName")), QStringLiteral("A"));

    s->SetCurrent(Section, QStringLiteral("B"), QString(), QString());
    EXPECT_EQ(s->GetCurrent(Section), QStringLiteral("B"));
    EXPECT_FALSE(section.HasAttribute(QStringLiteral("MRUId")));

    s->SetCurrent(Section, QStringLiteral("Nobody"), QString(), QString());
    EXPECT_EQ(s->GetCurrent(Section), QString());

    s->Rename(Section, QStringLiteral("A"), QStringLiteral("A1"), QString(), QString());
    EXPECT_EQ(s->GetCurrent(Section), QStringLiteral("A1"));
    s->Delete(Section, QStringLiteral("A1"), QString(), QString());
    EXPECT_EQ(s->GetCurrent(Section), QString());
}

TEST_F(Profiles, MissingProfilesAndSectionsAreNotDeleted)
{
    auto rec = std::make_shared<Recorder>();
    auto s = std::make_unique<TQvnProfiles>();
    s->Write(Section, P(R"(Name="A" Id="1")"));
    SetProfilesNotifier(rec);
    for (const auto &call : {std::function<void()>([&] { s->Delete(Section, "nope", QString(), QString()); }),
                             std::function<void()>([&] { s->Rename(Section, "nope", "x", QString(), QString()); })}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const EQvnException &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Profile \"nope\" not found!"));
        }
    }
    // Neither name nor Id: the section itself is never taken.
    EXPECT_THROW(s->Delete(Section, QString(), QString(), QString()), EQvnException);
    EXPECT_TRUE(s->NodeExists(Section, QStringLiteral("A"), QString()));
    s->Delete(Section, QStringLiteral("a"), QString(), QString());
    EXPECT_FALSE(s->NodeExists(Section, QStringLiteral("A"), QString()));
    EXPECT_EQ(rec->Log, QStringList({"deleted 1"}));

    const struct {
        QString in, out;
        int index;
    } names[] = {{"Name (3)", "Name", 3}, {"Name (12)", "Name (12)", -1}, {"Name(3)", "Name(3)", -1},
                 {"(3)", "(3)", -1},      {" (x)", " (x)", -1},           {" (0)", "", 0}};
    for (const auto &n : names) {
        QString name = n.in;
        EXPECT_EQ(TQvnProfiles::WhoNameSpace(name), n.index) << n.in.toStdString();
        EXPECT_EQ(name, n.out);
    }
}

TEST_F(Profiles, StoresShareTheDocumentOfAFile)
{
    Put(QStringLiteral("one.xml"), FileOf(P(R"(Name="One")")));
    Put(QStringLiteral("two.xml"), FileOf(P(R"(Name="Two")")));
    auto a = Store({File(QStringLiteral("one.xml"))});
    auto b = Store({File(QStringLiteral("one.xml"))});
    a->Write(Section, P(R"(Name="Unsaved")"));
    EXPECT_TRUE(b->NodeExists(Section, QStringLiteral("Unsaved"), QString()));
    b->Commit(); // writes the shared document and drops it for both
    EXPECT_FALSE(a->GetXMLDoc());
    EXPECT_TRUE(a->NodeExists(Section, QStringLiteral("Unsaved"), QString()));
    a->Write(Section, P(R"(Name="Dropped")"));
    EXPECT_TRUE(b->NodeExists(Section, QStringLiteral("Dropped"), QString()));
    b->Rollback(); // drops the shared document, a's change included
    EXPECT_FALSE(a->GetXMLDoc());
    EXPECT_FALSE(a->NodeExists(Section, QStringLiteral("Dropped"), QString()));

    // A store that changes its file name shows the new file, even while
    // another store holds that file's document.
    auto c = Store({File(QStringLiteral("two.xml"))});
    EXPECT_TRUE(c->NodeExists(Section, QStringLiteral("Two"), QString()));
    EXPECT_TRUE(a->NodeExists(Section, QStringLiteral("One"), QString()));
    a->SetFileName(File(QStringLiteral("two.xml")));
    EXPECT_TRUE(a->NodeExists(Section, QStringLiteral("Two"), QString()));
    EXPECT_FALSE(a->NodeExists(Section, QStringLiteral("One"), QString()));
    a->Commit();
    EXPECT_FALSE(Get(QStringLiteral("two.xml")).contains("One"));

    // Stores without a file keep their profiles apart, also across Commit.
    TQvnProfiles x, y;
    x.Write(Section, P(R"(Name="OnlyX")"));
    x.Commit();
    EXPECT_TRUE(x.NodeExists(Section, QStringLiteral("OnlyX"), QString()));
    EXPECT_FALSE(y.NodeExists(Section, QStringLiteral("OnlyX"), QString()));
}

TEST_F(Profiles, NamespaceListAndMerge)
{
    auto s = std::make_unique<TQvnProfiles>();
    EXPECT_EQ(s->GetNamespace(), QStringLiteral("local"));
    s->AddFile(QStringLiteral("a"), File(QStringLiteral("a.xml")), false);
    s->AddFile(QStringLiteral("again"), Files.Path() + QStringLiteral("//a.xml"), false);
    s->InsertFile(0, QStringLiteral("b"), QStringLiteral("file://") + File(QStringLiteral("b.xml")), true);
    ASSERT_EQ(s->GetNamespaceCount(), 3);
    EXPECT_EQ(s->GetRmFile(0)->GetIntFileName(), File(QStringLiteral("b.xml")));
    s->SetNamespaceIndex(7); // ignored
    EXPECT_EQ(s->GetNamespaceIndex(), 0);
    EXPECT_TRUE(s->GetIntFileIsTemporary());
    s->Write(Section, P(R"(Name="T")"), 0);
    s->Commit();
    EXPECT_TRUE(QFile::exists(File(QStringLiteral("b.xml"))));
    s->EmptyFiles(QStringLiteral("b")); // a temporary file goes with its namespace
    EXPECT_FALSE(QFile::exists(File(QStringLiteral("b.xml"))));
    s->ReplaceFile(QStringLiteral("c"), File(QStringLiteral("c.xml")), QStringLiteral("a"), File(QStringLiteral("a.xml")));
    EXPECT_EQ(s->GetRmFile(1)->GetNamespace(), QStringLiteral("c"));

    TQvnProfiles other;
    other.Write(Section, P(R"(Name="A" Type="x")") + QString());
    other.Write(Section, P(R"(Name="M")"));
    other.Write(QStringLiteral("HotSpots"), QStringLiteral("<HotspotGroup Name=\"H\"/>"));
    s->SetNamespaceIndex(0);
    s->Write(Section, P(R"(Name="A" Type="x")"), 0);
    s->SetNamespaceIndex(0);
    s->Merge(&other);
    TStringList list;
    s->SetNamespaceIndex(0);
    s->Enum(Section, list, QString(), true, false, false);
    EXPECT_EQ(Entries(list), QStringList({"A", "M"}));
    s->SetNamespaceIndex(0);
    s->Enum(QStringLiteral("HotSpots"), list, QString(), true, false, false);
    EXPECT_EQ(Entries(list), QStringList({"H"}));
    s->ClearFiles();
    EXPECT_EQ(s->GetNamespaceCount(), 0);
    EXPECT_TRUE(s->GetReadOnly());
}

// ------------------------------------------------------------ compound files

QByteArray ReadProfile(TQvnProfiles &s, const QString &section, const QString &name)
{
    TMemoryStream m;
    s.Read(section, name, m);
    return m.Data();
}

void WriteProfile(TQvnProfiles &s, const QString &section, const QString &name, const QByteArray &data)
{
    TMemoryStream m(data);
    m.Seek(0, soEnd); // written whole, wherever the stream stands
    s.Write(section, name, m);
}

std::unique_ptr<TQvnProfiles> CompoundStore(const QString &file)
{
    auto s = std::make_unique<TQvnProfiles>();
    s->SetStreamingType(stOLEDOC);
    s->SetFileName(file);
    return s;
}

TEST_F(Profiles, CompoundProfilesRoundTrip)
{
    auto s = CompoundStore(QStringLiteral("Traces.tbp")); // beside the library
    EXPECT_EQ(s->GetIntFileName(), File(QStringLiteral("Traces.tbp")));
    EXPECT_EQ(s->GetKey(), QStringLiteral("Default"));
    auto notes = std::make_shared<Recorder>();
    SetProfilesNotifier(notes);

    TStringList list;
    s->Enum(Section, list, QString(), false, true, false);
    EXPECT_TRUE(list.IsEmpty()); // no file yet
    EXPECT_THROW(ReadProfile(*s, Section, QStringLiteral("A")), ECDStorageError);

    const QByteArray binary("\0\1\2host=h;port=23\xFF", 19);
    WriteProfile(*s, Section, QStringLiteral("A"), binary);
    WriteProfile(*s, Section, QStringLiteral("B"), QByteArray(9000, 'b'));
    WriteProfile(*s, Section, QStringLiteral("a"), "replaced"); // names ignore case
    WriteProfile(*s, QStringLiteral("HotSpots"), QStringLiteral("H"), "h");
    EXPECT_EQ(ReadProfile(*s, Section, QStringLiteral("A")), QByteArray("replaced"));
    EXPECT_EQ(ReadProfile(*s, Section, QStringLiteral("B")), QByteArray(9000, 'b'));

    // Read appends at the stream's position.
    TMemoryStream into(QByteArray("head:"));
    into.Seek(0, soEnd);
    s->Read(Section, QStringLiteral("A"), into);
    EXPECT_EQ(into.Data(), QByteArray("head:replaced"));

    // The layout: Key, Section, a storage per profile with its "Data".
    {
        TRootStorage root(s->GetIntFileName(), amRead, smDenyWrite, tmDirect, false);
        TStorage key(QStringLiteral("Default"), &root, amRead, tmDirect, false);
        TStorage section(Section, &key, amRead, tmDirect, false);
        TStringList names;
        section.ListStorages(names);
        EXPECT_EQ(Entries(names), QStringList({"A", "B"}));
        TStorage a(QStringLiteral("A"), &section, amRead, tmDirect, false);
        TStringList streams;
        a.ListStreams(streams);
        EXPECT_EQ(Entries(streams), QStringList({"Data"}));
    }

    s->Enum(Section, list, QStringLiteral("ignored"), true, false, true);
    EXPECT_EQ(Entries(list), QStringList({"A", "B"}));
    EXPECT_TRUE(s->GetCurrent(Section).isEmpty());
    s->SetCurrent(Section, QStringLiteral("B"), QStringLiteral("id"), QString());
    EXPECT_EQ(s->GetCurrent(Section), QStringLiteral("B"));
    const QString longName(300, QLatin1Char('x'));
    s->SetCurrent(Section, longName, QString(), QString());
    EXPECT_EQ(s->GetCurrent(Section), longName.left(255));

    s->Rename(Section, QStringLiteral("B"), QStringLiteral("C"), QString(), QString());
    EXPECT_EQ(s->GetCurrent(Section), QStringLiteral("C"));
    EXPECT_EQ(ReadProfile(*s, Section, QStringLiteral("C")), QByteArray(9000, 'b'));
    EXPECT_THROW(s->Rename(Section, QStringLiteral("B"), QStringLiteral("D"), QString(), QString()), ECDStorageError);
    EXPECT_THROW(s->Rename(Section, QStringLiteral("A"), QStringLiteral("C"), QString(), QString()), ECDStorageError);

    s->Delete(Section, QStringLiteral("Missing"), QString(), QString()); // raises nothing
    s->SetCurrent(Section, QStringLiteral("A"), QString(), QString());
    s->Delete(Section, QStringLiteral("C"), QString(), QString());
    EXPECT_TRUE(s->GetCurrent(Section).isEmpty());
    s->Enum(Section, list, QString(), false, true, false);
    EXPECT_EQ(Entries(list), QStringList({"A"}));
    EXPECT_THROW(ReadProfile(*s, Section, QStringLiteral("C")), ECDStorageError);

    s->Commit();
    s->Rollback();
    EXPECT_EQ(notes->Log, QStringList({"committed", "rolledback"}));
    EXPECT_EQ(s->GetRealName(Section, QStringLiteral("A (1)"), QString(), QString()), QStringLiteral("A (1)"));
    // XML texts are not what this store holds.
    EXPECT_THROW(s->Read(Section, QStringLiteral("A"), QString(), QString()), EQvnException);
    EXPECT_THROW(s->Write(Section, P(R"(Name="A")")), EQvnException);

    // A second store (another program) reads what was written.
    auto t = CompoundStore(File(QStringLiteral("Traces.tbp")));
    EXPECT_EQ(ReadProfile(*t, QStringLiteral("HotSpots"), QStringLiteral("H")), QByteArray("h"));
    t->SetKey(QStringLiteral("Other"));
    t->Enum(Section, list, QString(), false, true, false);
    EXPECT_TRUE(list.IsEmpty());
}

// A compound-file store never replaces a file of another kind, however it is
// written to, and its error is an EQvnException.
TEST_F(Profiles, CompoundWritesLeaveOtherFilesAlone)
{
    const QByteArray xml = FileOf(P(R"(Name="A" Id="1")"));
    Put(QStringLiteral("p.xml"), xml);
    auto s = CompoundStore(File(QStringLiteral("p.xml")));
    const std::vector<std::pair<const char *, std::function<void()>>> writes = {
        {"Write", [&] { WriteProfile(*s, Section, QStringLiteral("A"), "x"); }},
        {"Delete", [&] { s->Delete(Section, QStringLiteral("A"), QString(), QString()); }},
        {"Rename", [&] { s->Rename(Section, QStringLiteral("A"), QStringLiteral("B"), QString(), QString()); }},
    };
    for (const auto &[what, run] : writes) {
        SCOPED_TRACE(what);
        try {
            run();
            ADD_FAILURE() << "no error";
        } catch (const EQvnException &e) {
            EXPECT_NE(dynamic_cast<const ECDStorageError *>(&e), nullptr);
            EXPECT_TRUE(e.Message().endsWith(QStringLiteral("not a storage file"))) << e.Message().toStdString();
        }
    }
    s->SetCurrent(Section, QStringLiteral("A"), QString(), QString()); // only in compound files
    TStringList list;
    s->Enum(Section, list, QString(), false, true, false);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_TRUE(s->GetCurrent(Section).isEmpty());
    EXPECT_EQ(Get(QStringLiteral("p.xml")), xml);

    // The XML store still reads it.
    auto x = Store({File(QStringLiteral("p.xml"))});
    EXPECT_FALSE(x->Read(Section, QStringLiteral("A"), QString(), QString()).isEmpty());

    // Read-only namespaces and a namespace without a file are not written.
    Put(QStringLiteral("ro.cfb"), QByteArray());
    QFile(File(QStringLiteral("ro.cfb"))).setPermissions(QFileDevice::ReadOwner);
    auto ro = CompoundStore(File(QStringLiteral("ro.cfb")));
    if (ro->GetReadOnly()) { // root may write anything
        WriteProfile(*ro, Section, QStringLiteral("A"), "x");
        EXPECT_TRUE(Get(QStringLiteral("ro.cfb")).isEmpty());
    }
    auto none = std::make_unique<TQvnProfiles>();
    none->SetStreamingType(stOLEDOC);
    EXPECT_THROW(WriteProfile(*none, Section, QStringLiteral("A"), "x"), ECDStorageError);
}

} // namespace
} // namespace qvn
