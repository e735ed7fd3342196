/*
 * Ties ModulePath to the directory of the file ModuleFileName reports, closing slash included,
 * then replaces that directory by an override and restores it.
 */
#include "runtime/ModulePath.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace qvn {

TEST(ModulePath, NamesTheModuleAndHonoursTheOverride)
{
    const QString file = ModuleFileName();
    EXPECT_TRUE(QFileInfo(file).isAbsolute()) << file.toStdString();
    EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_TRUE(ExeFileName().endsWith(QStringLiteral("/test_runtime")));

    const QString dir = ModulePath();
    EXPECT_TRUE(dir.endsWith(QLatin1Char('/')));
    EXPECT_EQ(dir, QFileInfo(file).absolutePath() + QLatin1Char('/'));

    // The override is given without a closing slash, and ModulePath still returns one.
    SetModulePathOverride(QStringLiteral("/tmp/qvn-test"));
    EXPECT_EQ(ModulePath(), QStringLiteral("/tmp/qvn-test/"));
    ClearModulePathOverride();
    EXPECT_EQ(ModulePath(), dir);
}

} // namespace qvn
