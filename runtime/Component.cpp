#include "runtime/Component.h"

#include <QPointer>

#include <algorithm>

namespace qvn {

TComponent::TComponent(TComponent *owner) : QObject(owner)
{
    if (owner)
        owner->Notification(this, opInsert);
}

TComponent::~TComponent()
{
    Destroying();
    NotifyRemoval();
    // Free the owned components while this is still a TComponent, so that their
    // notifications to the owner land on a live object (last created first).
    for (;;) {
        const auto owned = Components();
        if (owned.empty())
            break;
        delete owned.back();
    }
    if (TComponent *owner = Owner()) {
        setParent(nullptr);
        if (!owner->HasState(csDestroying))
            owner->Notification(this, opRemove);
    }
}

void TComponent::NotifyRemoval()
{
    // The link is dropped on both sides first, so that a receiver that destroys
    // other components finds consistent lists.
    while (!FFreeNotifies.empty()) {
        TComponent *other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        auto &back = other->FFreeNotifies;
        back.erase(std::remove(back.begin(), back.end(), this), back.end());
        other->Notification(this, opRemove);
    }
}

TComponent *TComponent::Owner() const { return qobject_cast<TComponent *>(parent()); }

void TComponent::SetDesigning(bool value)
{
    if (value)
        FState |= csDesigning;
    else
        FState &= ~unsigned(csDesigning);
    for (TComponent *c : Components())
        c->SetDesigning(value);
}

void TComponent::EndLoading()
{
    FState &= ~unsigned(csLoading);
    Loaded();
}

std::vector<TComponent *> TComponent::Components() const
{
    std::vector<TComponent *> r;
    for (QObject *o : children())
        if (auto *c = qobject_cast<TComponent *>(o))
            r.push_back(c);
    return r;
}

void TComponent::FreeNotification(TComponent *other)
{
    if (!other || other == this)
        return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), other) == FFreeNotifies.end())
        FFreeNotifies.push_back(other);
    auto &back = other->FFreeNotifies;
    if (std::find(back.begin(), back.end(), this) == back.end())
        back.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent *other)
{
    if (!other)
        return;
    FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), other), FFreeNotifies.end());
    auto &back = other->FFreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::Notification(TComponent *component, TOperation operation)
{
    if (operation == opRemove && component)
        RemoveFreeNotification(component);
    // A receiver may free a sibling: hold guarded pointers.
    std::vector<QPointer<TComponent>> owned;
    for (TComponent *c : Components())
        owned.emplace_back(c);
    for (const auto &c : owned)
        if (c && c != component && !c->HasState(csDestroying))
            c->Notification(component, operation);
}

} // namespace qvn
