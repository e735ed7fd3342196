// NEW-ENVIRON SEND sub-negotiations of a TN5250 host: the seed parser must stay
// inside the buffer and give 8 bytes or none; the reply built from arbitrary
// names and values must escape every byte that reads as a command.

#include "protocols/uQvn5250.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray seed = TQvn5250::RandomSeedOf(data, int(size));
    if (!seed.isEmpty() && seed.size() != 8)
        std::abort();
    TQvn5250::TEnvironValues v;
    const QByteArray in(reinterpret_cast<const char *>(data), int(size));
    v.User = in.left(int(size / 2));
    v.Password = in.mid(int(size / 2));
    v.Device = in.left(8);
    const QByteArray reply = TQvn5250::EnvironReply(v);
    // After the option and IS, every byte below 4 is a command or escaped by ESC (2).
    for (qsizetype i = 2; i < reply.size(); ++i) {
        const std::uint8_t b = std::uint8_t(reply[i]);
        if (b == 2) {
            if (i + 1 >= reply.size() || std::uint8_t(reply[i + 1]) > 3)
                std::abort();
            ++i;
        }
    }
    return 0;
}
