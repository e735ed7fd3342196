#pragma once
// Component with an owner (the Qt parent: the owner frees what it owns), a name,
// state flags and two-way removal notifications between linked components.
// Components are used on the main thread; nothing here locks.

#include <QObject>
#include <QString>

#include <atomic>
#include <vector>

namespace qvn {

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag {
    csLoading = 0x1,
    csDestroying = 0x2,
    csDesigning = 0x4,
};
using TComponentState = unsigned;

class TComponent : public QObject {
    Q_OBJECT
public:
    explicit TComponent(TComponent *owner = nullptr);
    // Every derived destructor calls Destroying() first.
    ~TComponent() override;

    TComponent *Owner() const;
    QString Name() const { return FName; }
    void SetName(const QString &name) { FName = name; }

    TComponentState ComponentState() const { return FState; }
    bool HasState(TComponentStateFlag flag) const { return (FState & flag) != 0; }
    void SetDesigning(bool value);
    // Marks the component as being destroyed (idempotent).
    void Destroying() { FState |= csDestroying; }
    // Loading bracket for code that restores a component's properties.
    void BeginLoading() { FState |= csLoading; }
    // Clears csLoading and calls Loaded().
    void EndLoading();

    // Owned components (direct children of this owner that are components).
    std::vector<TComponent *> Components() const;
    int ComponentCount() const { return int(Components().size()); }

    // Links this component and other both ways: each is told when the other goes.
    void FreeNotification(TComponent *other);
    void RemoveFreeNotification(TComponent *other);

protected:
    // opInsert when a component joins this owner; opRemove when an owned or a
    // linked component is being destroyed. The base version drops the link and
    // passes the call on to the owned components. Receivers compare the pointer only.
    virtual void Notification(TComponent *component, TOperation operation);
    // Tells every linked component now that this one goes, and drops the links.
    // A destructor whose companions talk back calls it while its members still live.
    void NotifyRemoval();
    // After the properties have been restored.
    virtual void Loaded() {}

private:

    QString FName;
    // Read by reader threads (is the session going?) while the owner thread changes it.
    std::atomic<TComponentState> FState{0};
    std::vector<TComponent *> FFreeNotifies;
};

} // namespace qvn
