#include "session/uQvnPasswordFrm.h"

#include <mutex>

namespace qvn {

namespace {
std::mutex &FactoryLock()
{
    static std::mutex lock;
    return lock;
}
TQvnPasswordFrmFactory &Factory()
{
    static TQvnPasswordFrmFactory factory;
    return factory;
}
} // namespace

void RegisterPasswordFrm(TQvnPasswordFrmFactory factory)
{
    std::lock_guard<std::mutex> g(FactoryLock());
    Factory() = std::move(factory);
}

std::unique_ptr<TQvnPasswordFrm> NewPasswordFrm()
{
    TQvnPasswordFrmFactory f;
    {
        std::lock_guard<std::mutex> g(FactoryLock());
        f = Factory();
    }
    return f ? f() : nullptr;
}

} // namespace qvn
