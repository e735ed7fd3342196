/*
 * Checks a string list in three roles: name=value store, multi-line text and sorted list. Lookups
 * ignore case, and a pair splits at its first equals sign. Indexes are zero-based and shift with
 * inserts and removals, so the expected numbers depend on the steps before them.
 */
#include "runtime/StringList.h"

#include "runtime/Exception.h"

#include <gtest/gtest.h>

namespace qvn {

TEST(StringList, LookupsIgnoreCaseAndNameValuePairs)
{
    TStringList l;
    int tag = 0;
    l.Add(QStringLiteral("Host=example"));
    l.AddObject(QStringLiteral("Port=23"), &tag);
    l.Add(QStringLiteral("plain"));
    l.Insert(0, QStringLiteral("First=a=b"));

    EXPECT_EQ(l.IndexOf(QStringLiteral("PLAIN")), 3);
    EXPECT_EQ(l.IndexOf(QStringLiteral("missing")), -1);
    // The insert at 0 moved this entry from 1 to 2, and its object went along.
    EXPECT_EQ(l.IndexOfName(QStringLiteral("port")), 2);
    EXPECT_EQ(l.Objects(2), &tag);
    EXPECT_EQ(l.IndexOfObject(&tag), 2);
    EXPECT_EQ(l.Values(QStringLiteral("HOST")), QStringLiteral("example"));
    EXPECT_EQ(l.Names(0), QStringLiteral("First"));
    EXPECT_EQ(l.ValueFromIndex(0), QStringLiteral("a=b"));
    EXPECT_EQ(l.Names(3), QString());
    EXPECT_EQ(l.Values(QStringLiteral("plain")), QString());

    // The entry is rewritten with the name as passed, so Port becomes port.
    l.SetValue(QStringLiteral("port"), QStringLiteral("992"));
    EXPECT_EQ(l[2], QStringLiteral("port=992"));
    l.SetValue(QStringLiteral("Host"), QString()); // empty value removes the entry
    EXPECT_EQ(l.IndexOfName(QStringLiteral("Host")), -1);
    l.SetValue(QStringLiteral("New"), QStringLiteral("1"));
    EXPECT_EQ(l[l.Count() - 1], QStringLiteral("New=1"));

    EXPECT_THROW(l.Strings(l.Count()), ERangeError);
    EXPECT_THROW(l.Delete(-1), ERangeError);
    EXPECT_THROW(l.Insert(l.Count() + 1, QString()), ERangeError);
}

TEST(StringList, TextUsesCrLfAndSplitsAnyBreak)
{
    TStringList l;
    // CR LF counts as one break, so only the doubled pair gives an empty entry. Text ends the last
    // line with a break too, and SetText does not turn that into an extra entry.
    l.SetText(QStringLiteral("a\r\nb\nc\rd\r\n\r\ne"));
    EXPECT_EQ(l.ToStringList(), QStringList({"a", "b", "c", "d", "", "e"}));
    EXPECT_EQ(l.Text(), QStringLiteral("a\r\nb\r\nc\r\nd\r\n\r\ne\r\n"));
    l.SetText(QStringLiteral("x\r\n"));
    EXPECT_EQ(l.Count(), 1);
    l.SetText(QString());
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.Text(), QString());
}

TEST(StringList, SortedListKeepsOrderAndDuplicatesRule)
{
    TStringList l;
    l.SetSorted(true);
    l.Add(QStringLiteral("b"));
    l.Add(QStringLiteral("C"));
    l.Add(QStringLiteral("a"));
    EXPECT_EQ(l.Add(QStringLiteral("B")), 1); // dupIgnore: existing index, nothing added
    // The order ignores case; by character code C would come first.
    EXPECT_EQ(l.ToStringList(), QStringList({"a", "b", "C"}));
    EXPECT_EQ(l.IndexOf(QStringLiteral("c")), 2);
    // A chosen position could break the order, so a sorted list refuses it.
    EXPECT_THROW(l.Insert(0, QStringLiteral("z")), Exception);
    l.SetDuplicates(dupError);
    EXPECT_THROW(l.Add(QStringLiteral("A")), Exception);
    l.SetDuplicates(dupAccept);
    l.Add(QStringLiteral("A"));
    EXPECT_EQ(l.Count(), 4);
}

} // namespace qvn
