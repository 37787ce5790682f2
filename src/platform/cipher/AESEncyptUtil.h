#pragma once

// AES over OpenSSL with the key rule of our enciphered files: a key given as text becomes its UTF-8 bytes followed
// by 16 - (n mod 16) zero bytes (always 1 to 16), so 16 or 32 key bytes work and anything longer fails.
// The data operations add PKCS#7 padding and remove it leniently (a last byte of 0 or above the length strips
// nothing), which is what the files already on disk expect.
//
// Thread contract: stateless; every operation may run on any thread, several at once. Nothing here prints, and no
// error text holds a key or any plaintext.

#include <QString>

#include <stdexcept>
#include <string>
#include <string_view>

namespace vb {

class CipherError final : public std::runtime_error {
public:
    enum class Kind { invalidKeySize, invalidLength, invalidIv, badEncoding, authenticationFailed, library };
    CipherError(Kind kind, const std::string& what)
        : std::runtime_error(what)
        , m_kind(kind)
    {
    }
    [[nodiscard]] Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

class AESEncyptUtil final {
public:
    AESEncyptUtil() = delete;

    // The bytes of the whole file: AES-ECB (128 or 256 by key length) of the PKCS#7-padded plaintext.
    // Throws CipherError.
    [[nodiscard]] static std::string encryptData_AES_ECB(std::string_view encryptData, const QString& key);
    // Fails on a body whose length is not a multiple of 16 or on an unusable key; a body enciphered under another
    // key deciphers to meaningless bytes (it is the caller's decoder that rejects them). Throws CipherError.
    [[nodiscard]] static std::string decryptData_AES_ECB(std::string_view decryptData, const QString& key);

    // Text forms: standard Base64 with "=" padding, no line breaks, strict on decoding; the deciphered bytes must
    // be UTF-8. CBC takes the UTF-8 bytes of `ivs` as its 16-byte IV. Throw CipherError.
    [[nodiscard]] static QString encrypt_AES_ECB(const QString& encryptText, const QString& key);
    [[nodiscard]] static QString decrypt_AES_ECB(const QString& decryptText, const QString& key);
    [[nodiscard]] static QString encrypt_AES_CBC(const QString& encryptText, const QString& key, const QString& ivs);
    [[nodiscard]] static QString decrypt_AES_CBC(const QString& decryptText, const QString& key, const QString& ivs);

    // GCM with raw key bytes (16, 24 or 32) and IV bytes used unchanged, no additional data: the result is the
    // ciphertext followed by the 16-byte tag. Decryption fails with authenticationFailed on a wrong tag.
    [[nodiscard]] static std::string encrypt_AES_GCM(
        std::string_view encryptText, std::string_view key, std::string_view ivs);
    [[nodiscard]] static std::string decrypt_AES_GCM(
        std::string_view decryptText, std::string_view key, std::string_view ivs);

    // The key bytes a key text stands for (see above).
    [[nodiscard]] static std::string keyBytes(const QString& key);
};

} // namespace vb
