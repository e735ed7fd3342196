#pragma once
// Tells a widget when the session it is bound to goes. Widgets are not
// components, so they take part in the components' removal links through one
// of these; Gone runs while the session is being destroyed and must not call into it.

#include "runtime/Component.h"

#include <functional>

namespace qvn {

class SessionLink : public TComponent {
public:
    explicit SessionLink(std::function<void()> Gone) : FGone(std::move(Gone)) {}
    ~SessionLink() override
    {
        Destroying();
        Unlink();
    }
    void Link(TComponent *Session)
    {
        Unlink();
        FSession = Session;
        if (Session)
            FreeNotification(Session);
    }
    void Unlink()
    {
        if (FSession)
            RemoveFreeNotification(FSession);
        FSession = nullptr;
    }

protected:
    void Notification(TComponent *Component, TOperation Operation) override
    {
        TComponent::Notification(Component, Operation);
        if (Operation == opRemove && Component == FSession) {
            FSession = nullptr;
            FGone();
        }
    }

private:
    std::function<void()> FGone;
    TComponent *FSession = nullptr;
};

} // namespace qvn
