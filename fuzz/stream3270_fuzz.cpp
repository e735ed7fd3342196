// Arbitrary host records into the 3270 data stream, with and without the
// TN3270E header. The first input byte picks the terminal model and options;
// the rest is cut into records at every FF EF pair (the end-of-record mark) and
// fed to one stream, so state carries from record to record. Every inbound
// record kind is then built from whatever the screen holds.

#include "fuzz/FuzzStream.h"
#include "protocols/uQvn3270Stream.h"

#include <cstddef>
#include <cstdint>

using namespace qvn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const int models[4][2] = {{24, 80}, {32, 80}, {43, 80}, {27, 132}};
    const std::uint8_t options = data[0];
    TQvn3270stream s(models[options & 3][0], models[options & 3][1], false);
    s.SetAllowTN3270E(options & 0x04);
    s.SetEnableGraphics(options & 0x08);
    if (options & 0x10)
        s.SetOnFtData([](const QByteArray &, QByteArray &, int &ReplyLen) { ReplyLen = 0; });
    FeedRecords(s, data, size);
    for (std::uint8_t aid : {AID_ENTER, AID_PA1, AID_CLEAR, AID_SELECTOR_PEN}) {
        s.SetAidKey(aid);
        s.readModifiedCommand();
    }
    s.readBufferCommand();
    s.readModifiedAll();
    return 0;
}
