/*
 * Checks the password cipher and its text form: EncryptPassword pads a password to a fixed block,
 * enciphers it with Blowfish and encodes the result as 1367 characters, and DecryptPassword
 * reverses this. Two small wrappers turn the output parameters into return values for the tests.
 * An empty key stands for a process-wide key that InitializePWKey sets, so the last test puts that
 * key back before it ends. TQvnEncryption adds its own choice of key on top.
 */
#include "foundation/uQvnCommon.h"
#include "foundation/uQvnEncryption.h"
#include "runtime/Exception.h"

#include <gtest/gtest.h>

namespace qvn {
namespace {

const QByteArray kAlphabet("+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");

QByteArray Encrypt(const QByteArray &plain, const QByteArray &key)
{
    QByteArray text;
    EncryptPassword(plain, key, text);
    return text;
}

QByteArray Decrypt(const QByteArray &text, const QByteArray &key)
{
    QByteArray plain;
    DecryptPassword(text, key, plain);
    return plain;
}

TEST(Encryption, TextEncoding)
{
    // Six bits make one character and there is no padding sign: "a" is 0x61, whose bits 011000 01
    // are filled up with zeros to give 24 and 16, which are M and E in kAlphabet.
    const struct {
        QByteArray bytes;
        QByteArray text;
    } cases[] = {
        {"", ""}, {"a", "ME"}, {"ab", "MK6"}, {"abc", "MK7X"}, {QByteArray("\xFF\x00\x10", 3), "zk+E"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(EncodeString(c.bytes), c.text) << c.bytes.toHex().constData();
        EXPECT_EQ(DecodeString(c.text), c.bytes) << c.text.constData();
    }
    EXPECT_THROW(DecodeString("MK7="), EConvertError);
}

// Published Blowfish vectors. The key schedule reads 72 key bytes; a key of 72
// bytes that repeats an 8-byte key gives that key's schedule, and every 8-byte
// block of the password block is enciphered alone.
TEST(Encryption, KnownAnswers)
{
    const struct {
        const char *key8;
        const char *plain8;
        const char *cipher8;
    } cases[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    };
    for (const auto &c : cases) {
        const QByteArray key = QByteArray::fromHex(c.key8).repeated(9);
        const QByteArray plain = QByteArray::fromHex(c.plain8).repeated(128);
        const QByteArray text = Encrypt(plain, key);
        // 1025 bytes are 8200 bits, and 8200 / 6 rounded up gives 1367 characters.
        ASSERT_EQ(text.size(), 1367);
        const QByteArray block = DecodeString(text);
        ASSERT_EQ(block.size(), 1025);
        const QByteArray expected = QByteArray::fromHex(c.cipher8);
        for (int i = 0; i < 1024; i += 8)
            ASSERT_EQ(block.mid(i, 8), expected) << c.key8 << " block " << i / 8;
        // 128 blocks of 8 bytes cover 1024; the one byte left over is not enciphered and comes
        // through as the zero it was padded with.
        EXPECT_EQ(block[1024], '\0');
    }
}

TEST(Encryption, RoundTrips)
{
    const QByteArray passwords[] = {"x", "secret", QByteArray(300, 'p'), QByteArray("\xE9t\xE9")};
    // Key lengths on both sides of the 72 bytes that the key schedule reads, plus the empty key.
    const QByteArray keys[] = {"", "k", QByteArray(80, 'K'), QByteArray(400, 'L')};
    for (const QByteArray &key : keys) {
        for (const QByteArray &pw : passwords) {
            const QByteArray text = Encrypt(pw, key);
            ASSERT_EQ(text.size(), 1367);
            for (char ch : text)
                ASSERT_TRUE(kAlphabet.contains(ch));
            EXPECT_EQ(Encrypt(pw, key), text); // no salt
            EXPECT_EQ(Decrypt(text, key), pw);
        }
    }
    EXPECT_NE(Encrypt("secret", "k1"), Encrypt("secret", "k2"));
    // A wrong key raises no error here; it only yields other bytes.
    EXPECT_NE(Decrypt(Encrypt("secret", "k1"), "k2"), QByteArray("secret"));
    // Only the first 1025 characters are kept.
    const QByteArray longPw = QByteArray(1020, 'a') + QByteArray("bcdefghij");
    // 1020 + 9 characters are 1029, so the last four, "ghij", are cut off.
    EXPECT_EQ(Decrypt(Encrypt(longPw, "k"), "k"), longPw.left(1025));
}

TEST(Encryption, TextsThatAreNotEncipheredBlocksAreRefused)
{
    // The first two cases keep the length at 1367, with mid(601) skipping the character that the
    // blank replaces, so only the character check can refuse them.
    const QByteArray good = Encrypt("pw", "k");
    const struct {
        const char *name;
        QByteArray text;
        const char *message;
    } cases[] = {
        {"invalid character", good.left(1366) + "=", "Error converting from Base64 - invalid character"},
        {"blank inside", good.left(600) + " " + good.mid(601), "Error converting from Base64 - invalid character"},
        {"too short", good.left(1366), "Error converting from Base64 - invalid length"},
        {"too long", good + "+", "Error converting from Base64 - invalid length"},
        {"empty", QByteArray(), "Error converting from Base64 - invalid length"},
    };
    for (const auto &c : cases) {
        try {
            Decrypt(c.text, "k");
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.message)) << c.name;
        }
    }
}

TEST(Encryption, ProcessKeyAndComponent)
{
    const QByteArray builtIn = Encrypt("pw", "");
    InitializePWKey("");
    EXPECT_EQ(Encrypt("pw", ""), builtIn);

    {
        TQvnEncryption enc;
        // The component passes an empty value through, while DecryptPassword refuses empty text
        // for its length.
        EXPECT_EQ(enc.Encrypt(""), QByteArray());
        EXPECT_EQ(enc.Decrypt(""), QByteArray());
        const QByteArray text = enc.Encrypt("pw");
        // With no process key set, the component uses the login name as its key; once one is set,
        // it uses that.
        EXPECT_EQ(text, Encrypt("pw", GetLoginName().toUtf8()));
        EXPECT_EQ(enc.Decrypt(text), QByteArray("pw"));
    }

    InitializePWKey("app-key");
    EXPECT_EQ(Encrypt("pw", ""), Encrypt("pw", "app-key"));
    EXPECT_NE(Encrypt("pw", ""), builtIn);
    {
        TQvnEncryption enc;
        EXPECT_EQ(enc.Encrypt("pw"), Encrypt("pw", "app-key"));
    }
    InitializePWKey("");
    EXPECT_EQ(Encrypt("pw", ""), builtIn);
}

} // namespace
} // namespace qvn
