/*
 * Checks how the start-up settings are built from a module file name and the Telnet.ini in the
 * module folder. InitializeGlobals derives a section name from the module, reads the settings and
 * fills the values that the g functions return; a separate SetLogging call then switches the logs
 * on. All of this is process-wide, so the fixture points the module path at a temporary folder
 * before each test and undoes settings, logging and path after it.
 */
#include "foundation/uQvnGlbl.h"
#include "foundation/uQvnIntfLogg.h"
#include "runtime/ModulePath.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace qvn {
namespace {

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FModuleDir.isValid());
        ASSERT_TRUE(FLogDir.isValid());
        SetModulePathOverride(FModuleDir.path());
    }
    void TearDown() override
    {
        FinalizeGlobals();
        SetLogging(0);
        ClearModulePathOverride();
    }
    void WriteIni(const QByteArray &text)
    {
        QFile f(QDir(FModuleDir.path()).filePath(QStringLiteral("Telnet.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QTemporaryDir FModuleDir;
    QTemporaryDir FLogDir;
};

TEST(StartupNames, SectionOfModule)
{
    // The folder, a leading "lib" and the extension with what follows it are dropped and the case
    // is kept, but "library" stays whole and "lib.so" gives "lib" instead of an empty section
    // name.
    const struct {
        const char *file;
        const char *section;
    } cases[] = {
        {"/opt/q/libTN5250.so", "TN5250"},
        {"libTN3270.so.0.1.0", "TN3270"},
        {"/usr/bin/TN5250", "TN5250"},
        {"tn5250.exe", "tn5250"},
        {"library", "library"},
        {"lib.so", "lib"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SectionOfModule(QString::fromLatin1(c.file)), QString::fromLatin1(c.section)) << c.file;
}

TEST_F(Startup, TN5250SettingsStartTheGlobalLogs)
{
    WriteIni("[TN5250]\r\nLogLevel=4\r\nLogDir=" + FLogDir.path().toUtf8() + "\r\nEbcdicTable=my.tbl\r\n");
    InitializeGlobals(QStringLiteral("libTN5250.so"));
    SetLogging(gLogLevel()); // what the library's start does next

    EXPECT_EQ(gModuleName(), QStringLiteral("libTN5250.so"));
    EXPECT_EQ(gSubServicio(), QStringLiteral("TN5250"));
    EXPECT_EQ(gLogID(), QStringLiteral("TN5250_"));
    EXPECT_EQ(gModulePath(), FModuleDir.path() + QLatin1Char('/'));
    EXPECT_EQ(gIniFile(), FModuleDir.path() + QStringLiteral("/Telnet.ini"));
    EXPECT_EQ(gLogLevel(), 4);
    EXPECT_EQ(gLogDir(), FLogDir.path());
    EXPECT_EQ(gAETableFile(), QStringLiteral("my.tbl"));
    // The file sets neither TermType nor BindImage, so these are the defaults for TN5250.
    EXPECT_EQ(gTermType(), QStringLiteral("IBM-3179-2-E"));
    EXPECT_FALSE(gTN3270E_BindImage());

    MsgLog(4, QStringLiteral("hello"));
    SnaDump(4, QStringLiteral("data"), ByteArr{0xC1}, 1);
    const QString stem = QStringLiteral("TN5250_") + QDate::currentDate().toString(QStringLiteral("yyMMdd"));
    EXPECT_TRUE(QFile::exists(QDir(FLogDir.path()).filePath(stem + QStringLiteral(".LOG"))));
    EXPECT_TRUE(QFile::exists(QDir(FLogDir.path()).filePath(stem + QStringLiteral(".DAT"))));
}

TEST_F(Startup, TermTypeIsReadOnlyForTheExactModuleName)
{
    WriteIni("[TN5250]\r\nTermType=IBM-3477-FC\r\n");
    InitializeGlobals(QStringLiteral("libTN5250.so"));
    EXPECT_EQ(gTermType(), QStringLiteral("IBM-3477-FC"));
    // A second call replaces the values of the first: the name now differs in case, so the
    // terminal type comes back empty instead of keeping IBM-3477-FC.
    InitializeGlobals(QStringLiteral("libtn5250.so"));
    EXPECT_EQ(gTermType(), QString());
}

TEST_F(Startup, TN3270Switches)
{
    // No Telnet.ini has been written yet, so the values below are the defaults for TN3270.
    InitializeGlobals(QStringLiteral("libTN3270.so"));
    EXPECT_EQ(gTermType(), QStringLiteral("IBM-3278-2-E"));
    EXPECT_TRUE(gTN3270E_BindImage());
    EXPECT_FALSE(gTN3270E_DataStreamCtl());
    EXPECT_TRUE(gTN3270E_Responses());
    EXPECT_TRUE(gTN3270E_ScsCtlCodes());
    EXPECT_TRUE(gTN3270E_SysReq());
    EXPECT_EQ(gLogLevel(), 0);
    EXPECT_EQ(GlobalMsgLogger(), nullptr);

    // The section is found whatever its case: the module gives TN3270, and BindImage=0 under
    // [tn3270] still takes effect.
    WriteIni("[tn3270]\r\nDataStreamCtl=2\r\nBindImage=0\r\nResponses=1\r\nSysReq=yes\r\n");
    InitializeGlobals(QStringLiteral("libTN3270.so"));
    EXPECT_FALSE(gTN3270E_DataStreamCtl()); // only 1 switches on
    EXPECT_FALSE(gTN3270E_BindImage());
    EXPECT_TRUE(gTN3270E_Responses());
    EXPECT_TRUE(gTN3270E_SysReq()); // unreadable: the default
}

} // namespace
} // namespace qvn
