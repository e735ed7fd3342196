/*
 * Sets the mark first so later calls skip the handler, then takes the call lock to outlast a
 * running one.
 */
#include "runtime/RemovableCall.h"

#include "runtime/WaitEvent.h"

namespace qvn {

bool TRemovableCall::Remove()
{
    Removed = true;
    if (FCallLock.try_lock()) {
        FCallLock.unlock();
        return true;
    }
    const bool drained = PumpingWait([this] { return FCallLock.try_lock(); }, DrainTimeout);
    if (drained)
        FCallLock.unlock();
    return drained;
}

} // namespace qvn
