/*
 * Checks the path, temporary file, whole-file write and identity helpers against the real file
 * system and the account that runs the tests. The tests stand alone and share no state. Files made
 * through the temporary-name helper land in the real temporary directory and are removed by hand,
 * while the write test works in a directory that deletes itself.
 */
#include "foundation/uQvnCommon.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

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
    // The slash in the prefix must come out as an underscore: qv/ gives a file whose name starts
    // with qv_, directly in the temporary directory.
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
        // The helper has already created an empty file under the name, so the test has to delete
        // both.
        QFile::remove(name);
    }
}

// A file written whole: made anew it is the owner's alone; one that exists keeps its
// permissions; a link under the name is refused, its target left alone.
TEST(Common, WriteWholeFileKeepsSessionDataPrivate)
{
    QTemporaryDir dir;
    const QString made = dir.filePath(QStringLiteral("made.xml"));
    const QString shared = dir.filePath(QStringLiteral("shared.xml"));
    const QString link = dir.filePath(QStringLiteral("link.xml"));
    const QString victim = dir.filePath(QStringLiteral("victim"));
    for (const QString &f : {shared, victim}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    // Qt reports the User bits for the current user beside the Owner bits, so both pairs are
    // needed for the exact comparison below.
    const auto owner =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
    const auto everyone = owner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(shared, everyone));
    ASSERT_TRUE(QFile::link(victim, link));
    QString error;
    for (const QString &f : {made, shared}) {
        ASSERT_TRUE(WriteWholeFile(f, "new", error)) << error.toStdString();
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("new"));
    }
    EXPECT_EQ(QFile::permissions(made), owner);
    EXPECT_EQ(QFile::permissions(shared), everyone);
    EXPECT_FALSE(WriteWholeFile(link, "new", error));
    QFile target(victim);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("old"));
    // Missing folders are not created; the write reports failure.
    EXPECT_FALSE(WriteWholeFile(dir.filePath(QStringLiteral("no/such/folder/x")), "new", error));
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
