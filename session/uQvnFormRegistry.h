#pragma once
// The registration point of a form the engine only declares (a dialog of a
// user-interface layer): that layer registers a factory, and without one New
// gives nothing, so the caller applies its headless rule.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace qvn {

template <typename Form, typename... Args>
class TFormRegistry {
public:
    using TFactory = std::function<std::unique_ptr<Form>(Args...)>;

    // The one registration point of Form. Never destroyed: a factory may live in a
    // forms library that is unloaded before the process ends.
    static TFormRegistry &Point()
    {
        static TFormRegistry *point = new TFormRegistry;
        return *point;
    }

    // Installs (or with an empty factory removes) the form's implementation.
    void Register(TFactory Factory)
    {
        std::lock_guard<std::mutex> guard(FLock);
        FFactory = std::move(Factory);
    }

    // A new form, or none when no implementation is registered. The factory runs
    // outside the lock, so it may register or create forms itself.
    std::unique_ptr<Form> New(Args... args) const
    {
        TFactory factory;
        {
            std::lock_guard<std::mutex> guard(FLock);
            factory = FFactory;
        }
        return factory ? factory(std::forward<Args>(args)...) : nullptr;
    }

private:
    TFormRegistry() = default;

    mutable std::mutex FLock;
    TFactory FFactory;
};

} // namespace qvn
