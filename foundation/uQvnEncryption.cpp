/*
 * Turns a password into printable text of fixed length and back again. Encrypting copies the
 * password into a zero-filled 1025-byte block, enciphers it in place and encodes it; decrypting
 * runs the steps backwards and cuts the result at the first zero byte. Each call builds its key
 * text afresh: the built-in text, overlaid by the call's key or, when that is empty, by the
 * process key. The process key is shared state behind a mutex, and a TQvnEncryption object copies
 * it once, at creation.
 */
#include "foundation/uQvnEncryption.h"

#include "foundation/uQvnCommon.h"
#include "runtime/Exception.h"

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/blowfish.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>

namespace qvn {

namespace {

constexpr int kBlockSize = 1025;
// Whole 8-byte cipher blocks only: 128 * 8 = 1024. The byte at index 1024 passes through Cipher
// unchanged.
constexpr int kCipheredSize = 1024;
// 1025 bytes are 341 groups of three and two bytes over: 341 * 4 + 3 = 1367 characters.
constexpr int kTextSize = 1367;
constexpr int kKeyTextSize = 256;
// The Blowfish key schedule uses at most 18 words of key.
constexpr int kKeyBytesUsed = 72;

// Built-in key text of this library; texts enciphered under another build's key
// text cannot be deciphered here.
constexpr char kBuiltInKey[kKeyTextSize + 1] =
    "}YJ.+v0^M}0scZn|YHCkcvR8;9h3g)Wkl1&%tpm-t;q5s4ETnFWrmx%<WATf'gL2"
    "T(zap64r`.(wzx[#qW9/J1Glw|t)efT8sF>=ApHd_QGG=h|F/=xsDI<>^Ua]tQp+"
    "{0(M#-&OURZ/9po=/*;RwV+B9l+MO^8.p@_tX!-&w;dUTGoyV(]Wt!{61Ns6so/x"
    "LYcFz33&2bI;>YBDhL*`w.*-^1I3SD$a:-=+CdA3(6Gzxkz3ncsGwR9LmuymqhQV";
static_assert(sizeof(kBuiltInKey) == kKeyTextSize + 1);

// A character's position is its 6-bit value. ValueOf repeats this order in its offsets, so the two
// must change together.
constexpr char kAlphabet[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct TProcessKey {
    std::mutex Lock;
    bool UseBuiltIn = true;
    std::string Key;
};

TProcessKey &ProcessKey()
{
    static TProcessKey state; // no Qt inside: safe to destroy at exit
    return state;
}

using KeyText = std::array<unsigned char, kKeyTextSize>;

// A shorter key replaces only the front of the text: after an 8-byte key, bytes 8 to 71 of what
// BF_set_key reads are still built-in text.
void LayOver(KeyText &Text, const char *Key, size_t Len)
{
    std::memcpy(Text.data(), Key, std::min<size_t>(Len, kKeyTextSize));
}

KeyText MakeKeyText(const QByteArray &Key)
{
    KeyText text;
    std::memcpy(text.data(), kBuiltInKey, kKeyTextSize);
    if (!Key.isEmpty()) {
        LayOver(text, Key.constData(), static_cast<size_t>(Key.size()));
        return text;
    }
    TProcessKey &pk = ProcessKey();
    std::lock_guard<std::mutex> guard(pk.Lock);
    if (!pk.UseBuiltIn)
        LayOver(text, pk.Key.data(), pk.Key.size());
    return text;
}

void Cipher(std::array<unsigned char, kBlockSize> &Block, const QByteArray &Key, int Mode)
{
    KeyText text = MakeKeyText(Key);
    BF_KEY schedule;
    BF_set_key(&schedule, kKeyBytesUsed, text.data());
    for (int i = 0; i < kCipheredSize; i += 8)
        BF_ecb_encrypt(Block.data() + i, Block.data() + i, &schedule, Mode);
    // An ordinary memset of locals about to go out of scope may be optimized away; OPENSSL_cleanse
    // is not.
    OPENSSL_cleanse(&schedule, sizeof schedule);
    OPENSSL_cleanse(text.data(), text.size());
}

int ValueOf(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0' + 2;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 12;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 38;
    if (c == '+')
        return 0;
    if (c == '-')
        return 1;
    return -1;
}

} // namespace

// An incomplete last group gets one zero byte, and one character comes off at the end, which fits
// both cases: one byte over keeps two characters, two bytes over keep three. "A" (65) gives the
// values 16, 16 and 0, so "EE" remains.
QByteArray EncodeString(const QByteArray &Data)
{
    QByteArray in = Data;
    const bool padded = in.size() % 3 != 0;
    if (padded)
        in.append('\0');
    QByteArray out;
    out.reserve(in.size() / 3 * 4 + 4);
    const auto *b = reinterpret_cast<const unsigned char *>(in.constData());
    const qsizetype n = in.size();
    for (qsizetype i = 0; i < n; i += 3) {
        const unsigned b0 = b[i];
        const unsigned b1 = i + 1 < n ? b[i + 1] : 0;
        out.append(kAlphabet[b0 >> 2]);
        out.append(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
        if (i + 2 < n) {
            const unsigned b2 = b[i + 2];
            out.append(kAlphabet[((b1 & 15) << 2) | (b2 >> 6)]);
            out.append(kAlphabet[b2 & 63]);
        } else {
            // A partial group of two bytes: its third value, dropped below.
            out.append(kAlphabet[(b1 & 15) << 2]);
        }
    }
    if (padded)
        out.chop(1);
    return out;
}

// Each byte is emitted as soon as its eight bits are there, so a short last group needs no extra
// step: "EE" gives (16 << 2) | (16 >> 4) = 65, and a single leftover character gives nothing.
QByteArray DecodeString(const QByteArray &Text)
{
    QByteArray out;
    out.reserve(Text.size() / 4 * 3 + 3);
    int c[4];
    int have = 0;
    for (const char ch : Text) {
        const int v = ValueOf(ch);
        if (v < 0)
            throw EConvertError(QStringLiteral("Error converting from Base64 - invalid character"));
        c[have++] = v;
        if (have == 2)
            out.append(static_cast<char>((c[0] << 2) | (c[1] >> 4)));
        else if (have == 3)
            out.append(static_cast<char>(((c[1] & 15) << 4) | (c[2] >> 2)));
        else if (have == 4) {
            out.append(static_cast<char>(((c[2] & 3) << 6) | c[3]));
            have = 0;
        }
    }
    return out;
}

// The zeros behind a short password are what DecryptPassword finds its end by; bytes beyond 1025
// are dropped.
void EncryptPassword(const QByteArray &Plain, const QByteArray &Key, QByteArray &Text)
{
    std::array<unsigned char, kBlockSize> block{};
    std::memcpy(block.data(), Plain.constData(), static_cast<size_t>(std::min<qsizetype>(Plain.size(), kBlockSize)));
    Cipher(block, Key, BF_ENCRYPT);
    Text = EncodeString(QByteArray(reinterpret_cast<const char *>(block.data()), kBlockSize));
    OPENSSL_cleanse(block.data(), block.size());
}

void DecryptPassword(const QByteArray &Text, const QByteArray &Key, QByteArray &Plain)
{
    // Decoding comes first, so a text wrong in both ways reports the bad character, not the
    // length.
    QByteArray bytes = DecodeString(Text);
    // Anything but a whole enciphered block would decipher into garbage.
    if (Text.size() != kTextSize)
        throw EConvertError(QStringLiteral("Error converting from Base64 - invalid length"));
    std::array<unsigned char, kBlockSize> block{};
    std::memcpy(block.data(), bytes.constData(), static_cast<size_t>(std::min<qsizetype>(bytes.size(), kBlockSize)));
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    Cipher(block, Key, BF_DECRYPT);
    const auto *end = std::find(block.begin(), block.end(), 0);
    Plain = QByteArray(reinterpret_cast<const char *>(block.data()), end - block.begin());
    OPENSSL_cleanse(block.data(), block.size());
}

// Acts on later calls with an empty key; a TQvnEncryption object that already holds a non-empty
// key keeps it.
void InitializePWKey(const QByteArray &Key)
{
    TProcessKey &pk = ProcessKey();
    std::lock_guard<std::mutex> guard(pk.Lock);
    pk.UseBuiltIn = Key.isEmpty();
    pk.Key.assign(Key.constData(), static_cast<size_t>(Key.size()));
}

// ---------------------------------------------------------------- TQvnEncryption

TQvnEncryption::TQvnEncryption(TComponent *Owner) : TComponent(Owner)
{
    TProcessKey &pk = ProcessKey();
    std::lock_guard<std::mutex> guard(pk.Lock);
    FCustomKey = pk.Key.empty() ? GetLoginName().toUtf8()
                               : QByteArray(pk.Key.data(), static_cast<qsizetype>(pk.Key.size()));
}

TQvnEncryption::~TQvnEncryption() { Destroying(); }

QByteArray TQvnEncryption::Encrypt(const QByteArray &Plain) const
{
    // Without this an empty password would become a full 1367-character text.
    if (Plain.isEmpty())
        return QByteArray();
    QByteArray text;
    EncryptPassword(Plain, FCustomKey, text);
    return text;
}

QByteArray TQvnEncryption::Decrypt(const QByteArray &Text) const
{
    // An empty text would otherwise fail the length check in DecryptPassword.
    if (Text.isEmpty())
        return QByteArray();
    QByteArray plain;
    DecryptPassword(Text, FCustomKey, plain);
    return plain;
}

} // namespace qvn
