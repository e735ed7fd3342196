// Hotspot files (".qvh") from untrusted bytes: reading must raise a read error
// or succeed, and what it read must write and read back to the same bytes.

#include "runtime/Exception.h"
#include "runtime/Stream.h"
#include "session/uQvnHotspot.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    TMemoryStream in(QByteArray(reinterpret_cast<const char *>(Data), qsizetype(Size)));
    TQvnHotspots set;
    try {
        set.LoadFromStream(in);
    } catch (const EReadError &) {
        return 0;
    }
    TMemoryStream once;
    set.SaveToStream(once);
    once.SetPosition(0);
    TQvnHotspots again;
    again.LoadFromStream(once);
    TMemoryStream twice;
    again.SaveToStream(twice);
    if (once.Data() != twice.Data())
        std::abort();
    return 0;
}
