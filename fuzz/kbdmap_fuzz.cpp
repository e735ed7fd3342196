// Arbitrary bytes as a binary keyboard stream and as a ".kbd" keyboard file:
// the readers never crash, a stream read never raises, and whatever a stream
// gave is written and read back unchanged.

#include "screen/uQvnKbdMap.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        TQvn5250KeyboardMap map;
        TMemoryStream in(bytes);
        map.LoadFromStream(in);
        TMemoryStream once, twice;
        map.SaveToStream(once);
        TQvn5250KeyboardMap again;
        once.SetPosition(0);
        again.LoadFromStream(once);
        again.SaveToStream(twice);
        if (once.Data() != twice.Data())
            std::abort();
    }
    static QTemporaryDir dir;
    static const QString name = dir.filePath(QStringLiteral("fuzz.kbd"));
    {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(bytes);
    }
    TQvnKeyboards list(nullptr);
    try {
        list.Add()->LoadFromFile(name);
    } catch (const Exception &) {
        // a file of another kind
    }
    return 0;
}
