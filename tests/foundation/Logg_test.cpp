/*
 * Checks the log files from two sides: first CFechaLogg objects that write to temporary folders,
 * then the process-wide message and dump logs behind SetLogging, MsgLog, DumpLog and TTraceLog. A
 * logger builds its file name from a prefix, the date and an extension, opens the file only when
 * there is something to write, and starts it with a header. The tests read the file back and
 * compare its lines. The loaded code page tables and the global logs are shared state, so the
 * tests that change them reset them afterwards.
 */
#include "foundation/uQvnGlbl.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnLogg.h"
#include "foundation/uQvnTables.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace qvn {
namespace {

// A dated logger whose clock the test sets.
class TestLogg : public CFechaLogg {
public:
    using CFechaLogg::CFechaLogg;
    // The lambda holds a copy of t, so time stands still until the next call and the expected
    // dates and stamps are exact.
    void SetTime(const QDateTime &t)
    {
        SetClock([t] { return t; });
    }
};

QStringList ReadLines(const QString &file)
{
    // Log lines end in CR LF, so the last element for a written log is an empty string. A file
    // that cannot be opened gives an empty list, which lets callers count zero matches for a log
    // that was never created.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
}

// A dump row is 8 address digits, 16 byte columns in 47 characters and 16 text characters, with
// two separators of 3: 8 + 3 + 47 + 3 + 16 = 77.
const QString kRule(77, QLatin1Char('='));

TEST(Logg, DumpOfTwentyBytes)
{
    QTemporaryDir dir;
    TestLogg log(6, dir.path(), QStringLiteral("T_"), QStringLiteral("DAT"));
    log.SetTime(QDateTime(QDate(2026, 12, 5), QTime(14, 3, 7, 45)));
    // Twenty bytes need two rows, 16 and 4, so the padding of a short row is covered too; 0x01 is
    // a control and must show as a dot.
    const QByteArray data("ABCDEFGHIJKLMNOP\x01QRS", 20);
    log.Dump(6, QStringLiteral("Sent"), clASCII, data.size(), data.constData());

    ASSERT_EQ(log.GetFileDebug(), dir.path() + QStringLiteral("/T_261205.DAT"));
    const QStringList lines = ReadLines(log.GetFileDebug());
    // Two header lines, rule, title, rule, column heads, rule, two data rows, rule, an empty line,
    // and the empty string after the last CR LF.
    ASSERT_EQ(lines.size(), 12) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QLatin1String("ExeName: ")));
    EXPECT_TRUE(lines[1].startsWith(QLatin1String("LibName: ")));
    EXPECT_TRUE(lines[1].endsWith(QLatin1String("]")));
    EXPECT_EQ(lines[2], kRule);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^T:14\\.03\\.07\\.045 I:\\d{5} Sent$")).match(lines[3]).hasMatch())
        << lines[3].toStdString();
    EXPECT_EQ(lines[4], kRule);
    EXPECT_EQ(lines[5], QStringLiteral("ADDRESS  | 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F | 0123456789ABCDEF"));
    EXPECT_EQ(lines[6], kRule);
    // Qt reports the owner's rights a second time as the User flags when the owner is the one
    // asking, so both pairs are expected.
    EXPECT_EQ(lines[7], QStringLiteral("00000000 | 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 | ABCDEFGHIJKLMNOP"));
    EXPECT_EQ(lines[8], QStringLiteral("00000010 | 01 51 52 53                                     | .QRS            "));
    EXPECT_EQ(lines[9], kRule);
    EXPECT_EQ(lines[10], QString());
    EXPECT_EQ(lines[11], QString()); // the file ends with the empty line's CR LF
    for (int i : {2, 4, 5, 6, 7, 8, 9})
        EXPECT_EQ(lines[i].size(), 77) << i;
    // Dumps hold session data: the owner's alone.
    EXPECT_EQ(QFile::permissions(log.GetFileDebug()), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ReadUser | QFileDevice::WriteUser);
}

