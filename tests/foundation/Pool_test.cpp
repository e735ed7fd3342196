#include "foundation/uQvnPool.h"
#include "runtime/Exception.h"

#include <gtest/gtest.h>

#include <QObject>

#include <atomic>
#include <thread>
#include <vector>

namespace qvn {
namespace {

// Counts live instances and concurrent users.
struct Pooled : QObject {
    static inline std::atomic<int> Live{0};
    std::atomic<int> Users{0};
    Pooled() { ++Live; }
    ~Pooled() override { --Live; }
};

TEST(Pool, AcquireByIdentifier)
{
    TObjectPool pool;
    auto *s1 = new Pooled;
    pool.Add(s1, QStringLiteral("S1"));
    EXPECT_EQ(pool.Acquire(QStringLiteral("S1")), s1);
    EXPECT_EQ(pool.Acquire(QStringLiteral("S1")), s1); // same object while acquired
    EXPECT_EQ(pool.Acquire(QStringLiteral("s1")), nullptr); // identifiers are case-sensitive
    EXPECT_TRUE(pool.Release(s1));
    EXPECT_FALSE(pool.Release(s1));
    EXPECT_EQ(pool.Acquire(QStringLiteral("S2")), nullptr);
    EXPECT_EQ(pool.Acquire(QStringLiteral("S1")), s1);
    EXPECT_EQ(pool.GetAcquiredCount(), 1);
}

TEST(Pool, EmptyIdTakesTheOldestReleased)
{
    TObjectPool pool;
    QObject *objs[3];
    for (int i = 0; i < 3; ++i)
        pool.Add(objs[i] = new Pooled, QStringLiteral("S%1").arg(i));
    pool.Release(objs[1]);
    pool.Release(objs[0]);
    pool.Release(objs[2]);
    EXPECT_EQ(pool.Acquire(QString()), objs[1]);
    EXPECT_EQ(pool.Acquire(QString()), objs[0]);
    EXPECT_EQ(pool.GetReleasedCount(), 1);
}

TEST(Pool, FullReleasedListFreesTheObject)
{
    const int live = Pooled::Live;
    {
        TObjectPool pool;
        pool.SetPoolSize(2);
        QObject *objs[3];
        for (int i = 0; i < 3; ++i)
            pool.Add(objs[i] = new Pooled, QString());
        pool.Release(objs[0]);
        pool.Release(objs[1]);
        EXPECT_TRUE(pool.Release(objs[2]));
        EXPECT_EQ(Pooled::Live, live + 2);
        EXPECT_EQ(pool.GetCount(), 2);

        auto *kept = new Pooled;
        pool.Add(kept, QStringLiteral("K"));
        EXPECT_TRUE(pool.RemoveNoFree(kept));
        EXPECT_FALSE(pool.RemoveNoFree(kept));
        EXPECT_EQ(pool.GetCount(), 2);
        delete kept; // the pool let go of it

        // Adding an object the pool already holds would free it twice.
        pool.Add(objs[0], QString());
        EXPECT_EQ(pool.GetCount(), 2);
    }
    EXPECT_EQ(Pooled::Live, live);
}

TEST(Pool, ReleaseAllAndClear)
{
    const int live = Pooled::Live;
    TObjectPool pool;
    for (int i = 0; i < 3; ++i)
        pool.Add(new Pooled, QString());
    pool.ReleaseAll();
    EXPECT_EQ(pool.GetAcquiredCount(), 0);
    EXPECT_EQ(pool.GetReleasedCount(), 3);
    pool.Clear();
    EXPECT_EQ(pool.GetCount(), 0);
    EXPECT_EQ(Pooled::Live, live);
    EXPECT_EQ(pool.CreateNewObject(), nullptr);
    pool.OnCreateNew = [](TObjectPool *) { return new Pooled; };
    QObject *made = pool.CreateNewObject();
    EXPECT_NE(made, nullptr);
    delete made;
}

TEST(Pool, PoolListNamesIgnoreCase)
{
    TPoolList list;
    TObjectPool *p1 = list.GetItems(QStringLiteral("Pool1"));
    EXPECT_EQ(list.GetItems(QStringLiteral("POOL1")), p1);
    TObjectPool *p2 = list.GetItems(QStringLiteral("Pool2"));
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetItems(1), p2);
    EXPECT_THROW(list.GetItems(2), ERangeError);
    auto *obj = new Pooled;
    p2->Add(obj, QString());
    EXPECT_TRUE(list.Release(obj));
    EXPECT_EQ(p2->GetReleasedCount(), 1);
    EXPECT_FALSE(list.RemoveNoFree(obj)); // only acquired objects are removed
}

// Many threads acquire and release: an object is never held by two at once.
// The objects are made and freed on this thread: Qt keeps per-thread data for
// any thread that makes or frees a QObject.
TEST(Pool, ConcurrentCallersNeverShareAnObject)
{
    const int live = Pooled::Live;
    std::atomic<int> shared{0};
    std::atomic<int> served{0};
    {
        TPoolList list;
        TObjectPool *pool = list.GetItems(QStringLiteral("sessions"));
        for (int i = 0; i < 5; ++i) {
            auto *obj = new Pooled;
            pool->Add(obj, QString());
            pool->Release(obj);
        }
        constexpr int kThreads = 8;
        constexpr int kRounds = 2000;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&list, &shared, &served] {
                for (int i = 0; i < kRounds; ++i) {
                    TObjectPool *p = list.GetItems(i % 2 ? QStringLiteral("Sessions") : QStringLiteral("SESSIONS"));
                    auto *obj = static_cast<Pooled *>(p->Acquire(QString()));
                    if (obj == nullptr) {
                        std::this_thread::yield(); // all five are out
                        continue;
                    }
                    ++served;
                    if (obj->Users.fetch_add(1) != 0)
                        ++shared;
                    std::this_thread::yield();
                    obj->Users.fetch_sub(1);
                    ASSERT_TRUE(list.Release(obj));
                }
            });
        }
        for (auto &th : threads)
            th.join();
        EXPECT_EQ(list.GetCount(), 1);
        EXPECT_EQ(pool->GetAcquiredCount(), 0);
        EXPECT_EQ(pool->GetReleasedCount(), 5);
    }
    EXPECT_GT(served, 0);
    EXPECT_EQ(shared, 0);
    EXPECT_EQ(Pooled::Live, live);
}

