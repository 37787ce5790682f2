/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and turns them into lower-case hex.
 * Bytes already in memory are hashed in one call. A file is streamed through a digest context in
 * 64 KiB pieces.
 */
#include "platform/cipher/Digest.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace vb {

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Each byte becomes two digits, high nibble first: 0xA5 gives "a5", so a 32-byte SHA-256 digest
// gives 64 characters.
std::string hex(const unsigned char* data, unsigned int length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0xF]);
    }
    return out;
}

} // namespace

std::string sha256Hex(std::string_view data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return hex(digest, length);
}

std::optional<std::string> sha256FileHex(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // The unique_ptr frees the context on every return path below.
    DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    // The file is never held whole in memory; only this 64 KiB stack buffer is.
    char buffer[1 << 16];
    for (;;) {
        const qint64 n = f.read(buffer, sizeof buffer);
        // A read error gives nullopt, not a digest of the part read so far; 0 means end of file.
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        return std::nullopt;
    }
    return hex(digest, length);
}

} // namespace vb