TEST(Logg, HostDumpTranslatesTheCharacterColumn)
{
    QTemporaryDir dir;
    TestLogg log(6, dir.path(), QStringLiteral("H_"), QStringLiteral("DAT"));
    const QByteArray data("\xC1\xC2\x81\x40\x05\xF1", 6);
    // Takes the data before the size, the other way round from Dump, and no character set: the
    // text column is read as EBCDIC, where 0xC1 is A and 0xF1 is 1.
    log.DumpLogg(6, QStringLiteral("Recv"), data.constData(), data.size());
    const QStringList lines = ReadLines(log.GetFileDebug());
    ASSERT_GE(lines.size(), 9);
    EXPECT_EQ(lines[7], QStringLiteral("00000000 | C1 C2 81 40 05 F1                               | ABa .1          "));
}

// The text column shows what the screen would: the bytes widened through the
// companion page of the loaded tables, with "." for controls.
TEST(Logg, DumpTextThroughTheCompanionPage)
{
    const struct {
        const char *table;
        THECharLang lang;
        const char *hex;
        const char *text;
    } cases[] = {
        {"CP1025", clEBCDIC, "dcdecbedbdea409c8faa", "ПРИВЕТ мир"},
        {"CP1025", clASCII, "cfd0c8c2c5d2", "ПРИВЕТ"},
        {"CP420", clEBCDIC, "57", "ا"},
        {"CP037/2", clEBCDIC, "c104078140", "A..a "},      // 04 and 07 give C1 and DEL here
        {"CP037/2", clASCII, "417f85909fe91f", "A....é."}, // controls of Latin-1, whatever 1252 puts there
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        QTemporaryDir dir;
        TAEATable a2e, e2a;
        // Besides filling the two tables passed in, LoadTable sets the page that the dump uses;
        // nothing here hands the logger a table.
        LoadTable(QString::fromLatin1(c.table), a2e, e2a);
        TestLogg log(6, dir.path(), QStringLiteral("P_"), QStringLiteral("DAT"));
        const QByteArray data = QByteArray::fromHex(c.hex);
        log.Dump(6, QStringLiteral("d"), c.lang, data.size(), data.constData());
        const QStringList lines = ReadLines(log.GetFileDebug());
        ASSERT_GE(lines.size(), 9);
        // The text column begins at 8 + 3 + 47 + 3 = 61 and is padded with blanks to 16
        // characters.
        EXPECT_EQ(lines[7].mid(61), QString::fromUtf8(c.text).leftJustified(16)) << lines[7].toStdString();
    }
    InitTables();
}

