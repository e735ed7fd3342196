#include "foundation/uQvnCommon.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

namespace qvn {
namespace {

TEST(Common, PathsEndWithDelimiter)
{
    EXPECT_TRUE(GetModulePath().endsWith(QLatin1Char('/')));
    EXPECT_TRUE(GetTempPath().endsWith(QLatin1Char('/')));
    EXPECT_TRUE(GetModuleFilename().startsWith(GetModulePath()));
}

TEST(Common, TempFileNameCreatesDistinctFiles)
{
    const QString a = GetTempFileName(QStringLiteral("qv/"));
    const QString b = GetTempFileName(QStringLiteral("qv/"));
    ASSERT_FALSE(a.isEmpty());
    EXPECT_NE(a, b);
    for (const QString &name : {a, b}) {
        const QFileInfo info(name);
        EXPECT_TRUE(info.exists());
        EXPECT_EQ(info.size(), 0);
        // The prefix cannot lead out of the temporary directory.
        EXPECT_EQ(info.absolutePath() + QLatin1Char('/'), GetTempPath());
        EXPECT_TRUE(info.fileName().startsWith(QLatin1String("qv_")));
        QFile::remove(name);
    }
}

TEST(Common, UserAndComputer)
{
    EXPECT_FALSE(GetLoginName().isEmpty());
    EXPECT_LE(GetComputerName().size(), 15);
    EXPECT_TRUE(IsString(QVariant(QStringLiteral("x"))));
    EXPECT_TRUE(IsString(QVariant(QByteArray("x"))));
    EXPECT_FALSE(IsString(QVariant(5)));
}

} // namespace
} // namespace qvn
