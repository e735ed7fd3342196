/*
 * An EReadError caught as its base Exception gives the same text through Message and what; Abort's
 * EAbort carries none.
 */
#include "runtime/Exception.h"
#include <gtest/gtest.h>

namespace qvn {

TEST(Exception, CarriesMessageAndAbortIsSilent)
{
    try { throw EReadError("short read"); }
    catch (const Exception &e) { EXPECT_EQ(e.Message(), "short read"); EXPECT_STREQ(e.what(), "short read"); }
    try { Abort(); }
    catch (const EAbort &e) { EXPECT_TRUE(e.Message().isEmpty()); }
}

} // namespace qvn