// A link planted in the log folder under the log's name is not followed.
TEST(Logg, LinkInTheLogFolderIsNotFollowed)
{
    QTemporaryDir dir, elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("victim"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    TestLogg log(4, dir.path(), QStringLiteral("S_"), QStringLiteral("LOG"));
    // The file name is known before the file exists, so the link can be in place when the first
    // write tries to open it.
    ASSERT_TRUE(QFile::link(target, log.GetFileDebug()));
    log.LoggMsg(1, QStringLiteral("redirected?"));
    EXPECT_FALSE(log.GetLogOpened());
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep"));
}

TEST(Logg, LevelsDecideWhatIsWritten)
{
    // A message is written when its level is at most the logger's, but a logger of level 0 writes
    // nothing, not even a message of level 0.
    struct Case {
        int loggerLevel;
        int messageLevel;
        bool written;
    } const cases[] = {{4, 4, true}, {3, 4, false}, {9, 1, true}, {1, 2, false}, {0, 0, false}, {0, 1, false}};
    for (const Case &c : cases) {
        QTemporaryDir dir;
        TestLogg log(c.loggerLevel, dir.path(), QStringLiteral("L_"), QStringLiteral("LOG"));
        log.LoggMsg(c.messageLevel, QStringLiteral("hello"));
        log.MsgLogg(c.messageLevel, QStringLiteral("plain"));
        log.Dump(c.messageLevel, QStringLiteral("d"), clASCII, 1, "x");
        const QStringList lines = ReadLines(log.GetFileDebug());
        // LoggMsg puts a stamp in front, so its text is searched for within the lines; MsgLogg
        // writes the bare text, which contains() must match as a whole line.
        EXPECT_EQ(lines.filter(QStringLiteral(" hello")).size(), c.written ? 1 : 0) << c.loggerLevel << "/" << c.messageLevel;
        EXPECT_EQ(lines.contains(QStringLiteral("plain")), c.written);
        // A logger of level 0 never opens its file.
        if (c.loggerLevel == 0) {
            EXPECT_FALSE(log.GetLogOpened());
            EXPECT_FALSE(QFile::exists(log.GetFileDebug()));
        }
    }
}

TEST(Logg, LevelChangeIsRecorded)
{
    QTemporaryDir dir;
    TestLogg log(4, dir.path(), QStringLiteral("C_"), QStringLiteral("LOG"));
    log.LoggMsg(4, QStringLiteral("first"));
    log.ChLevelLogg(2);
    log.LoggMsg(4, QStringLiteral("skipped"));
    const QString text = ReadLines(log.GetFileDebug()).join(QLatin1Char('\n'));
    EXPECT_TRUE(text.contains(QLatin1String(" Log level changed\n")));
    EXPECT_TRUE(text.contains(QLatin1String(" Previuos level: 4\n")));
    EXPECT_TRUE(text.contains(QLatin1String(" New level     : 2\n")));
    EXPECT_FALSE(text.contains(QLatin1String("skipped")));
}

TEST(Logg, MidnightMovesToTheNewDaysFile)
{
    QTemporaryDir dir;
    TestLogg log(4, dir.path(), QStringLiteral("M_"), QStringLiteral("LOG"));
    log.SetTime(QDateTime(QDate(2026, 12, 5), QTime(23, 59, 59, 999)));
    log.LoggMsg(4, QStringLiteral("before"));
    // Only two milliseconds later, but a new date: the next write has to leave M_261205.LOG and
    // start M_261206.LOG with a header of its own.
    log.SetTime(QDateTime(QDate(2026, 12, 6), QTime(0, 0, 0, 1)));
    log.LoggMsg(4, QStringLiteral("after"));

    const QStringList day1 = ReadLines(dir.filePath(QStringLiteral("M_261205.LOG")));
    const QStringList day2 = ReadLines(dir.filePath(QStringLiteral("M_261206.LOG")));
    EXPECT_EQ(day1.filter(QStringLiteral("before")).size(), 1);
    EXPECT_EQ(day1.filter(QStringLiteral("after")).size(), 0);
    EXPECT_EQ(day2.filter(QStringLiteral("after")).size(), 1);
    EXPECT_TRUE(day2[0].startsWith(QLatin1String("ExeName: ")));
    EXPECT_EQ(log.GetLocalDateTimeLog(), QDate(2026, 12, 6));
}

TEST(Logg, FileNamePartsCannotLeaveTheDirectory)
{
    QTemporaryDir dir;
    // Such a prefix is altered rather than refused: logging still works, and the file lands
    // directly in the given folder.
    TestLogg log(4, dir.path(), QStringLiteral("../x/"), QStringLiteral("LOG"));
    EXPECT_FALSE(log.GetNameDebug().contains(QLatin1Char('/')));
    EXPECT_FALSE(log.GetNameDebug().contains(QLatin1String("..")));
    log.LoggMsg(1, QStringLiteral("inside"));
    EXPECT_TRUE(QFile::exists(log.GetFileDebug()));
    EXPECT_EQ(QFileInfo(log.GetFileDebug()).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
}

TEST(Logg, RewindEmptiesTheFile)
{
    QTemporaryDir dir;
    TestLogg log(4, dir.path(), QStringLiteral("R_"), QStringLiteral("LOG"));
    log.LoggMsg(4, QStringLiteral("old"));
    log.RewindLogg();
    log.LoggMsg(4, QStringLiteral("new"));
    const QStringList lines = ReadLines(log.GetFileDebug());
    EXPECT_EQ(lines.filter(QStringLiteral("old")).size(), 0);
    EXPECT_EQ(lines.filter(QStringLiteral("new")).size(), 1);
}

TEST(Logg, MsgArgsFormatsEachKind)
{
    QTemporaryDir dir;
    TestLogg log(4, dir.path(), QStringLiteral("A_"), QStringLiteral("LOG"));
    log.MsgArgs(4, QStringLiteral("Connect"), {QStringLiteral("Host"), QStringLiteral("Port"), QStringLiteral("Ssl")},
                {QStringLiteral("sys1"), 23, true});
    EXPECT_EQ(ReadLines(log.GetFileDebug()).filter(QStringLiteral(" Connect  Host=sys1 Port=23 Ssl=true")).size(), 1);
}

// The global logs, through the facade.
class GlobalLogs : public ::testing::Test {
protected:
    void SetUp() override { SetLogging(0); }
    void TearDown() override
    {
        SetLogging(0);
        SetLoggingDir(QStringLiteral("./"));
    }
    QString Today() const { return QDate::currentDate().toString(QStringLiteral("yyMMdd")); }
};

TEST_F(GlobalLogs, SetLoggingDirKeepsTheLevel)
{
    QTemporaryDir one, two;
    SetLoggingDir(one.path());
    SetLogging(4);
    MsgLog(4, QStringLiteral("in one"));
    // Level 6 is above the global level 4, so this does not even create the .DAT file in the first
    // folder.
    DumpLog(6, QStringLiteral("not at level 4"), QByteArray("abc"), 3);
    SetLoggingDir(two.path());
    EXPECT_EQ(gLogLevel(), 4);
    EXPECT_TRUE(GlobalDumpLogging());
    MsgLog(4, QStringLiteral("in two"));
    DumpLog(4, QStringLiteral("dump"), ByteArr{'a', 'b'}, 99); // count cut to the data

    const QString name = gLogID() + Today();
    EXPECT_EQ(ReadLines(QDir(one.path()).filePath(name + QStringLiteral(".LOG"))).filter(QStringLiteral("in one")).size(), 1);
    EXPECT_EQ(ReadLines(QDir(two.path()).filePath(name + QStringLiteral(".LOG"))).filter(QStringLiteral("in two")).size(), 1);
    EXPECT_FALSE(QFile::exists(QDir(one.path()).filePath(name + QStringLiteral(".DAT"))));
    const QStringList dump = ReadLines(QDir(two.path()).filePath(name + QStringLiteral(".DAT")));
    EXPECT_EQ(dump.filter(QStringLiteral("00000000 | 61 62    ")).size(), 1);
}

TEST_F(GlobalLogs, NothingIsWrittenWhileOff)
{
    QTemporaryDir dir;
    SetLogging(4);
    SetLogging(0);
    // A new directory does not switch logging back on.
    SetLoggingDir(dir.path());
    // gLogLevel keeps the last level that was switched on, so 4 here does not mean that logging is
    // running; the null GlobalMsgLogger() shows that it is off.
    EXPECT_EQ(gLogLevel(), 4);
    MsgLog(1, QStringLiteral("lost"));
    SnaDump(1, QStringLiteral("lost"), ByteArr{1}, 1);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_EQ(GlobalMsgLogger(), nullptr);
    EXPECT_FALSE(GlobalDumpLogging());
}

TEST_F(GlobalLogs, TraceLogWritesEntryAndExit)
{
    QTemporaryDir dir;
    SetLoggingDir(dir.path());
    SetLogging(9);
    QObject owner;
    owner.setObjectName(QStringLiteral("Sess"));
    // The trace names its object by address in upper-case hexadecimal, so the expected text is
    // built the same way.
    const QString addr = QString::number(reinterpret_cast<quintptr>(&owner), 16).toUpper();
    {
        // The inner block matters: the exit line is written when trace is destroyed, which has to
        // happen before the file is read.
        TTraceLog trace(&owner, QStringLiteral("Connect"), 4);
        trace.LogResultBool(true);
        EXPECT_FALSE(trace.AssignedPtr(nullptr, QStringLiteral("FSocket"), 4));
    }
    { TTraceLog trace(nullptr, QStringLiteral("Free"), QStringLiteral("obj1"), 4); }
    const QString text = ReadLines(GlobalMsgLogger()->GetFileDebug()).join(QLatin1Char('\n'));
    const QString prefix = QStringLiteral("Sess(%1).Connect - ").arg(addr);
    // With no owner the prefix becomes NILObject(0), and the extra identifier follows the method
    // name in brackets.
    for (const QString &line : {prefix + QStringLiteral("Entry Point"), prefix + QStringLiteral("Result = True"),
                                prefix + QStringLiteral("FSocket is nil"), prefix + QStringLiteral("Exit Point"),
                                QStringLiteral("NILObject(0).Free(obj1)- Entry Point")})
        EXPECT_TRUE(text.contains(line)) << line.toStdString();
}

} // namespace
} // namespace qvn
