/*
 * Exercises compound files through storages, streams and the file-level helpers, both on real
 * files in a temporary directory and on roots without a file name. Small helpers put and get whole
 * streams, so a test can write a tree in an inner scope, let the root go, and open the file again
 * to see what reached the disk. That scope matters, because an exclusive root holds off another
 * writer until it is destroyed, and a direct root saves its changes when it goes. The last tests
 * turn to locking, with several roots open on one file in separate threads.
 */
#include "foundation/uQvnCD.h"

#include "runtime/StringList.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace qvn {
namespace {

// The stream object lives only for this call. The data stays with the parent storage and reaches
// the file with the root, at its commit or, in direct mode, when it goes.
void PutStream(TStorage &parent, const QString &name, const QByteArray &data)
{
    TStorageStream s(name, &parent, amReadWrite, true);
    s.WriteBuffer(data);
}

// Opens the stream for reading and takes its full length in one read from the start. A missing
// stream throws from the constructor.
QByteArray GetStream(TStorage &parent, const QString &name)
{
    TStorageStream s(name, &parent, amRead, false);
    return s.ReadBytes(s.GetSize());
}

QStringList Storages(TStorage &s)
{
    TStringList list;
    s.ListStorages(list);
    return list.ToStringList();
}

QStringList Streams(TStorage &s)
{
    TStringList list;
    s.ListStreams(list);
    return list.ToStringList();
}

class CompoundDoc : public ::testing::Test {
protected:
    QString File(const QString &name) const { return Files.File(name); }
    void Put(const QString &name, const QByteArray &bytes) const { ASSERT_TRUE(Files.Put(name, bytes)); }
    QByteArray Get(const QString &name) const { return Files.Get(name); }
    test::TempFiles Files;
};

TEST_F(CompoundDoc, TreeRoundTripsThroughTheFile)
{
    const QUuid rootId(QStringLiteral("{B7498E95-F24C-4E42-ACD4-61A0156393DE}"));
    const QUuid childId(QStringLiteral("{00020906-0000-0000-C000-000000000046}"));
    const QByteArray big = test::PatternBytes(70000, 1); // beyond the small-stream size: big blocks
    const QByteArray small = test::PatternBytes(300, 2);
    {
        // The scope ends before the file is opened for reading, so the second half sees what was
        // written to disk and not the tree in memory.
        TRootStorage root(File("t.cfb"), amReadWrite, smExclusive, tmDirect, true);
        root.SetCLSID(rootId);
        TStorage a(QStringLiteral("Alpha"), &root, amReadWrite, tmDirect, true);
        a.SetCLSID(childId);
        TStorage b(QStringLiteral("Beta"), &a, amReadWrite, tmDirect, true);
        PutStream(b, QStringLiteral("Big"), big);
        PutStream(b, QStringLiteral("Small"), small);
        PutStream(b, QStringLiteral("Empty"), QByteArray());
        // The temporary is gone at once; the empty storage it made must still be saved.
        TStorage(QStringLiteral("Hollow"), &root, amReadWrite, tmDirect, true);
        PutStream(root, QStringLiteral("Top"), QByteArray("\0a\0b", 4));
        root.Commit();
    }
    EXPECT_TRUE(FileIsCompoundDoc(File("t.cfb")));

    TRootStorage root(File("t.cfb"), amRead, smDenyWrite, tmDirect, false);
    EXPECT_EQ(root.GetCLSID(), rootId);
    EXPECT_EQ(root.GetName(), File("t.cfb"));
    EXPECT_EQ(Storages(root), QStringList({"Alpha", "Hollow"}));
    EXPECT_EQ(Streams(root), QStringList({"Top"}));
    EXPECT_EQ(GetStream(root, QStringLiteral("Top")), QByteArray("\0a\0b", 4));
    // Names compare without regard to case.
    TStorage a(QStringLiteral("ALPHA"), &root, amRead, tmDirect, false);
    EXPECT_EQ(a.GetCLSID(), childId);
    // The name is the one asked for, not the stored one, which is listed above as Alpha.
    EXPECT_EQ(a.GetName(), QStringLiteral("ALPHA"));
    // A new storage gets a modification time but no creation time.
    EXPECT_TRUE(a.GetTimes().LastModify.isValid());
    EXPECT_FALSE(a.GetTimes().Creation.isValid());
    TStorage b(QStringLiteral("Beta"), &a, amRead, tmDirect, false);
    EXPECT_EQ(Streams(b), QStringList({"Big", "Empty", "Small"}));
    EXPECT_EQ(GetStream(b, QStringLiteral("big")), big);
    EXPECT_EQ(GetStream(b, QStringLiteral("Small")), small);
    EXPECT_EQ(GetStream(b, QStringLiteral("Empty")), QByteArray());
    TStorage hollow(QStringLiteral("Hollow"), &root, amRead, tmDirect, false);
    EXPECT_TRUE(Storages(hollow).isEmpty() && Streams(hollow).isEmpty());
}

// Every refusal is an ECompDocError of the right kind, reachable as EQvnException,
// with the operation's message at its end.
TEST_F(CompoundDoc, RefusalsNameTheOperation)
{
    Put("plain.xml", "<?xml version=\"1.0\"?><QUOLVANE/>");
    // Starts with the compound file signature, so it passes the first check and fails when it is
    // opened as one: hence "root storage open failed", where the XML file gets "not a storage
    // file".
    Put("broken.cfb", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, '\x7F'));
    {
        TRootStorage root(File("ok.cfb"), amReadWrite, smExclusive, tmDirect, true);
        TStorage s(QStringLiteral("S"), &root, amReadWrite, tmDirect, true);
        PutStream(s, QStringLiteral("D"), "x");
        PutStream(s, QStringLiteral("E"), "y");
    }
    // One refusal: what names the row in failure output, run must throw, stream picks the expected
    // exception class, and ending is the tail the message must have.
    struct Row {
        const char *what;
        std::function<void()> run;
        bool stream; // ECDStreamError, else ECDStorageError
        QString ending;
    };
    const QString ok = File("ok.cfb");
    // Each call opens the file anew and hands over ownership, so a row can keep the root alive
    // while it works on a child and free the file when its lambda returns.
    auto readRoot = [ok] { return std::make_unique<TRootStorage>(ok, amRead, smDenyWrite, tmDirect, false); };
    auto writeRoot = [ok] { return std::make_unique<TRootStorage>(ok, amReadWrite, smExclusive, tmDirect, true); };
    const std::vector<Row> rows = {
        {"missing file", [&] { TRootStorage(File("none.cfb"), amRead, smDenyWrite, tmDirect, false); }, false,
         "not a storage file"},
        {"xml file read", [&] { TRootStorage(File("plain.xml"), amRead, smDenyWrite, tmDirect, false); }, false,
         "not a storage file"},
        {"xml file written", [&] { TRootStorage(File("plain.xml"), amReadWrite, smExclusive, tmDirect, true); },
         false, "not a storage file"},
        {"corrupt file", [&] { TRootStorage(File("broken.cfb"), amRead, smDenyWrite, tmDirect, false); }, false,
         "root storage open failed"},
        {"corrupt file written", [&] { TRootStorage(File("broken.cfb"), amReadWrite, smExclusive, tmDirect, true); },
         false, "root storage open failed"},
        {"no file name", [] { TRootStorage(QString(), amRead, smDenyWrite, tmDirect, false); }, false,
         "no storage name given"},
        {"no parent", [] { TStorage(QStringLiteral("S"), nullptr, amRead, tmDirect, false); }, false,
         "no parent storage speciified"},
        {"no child name", [&] { auto r = readRoot(); TStorage(QString(), r.get(), amRead, tmDirect, false); }, false,
         "no storage name given"},
        {"missing child", [&] { auto r = readRoot(); TStorage(QStringLiteral("T"), r.get(), amRead, tmDirect, false); },
         false, "storage open failed"},
        {"name too long",
         [&] { auto r = writeRoot(); TStorage(QString(32, QLatin1Char('n')), r.get(), amReadWrite, tmDirect, true); },
         false, "storage create failed"},
        {"name with a slash",
         [&] { auto r = writeRoot(); TStorage(QStringLiteral("a/b"), r.get(), amReadWrite, tmDirect, true); }, false,
         "storage create failed"},
        {"transacted child",
         [&] { auto r = writeRoot(); TStorage(QStringLiteral("S"), r.get(), amReadWrite, tmTransacted, false); },
         false, "storage open failed"},
        {"child for writing in a file read",
         [&] { auto r = readRoot(); TStorage(QStringLiteral("S"), r.get(), amReadWrite, tmDirect, false); }, false,
         "storage open failed"},
        {"delete in a file read", [&] { readRoot()->DeleteElement(QStringLiteral("S")); }, false,
         "failed to delete element"},
        {"delete missing", [&] { writeRoot()->DeleteElement(QStringLiteral("T")); }, false,
         "failed to delete element"},
        {"rename onto another",
         [&] {
             // S already holds E, and names ignore case, so "e" is taken.
             auto r = writeRoot();
             TStorage(QStringLiteral("S"), r.get(), amReadWrite, tmDirect, false).RenameElement("D", "e");
         },
         false, "failed to rename element"},
        {"class id in a file read", [&] { readRoot()->SetCLSID(QUuid::createUuid()); }, false,
         "failed to set CLSID"},
        {"move into itself",
         [&] {
             // The destination is the very storage being moved, which would become its own child.
             auto r = writeRoot();
             TStorage s(QStringLiteral("S"), r.get(), amReadWrite, tmDirect, false);
             r->MoveElement(QStringLiteral("S"), QStringLiteral("Inner"), s);
         },
         false, "storage failed to copy/move"},
        {"copy onto a file read",
         [&] {
             // An empty file name is allowed here, where the root is created for writing; the "no
             // file name" row opens for reading without create and is refused.
             auto w = std::make_unique<TRootStorage>(QString(), amReadWrite, smExclusive, tmDirect, true);
             PutStream(*w, QStringLiteral("X"), "1");
             auto r = readRoot();
             w->CopyTo(*r);
         },
         false, "failed copyto operation"},
        {"convert a compound file", [ok] { TRootStorage::Convert(ok, amReadWrite, smExclusive, tmDirect); }, false,
         "already a storage file"},
        {"missing stream",
         [&] {
             // D exists, but inside S; the root itself has no such stream, and the search does not
             // go down.
             auto r = readRoot();
             TStorageStream(QStringLiteral("D"), r.get(), amRead, false);
         },
         true, "stream open failed"},
        {"no stream name",
         [&] {
             auto r = readRoot();
             TStorageStream(QString(), r.get(), amRead, false);
         },
         true, "no stream name given"},
        {"stream made in a file read",
         [&] {
             auto r = readRoot();
             TStorageStream(QStringLiteral("N"), r.get(), amReadWrite, true);
         },
         true, "stream create failed"},
        {"no stream to clone", [] { TStorageStream(static_cast<TStorageStream *>(nullptr)); }, true,
         "stream clone failed"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        try {
            row.run();
            ADD_FAILURE() << "no error";
        } catch (const EQvnException &e) {
            EXPECT_NE(dynamic_cast<const ECompDocError *>(&e), nullptr);
            if (row.stream)
                EXPECT_NE(dynamic_cast<const ECDStreamError *>(&e), nullptr);
            else
                EXPECT_NE(dynamic_cast<const ECDStorageError *>(&e), nullptr);
            // Only the tail is compared, as a cause may stand before the operation's message, for
            // example "The file is in use by another program: root storage create failed".
            EXPECT_TRUE(e.Message().endsWith(row.ending)) << e.Message().toStdString();
        }
    }
    // Refused files are left as they were.
    EXPECT_EQ(Get("plain.xml"), QByteArray("<?xml version=\"1.0\"?><QUOLVANE/>"));
    // 8 signature bytes and 600 filler bytes: the size shows that the failed open for writing did
    // not rewrite the file.
    EXPECT_EQ(Get("broken.cfb").size(), 608);
    EXPECT_FALSE(QFile::exists(File("none.cfb")));
    try {
        ConvertFileToCompoundDoc(ok);
        ADD_FAILURE() << "converted twice";
    } catch (const ECompDocError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("already compound"));
    }
    // A Creation time is refused with an error, not ignored; the times test below sets LastModify
    // alone and succeeds.
    TStorageTimes times;
    times.Creation = QDateTime::currentDateTimeUtc();
    EXPECT_THROW(SetTimesOfCompoundDoc(ok, times), ECompDocError);
}

