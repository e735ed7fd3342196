/*
 * Checks the pairs of 256-entry tables that turn host bytes into local ones (e2a) and back (a2e):
 * selection by name, consistency, known values, and storage in files. A successful LoadTable fills
 * the caller's two tables and also replaces a global pair, which GetGlobalTables copies out, so
 * tests share that state. Local bytes belong to a companion ANSI page, and AnsiToUnicode and
 * UnicodeToAnsi finish the path to text. The file tests redirect the module path to a temporary
 * folder, where bare file names then resolve. The last test regenerates the table data and
 * compares it byte for byte.
 */
#include "foundation/uQvnTables.h"

#include "runtime/Exception.h"
#include "runtime/ModulePath.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <utility>

using namespace qvn;

namespace {

// What an ini load is expected to give where the file sets nothing valid: a byte without an entry
// maps to itself.
TAEATable Identity()
{
    TAEATable t;
    for (int i = 0; i < 256; ++i)
        t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return t;
}

// One value throughout serves as a marker: if Filled(0x11) comes back unchanged, the call wrote
// nothing, and a leftover marker after a load betrays an entry the loader skipped.
TAEATable Filled(std::uint8_t v)
{
    TAEATable t;
    t.fill(v);
    return t;
}

QByteArray Translate(const QByteArray &bytes, const TAEATable &table)
{
    QByteArray out = bytes;
    // The index goes through uint8_t because char may be signed: host byte 0xC1 would otherwise
    // index at -63.
    for (auto &c : out)
        c = static_cast<char>(table[static_cast<std::uint8_t>(c)]);
    return out;
}

QByteArray Hex(const char *hex)
{
    return QByteArray::fromHex(hex);
}

} // namespace

TEST(QvnTables, NamesSelectTheSameTables)
{
    TAEATable a2eRef, e2aRef;
    // The /2 pair is the reference here: a bare CP037, in either case, is expected to resolve to
    // it rather than to the plain table.
    LoadTable(QStringLiteral("CP037/2"), a2eRef, e2aRef);
    for (const char *name : {"CP037", "cp037", "United States [CP037/2]", "cp037/2"}) {
        TAEATable a2e = Filled(0), e2a = Filled(0);
        LoadTable(QString::fromLatin1(name), a2e, e2a);
        EXPECT_EQ(e2a, e2aRef) << name;
        EXPECT_EQ(a2e, a2eRef) << name;
    }
    // a list entry naming the plain form gets the plain table
    TAEATable a2e, e2a;
    LoadTable(QStringLiteral("Australia [CP037]"), a2e, e2a);
    // Host byte 0x04 tells the variants apart: the plain table has only the substitute 0x1A for
    // it, while the /2 table gives it a local byte of its own, 0x9C.
    EXPECT_EQ(e2a[0x04], 0x1A);
    EXPECT_EQ(e2aRef[0x04], 0x9C);
    EXPECT_EQ(e2aRef[0x06], 0x86);
}

TEST(QvnTables, UnknownNameAbortsAndKeepsTables)
{
    // Besides unknown numbers, these are near misses: an open or empty bracket selects nothing,
    // and the trailing blank in the last name is not trimmed away.
    for (const char *name : {"CP9999", "", "CP2975", "CP2979/2", "CP425", "Nowhere [", "Nowhere []", "[", "CP037 "}) {
        TAEATable a2e = Filled(0x11), e2a = Filled(0x22);
        TAEATable ga2e, ge2a, ga2eAfter, ge2aAfter;
        GetGlobalTables(ga2e, ge2a);
        // The name has to be resolved before anything is written, since a caller that catches
        // EAbort goes on with the tables it had. The snapshot taken above extends the check to the
        // global e2a table.
        EXPECT_THROW(LoadTable(QString::fromLatin1(name), a2e, e2a), EAbort) << name;
        EXPECT_EQ(a2e, Filled(0x11)) << name;
        EXPECT_EQ(e2a, Filled(0x22)) << name;
        GetGlobalTables(ga2eAfter, ge2aAfter);
        EXPECT_EQ(ge2a, ge2aAfter) << name;
        // Both single-table loaders get the same array, so a write by either one shows in the
        // comparison after them.
        TAEATable one = Filled(0x33);
        EXPECT_THROW(LoadEbcTable(QString::fromLatin1(name), one), EAbort);
        EXPECT_THROW(LoadAscTable(QString::fromLatin1(name), one), EAbort);
        EXPECT_EQ(one, Filled(0x33));
    }
}

