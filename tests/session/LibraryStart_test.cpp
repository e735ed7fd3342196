// A program that never starts the library itself: its first session or trace
// starts it (Telnet.ini included) and the last one ends it.
#include "FakeSession.h"
#include "foundation/uQvnGlbl.h"
#include "foundation/uQvnInit.h"
#include "foundation/uQvnIntfLogg.h"
#include "foundation/uQvnPool.h"
#include "runtime/ModulePath.h"
#include "session/uQvnTrace.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace qvn {
namespace {

using test::FakeSession;

TEST(LibraryStart, FirstSessionReadsTelnetIniAndLastEndsTheLibrary)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile ini(dir.filePath(QStringLiteral("Telnet.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The section is named after the running module's own file name, so the values are found
    // whatever the test program is called.
    ini.write("[" + SectionOfModule(ModuleFileName()).toUtf8() + "]\r\nLogLevel=3\r\nLogDir=" +
              dir.path().toUtf8() + "/\r\n");
    ini.close();
    // Must come before the first session, because starting the library is what reads the ini file.
    SetModulePathOverride(dir.path());

    // If the library were already running, the session below would join it and the ini values
    // would prove nothing.
    ASSERT_EQ(LibraryInitCount(), 0);
    {
        FakeSession session;
        EXPECT_EQ(LibraryInitCount(), 1);
        EXPECT_EQ(gLogLevel(), 3);
        EXPECT_NE(GlobalMsgLogger(), nullptr);
        EXPECT_EQ(gLogDir(), dir.path() + QLatin1Char('/'));
    }
    EXPECT_EQ(LibraryInitCount(), 0);
    EXPECT_EQ(gLogLevel(), 0);
    EXPECT_EQ(GlobalMsgLogger(), nullptr);
    ClearModulePathOverride();
}

TEST(LibraryStart, ATraceOutlivingItsSessionKeepsTheLibrary)
{
    auto session = std::make_unique<FakeSession>();
    auto trace = std::make_unique<TQvnTrace>();
    trace->SetQvnCom(session.get());
    ASSERT_NE(ExistingPoolList(), nullptr);
    // The session goes first, while the trace is still attached to it. The trace's own hold keeps
    // the count at 1 and the pool list in place.
    session.reset();
    EXPECT_EQ(LibraryInitCount(), 1);
    EXPECT_NE(ExistingPoolList(), nullptr);
    trace.reset();
    EXPECT_EQ(LibraryInitCount(), 0);
    EXPECT_EQ(ExistingPoolList(), nullptr);
}

TEST(LibraryStart, AProgramsOwnStartOutlivesItsSessions)
{
    // This hold counts 1, so each session in the loop raises the count to 2 and then drops it
    // back.
    LibraryInit program;
    PoolList()->GetItems(QStringLiteral("kept"))->SetPoolSize(3);
    for (int i = 0; i < 2; ++i) {
        FakeSession session;
        EXPECT_EQ(LibraryInitCount(), 2);
    }
    EXPECT_EQ(LibraryInitCount(), 1);
    // Finding size 3 again shows that ending the sessions did not clear the pools.
    EXPECT_EQ(PoolList()->GetItems(QStringLiteral("kept"))->GetPoolSize(), 3);
}

} // namespace
} // namespace qvn
