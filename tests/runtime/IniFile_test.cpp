#include "runtime/IniFile.h"

#include "runtime/Exception.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qvn {

namespace {
QByteArray ReadAll(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void WriteAll(const QString &name, const QByteArray &data)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}
} // namespace

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Name = Dir.filePath(QStringLiteral("Telnet.ini"));
        WriteAll(Name, "; leading comment\r\n"
                       "orphan=before any section\r\n"
                       "[Main]\r\n"
                       "Key1 = \" quoted value \"\r\n"
                       "key1=second\r\n"
                       "Single='x'\r\n"
                       "Half=\"open\r\n"
                       "Hex=$1F\r\n"
                       "HexC=0x10\r\n"
                       "Bad=abc\r\n"
                       "Flag=1\r\n"
                       "  Spaced   =   value with spaces  \r\n"
                       ";Commented=x\r\n"
                       "\r\n"
                       "[ main ]\r\n"
                       "Other=shadowed\r\n"
                       "[TN3270]\r\n"
                       "LogLevel=4\r\n");
    }
    QTemporaryDir Dir;
    QString Name;
};

TEST_F(IniFileTest, ReadsWithProfileStringRules)
{
    TIniFile ini(Name);
    struct Case { const char *section, *key, *expected; };
    const Case cases[] = {
        {"MAIN", "KEY1", " quoted value "}, // first match, trimmed, one pair of quotes removed
        {"main", "single", "x"},
        {"main", "half", "\"open"},
        {"Main", "spaced", "value with spaces"},
        {"Main", "Commented", "<def>"},
        {"main", "Other", "<def>"},         // only the first section of a name counts
        {"Missing", "Key1", "<def>"},
        {"", "orphan", "<def>"},
        {"tn3270", "loglevel", "4"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ini.ReadString(QString::fromLatin1(c.section), QString::fromLatin1(c.key), QStringLiteral("<def>")),
                  QString::fromLatin1(c.expected))
            << c.section << "/" << c.key;
    EXPECT_EQ(ini.ReadInteger("Main", "Hex", 0), 31);
    EXPECT_EQ(ini.ReadInteger("Main", "HexC", 0), 16);
    EXPECT_EQ(ini.ReadInteger("Main", "Bad", 7), 7);
    EXPECT_EQ(ini.ReadInteger("Main", "Nope", -3), -3);
    EXPECT_TRUE(ini.ReadBool("Main", "Flag", false));
    EXPECT_TRUE(ini.ReadBool("Main", "Nope", true));
    EXPECT_FALSE(ini.ReadBool("Main", "Bad", false));
    EXPECT_TRUE(ini.SectionExists("MAIN"));
    EXPECT_FALSE(ini.SectionExists("Nope"));
    EXPECT_EQ(ini.ReadSection("main"),
              QStringList({"Key1", "Single", "Half", "Hex", "HexC", "Bad", "Flag", "Spaced"}));
}

TEST_F(IniFileTest, WritesThroughAndKeepsOtherLines)
{
    TIniFile ini(Name);
    ini.WriteString("MAIN", "hex", "5");          // replaces in place, in the first section
    ini.WriteInteger("TN3270", "SysReq", 1);      // appended to the section
    ini.WriteBool("New", "On", true);             // new section at the end
    ini.DeleteKey("main", "FLAG");
    ini.EraseSection("tn3270");

    const QByteArray text = ReadAll(Name);
    EXPECT_TRUE(text.contains("; leading comment\r\n"));
    EXPECT_TRUE(text.contains("HexC=0x10\r\n"));
    EXPECT_TRUE(text.contains(";Commented=x\r\n"));
    EXPECT_FALSE(text.contains("Flag=1"));
    EXPECT_FALSE(text.contains("LogLevel"));
    EXPECT_TRUE(text.endsWith("[New]\r\nOn=1\r\n")) << text.constData();

    TIniFile again(Name);
    EXPECT_EQ(again.ReadInteger("Main", "Hex", 0), 5);
    EXPECT_EQ(again.ReadString("main", "Other", "d"), QStringLiteral("d"));
    EXPECT_FALSE(again.SectionExists("TN3270"));
    EXPECT_TRUE(again.ReadBool("new", "on", false));

    // A key added to an existing section lands after its last entry, not after the blank line.
    again.WriteString("Main", "Added", "v");
    EXPECT_TRUE(ReadAll(Name).contains("  Spaced   =   value with spaces  \r\n;Commented=x\r\nAdded=v\r\n\r\n"));
    // Line breaks in values cannot inject entries.
    again.WriteString("Main", "Evil", "a\r\n[Main]\r\nHex=9");
    EXPECT_EQ(again.ReadInteger("Main", "Hex", 0), 5);
}

TEST_F(IniFileTest, KeyLookupsFoldOnlyAsciiAndStayLinear)
{
    // Only ASCII letters fold: a key ReadString cannot find does not exist.
    QByteArray text = QStringLiteral("[S]\nK\u00C9Y=1\nplain=2\n").toUtf8();
    // A long section, with each key once more in another case, must not take quadratic time.
    constexpr int kKeys = 40000;
    for (int i = 0; i < kKeys; ++i)
        text += "key" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\nKEY" + QByteArray::number(i) + "=x\n";
    WriteAll(Name, text);
    TIniFile ini(Name);
    EXPECT_EQ(ini.ReadString("S", QStringLiteral("k\u00E9y"), "d"), QStringLiteral("d"));
    EXPECT_FALSE(ini.ValueExists("S", QStringLiteral("k\u00E9y")));
    EXPECT_TRUE(ini.ValueExists("S", QStringLiteral("K\u00C9y")));
    EXPECT_TRUE(ini.ValueExists("S", "PLAIN"));

    QElapsedTimer timer;
    timer.start();
    const QStringList keys = ini.ReadSection("s");
    ASSERT_EQ(keys.size(), kKeys + 2);
    EXPECT_EQ(keys.back(), QStringLiteral("key%1").arg(kKeys - 1));
    EXPECT_TRUE(ini.ValueExists("S", QStringLiteral("Key%1").arg(kKeys - 1)));
    // Linear: a few seconds even under sanitizers on a loaded machine; the quadratic walk took
    // ~30 s in a release build and minutes under sanitizers.
    EXPECT_LT(timer.elapsed(), 60000);
}

// A batch writes what the same single writes would, in one go.
TEST_F(IniFileTest, WriteValuesMatchesSingleWrites)
{
    const std::vector<TIniValue> values = {
        {"MAIN", "hex", "5"},       // replaced in place
        {"Main", "Added", "v"},     // after the section's last entry
        {"New", "A", "1"},          // new section at the end
        {"new", "B", "2"},          // into the section just made
        {"New", "a", "3"},          // replaces the value written before
        {"Main", "Evil", "x\r\n[Main]\r\nHex=9"},
    };
    const QString single = Dir.filePath(QStringLiteral("single.ini"));
    ASSERT_TRUE(QFile::copy(Name, single));
    TIniFile one(single);
    for (const TIniValue &v : values)
        one.WriteString(v.Section, v.Key, v.Value);
    TIniFile(Name).WriteValues(values);
    EXPECT_EQ(ReadAll(Name), ReadAll(single));
    EXPECT_EQ(TIniFile(Name).ReadInteger("new", "a", 0), 3);

    TIniFile unwritable(Dir.filePath(QStringLiteral("no/such/dir/x.ini")));
    EXPECT_THROW(unwritable.WriteValues(values), Exception);
}

TEST_F(IniFileTest, MissingFileIsEmptyAndWriteCreatesIt)
{
    const QString name = Dir.filePath(QStringLiteral("none.ini"));
    TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("S", "K", "d"), QStringLiteral("d"));
    EXPECT_TRUE(ini.ReadSection("S").isEmpty());
    EXPECT_FALSE(ini.SectionExists("S"));
    ini.EraseSection("S");
    EXPECT_FALSE(QFile::exists(name));
    ini.WriteString("S", "K", "v");
    EXPECT_EQ(ReadAll(name), QByteArray("[S]\nK=v\n"));

    TIniFile unwritable(Dir.filePath(QStringLiteral("no/such/dir/x.ini")));
    EXPECT_THROW(unwritable.WriteString("S", "K", "v"), Exception);
}

} // namespace qvn