TEST(QvnTables, EveryTableInvertsConsistently)
{
    // The loop below would simply run shorter if a page were lost from the data, so the count is
    // pinned first.
    ASSERT_EQ(tabledata::kCodePageCount, 55u);
    // The Windows ANSI pages a table may name as its companion. A number outside the conversions'
    // list would raise no error, because such a page is read as 1252.
    const std::set<int> companions = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
    for (std::size_t i = 0; i < tabledata::kCodePageCount; ++i) {
        // the list form, so that "CP037" reaches its own plain table
        const QString name = QStringLiteral("Table [%1]").arg(QLatin1String(tabledata::kCodePages[i].Name));
        SCOPED_TRACE(name.toStdString());
        // stale entries from the previous table must not survive
        TAEATable a2e = Filled(0x55), e2a;
        LoadTable(name, a2e, e2a);
        EXPECT_EQ(e2a, tabledata::kCodePages[i].Ebc2Asc);
        EXPECT_TRUE(companions.count(TableAnsiCodePage(name)));
        // Counts how many host bytes lead to each local byte, which decides what can be asked of
        // the inverse table.
        std::array<int, 256> uses{};
        for (int b = 0; b < 256; ++b)
            ++uses[e2a[static_cast<std::size_t>(b)]];
        for (int b = 0; b < 256; ++b) {
            const std::uint8_t a = e2a[static_cast<std::size_t>(b)];
            // Only a local byte with a single source has a fixed inverse. In plain CP037 the host
            // bytes 0x04 and 0xFF both give 0x1A, so neither can claim it, and the check further
            // down expects 0x3F there instead.
            if (uses[a] == 1) {
                EXPECT_EQ(a2e[a], b) << "host byte " << b;
            }
        }
        // Local bytes that no host byte produces must be written too. A loader that filled in only
        // the used ones would leave the 0x55 from above here.
        for (int a = 0; a < 256; ++a)
            if (uses[static_cast<std::size_t>(a)] == 0) {
                EXPECT_EQ(a2e[static_cast<std::size_t>(a)], 0x3F) << "local byte " << a;
            }
        // the substitute for what the companion page lacks goes back as the host's SUB
        EXPECT_EQ(a2e[0x1A], 0x3F);
        // The /2 tables are one-to-one, so all 256 host bytes must survive the trip there and
        // back. The bracket belongs to the suffix because name is in the list form.
        if (name.endsWith(QLatin1String("/2]"))) {
            for (int b = 0; b < 256; ++b)
                EXPECT_EQ(a2e[e2a[static_cast<std::size_t>(b)]], b);
        }
    }
}

TEST(QvnTables, KnownCharacters)
{
    // Fixed values check the data itself, which the inversion test cannot: a table with two
    // entries swapped would still invert cleanly. The local column holds bytes of the table's
    // companion page, not Unicode values.
    const struct {
        const char *table;
        int host;
        int local;
    } cases[] = {
        {"CP037", 0xC1, 'A'},  {"CP037", 0x40, ' '},   {"CP037", 0x25, 0x0A}, {"CP037", 0xFF, 0x1A},
        {"CP297", 0x7C, 0xE0}, {"CP1141", 0x9F, 0x80}, {"CP924", 0x9F, 0x80}, {"CP924", 0x6A, 0x8A},
        {"CP870", 0x9A, 0xB3}, {"CP1026", 0x5A, 0xD0}, {"CP1112", 0x8C, 0xE2}, {"CP420", 0x57, 0xC7},
        {"CP1025", 0xDC, 0xCF}, {"CP037/2", 0x04, 0x9C},
    };
    for (const auto &c : cases) {
        TAEATable a2e, e2a;
        LoadTable(QStringLiteral("Table [%1]").arg(QLatin1String(c.table)), a2e, e2a);
        EXPECT_EQ(e2a[static_cast<std::size_t>(c.host)], c.local) << c.table << " " << c.host;
    }
}

