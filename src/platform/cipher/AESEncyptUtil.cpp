/*
 * Wraps OpenSSL's EVP interface for AES in ECB, CBC and GCM modes. The ECB and CBC functions
 * derive the key from text by zero-filling its UTF-8 bytes, add their own padding, and run the
 * cipher with OpenSSL's padding off. Their QString forms carry the result as Base64 and read it
 * back as strict UTF-8. The GCM functions take raw key and IV bytes and append or check a 16-byte
 * tag. Each check that fails throws a CipherError whose kind names it.
 */
#include "platform/cipher/AESEncyptUtil.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <memory>

namespace vb {

namespace {

constexpr size_t kBlock = 16;
constexpr size_t kTagLength = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext()
{
    // The context is freed by the unique_ptr on every exit, including the throws in the callers.
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) {
        throw CipherError(CipherError::Kind::library, "cannot make a cipher context");
    }
    return ctx;
}

enum class Mode { ecb, cbc, gcm };

const EVP_CIPHER* cipherFor(Mode mode, size_t keyLength)
{
    switch (keyLength) {
    case 16:
        // The key length alone picks the AES size: 16, 24 or 32 bytes give AES-128, -192 or -256.
        return mode == Mode::ecb ? EVP_aes_128_ecb() : mode == Mode::cbc ? EVP_aes_128_cbc() : EVP_aes_128_gcm();
    case 24:
        return mode == Mode::ecb ? EVP_aes_192_ecb() : mode == Mode::cbc ? EVP_aes_192_cbc() : EVP_aes_192_gcm();
    case 32:
        return mode == Mode::ecb ? EVP_aes_256_ecb() : mode == Mode::cbc ? EVP_aes_256_cbc() : EVP_aes_256_gcm();
    default:
        break;
    }
    throw CipherError(CipherError::Kind::invalidKeySize,
        "invalid key size: " + std::to_string(keyLength) + " bytes (AES takes 16, 24 or 32)");
}

const unsigned char* bytes(std::string_view s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// One pass of a block mode with OpenSSL's own padding off: the input is whole blocks already.
std::string runBlockMode(Mode mode, bool encrypt, std::string_view input, std::string_view key, std::string_view iv)
{
    const EVP_CIPHER* cipher = cipherFor(mode, key.size());
    // ECB takes no IV; callers pass an empty one, which reaches OpenSSL as a null pointer.
    if (mode == Mode::cbc && iv.size() != kBlock) {
        throw CipherError(CipherError::Kind::invalidIv, "invalid IV size: " + std::to_string(iv.size()) + " bytes");
    }
    auto ctx = newContext();
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, bytes(key), iv.empty() ? nullptr : bytes(iv), encrypt ? 1 : 0)
            != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        throw CipherError(CipherError::Kind::library, "cannot start the cipher");
    }
    // With padding off, the output is as long as the input. The extra block is only room the
    // update and final calls may use; the string is then cut to what they wrote.
    std::string out(input.size() + kBlock, '\0');
    int written = 0;
    int tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &written, bytes(input), static_cast<int>(input.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), o + written, &tail) != 1) {
        throw CipherError(CipherError::Kind::library, "the cipher failed");
    }
    out.resize(static_cast<size_t>(written + tail));
    return out;
}

std::string padded(std::string_view plain)
{
    // p runs from 1 to 16, never 0, so a whole block is added when the length is already a
    // multiple of 16. 5 bytes get eleven bytes of value 11; 16 bytes get sixteen of value 16.
    const size_t p = kBlock - plain.size() % kBlock;
    std::string out(plain);
    out.append(p, static_cast<char>(p));
    return out;
}

// Lenient on purpose: files written earlier rely on it. A last byte p with 1 <= p <= length drops p bytes unchecked.
void stripPadding(std::string& plain)
{
    if (plain.empty()) {
        return;
    }
    // Example: 32 bytes ending in 0x05 lose five. A last byte of 0, or one over the length, leaves
    // the text as it is.
    const auto p = static_cast<unsigned char>(plain.back());
    if (p >= 1 && p <= plain.size()) {
        plain.resize(plain.size() - p);
    }
}

std::string encryptPadded(Mode mode, std::string_view plain, const QString& key, std::string_view iv)
{
    const std::string k = AESEncyptUtil::keyBytes(key);
    return runBlockMode(mode, true, padded(plain), k, iv);
}

std::string decryptPadded(Mode mode, std::string_view body, const QString& key, std::string_view iv)
{
    const std::string k = AESEncyptUtil::keyBytes(key);
    cipherFor(mode, k.size()); // a bad key is reported before a bad length
    // With padding off, a partial block would fail inside OpenSSL as a library error; checking
    // here reports it as invalidLength.
    if (body.size() % kBlock != 0) {
        throw CipherError(CipherError::Kind::invalidLength,
            "enciphered data of " + std::to_string(body.size()) + " bytes is not whole blocks");
    }
    std::string plain = runBlockMode(mode, false, body, k, iv);
    stripPadding(plain);
    return plain;
}

QString toBase64(const std::string& data)
{
    return QString::fromLatin1(QByteArray(data.data(), static_cast<qsizetype>(data.size())).toBase64());
}

std::string fromBase64(const QString& text)
{
    const QByteArray latin = text.toLatin1();
    // toLatin1 turns characters outside Latin-1 into '?', so a text that does not survive the
    // round trip is refused rather than decoded as something else.
    if (QString::fromLatin1(latin) != text) {
        throw CipherError(CipherError::Kind::badEncoding, "not Base64 text");
    }
    // Decoding stops at any character outside the Base64 alphabet instead of skipping it.
    auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        throw CipherError(CipherError::Kind::badEncoding, "not Base64 text");
    }
    return std::string(decoded.decoded.constData(), static_cast<size_t>(decoded.decoded.size()));
}

