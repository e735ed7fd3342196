// Stored password texts from untrusted settings: the first input byte is the
// length of the key that follows it, the rest is the text. The text is
// deciphered, decoded on its own, and enciphered as a password that must
// decipher back.

#include "foundation/uQvnEncryption.h"
#include "runtime/Exception.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t keyLen = std::min<std::size_t>(data[0], size - 1);
    const QByteArray key(reinterpret_cast<const char *>(data + 1), qsizetype(keyLen));
    const QByteArray text(reinterpret_cast<const char *>(data + 1 + keyLen), qsizetype(size - 1 - keyLen));

    QByteArray plain;
    try {
        DecryptPassword(text, key, plain);
        if (plain.size() > 1025 || plain.contains('\0'))
            std::abort();
    } catch (const EConvertError &) {
        // Not an enciphered block: refused, as it should be.
    }

    try {
        const QByteArray bytes = DecodeString(text);
        if (DecodeString(EncodeString(bytes)) != bytes)
            std::abort();
    } catch (const EConvertError &) {
    }

    // A password keeps its bytes up to the first NUL and at most 1025 of them.
    QByteArray enciphered;
    EncryptPassword(text, key, enciphered);
    DecryptPassword(enciphered, key, plain);
    qsizetype nul = text.indexOf('\0');
    if (nul < 0)
        nul = text.size();
    if (plain != text.left(std::min<qsizetype>(nul, 1025)))
        std::abort();
    return 0;
}
