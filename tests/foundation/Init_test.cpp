/*
 * Checks the counted start and stop of the library. Units register a start and an end step; the
 * first InitializeLibrary runs the starts in order of registration, and the matching last
 * FinalizeLibrary runs the ends in reverse. The steps append to one shared list, which each test
 * clears and then compares.
 */
#include "foundation/uQvnInit.h"
#include "foundation/uQvnPool.h"
#include "runtime/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvn {
namespace {

std::vector<std::string> &Steps()
{
    static std::vector<std::string> steps;
    return steps;
}

bool gFailStart = false;

void RegisterOnce()
{
    // Registrations outlive a single test, so the static initialiser makes them once, whichever
    // test runs first.
    static const bool done = [] {
        auto step = [](const char *text) { return [text] { Steps().push_back(text); }; };
        RegisterUnit("InitTest.A", step("start A"), step("end A"));
        RegisterUnit("InitTest.B",
                     [] {
                         // Read when the unit starts, not when it registers, so a test can switch
                         // the failure on later.
                         if (gFailStart)
                             throw Exception(QStringLiteral("B cannot start"));
                         Steps().push_back("start B");
                     },
                     step("end B"));
        return true;
    }();
    (void)done;
}

TEST(LibraryInit, StartsOnceInOrderAndEndsInReverse)
{
    RegisterOnce();
    EXPECT_FALSE(RegisterUnit("InitTest.A", nullptr, nullptr));
    Steps().clear();
    {
        LibraryInit outer;
        LibraryInit inner;
        EXPECT_EQ(LibraryInitCount(), 2);
        EXPECT_NE(PoolList(), nullptr);
    }
    EXPECT_EQ(LibraryInitCount(), 0);
    EXPECT_EQ(Steps(), (std::vector<std::string>{"start A", "start B", "end B", "end A"}));
    FinalizeLibrary(); // unmatched: ignored
    EXPECT_EQ(LibraryInitCount(), 0);
}

TEST(LibraryInit, LateUnitStartsAtOnce)
{
    RegisterOnce();
    Steps().clear();
    InitializeLibrary();
    // The library is already running, so the start step runs at once instead of waiting for the
    // next InitializeLibrary.
    RegisterUnit("InitTest.Late", [] { Steps().push_back("start Late"); }, [] { Steps().push_back("end Late"); });
    FinalizeLibrary();
    EXPECT_EQ(Steps(), (std::vector<std::string>{"start A", "start B", "start Late", "end Late", "end B", "end A"}));
}

TEST(LibraryInit, FailedStartEndsWhatStarted)
{
    RegisterOnce();
    Steps().clear();
    gFailStart = true;
    EXPECT_THROW(InitializeLibrary(), Exception);
    gFailStart = false;
    EXPECT_EQ(LibraryInitCount(), 0);
    // The end step of B does not run, because its start never completed.
    EXPECT_EQ(Steps(), (std::vector<std::string>{"start A", "end A"}));
}

} // namespace
} // namespace qvn