TEST_F(CompoundDoc, TransactedRootWritesOnlyOnCommit)
{
    const QString name = File("t.cfb");
    {
        TRootStorage root(name, amReadWrite, smExclusive, tmTransacted, true);
        PutStream(root, QStringLiteral("A"), "1");
    }
    EXPECT_FALSE(QFile::exists(name)) << "a transacted file never committed is not left behind";
    {
        TRootStorage root(name, amReadWrite, smExclusive, tmTransacted, true);
        TStorage child(QStringLiteral("Child"), &root, amReadWrite, tmDirect, true);
        child.Commit(); // waits for the root
        // Before the root commits, either no file at all or one that is not yet compound is
        // accepted.
        EXPECT_FALSE(QFile::exists(name) && FileIsCompoundDoc(name));
        root.DeleteElement(QStringLiteral("Child"));
        PutStream(root, QStringLiteral("A"), "1");
        // From here A is on disk. B is undone by the revert, which goes back to this commit, and C
        // is lost because the root goes without another one.
        root.Commit();
        PutStream(root, QStringLiteral("B"), "2");
        root.Revert();
        EXPECT_EQ(Streams(root), QStringList({"A"}));
        PutStream(root, QStringLiteral("C"), "3");
    }
    {
        TRootStorage root(name, amRead, smDenyWrite, tmDirect, false);
        EXPECT_EQ(Streams(root), QStringList({"A"}));
    }
    // Direct: what was changed is written when the root goes.
    {
        // Create set on an existing file opens it and keeps A, so the result is A and D.
        TRootStorage root(name, amReadWrite, smExclusive, tmDirect, true);
        PutStream(root, QStringLiteral("D"), "4");
    }
    TRootStorage root(name, amRead, smDenyWrite, tmDirect, false);
    EXPECT_EQ(Streams(root), QStringList({"A", "D"}));
}

