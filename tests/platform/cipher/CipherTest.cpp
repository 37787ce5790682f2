/*
 * Tests AES key derivation, the ECB, CBC and GCM forms of `AESEncyptUtil`, machine key text from
 * an id, and SHA-256. Key bytes are the key text's UTF-8 followed by zeros up to the next multiple
 * of 16, always at least one zero byte. So 16 and 32 are the usable sizes, and longer texts fail
 * with invalidKeySize. Failures arrive as `CipherError` exceptions whose kind the tests compare.
 */
#include "platform/cipher/AESEncyptUtil.h"
#include "platform/cipher/Digest.h"
#include "platform/cipher/MachineId.h"

#include <QByteArray>

#include <gtest/gtest.h>

using vb::AESEncyptUtil;
using vb::CipherError;

namespace {

// Hex lets the pinned vectors be compared as text.
std::string hex(const std::string& bytes)
{
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toHex().toStdString();
}

// Returns the kind of the `CipherError` the call throws. If nothing is thrown, the test is marked
// failed. Other exception types pass through uncaught.
CipherError::Kind failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CipherError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no CipherError";
    return CipherError::Kind::library;
}

} // namespace

// Key text is the first 24 characters of the id. A 20-character id gives 20 bytes plus 12 zeros,
// 32 in all. In the accented case, 24 characters ("ab" plus 22 e-acute pairs) are 2 + 22 × 3 = 68
// UTF-8 bytes, padded to 80.
TEST(MachineKey, KeyTextIsTheFirst24CharactersOfTheId)
{
    const struct {
        QString uuid;
        QString keyText;
        size_t keyBytes;
    } cases[] = {
        { "0F8FAD5B-D9CB-469F-A165-70867728950E", "0F8FAD5B-D9CB-469F-A165-", 32 }, // 36 characters: 24 kept
        { "0F8FAD5BD9CB469FA1657086", "0F8FAD5BD9CB469FA1657086", 32 }, // exactly 24
        { "0F8FAD5BD9CB469FA165", "0F8FAD5BD9CB469FA165", 32 }, // 20: 12 zero bytes added
        { "a1b2c3d4e5f60718293a4b5c6d7e8f90", "a1b2c3d4e5f60718293a4b5c", 32 }, // a Linux machine id
        // Characters, not code units: an accent built from two code points counts once.
        { QString("ab") + QString("e\u0301").repeated(30), QString("ab") + QString("e\u0301").repeated(22), 80 },
    };
    for (const auto& c : cases) {
        const QString key = vb::keyTextFromUuid(c.uuid);
        EXPECT_EQ(key, c.keyText) << c.uuid.toStdString();
        EXPECT_EQ(AESEncyptUtil::keyBytes(key).size(), c.keyBytes) << c.uuid.toStdString();
    }
}

// For example, "" gives 16 zero bytes, 15 characters give 16, 16 give 32, and 40 give 48, which no
// AES key size takes.
TEST(AESEncyptUtil, KeyTextLengthDecidesTheKeySize)
{
    const struct {
        QString key;
        int keyBytes; // 0: unusable
    } cases[] = {
        { "", 16 },
        { "123456789012345", 16 },
        { "1234567890123456", 32 }, // a whole block of text still gets 16 zero bytes
        { "12345678901234567890", 32 },
        { "123456789012345678901234", 32 },
        { QString("\u00e9").repeated(16), 0 }, // 32 UTF-8 bytes: 48 key bytes, no AES takes them
        { QString("x").repeated(40), 0 },
    };
    for (const auto& c : cases) {
        const std::string bytes = AESEncyptUtil::keyBytes(c.key);
        // The key bytes start with the text's UTF-8, and everything after it must be zero.
        EXPECT_EQ(bytes.substr(0, static_cast<size_t>(c.key.toUtf8().size())), c.key.toUtf8().toStdString());
        EXPECT_EQ(bytes.find_first_not_of('\0', static_cast<size_t>(c.key.toUtf8().size())), std::string::npos);
        // Unusable sizes must fail on both encryption and decryption, not just one.
        if (c.keyBytes == 0) {
            EXPECT_GE(bytes.size(), 48u);
            EXPECT_EQ(failureOf([&] { (void)AESEncyptUtil::encryptData_AES_ECB("data", c.key); }),
                CipherError::Kind::invalidKeySize);
            EXPECT_EQ(failureOf([&] { (void)AESEncyptUtil::decryptData_AES_ECB(std::string(16, 'a'), c.key); }),
                CipherError::Kind::invalidKeySize);
            continue;
        }
        EXPECT_EQ(bytes.size(), static_cast<size_t>(c.keyBytes)) << c.key.toStdString();
        const std::string body = AESEncyptUtil::encryptData_AES_ECB("round trip", c.key);
        EXPECT_EQ(AESEncyptUtil::decryptData_AES_ECB(body, c.key), "round trip");
    }
}

