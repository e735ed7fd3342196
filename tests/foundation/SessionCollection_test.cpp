#include "foundation/uQvnSessionCollection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qvn {
namespace {

TEST(SessionNames, LettersAreReusedLowestFirst)
{
    TQvnSessionItem item;
    int s1, s2, s3, s4;
    QString name;
    ASSERT_TRUE(item.Acquire(&s1, name));
    EXPECT_EQ(name, QStringLiteral("A"));
    item.Acquire(&s2, name);
    EXPECT_EQ(name, QStringLiteral("B"));
    item.Acquire(&s3, name);
    EXPECT_EQ(name, QStringLiteral("C"));
    item.Release(&s2);
    item.Acquire(&s4, name);
    EXPECT_EQ(name, QStringLiteral("B"));
    // Acquiring again for the same owner gives the lowest free name, not a second one.
    item.Release(&s1);
    item.Acquire(&s3, name);
    EXPECT_EQ(name, QStringLiteral("A"));
    item.Acquire(&s1, name);
    EXPECT_EQ(name, QStringLiteral("C"));
    // A null owner could never hold a name.
    EXPECT_FALSE(item.Acquire(nullptr, name));
    EXPECT_TRUE(name.isEmpty());
}

TEST(SessionNames, DigitsRunOutAfterNine)
{
    TQvnSessionItem item;
    item.SetUniqueType(utDigits);
    int owners[10];
    QString name;
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(item.Acquire(&owners[i], name));
        EXPECT_EQ(name, QString::number(i + 1));
    }
    EXPECT_FALSE(item.Acquire(&owners[9], name));
    EXPECT_TRUE(name.isEmpty());
    // The same kind again keeps the names held; another kind frees them all.
    item.SetUniqueType(utDigits);
    item.SetUniqueType(utNone);
    EXPECT_FALSE(item.Acquire(&owners[9], name));
    item.SetUniqueType(utLetters);
    ASSERT_TRUE(item.Acquire(&owners[9], name));
    EXPECT_EQ(name, QStringLiteral("A"));
}

// A session asking for another kind of name leaves the names others hold alone.
TEST(SessionNames, AnotherKindKeepsHeldNames)
{
    TQvnSessionItem item;
    int a, b, d1, d2, l1, l2, x, y;
    const auto acquire = [&item](const void *owner) {
        QString name;
        item.Acquire(owner, name);
        return name;
    };
    EXPECT_EQ(acquire(&a), "A");
    EXPECT_EQ(acquire(&b), "B");
    item.SetUniqueType(utDigits);
    EXPECT_EQ(acquire(&d1), "1");
    EXPECT_EQ(acquire(&d2), "2");
    item.SetUniqueType(utLetters);
    EXPECT_EQ(acquire(&l1), "C"); // "A" and "B" are still held
    item.Release(&a);
    EXPECT_EQ(acquire(&l2), "A");
    item.Release(&d1);
    item.SetUniqueType(utDigits);
    EXPECT_EQ(acquire(&x), "1");
    EXPECT_EQ(acquire(&y), "3"); // "2" is still held
    item.Release(&b);
    item.SetUniqueType(utLetters);
    EXPECT_EQ(acquire(&b), "B");
}

// Sessions give their names back when they disconnect, which may be after the
// library ended: the group they point to must still be there, and then go.
TEST(SessionNames, ReleaseAfterTheCollectionEnded)
{
    int holder, waiting, idle;
    TQvnSessionItem *held = GlobalSessionCollection()->Find(QStringLiteral("held:23"), true);
    TQvnSessionItem *full = GlobalSessionCollection()->Find(QStringLiteral("full:23"), true);
    GlobalSessionCollection()->Find(QStringLiteral("idle:23"), true);
    QString name;
    ASSERT_TRUE(held->Acquire(&holder, name));
    full->SetUniqueType(utDigits);
    int owners[9];
    for (int &o : owners)
        ASSERT_TRUE(full->Acquire(&o, name));
    EXPECT_FALSE(full->Acquire(&waiting, name)); // keeps its pointer all the same
    for (int &o : owners)
        full->Release(&o);
    FinalizeSessionCollection();
    held->Release(&idle); // not the last user: the group stays
    held->Release(&holder);
    full->Release(&waiting);
    // A new collection starts with fresh groups.
    TQvnSessionItem *again = GlobalSessionCollection()->Find(QStringLiteral("held:23"), true);
    ASSERT_TRUE(again->Acquire(&holder, name));
    EXPECT_EQ(name, "A");
    again->Release(&holder);
}

TEST(SessionNames, CollectionFindsGroupsExactly)
{
    EXPECT_EQ(TQvnSessionCollection::MakeSessionID(QStringLiteral(" sys1 "), 23), QStringLiteral("sys1:23"));
    TQvnSessionCollection c;
    EXPECT_EQ(c.Find(QStringLiteral("sys1:23"), false), nullptr);
    TQvnSessionItem *item = c.Find(QStringLiteral(" sys1"), 23, true);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetDisplayName(), QStringLiteral("sys1:23"));
    EXPECT_EQ(c.Find(QStringLiteral("sys1:23"), true), item);
    EXPECT_EQ(c.Find(QStringLiteral("SYS1:23"), false), nullptr);
    EXPECT_EQ(c.GetCount(), 1);
    EXPECT_NE(GlobalSessionCollection(), nullptr);
}

// Sessions connecting and disconnecting on many threads never share a name.
TEST(SessionNames, ConcurrentSessionsHoldDistinctNames)
{
    TQvnSessionCollection c;
    std::atomic<int> holders[26] = {};
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            int owner = 0;
            for (int i = 0; i < 3000; ++i) {
                TQvnSessionItem *item = c.Find(QStringLiteral("host:23"), true);
                QString name;
                if (!item->Acquire(&owner, name))
                    continue;
                const int slot = name[0].unicode() - 'A';
                if (holders[slot].fetch_add(1) != 0)
                    ++clashes;
                std::this_thread::yield();
                holders[slot].fetch_sub(1);
                item->Release(&owner);
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(clashes, 0);
    EXPECT_EQ(c.GetCount(), 1);
}

} // namespace
} // namespace qvn