TEST_F(CompoundDoc, ConvertKeepsTheFormerBytesInContents)
{
    // 12 bytes of text and 5000 of pattern, so the former contents are above the 4096 byte limit
    // for small streams in this format.
    const QByteArray old = "plain text\r\n" + test::PatternBytes(5000, 3);
    Put("c.bin", old);
    ConvertFileToCompoundDoc(File("c.bin"));
    ASSERT_TRUE(FileIsCompoundDoc(File("c.bin")));
    TRootStorage root(File("c.bin"), amRead, smDenyWrite, tmDirect, false);
    EXPECT_EQ(Streams(root), QStringList({"CONTENTS"}));
    EXPECT_EQ(GetStream(root, QStringLiteral("CONTENTS")), old);
}

TEST_F(CompoundDoc, ElementsCopyMoveRenameAndPack)
{
    const QString name = File("m.cfb");
    const QUuid id = QUuid::createUuid();
    {
        TRootStorage root(name, amReadWrite, smExclusive, tmDirect, true);
        root.SetCLSID(id);
        TStorage a(QStringLiteral("A"), &root, amReadWrite, tmDirect, true);
        TStorage b(QStringLiteral("B"), &root, amReadWrite, tmDirect, true);
        PutStream(a, QStringLiteral("S"), "from a");
        PutStream(b, QStringLiteral("S"), "old");
        PutStream(b, QStringLiteral("Keep"), "kept");
        a.CopyElement(QStringLiteral("S"), QStringLiteral("Copy"), b);
        a.MoveElement(QStringLiteral("S"), QStringLiteral("S"), b); // replaces B's "S"
        b.RenameElement(QStringLiteral("Keep"), QStringLiteral("Kept"));
        b.RenameElement(QStringLiteral("Kept"), QStringLiteral("KEPT")); // only the case changes
        // CopyTo merges: storages of one name meet, streams are replaced.
        TRootStorage temp(QString(), amReadWrite, smExclusive, tmDirect, true);
        TStorage tb(QStringLiteral("B"), &temp, amReadWrite, tmDirect, true);
        PutStream(tb, QStringLiteral("Extra"), "e");
        PutStream(tb, QStringLiteral("Copy"), "replaced");
        // B exists on both sides, so temp's streams join root's: Extra is added, Copy changes from
        // "from a" to "replaced", and S and KEPT stay.
        temp.CopyTo(root);
        root.DeleteElement(QStringLiteral("A"));
        root.Commit();
    }
    // The exclusive root has to be gone before the file is packed by name. Class id, names and
    // data must come through unchanged.
    PackCompoundDoc(name);
    TRootStorage root(name, amRead, smDenyWrite, tmDirect, false);
    EXPECT_EQ(root.GetCLSID(), id);
    EXPECT_EQ(Storages(root), QStringList({"B"}));
    TStorage b(QStringLiteral("B"), &root, amRead, tmDirect, false);
    // Siblings are listed in the format's order, shorter names first and then by letter without
    // regard to case: S, then Copy and KEPT, then Extra.
    EXPECT_EQ(Streams(b), QStringList({"S", "Copy", "KEPT", "Extra"}));
    EXPECT_EQ(GetStream(b, QStringLiteral("S")), QByteArray("from a"));
    EXPECT_EQ(GetStream(b, QStringLiteral("Copy")), QByteArray("replaced"));
    EXPECT_EQ(GetStream(b, QStringLiteral("Kept")), QByteArray("kept"));
}