TEST(QvnTables, CyrillicTextThroughItsCompanionPage)
{
    // "ПРИВЕТ мир" in host code page 1025
    const QByteArray host = Hex("dcdecbedbdea409c8faa");
    TAEATable a2e, e2a;
    LoadTable(QStringLiteral("Russian [CP1025]"), a2e, e2a);
    const int cp = TableAnsiCodePage(QStringLiteral("Russian [CP1025]"));
    EXPECT_EQ(cp, 1251);
    // Receiving takes two steps: the table turns host byte 0xDC into 0xCF, and page 1251 reads
    // 0xCF as "П". Sending runs the same steps backwards, so the page conversion must come first
    // there.
    const QByteArray local = Translate(host, e2a);
    EXPECT_EQ(AnsiToUnicode(local, cp), QString::fromUtf8("ПРИВЕТ мир"));
    EXPECT_EQ(Translate(UnicodeToAnsi(QString::fromUtf8("ПРИВЕТ мир"), cp), a2e), host);
}

TEST(QvnTables, AnsiConversion)
{
    EXPECT_EQ(AnsiToUnicode(Hex("80"), 1252), QString(QChar(0x20AC)));
    EXPECT_EQ(UnicodeToAnsi(QString(QChar(0x20AC)), 1252), Hex("80"));
    // an unlisted page is read as 1252
    EXPECT_EQ(AnsiToUnicode(Hex("80e9"), 437), QString::fromUtf8("€é"));
    // bytes the page leaves undefined survive a round trip
    EXPECT_EQ(UnicodeToAnsi(AnsiToUnicode(Hex("818d8f909d"), 1252), 1252), Hex("818d8f909d"));
    // missing characters, lone surrogates and characters outside the basic plane give one '?' each
    EXPECT_EQ(UnicodeToAnsi(QString::fromUtf8("a中😀b"), 1252), "a??b");
    // A high surrogate without its partner costs one '?' and must not swallow the "x" after it.
    EXPECT_EQ(UnicodeToAnsi(QString(QChar(0xD800)) + "x", 1252), "?x");
    // The page decides whether a letter exists: "Ğ" is 0xD0 in 1254, but 1252 lacks it and gives
    // '?'.
    EXPECT_EQ(UnicodeToAnsi(QString::fromUtf8("ĞşÖ"), 1254), Hex("d0fed6"));
    EXPECT_EQ(UnicodeToAnsi(QString::fromUtf8("Ğ"), 1252), "?");
    EXPECT_EQ(AnsiToUnicode(QByteArray(), 1251), QString());
}

// Record texts skip the conversion when it changes nothing; the bytes written must not change.
TEST(QvnTables, AnsiStringsAreWrittenAsTheirConvertedText)
{
    // The rows mix 7-bit texts, where converting changes nothing, with texts holding bytes from
    // 0x80 up, where the page matters and a shortcut would write different bytes.
    const struct {
        QByteArray text;
        int page;
    } cases[] = {
        {QByteArray(), 1252},           {"OnScreenChange", 1252}, {" USERID   ===>", 1251},
        {QByteArray(300, 'x'), 1250},   {Hex("80"), 1252},        {"a" + Hex("e9"), 1252},
        {Hex("cff0e8e2e5f2"), 1251},   {"ok" + Hex("ff"), 874},  {Hex("00011f7f"), 1257},
    };
    for (const auto &c : cases) {
        TMemoryStream fast, plain;
        ValueWriter f(fast), p(plain);
        WriteAnsiString(f, c.text, c.page);
        p.WriteString(AnsiToUnicode(c.text, c.page));
        EXPECT_EQ(fast.Data().toHex(), plain.Data().toHex()) << c.text.toHex().constData() << " " << c.page;
    }
}

