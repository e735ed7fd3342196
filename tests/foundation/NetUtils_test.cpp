/*
 * Checks the block copy and clear helpers for byte arrays, byte strings and spans. A full copy
 * call takes the source and its index, the target and its index, and a count of elements. A range
 * that does not fit throws ERangeError and leaves the target unchanged.
 */
#include "foundation/uQvnNetUtils.h"
#include "runtime/Exception.h"

#include <gtest/gtest.h>

#include <functional>

namespace qvn {
namespace {

TEST(NetUtils, StringToByteArray)
{
    ByteArr a{1, 2, 3};
    StringToByteArray(QByteArray(), a);
    EXPECT_TRUE(a.empty());
    StringToByteArray(QByteArray("\x00\xFFz", 3), a);
    EXPECT_EQ(a, (ByteArr{0x00, 0xFF, 'z'}));
}

TEST(NetUtils, CopiesMoveTheRequestedBlock)
{
    ByteArr dst(6, 0xEE);
    CopyStringToArray(QByteArray("abcdef"), 2, dst, 1, 3);
    EXPECT_EQ(dst, (ByteArr{0xEE, 'c', 'd', 'e', 0xEE, 0xEE}));

    // Overlapping ranges behave as a memory move.
    ByteArr a{1, 2, 3, 4, 5, 6};
    // Copying byte by byte from the front would read back what it had just written and give 1 2 1
    // 2 1 2.
    CopyArray(a, 0, a, 2, 4);
    EXPECT_EQ(a, (ByteArr{1, 2, 1, 2, 3, 4}));

    std::int32_t src[3] = {-1, 70000, 5};
    std::int32_t ints[3] = {};
    // Index and count are in elements, not bytes, so 70000 arrives whole.
    CopyArray(std::span<const std::int32_t>(src), 1, std::span<std::int32_t>(ints), 0, 2);
    EXPECT_EQ(ints[0], 70000);
    EXPECT_EQ(ints[1], 5);

    char chars[4] = {'w', 'x', 'y', 'z'};
    QByteArray s("....");
    // The short form has no target index: the last argument is the count, and the two characters
    // from index 1 go to the front of s.
    CopyArrayToString(std::span<const char>(chars), 1, s, 2);
    EXPECT_EQ(s, QByteArray("xy.."));
}

TEST(NetUtils, CopyIntoSharedStringLeavesTheOtherCopy)
{
    QByteArray s("hello");
    const QByteArray other = s; // shares the buffer
    const ByteArr src{'J'};
    // QByteArray copies share one buffer until one of them is written to, so s has to detach first
    // or other would change as well.
    CopyArrayToString(src, 0, s, 0, 1);
    EXPECT_EQ(s, QByteArray("Jello"));
    EXPECT_EQ(other, QByteArray("hello"));
}

TEST(NetUtils, ClearArrayClearsOnlyTheRange)
{
    ByteArr a{1, 2, 3, 4, 5};
    ClearArray(a, 3);
    EXPECT_EQ(a, (ByteArr{0, 0, 0, 4, 5}));
    a = {1, 2, 3, 4, 5};
    ClearArray(a, 1, 2);
    EXPECT_EQ(a, (ByteArr{1, 0, 0, 4, 5}));
}

// Every copy and clear refuses a range outside its source or target and leaves
// the target as it was.
TEST(NetUtils, OutOfRangeArgumentsAreRefused)
{
    struct Case {
        const char *name;
        std::function<void(ByteArr &, QByteArray &)> call;
    };
    const QByteArray src5("12345");
    const ByteArr arr5{1, 2, 3, 4, 5};
    const Case cases[] = {
        {"string source overrun", [&](ByteArr &d, QByteArray &) { CopyStringToArray(src5, 3, d, 0, 3); }},
        {"array target overrun", [&](ByteArr &d, QByteArray &) { CopyStringToArray(src5, 0, d, 3, 3); }},
        {"negative source index", [&](ByteArr &d, QByteArray &) { CopyStringToArray(src5, -1, d, 0, 1); }},
        {"negative count", [&](ByteArr &d, QByteArray &) { CopyArray(arr5, 0, d, 0, -1); }},
        {"array source overrun", [&](ByteArr &d, QByteArray &) { CopyArray(arr5, 4, d, 0, 2); }},
        {"huge count", [&](ByteArr &d, QByteArray &) { CopyArray(arr5, 1, d, 1, qsizetype(1) << 62); }},
        {"string target overrun", [&](ByteArr &, QByteArray &s) { CopyArrayToString(arr5, 0, s, 3, 3); }},
        {"clear past end", [&](ByteArr &d, QByteArray &) { ClearArray(d, 6); }},
        {"clear index past end", [&](ByteArr &d, QByteArray &) { ClearArray(d, 4, 2); }},
    };
    for (const Case &c : cases) {
        // Each case gets new targets, filled with values that neither the sources nor a clear
        // would write, so a partial write shows.
        ByteArr dst(5, 0xEE);
        QByteArray str("abcde");
        EXPECT_THROW(c.call(dst, str), ERangeError) << c.name;
        EXPECT_EQ(dst, ByteArr(5, 0xEE)) << c.name;
        EXPECT_EQ(str, QByteArray("abcde")) << c.name;
    }
    // An empty copy at the very end is fine.
    ByteArr dst(5);
    // Index 5 is one past the last element; it is accepted because 5 + 0 does not exceed the size
    // of 5.
    EXPECT_NO_THROW(CopyArray(arr5, 5, dst, 5, 0));
}

} // namespace
} // namespace qvn