TEST_F(CompoundDoc, StreamCallsReportFailuresWithoutThrowing)
{
    TRootStorage root(QString(), amReadWrite, smExclusive, tmDirect, true);
    TStorageStream s(QStringLiteral("S"), &root, amReadWrite, true);
    EXPECT_EQ(s.Write("abcdef", 6), 6);
    EXPECT_EQ(s.Seek(-2, soEnd), 4);
    // The clone starts at its source's position, 4, and so gets two of the eight bytes asked for.
    // Both share the same data, as the clone's size after SetSize shows.
    TStorageStream clone(&s);
    char buf[8] = {};
    EXPECT_EQ(clone.Read(buf, 8), 2);
    EXPECT_EQ(QByteArray(buf, 2), QByteArray("ef"));
    // Six bytes minus seven would lie before the start; the seek returns -1 and leaves the reason
    // in Hr() instead of throwing.
    EXPECT_EQ(s.Seek(-7, soEnd), -1);
    EXPECT_EQ(s.Hr(), STG_E_INVALIDPARAMETER);
    // Seeking beyond the end is allowed. The write at 8 makes the stream nine bytes long, with
    // zeros at 6 and 7.
    EXPECT_EQ(s.Seek(8, soBeginning), 8);
    EXPECT_EQ(s.Write("z", 1), 1); // the gap is filled with zeros
    EXPECT_EQ(GetStream(root, QStringLiteral("S")), QByteArray("abcdef\0\0z", 9));
    s.SetSize(3);
    EXPECT_EQ(s.Hr(), S_OK);
    EXPECT_EQ(clone.GetSize(), 3);

    TStorageStream reader(QStringLiteral("S"), &root, amRead, false);
    EXPECT_EQ(reader.Write("x", 1), 0);
    EXPECT_EQ(reader.Hr(), STG_E_ACCESSDENIED);
    reader.SetSize(0);
    EXPECT_EQ(reader.Hr(), STG_E_ACCESSDENIED);
    EXPECT_EQ(reader.GetSize(), 3);

    // A stream without a name belongs to no storage.
    TStorageStream loose(QString(), &root, amReadWrite, true);
    EXPECT_EQ(loose.Write("q", 1), 1);
    EXPECT_EQ(Streams(root), QStringList({"S"}));
}