TEST(QvnTables, CountryList)
{
    ASSERT_EQ(CPs.size(), 97u);
    const TStringList &list = CodePages();
    ASSERT_EQ(list.Count(), 97);
    EXPECT_EQ(list[0], "Albania [CP500]");
    EXPECT_EQ(list[85], "Ukaine Euro [CP1158]");
    EXPECT_EQ(list[96], "Vietnamese/US [CP037]");
    const int us = list.IndexOf(QStringLiteral("United States [CP037/2]"));
    // An assertion rather than an expectation, because the lines below use the index.
    ASSERT_EQ(us, 91);
    EXPECT_EQ(CodePageHost(us), "037/2");
    // The list entries point into CPs itself rather than at copies, so list and array must keep
    // the same order, and CPs must stay in place while the list is used.
    EXPECT_EQ(static_cast<const TQVNCodePage *>(list.Objects(us)), &CPs[91]);
    // Index 97 is one past the last entry; an index outside the list on either side gives an empty
    // string instead of failing.
    EXPECT_EQ(CodePageHost(97), "");
    EXPECT_EQ(CodePageHost(-1), "");
    // every entry selects a built-in table
    for (int i = 0; i < list.Count(); ++i) {
        TAEATable a2e, e2a;
        EXPECT_NO_THROW(LoadTable(list[i], a2e, e2a)) << list[i].toStdString();
    }

    // A number can belong to several countries: 37 must give Australia, not the later
    // "Vietnamese/US [CP037]". The row for 875 shows that the CCSID may differ from the number
    // searched for.
    const struct {
        int number;
        bool found;
        const char *pais;
        int ccsid;
        int charset;
    } rows[] = {
        {37, true, "Australia", 37, 697},     {875, true, "Greece Euro", 4971, 1371},
        {423, true, "Greece", 423, 218},      {1140, true, "Brazil Euro", 1140, 695},
        {1047, true, "Canada", 1047, 697},    {1123, true, "Ukaine", 1123, 1326},
        {420, true, "Arabic Countries", 420, 235}, {9999, false, "", 0, 0},
    };
    for (const auto &r : rows) {
        TQVNCodePage row{QLatin1String(""), QLatin1String(""), 0, 0, 0};
        EXPECT_EQ(FindQVNCodePage(r.number, row), r.found) << r.number;
        // After a miss only the return value is checked; what the row then holds is left open.
        if (!r.found)
            continue;
        EXPECT_EQ(QString(row.Pais), QString::fromLatin1(r.pais));
        EXPECT_EQ(row.Code, r.number);
        EXPECT_EQ(row.CcsId, r.ccsid);
        EXPECT_EQ(row.Charset, r.charset);
    }
}

TEST(QvnTables, GlobalPairFollowsLoadTable)
{
    TAEATable a2e, e2a, ga2e, ge2a;
    LoadTable(QStringLiteral("CP297"), a2e, e2a);
    GetGlobalTables(ga2e, ge2a);
    EXPECT_EQ(ge2a, e2a);
    EXPECT_EQ(ga2e, a2e);
    // InitTables must not cut the link between the two: the next load has to replace the global
    // pair again.
    InitTables();
    LoadTable(QStringLiteral("CP037/2"), a2e, e2a);
    GetGlobalTables(ga2e, ge2a);
    EXPECT_EQ(ge2a, e2a);
    EXPECT_EQ(ga2e, a2e);
}

TEST(QvnTables, GlobalPairStaysConsistentUnderConcurrentLoads)
{
    using Pair = std::pair<TAEATable, TAEATable>;
    // The complete pairs the reader may see. They are collected before the threads start, because
    // start is whatever earlier tests left behind and the two loads here already replace it.
    Pair start, cyrillic, french;
    GetGlobalTables(start.first, start.second);
    LoadTable(QStringLiteral("CP1025"), cyrillic.first, cyrillic.second);
    LoadTable(QStringLiteral("CP297"), french.first, french.second);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        Pair seen;
        while (!stop) {
            GetGlobalTables(seen.first, seen.second);
            // both directions always come from one load
            if (seen != start && seen != cyrillic && seen != french)
                ++torn;
        }
    });
    // Each writer has its own output tables, so the global pair is all the threads contend for. A
    // reader mixing the a2e of CP1025 with the e2a of CP297 would match none of the three pairs.
    auto writer = [](const char *name) {
        TAEATable a, e;
        for (int i = 0; i < 300; ++i)
            LoadTable(QString::fromLatin1(name), a, e);
    };
    std::thread w1(writer, "CP1025");
    std::thread w2(writer, "CP297");
    // The writers are joined before stop is set, so the reader keeps checking for as long as they
    // load. Joining the reader first would never return.
    w1.join();
    w2.join();
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    InitTables();
}

class QvnTableFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        SetModulePathOverride(FDir.path());
    }
    // The override outlives the fixture object while FDir deletes its folder with it, so without
    // this later tests would resolve names in a folder that is gone.
    void TearDown() override { ClearModulePathOverride(); }

    QString Write(const QString &name, const QByteArray &text)
    {
        // The file is closed when f goes out of scope, so the text is on disk before the caller
        // hands the returned path to a loader.
        QFile f(FDir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    }

    QTemporaryDir FDir;
};

TEST_F(QvnTableFiles, IniFileWithOneEntry)
{
    // a bare name is read from the module's folder
    Write(QStringLiteral("one.ini"), "[Ascii-To-Ebcdic]\r\n41=C1\r\n");
    TAEATable a2e = Filled(0x3F), e2a = Filled(0x3F);
    LoadTableFromFile(QStringLiteral("one.ini"), a2e, e2a);
    // Keys and values are hexadecimal: 41=C1 sets entry 0x41 to 0xC1. The other 255 entries, and
    // the whole table whose section is absent, become identity instead of keeping the 0x3F filled
    // in above.
    TAEATable expected = Identity();
    expected[0x41] = 0xC1;
    EXPECT_EQ(a2e, expected);
    EXPECT_EQ(e2a, Identity());
}

TEST_F(QvnTableFiles, MalformedValuesKeepIdentity)
{
    // A value counts only if exactly two hex digits remain once surrounding blanks or quotes are
    // removed: " 4a " gives 0x4A and "7f" in quotes 0x7F. One digit, three characters, a sign or a
    // $ prefix leaves the entry at identity.
    const QString path = Write(QStringLiteral("bad.ini"),
                               "[Ebcdic-To-Ascii]\n00=C\n01=C1x\n02=ZZ\n03= 4a \n04=\"7f\"\n05=-1\n06=$1F\nFF=0\n");
    TAEATable a2e = Filled(0), e2a = Filled(0);
    LoadTableFromFile(path, a2e, e2a);
    TAEATable expected = Identity();
    expected[0x03] = 0x4A;
    expected[0x04] = 0x7F;
    EXPECT_EQ(e2a, expected);
    EXPECT_EQ(a2e, Identity());
}

TEST_F(QvnTableFiles, MissingOrEmptyNameChangesNothing)
{
    // An absent file differs from a file without entries: the latter resets the tables to
    // identity, the former leaves them untouched.
    TAEATable a2e = Filled(0x11), e2a = Filled(0x22);
    LoadTableFromFile(QString(), a2e, e2a);
    LoadTableFromFile(QStringLiteral("absent.ini"), a2e, e2a);
    LoadTableFromFile(FDir.filePath(QStringLiteral("absent.ini")), a2e, e2a);
    EXPECT_EQ(a2e, Filled(0x11));
    EXPECT_EQ(e2a, Filled(0x22));
}

namespace {

// Counts the times a file of a folder is put in place, by the link or rename that
// ends an atomic save.
class ReplaceCounter {
public:
    // Non-blocking, so that the read loop in Take ends once the queue is empty instead of waiting
    // for another event.
    explicit ReplaceCounter(const QString &Dir) : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // A link shows up as IN_CREATE and a rename as IN_MOVED_TO, while writing into a file that
        // already exists raises neither. The watch reports only what happens after it is added, so
        // the counter must be built before the save.
        EXPECT_GE(::inotify_add_watch(FFd, QFile::encodeName(Dir).constData(), IN_CREATE | IN_MOVED_TO), 0);
    }
    ~ReplaceCounter() { ::close(FFd); }
    // The object owns the descriptor; a copy would close it a second time.
    ReplaceCounter(const ReplaceCounter &) = delete;
    ReplaceCounter &operator=(const ReplaceCounter &) = delete;