// The body is always whole 16-byte blocks and grows by a block even when the plaintext already
// fills one: 0 → 16, 16 → 32, 32 → 48.
TEST(AESEncyptUtil, BodiesAreWholePaddedBlocksMatchingKnownVectors)
{
    const QString key = "0123456789abcdef01234567";
    for (const auto& [plainLength, bodyLength] :
        { std::pair{ 0, 16 }, { 16, 32 }, { 17, 32 }, { 31, 32 }, { 32, 48 } }) {
        const std::string plain(static_cast<size_t>(plainLength), 'p');
        const std::string body = AESEncyptUtil::encryptData_AES_ECB(plain, key);
        EXPECT_EQ(body.size(), static_cast<size_t>(bodyLength)) << plainLength;
        EXPECT_EQ(AESEncyptUtil::decryptData_AES_ECB(body, key), plain) << plainLength;
    }
    // Pinned against an independent AES implementation with the zero-padded key bytes.
    EXPECT_EQ(hex(AESEncyptUtil::encryptData_AES_ECB("Vellumbright", key)), "427619c4c1802b976905451dc2649638");
    EXPECT_EQ(hex(AESEncyptUtil::encryptData_AES_ECB("0123456789abcdef", "0123456789abcdef")),
        "45ffe7840a4559169be71309b6373707bbc895e9c8292962a63bc030c23e5077");
    // The 5-byte key "short" pads to a 16-byte key. The empty plaintext still yields one block.
    EXPECT_EQ(hex(AESEncyptUtil::encryptData_AES_ECB("", "short")), "45348aa55651bb35e74cfa18cb433873");
    // ECB: equal plaintext blocks give equal ciphertext blocks.
    const std::string twice = AESEncyptUtil::encryptData_AES_ECB(std::string(32, 'q'), key);
    EXPECT_EQ(twice.substr(0, 16), twice.substr(16, 16));
}

TEST(AESEncyptUtil, DecryptionFailsOnlyOnBrokenLengthsAndStripsPaddingLeniently)
{
    const QString key = "0123456789abcdef01234567";
    // 17 bytes is not a whole number of blocks, so decryption fails. The empty body is accepted
    // and gives empty text.
    EXPECT_EQ(failureOf([&] { (void)AESEncyptUtil::decryptData_AES_ECB(std::string(17, 'b'), key); }),
        CipherError::Kind::invalidLength);
    EXPECT_EQ(AESEncyptUtil::decryptData_AES_ECB("", key), "");

    // The first block of a body is a bare block whose last plaintext byte acts as padding.
    const struct {
        char last;
        size_t kept;
    } cases[] = { { '\x00', 16 }, { '\x20', 16 }, { '\x03', 13 }, { '\x10', 0 } };
    for (const auto& c : cases) {
        std::string block(15, 'k');
        block.push_back(c.last);
        const std::string firstBlock = AESEncyptUtil::encryptData_AES_ECB(block, key).substr(0, 16);
        EXPECT_EQ(AESEncyptUtil::decryptData_AES_ECB(firstBlock, key), block.substr(0, c.kept)) << int(c.last);
    }

    // Another machine's key deciphers without error into other bytes.
    const std::string body = AESEncyptUtil::encryptData_AES_ECB("configuration bytes", key);
    std::string other;
    // ECB has no authentication, so a wrong key decrypts without error into different bytes.
    EXPECT_NO_THROW(other = AESEncyptUtil::decryptData_AES_ECB(body, "ffffffff-0000-1111-2222-"));
    EXPECT_NE(other, "configuration bytes");
}

// The text forms return QString. "not*base64" fails decoding with badEncoding before any
// decryption, and an 8-character IV is refused.
TEST(AESEncyptUtil, TextAndAuthenticatedForms)
{
    const QString key = "0123456789abcdef01234567";
    const QString text = QString::fromUtf8("Grüße, 世界");
    const QString ecb = AESEncyptUtil::encrypt_AES_ECB(text, key);
    EXPECT_EQ(AESEncyptUtil::decrypt_AES_ECB(ecb, key), text);
    const QString iv = "abcdefghijklmnop";
    const QString cbc = AESEncyptUtil::encrypt_AES_CBC(text, key, iv);
    EXPECT_NE(cbc, ecb);
    EXPECT_EQ(AESEncyptUtil::decrypt_AES_CBC(cbc, key, iv), text);
    EXPECT_EQ(
        failureOf([&] { (void)AESEncyptUtil::encrypt_AES_CBC(text, key, "short iv"); }), CipherError::Kind::invalidIv);
    EXPECT_EQ(
        failureOf([&] { (void)AESEncyptUtil::decrypt_AES_ECB("not*base64", key); }), CipherError::Kind::badEncoding);

    // The published GCM vector (zero key, zero 96-bit IV, one zero block).
    const std::string zeroKey(16, '\0');
    const std::string zeroIv(12, '\0');
    const std::string sealed = AESEncyptUtil::encrypt_AES_GCM(std::string(16, '\0'), zeroKey, zeroIv);
    EXPECT_EQ(hex(sealed), "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf");
    EXPECT_EQ(AESEncyptUtil::decrypt_AES_GCM(sealed, zeroKey, zeroIv), std::string(16, '\0'));
    std::string tampered = sealed;
    tampered[3] = static_cast<char>(tampered[3] ^ 1);
    EXPECT_EQ(failureOf([&] { (void)AESEncyptUtil::decrypt_AES_GCM(tampered, zeroKey, zeroIv); }),
        CipherError::Kind::authenticationFailed);
    // GCM takes only real AES key sizes; a 20-byte key is refused.
    EXPECT_EQ(failureOf([&] { (void)AESEncyptUtil::encrypt_AES_GCM("x", std::string(20, 'k'), zeroIv); }),
        CipherError::Kind::invalidKeySize);
}

TEST(Digest, Sha256OfKnownInputs)
{
    EXPECT_EQ(vb::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(vb::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A missing file gives an empty optional, not an exception.
    EXPECT_FALSE(vb::sha256FileHex("/nonexistent/file").has_value());
}