TEST(CompoundDocModes, ModeBits)
{
    EXPECT_EQ(StgModeFlags(amRead, smDenyWrite, tmDirect, false), STGM_READ | STGM_SHARE_DENY_WRITE);
    EXPECT_EQ(StgModeFlags(amReadWrite, smExclusive, tmTransacted, true),
              STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED | STGM_CREATE);
    EXPECT_EQ(StgModeFlags(amWrite, smDenyNone, tmDirect, false), STGM_WRITE | STGM_SHARE_DENY_NONE);
    // STGM_READ is zero, as is direct mode, so leaving it out here compares the same.
    EXPECT_EQ(StgModeFlags(amRead, smDenyRead, tmDirect, false), STGM_SHARE_DENY_READ);
}

TEST_F(CompoundDoc, TimesOfTheFile)
{
    const QString name = File("t.cfb");
    // The temporary root goes at the end of the statement, which frees the file before the times
    // are set.
    TRootStorage(name, amReadWrite, smExclusive, tmDirect, true).Commit();
    TStorageTimes times;
    times.LastModify = QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    SetTimesOfCompoundDoc(name, times); // access time left as it is
    TRootStorage root(name, amRead, smDenyWrite, tmDirect, false);
    EXPECT_EQ(root.GetTimes().LastModify, times.LastModify);
    EXPECT_FALSE(root.GetTimes().Creation.isValid());
}

