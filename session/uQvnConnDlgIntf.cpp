/*
 * Keeps one process-wide dialog factory behind a mutex. NewConnDlg copies it under the lock and
 * calls the copy after releasing it, so a factory that registers another one does not deadlock.
 */
#include "session/uQvnConnDlgIntf.h"

#include <mutex>

namespace qvn {

namespace {
std::mutex &ConnDlgLock()
{
    static std::mutex lock;
    return lock;
}
TQvnConnDlgFactory &ConnDlgFactory()
{
    static TQvnConnDlgFactory factory;
    return factory;
}
} // namespace

void RegisterConnDlg(TQvnConnDlgFactory factory)
{
    std::lock_guard<std::mutex> g(ConnDlgLock());
    ConnDlgFactory() = std::move(factory);
}

std::unique_ptr<TQvnConnDlg> NewConnDlg(TQvnTelnet *owner)
{
    TQvnConnDlgFactory f;
    {
        std::lock_guard<std::mutex> g(ConnDlgLock());
        f = ConnDlgFactory();
    }
    return f ? f(owner) : nullptr;
}

} // namespace qvn
