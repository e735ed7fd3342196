#pragma once
// Stored passwords as printable text: the password fills a fixed 1025-byte
// block, bytes 0..1023 are enciphered with Blowfish (ECB) under a key text made
// from the caller's key laid over the library's built-in key text, and the block
// is written with the XXencode alphabet (always 1367 characters).

#include "runtime/Component.h"

#include <QByteArray>
#include <QString>

namespace qvn {

void EncryptPassword(const QByteArray &Plain, const QByteArray &Key, QByteArray &Text);
// EConvertError for a text that is not an enciphered block: a character outside
// the alphabet or a length other than 1367.
void DecryptPassword(const QByteArray &Text, const QByteArray &Key, QByteArray &Plain);
// Sets the process key used when a call's key is empty; an empty key selects the
// built-in key text again.
void InitializePWKey(const QByteArray &Key);

// XXencode text of any byte string (no line structure, no length prefix).
QByteArray EncodeString(const QByteArray &Data);
// The bytes of XXencode text; a final partial group gives the bytes completed so
// far. EConvertError for a character outside the alphabet.
QByteArray DecodeString(const QByteArray &Text);

// Encrypts and decrypts with a key fixed at creation: the process key when one
// was set by InitializePWKey, else the login name.
class TQvnEncryption : public TComponent {
    Q_OBJECT
public:
    explicit TQvnEncryption(TComponent *Owner = nullptr);
    ~TQvnEncryption() override;

    // Empty text gives empty text.
    QByteArray Encrypt(const QByteArray &Plain) const;
    QByteArray Decrypt(const QByteArray &Text) const;

private:
    QByteArray FCustomKey; // 8-bit: the key bytes as the functions take them
};

} // namespace qvn