// Profiles hold enciphered passwords: a file made new is the owner's alone, and a
// link under the name never has its target written.
TEST_F(CompoundDoc, NewFilesAreTheOwnersAlone)
{
    const QString name = File("new.cfb");
    TRootStorage(name, amReadWrite, smExclusive, tmDirect, true).Commit();
    EXPECT_EQ(QFile::permissions(name),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

    Put("victim", "old");
    // One link leads to an existing file, the other to nothing. Following the second would create
    // "nowhere", which is checked for below.
    for (const char *target : {"victim", "nowhere"}) {
        SCOPED_TRACE(target);
        const QString link = File(QStringLiteral("%1.cfb").arg(QLatin1String(target)));
        ASSERT_TRUE(QFile::link(File(QLatin1String(target)), link));
        try {
            TRootStorage root(link, amReadWrite, smExclusive, tmDirect, true);
            PutStream(root, QStringLiteral("Top"), "new");
            root.Commit();
        } catch (const std::exception &) {
            // Refusing the name is as good as replacing the link.
        }
        EXPECT_EQ(Get("victim"), QByteArray("old"));
        EXPECT_FALSE(QFile::exists(File(QStringLiteral("nowhere"))));
    }
}

// Readers and writers in several threads (each its own open file, as separate
// programs would have): readers always see a whole file, and writers that read,
// change and write back lose none of each other's changes.
TEST_F(CompoundDoc, ConcurrentReadersAndWriters)
{
    const QString name = File("c.cfb");
    {
        TRootStorage root(name, amReadWrite, smExclusive, tmDirect, true);
        PutStream(root, QStringLiteral("Count"), "0");
    }
    // With 2 writers of 25 rounds the count must end at 50; a lost update would leave it lower.
    constexpr int Writers = 2, Rounds = 25, Readers = 3;
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0}, reads{0};
    auto writer = [&] {
        for (int i = 0; i < Rounds; ++i) {
            try {
                // The exclusive root is held from before the read until after the commit, which
                // makes read, add and write one step for the other writer. Opening later, or
                // closing in between, would let both read the same n and lose a count.
                TRootStorage root(name, amReadWrite, smExclusive, tmTransacted, true);
                const int n = GetStream(root, QStringLiteral("Count")).toInt();
                PutStream(root, QStringLiteral("Count"), QByteArray::number(n + 1));
                // Count and Pad change in the same commit, and Pad is derived from the old count.
                // Going from 2 to 3 writes 5002 bytes with seed 2, so a reader can tell whether
                // the two belong together.
                PutStream(root, QStringLiteral("Pad"), test::PatternBytes(5000 + n, n)); // files of changing size
                root.Commit();
            } catch (const std::exception &e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
        }
    };
    auto reader = [&] {
        while (writing) {
            try {
                TRootStorage root(name, amRead, smDenyWrite, tmDirect, false);
                const QByteArray count = GetStream(root, QStringLiteral("Count"));
                bool ok = false;
                const int n = count.toInt(&ok);
                // Pad was made from the count before it was raised, so n - 1 gives its pattern
                // back. At 0 no Pad has been written yet, and opening it would throw.
                if (!ok || (n > 0 && GetStream(root, QStringLiteral("Pad")) != test::PatternBytes(5000 + n - 1, n - 1)))
                    ++failures;
                ++reads;
            } catch (const std::exception &e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
            // Readers deny writing while open, so the pause leaves the writers gaps to get in.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < Readers; ++i)
        threads.emplace_back(reader);
    std::vector<std::thread> writers;
    for (int i = 0; i < Writers; ++i)
        writers.emplace_back(writer);
    for (auto &t : writers)
        t.join();
    // Readers loop until this flag falls, so it has to be cleared between the two joins: earlier
    // they could stop while writers still run, later their join would never return.
    writing = false;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GT(reads, 0);
    TRootStorage root(name, amRead, smDenyWrite, tmDirect, false);
    EXPECT_EQ(GetStream(root, QStringLiteral("Count")), QByteArray::number(Writers * Rounds));
}

TEST_F(CompoundDoc, ShareModesHoldOthersOff)
{
    const QString name = File("s.cfb");
    TRootStorage(name, amReadWrite, smExclusive, tmDirect, true).Commit();
    // Readers that let nobody write share the file and hold a writer off until both are gone.
    auto first = std::make_unique<TRootStorage>(name, amRead, smDenyWrite, tmDirect, false);
    auto second = std::make_unique<TRootStorage>(name, amRead, smDenyWrite, tmDirect, false);
    std::atomic<bool> gotIn{false};
    // Opens in its own thread because the constructor blocks while the readers are there; gotIn
    // turns true only once it has the file.
    std::thread writer([&] {
        TRootStorage w(name, amReadWrite, smExclusive, tmDirect, true);
        gotIn = true;
        PutStream(w, QStringLiteral("W"), "1");
    });
    // This pause and the next, 400 ms together, must stay below LockTimeoutMs, or the waiting
    // writer would give up and its exception would end the test program.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(gotIn);
    first.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(gotIn);
    second.reset();
    // Waits until w is destroyed, so that W is saved and the file is free before the holder opens
    // it.
    writer.join();
    EXPECT_TRUE(gotIn);

    // A writer that holds the file makes another give up after the lock time-out.
    TRootStorage holder(name, amReadWrite, smExclusive, tmDirect, true);
    const auto start = std::chrono::steady_clock::now();
    try {
        TRootStorage(name, amReadWrite, smExclusive, tmDirect, true);
        ADD_FAILURE() << "two writers at once";
    } catch (const ECDStorageError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The file is in use by another program: root storage create failed"));
    }
    // The second open has to wait out the lock time-out and not fail at once; the 100 ms are slack
    // in the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(LockTimeoutMs - 100));
    // A reader that denies nobody comes in beside the writer.
    TRootStorage reader(name, amRead, smDenyNone, tmDirect, false);
    EXPECT_EQ(Streams(reader), QStringList({"W"}));
}

} // namespace
} // namespace qvn
