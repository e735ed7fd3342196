/*
 * Sets the log folder and level for the whole process, remembers the logger's file name for
 * reading back, and on destruction returns to level 0 and "./".
 */
#include "support/GlobalLog.h"

#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnLogg.h"

#include <QFile>

#include <gtest/gtest.h>

namespace qvn::test {

GlobalLog::GlobalLog(int Level)
{
    EXPECT_TRUE(FDir.isValid());
    SetLoggingDir(FDir.path());
    SetLogging(Level);
    if (const auto logger = GlobalMsgLogger())
        FFile = logger->GetFileDebug();
}

GlobalLog::~GlobalLog()
{
    SetLogging(0);
    SetLoggingDir(QStringLiteral("./"));
}

QStringList GlobalLog::Lines() const
{
    QFile file(FFile);
    // FFile is empty when there was no logger.
    if (FFile.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
}

} // namespace qvn::test