QString fromUtf8Strict(const std::string& data)
{
    const QString text = QString::fromUtf8(data.data(), static_cast<qsizetype>(data.size()));
    // fromUtf8 turns invalid sequences into replacement characters, so comparing the re-encoded
    // bytes with the originals catches them.
    if (text.toUtf8() != QByteArray(data.data(), static_cast<qsizetype>(data.size()))) {
        throw CipherError(CipherError::Kind::badEncoding, "deciphered bytes are not UTF-8 text");
    }
    return text;
}

std::string utf8(const QString& text)
{
    const QByteArray u = text.toUtf8();
    return std::string(u.constData(), static_cast<size_t>(u.size()));
}

} // namespace

std::string AESEncyptUtil::keyBytes(const QString& key)
{
    std::string k = utf8(key);
    // Zero bytes are added up to the next multiple of 16, at least one. A 3-byte key becomes 16
    // bytes (AES-128), a 16- or 20-byte key 32 bytes (AES-256), and a 33-byte key 48, which
    // cipherFor refuses.
    k.append(kBlock - k.size() % kBlock, '\0');
    return k;
}

std::string AESEncyptUtil::encryptData_AES_ECB(std::string_view encryptData, const QString& key)
{
    return encryptPadded(Mode::ecb, encryptData, key, {});
}

std::string AESEncyptUtil::decryptData_AES_ECB(std::string_view decryptData, const QString& key)
{
    return decryptPadded(Mode::ecb, decryptData, key, {});
}

QString AESEncyptUtil::encrypt_AES_ECB(const QString& encryptText, const QString& key)
{
    return toBase64(encryptPadded(Mode::ecb, utf8(encryptText), key, {}));
}

QString AESEncyptUtil::decrypt_AES_ECB(const QString& decryptText, const QString& key)
{
    return fromUtf8Strict(decryptPadded(Mode::ecb, fromBase64(decryptText), key, {}));
}

QString AESEncyptUtil::encrypt_AES_CBC(const QString& encryptText, const QString& key, const QString& ivs)
{
    return toBase64(encryptPadded(Mode::cbc, utf8(encryptText), key, utf8(ivs)));
}

QString AESEncyptUtil::decrypt_AES_CBC(const QString& decryptText, const QString& key, const QString& ivs)
{
    return fromUtf8Strict(decryptPadded(Mode::cbc, fromBase64(decryptText), key, utf8(ivs)));
}

std::string AESEncyptUtil::encrypt_AES_GCM(std::string_view encryptText, std::string_view key, std::string_view ivs)
{
    // Unlike the ECB and CBC forms, the key is used as given, so it must be exactly 16, 24 or 32
    // bytes.
    const EVP_CIPHER* cipher = cipherFor(Mode::gcm, key.size());
    if (ivs.empty()) {
        throw CipherError(CipherError::Kind::invalidIv, "empty IV");
    }
    auto ctx = newContext();
    int n = 0;
    std::string out(encryptText.size() + kTagLength, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // The IV length is set between the two init calls: after the cipher is chosen, before the key
    // and IV are given. This lets IVs other than the default 12 bytes be used.
    if (EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(ivs.size()), nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(ivs)) != 1
        || EVP_EncryptUpdate(ctx.get(), o, &n, bytes(encryptText), static_cast<int>(encryptText.size())) != 1) {
        throw CipherError(CipherError::Kind::library, "the cipher failed");
    }
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), o + n, &tail) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength), o + n + tail) != 1) {
        throw CipherError(CipherError::Kind::library, "the cipher failed");
    }
    // The result is the ciphertext, as long as the input, followed by the 16-byte tag: 10 bytes of
    // input give 26 bytes.
    out.resize(static_cast<size_t>(n + tail) + kTagLength);
    return out;
}

std::string AESEncyptUtil::decrypt_AES_GCM(std::string_view decryptText, std::string_view key, std::string_view ivs)
{
    const EVP_CIPHER* cipher = cipherFor(Mode::gcm, key.size());
    if (ivs.empty()) {
        throw CipherError(CipherError::Kind::invalidIv, "empty IV");
    }
    if (decryptText.size() < kTagLength) {
        throw CipherError(CipherError::Kind::invalidLength, "enciphered data shorter than its tag");
    }
    // The last 16 bytes are the tag, as encrypt_AES_GCM appends it; the rest is the ciphertext.
    const std::string_view body = decryptText.substr(0, decryptText.size() - kTagLength);
    // Copied because the control call that sets the tag takes a mutable pointer.
    std::string tag(decryptText.substr(body.size()));
    auto ctx = newContext();
    int n = 0;
    std::string out(body.size() + kBlock, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(ivs.size()), nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(ivs)) != 1
        || EVP_DecryptUpdate(ctx.get(), o, &n, bytes(body), static_cast<int>(body.size())) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLength), tag.data()) != 1) {
        throw CipherError(CipherError::Kind::library, "the cipher failed");
    }
    int tail = 0;
    // The tag set above is checked here, and a mismatch is reported as authenticationFailed rather
    // than a library error.
    if (EVP_DecryptFinal_ex(ctx.get(), o + n, &tail) != 1) {
        throw CipherError(CipherError::Kind::authenticationFailed, "the data does not match its tag");
    }
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

} // namespace vb
