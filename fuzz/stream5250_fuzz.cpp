// Arbitrary host records into the 5250 data stream. The first input byte picks
// the model and options; the rest is cut into records at every FF EF pair and
// fed to one stream, so state carries from record to record. Every kind of
// attention record is then built from whatever the screen holds, and the field
// list is built from the presentation space.

#include "fuzz/FuzzStream.h"
#include "protocols/uQvn5250Fields.h"
#include "protocols/uQvn5250Stream.h"

#include <cstddef>
#include <cstdint>

using namespace qvn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t options = data[0];
    TQvn5250stream s(options & 1 ? 27 : 24, options & 1 ? 132 : 80, false);
    s.SetUseMessage(options & 2);
    s.SetWTDReplInvalidCharWithNull(options & 4);
    s.SetEnhanced(options & 8);
    FeedRecords(s, data, size);
    for (std::uint8_t aid : {0xF1, 0x33, 0x60, 0x00, 0x3D, 0xF3, 0xF6}) {
        s.SetAidKey(aid);
        s.readCommand();
    }
    THostFields list;
    Build5250Fields(s.Display5250()->Snapshot(), list);
    list.FreeFields();
    return 0;
}
