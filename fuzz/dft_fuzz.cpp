// Untrusted host records into the file-transfer component's DFT handler, and
// untrusted screen characters into the CUT decoder. The first byte picks the
// state, direction, text mode and whether a stream exists; the rest is a row of
// records, each behind a two-byte length, fed to one component so state carries
// over. Every reply must fit the reply buffer.

#include "runtime/Stream.h"
#include "transfer/CutCodec.h"
#include "transfer/uQvnIndFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvn;

namespace {
class Harness : public TQvnIndFile {
public:
    using TQvnIndFile::SetFtState;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t options = data[0];
    Harness ft;
    ft.SetAscii(options & 0x01);
    ft.SetBinary(!(options & 0x01));
    ft.SetRemapCharset(options & 0x02);
    ft.SetDirection(options & 0x04 ? ftSend : ftReceive);
    ft.SetBufSize(options & 0x08 ? 1024 : 16384);
    TMemoryStream stream(QByteArray(3000, 'u'));
    if (options & 0x10)
        ft.SetStream(&stream);
    ft.SetFtState(TFtState(1 + (options >> 5) % 4));

    QByteArray obuf(16405, '\0');
    std::size_t i = 1;
    while (i + 2 <= size) {
        std::size_t len = std::size_t(data[i]) << 8 | data[i + 1];
        i += 2;
        len = std::min(len, size - i);
        const QByteArray record(reinterpret_cast<const char *>(data + i), qsizetype(len));
        int reply = -1;
        ft.DftData(record, obuf, reply);
        if (reply < 0 || reply > obuf.size() || obuf.size() != 16405)
            std::abort();
        i += len;
    }

    // The same bytes as screen characters of a CUT data frame.
    TAEATable asc2ebc{}, ebc2asc{};
    LoadTable(QStringLiteral("CP037"), asc2ebc, ebc2asc);
    int quadrant = (options & 0x03) - 1;
    QByteArray bytes;
    const QByteArray chars(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const int n = CutDecode(chars, asc2ebc, ebc2asc, quadrant, bytes);
    if (n > chars.size())
        std::abort();
    qsizetype used = 0;
    quadrant = -1;
    if (CutEncode(bytes.constData(), bytes.size(), ebc2asc, quadrant, used).size() > CutMaxFrameData)
        std::abort();
    return 0;
}