    // Events of the calls made so far; the kernel queued them before the calls returned.
    int Take(const QString &Name)
    {
        int count = 0;
        // The records are read in place through a cast pointer, so the buffer needs their
        // alignment.
        alignas(inotify_event) char buf[64 * 1024];
        for (ssize_t n; (n = ::read(FFd, buf, sizeof buf)) > 0;)
            for (char *p = buf; p < buf + n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(p);
                if (e->len > 0 && QFile::decodeName(e->name) == Name)
                    ++count;
                // Records vary in length: len covers the name with its null padding, so the step
                // to the next one is the header plus len.
                p += sizeof(inotify_event) + e->len;
            }
        return count;
    }

private:
    int FFd;
};

} // namespace

TEST_F(QvnTableFiles, SaveAndLoadRoundTrip)
{
    ReplaceCounter replaced(FDir.path());
    TAEATable a2e, e2a;
    // A second save over the first replaces every value in place.
    for (const char *table : {"CP037/2", "CP1141"}) {
        SCOPED_TRACE(table);
        LoadTable(QString::fromLatin1(table), a2e, e2a);
        SaveTableToFile(QStringLiteral("cp1141.ini"), a2e, e2a);
        // Take also empties the queue, so the second round counts only its own save and expects 1
        // again.
        EXPECT_EQ(replaced.Take(QStringLiteral("cp1141.ini")), 1); // one write for all 512 keys
        TAEATable a2eRead = Filled(0), e2aRead = Filled(0);
        LoadTableFromFile(QStringLiteral("cp1141.ini"), a2eRead, e2aRead);
        EXPECT_EQ(a2eRead, a2e);
        EXPECT_EQ(e2aRead, e2a);
    }

    // The tables still hold CP1141 from the last round. The binary form stores only e2a, one byte
    // per host byte, so a2e cannot be read back from it.
    SaveTableToBinFile(QStringLiteral("cp1141.bin"), a2e, e2a);
    QFile bin(FDir.filePath(QStringLiteral("cp1141.bin")));
    ASSERT_TRUE(bin.open(QIODevice::ReadOnly));
    const QByteArray raw = bin.readAll();
    ASSERT_EQ(raw.size(), 256);
    EXPECT_EQ(raw, QByteArray(reinterpret_cast<const char *>(e2a.data()), 256));
}

TEST_F(QvnTableFiles, UnwritableFileIsReported)
{
    TAEATable a2e = Identity(), e2a = Identity();
    // The parent folders do not exist, and neither save creates them; both must report that by
    // throwing.
    const QString path = FDir.filePath(QStringLiteral("no/such/dir/t.bin"));
    EXPECT_THROW(SaveTableToBinFile(path, a2e, e2a), Exception);
    EXPECT_THROW(SaveTableToFile(FDir.filePath(QStringLiteral("no/such/dir/t.ini")), a2e, e2a), Exception);
}

// The committed data file is exactly what the generator makes from this machine's converters.
TEST(QvnTablesData, MatchesGenerator)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("iconv")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("uconv")).isEmpty())
        GTEST_SKIP() << "python3, iconv or uconv missing";
    const QDir root(test::SourceDir());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("data.cpp"));
    QProcess gen;
    gen.start(python, {root.filePath(QStringLiteral("tools/gen_codepages.py")), out});
    // The wait is bounded at 280 seconds, and the exit code is meaningful only after the process
    // has finished.
    ASSERT_TRUE(gen.waitForFinished(280000));
    ASSERT_EQ(gen.exitCode(), 0) << gen.readAllStandardError().toStdString();
    QFile fresh(out), committed(root.filePath(QStringLiteral("foundation/uQvnTablesData.cpp")));
    ASSERT_TRUE(fresh.open(QIODevice::ReadOnly));
    ASSERT_TRUE(committed.open(QIODevice::ReadOnly));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full. A different
    // converter version on the machine can fail this without a change to the code.
    EXPECT_TRUE(fresh.readAll() == committed.readAll());
}