// Callers racing for one Id get one object: the factory runs once.
TEST(Pool, AcquireOrCreateIsOneStep)
{
    TObjectPool pool;
    auto *made = new Pooled; // made here: see ConcurrentCallersNeverShareAnObject
    std::atomic<int> creates{0};
    std::atomic<int> others{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            QObject *obj = pool.AcquireOrCreate(QStringLiteral("S1"), nullptr, [&]() -> QObject * {
                ++creates;
                std::this_thread::yield(); // widen the window a split step would leave
                return made;
            });
            if (obj != made)
                ++others;
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(creates, 1);
    EXPECT_EQ(others, 0);
    EXPECT_EQ(pool.GetCount(), 1);
}

TEST(Pool, AcquireOrCreateSkipsRejectedObjectsAndRefusals)
{
    TObjectPool pool;
    auto *other = new QObject; // another kind under the same Id
    pool.Add(other, QStringLiteral("S1"));
    const auto isPooled = [](QObject *o) { return dynamic_cast<Pooled *>(o) != nullptr; };
    EXPECT_EQ(pool.AcquireOrCreate(QStringLiteral("S1"), isPooled, [] { return nullptr; }), nullptr);
    EXPECT_EQ(pool.GetCount(), 1); // a refusal adds nothing
    QObject *made = pool.AcquireOrCreate(QStringLiteral("S1"), isPooled, [] { return new Pooled; });
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, other);
    EXPECT_EQ(pool.GetAcquiredCount(), 2); // the rejected one is left as it was
    EXPECT_EQ(pool.AcquireOrCreate(QStringLiteral("S1"), isPooled, nullptr), made);
}

// An object being destroyed leaves whichever list holds it and is never handed out again.
TEST(Pool, ForgetDropsAnObjectFromEitherList)
{
    const struct {
        const char *name;
        bool release; // in the released list rather than the acquired one
        bool held;    // in the pool at all
    } cases[] = {{"acquired", false, true}, {"released", true, true}, {"unknown", false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TObjectPool pool;
        auto *kept = new Pooled;
        pool.Add(kept, QString());
        pool.Release(kept);
        auto *obj = new Pooled;
        if (c.held)
            pool.Add(obj, QStringLiteral("S1"));
        if (c.release)
            pool.Release(obj);
        EXPECT_EQ(pool.Forget(obj), c.held);
        EXPECT_FALSE(pool.Forget(obj));
        EXPECT_EQ(pool.GetCount(), 1);
        EXPECT_EQ(pool.Acquire(QStringLiteral("S1")), nullptr);
        EXPECT_EQ(pool.Acquire(QString()), kept);
        EXPECT_EQ(pool.Acquire(QString()), nullptr);
        delete obj; // the pool let go of it
    }
}

// A pooled object that forgets itself when destroyed, as sessions do.
struct SelfForgetting : Pooled {
    ~SelfForgetting() override
    {
        if (TPoolList *pools = ExistingPoolList())
            pools->Forget(this);
    }
};

TEST(Pool, DestroyedObjectLeavesTheProcessWideList)
{
    TObjectPool *pool = PoolList()->GetItems(QStringLiteral("DestroyedObjectPool"));
    auto *gone = new SelfForgetting;
    auto *stays = new SelfForgetting;
    pool->Add(gone, QStringLiteral("S1"));
    pool->Add(stays, QStringLiteral("S2"));
    EXPECT_TRUE(PoolList()->Release(gone));
    EXPECT_TRUE(PoolList()->Release(stays));
    delete gone;
    EXPECT_EQ(pool->Acquire(QStringLiteral("S1")), nullptr);
    EXPECT_EQ(pool->Acquire(QString()), stays);
    EXPECT_EQ(pool->Acquire(QString()), nullptr);
    const int live = Pooled::Live;
    FinalizePoolList(); // frees what is left, and nothing twice
    EXPECT_EQ(Pooled::Live, live - 1);
    EXPECT_EQ(ExistingPoolList(), nullptr);
}

TEST(Pool, ProcessWidePoolList)
{
    TPoolList *list = PoolList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(PoolList(), list);
}

} // namespace
} // namespace qvn
