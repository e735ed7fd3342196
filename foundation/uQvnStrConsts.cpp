/*
 * Maps numeric codes to texts through two bounds-checked tables of references to the header's
 * constants, so a look-up copies no string and an unknown code gives an empty one.
 */
#include "foundation/uQvnStrConsts.h"

#include <array>
#include <functional>

namespace qvn {

QString _(const QString &text)
{
    return text;
}

const QString &AsMessage(int code)
{
    // The position in the array is the code: messages[5] is SAsMsg0005. Reordering entries changes
    // what a code means.
    static const std::array<std::reference_wrapper<const QString>, 30> messages = {
        SAsMsg0000, SAsMsg0001, SAsMsg0002, SAsMsg0003, SAsMsg0004, SAsMsg0005, SAsMsg0006, SAsMsg0007,
        SAsMsg0008, SAsMsg0009, SAsMsg0010, SAsMsg0011, SAsMsg0012, SAsMsg0013, SAsMsg0014, SAsMsg0015,
        SAsMsg0016, SAsMsg0017, SAsMsg0018, SAsMsg0019, SAsMsg0020, SAsMsg0021, SAsMsg0022, SAsMsg0023,
        SAsMsg0024, SAsMsg0025, SAsMsg0026, SAsMsg0027, SAsMsg0028, SAsMsg0029,
    };
    // Static because a reference to it is returned.
    static const QString none;
    // the code comes from the host: anything outside the table has no text
    if (code < 0 || code >= static_cast<int>(messages.size()))
        return none;
    return messages[static_cast<std::size_t>(code)];
}

const QString &RejectReasonText(int code)
{
    // Reference wrappers, since an array cannot hold plain references.
    static const std::array<std::reference_wrapper<const QString>, 8> reasons = {
        SConnectPartner, SDeviceInUse, SInvalidAssociate, SInvalidDeviceName,
        SInvalidDeviceType, STypeNameError, SUnknownError, SUnsupportedRequest,
    };
    static const QString none;
    if (code < 0 || code >= static_cast<int>(reasons.size()))
        return none;
    return reasons[static_cast<std::size_t>(code)];
}

} // namespace qvn
