#include "runtime/Component.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qvn {

namespace {

// Records what it is told; `Log` outlives every probe. Senders are kept by name, which
// stays comparable after they are freed (an address could be reused).
struct Event {
    std::string Receiver;
    std::string Sender;
    TOperation Op;
    bool SenderDestroying;
};

class Probe : public TComponent {
public:
    Probe(std::string name, std::vector<Event> &log, TComponent *owner = nullptr)
        : TComponent(owner), Id(std::move(name)), Log(log)
    {
        SetName(QString::fromStdString(Id));
    }
    ~Probe() override
    {
        Destroying();
        Log.push_back({Id + "~", Id, opRemove, true});
    }
    std::function<void(TComponent *)> OnRemove;
    int LoadedCount = 0;
    std::string Id;

protected:
    void Notification(TComponent *c, TOperation op) override
    {
        TComponent::Notification(c, op);
        Log.push_back({Id, c->Name().toStdString(), op, c->HasState(csDestroying)});
        if (op == opRemove && OnRemove)
            OnRemove(c);
    }
    void Loaded() override { ++LoadedCount; }

private:
    std::vector<Event> &Log;
};

int Count(const std::vector<Event> &log, const std::string &receiver, const std::string &sender, TOperation op)
{
    int n = 0;
    for (const Event &e : log)
        if (e.Receiver == receiver && e.Sender == sender && e.Op == op)
            ++n;
    return n;
}

} // namespace

TEST(Component, FreeNotificationWorksBothWaysAndUnlinks)
{
    for (int direction = 0; direction < 2; ++direction) {
        std::vector<Event> log;
        auto *a = new Probe("a", log);
        auto *b = new Probe("b", log);
        a->FreeNotification(b);
        a->FreeNotification(b); // linking twice tells once
        Probe *gone = direction ? b : a;
        Probe *stays = direction ? a : b;
        const std::string goneId = gone->Id;
        delete gone;
        ASSERT_EQ(Count(log, stays->Id, goneId, opRemove), 1) << direction;
        for (const Event &e : log) {
            if (e.Receiver == stays->Id) {
                EXPECT_TRUE(e.SenderDestroying); // csDestroying is set before anyone is told
            }
        }
        log.clear();
        delete stays; // the link is gone: nothing reaches the freed component
        EXPECT_EQ(log.size(), 1u);
    }

    std::vector<Event> log;
    Probe a("a", log), b("b", log);
    a.FreeNotification(&b);
    b.RemoveFreeNotification(&a);
    log.clear();
    {
        Probe c("c", log);
        c.FreeNotification(&a);
    }
    EXPECT_EQ(log.size(), 2u); // c's destructor and a's notification only
}

TEST(Component, OwnerFreesOwnedAndHearsOfEarlyFrees)
{
    std::vector<Event> log;
    auto *owner = new Probe("owner", log);
    auto *first = new Probe("first", log, owner);
    EXPECT_EQ(Count(log, "owner", "", opInsert), 1); // told while it is made, before it has a name
    auto *second = new Probe("second", log, owner);
    auto *outsider = new Probe("outsider", log);
    second->FreeNotification(outsider);
    EXPECT_EQ(first->Owner(), owner);
    EXPECT_EQ(owner->ComponentCount(), 2);

    // Freeing an owned component tells the owner, which passes it on to the others it owns.
    delete first;
    EXPECT_EQ(Count(log, "owner", "first", opRemove), 1);
    EXPECT_EQ(Count(log, "second", "first", opRemove), 1);
    EXPECT_EQ(owner->ComponentCount(), 1);

    // Freeing the owner frees what it owns; linked outsiders hear of it.
    log.clear();
    delete owner;
    EXPECT_EQ(Count(log, "second~", "second", opRemove), 1);
    EXPECT_EQ(Count(log, "outsider", "second", opRemove), 1);
    EXPECT_EQ(Count(log, "owner", "second", opRemove), 0); // the owner is past listening
    delete outsider;
}

TEST(Component, ReceiverMayFreeOtherComponentsWhileBeingTold)
{
    std::vector<Event> log;
    auto *owner = new Probe("owner", log);
    auto *watcher = new Probe("watcher", log, owner);
    auto *victim = new Probe("victim", log, owner);
    auto *source = new Probe("source", log);
    source->FreeNotification(victim);
    source->FreeNotification(watcher); // told first
    watcher->OnRemove = [&](TComponent *c) {
        if (c == source && victim) {
            delete victim;
            victim = nullptr;
        }
    };
    delete source; // ASan reports any use of the freed victim
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(owner->ComponentCount(), 1);
    delete owner;
}

TEST(Component, StateFlagsAndLoading)
{
    std::vector<Event> log;
    Probe owner("owner", log);
    auto *child = new Probe("child", log, &owner);
    owner.SetDesigning(true);
    EXPECT_TRUE(child->HasState(csDesigning));
    owner.SetDesigning(false);
    EXPECT_EQ(child->ComponentState(), 0u);
    child->BeginLoading();
    EXPECT_TRUE(child->HasState(csLoading));
    child->EndLoading();
    EXPECT_FALSE(child->HasState(csLoading));
    EXPECT_EQ(child->LoadedCount, 1);
    child->SetName(QStringLiteral("Trace1"));
    EXPECT_EQ(child->Name(), QStringLiteral("Trace1"));
}

} // namespace qvn
