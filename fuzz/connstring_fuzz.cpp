// Connection strings from untrusted settings: the input is "key LF value LF
// connection string". The value found must be a piece of the string, and a
// value written must be the one found afterwards.

#include "session/uQvnComApi.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype k = input.indexOf('\n');
    const qsizetype v = k < 0 ? -1 : input.indexOf('\n', k + 1);
    const QByteArray key = k < 0 ? input : input.left(k);
    const QByteArray value = k < 0 ? QByteArray() : v < 0 ? input.mid(k + 1) : input.mid(k + 1, v - k - 1);
    const QByteArray conn = v < 0 ? QByteArray() : input.mid(v + 1);

    QByteArray found;
    const bool hasKey = FindConnStringValue(conn, key, found);
    if (hasKey && (found.contains(';') || !conn.contains(found)))
        std::abort();

    QByteArray result;
    ReplaceConnStringValue(conn, key, value, result);
    if (key.isEmpty()) {
        if (result != conn)
            std::abort();
        return 0;
    }
    const bool plainPair = !key.contains(';') && !key.contains('=') && !value.contains(';');
    if (plainPair) {
        QByteArray again;
        if (!FindConnStringValue(result, key, again) || again != value)
            std::abort();
    }
    return 0;
}
