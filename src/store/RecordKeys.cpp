/*
 * Hashes length-prefixed parts into record keys with XXH3 under a fixed seed, and turns
 * embeddings, ints and floats into the byte forms the vector tables store; every byte form goes
 * through appendLittleEndian, so the bytes do not depend on the host's byte order.
 */
#include "store/RecordKeys.h"

#include <xxhash.h>

#include <bit>
#include <cstring>

namespace vb::store {

namespace {

constexpr std::uint64_t kKeySeed = 0x56424b4559763031ULL; // fixed for good: stored keys depend on it

// Writes the low `bytes` bytes of value, least significant first: 0x0102 with bytes 2 gives 0x02
// then 0x01.
void appendLittleEndian(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

} // namespace

std::string recordKey(const std::vector<std::string_view>& parts)
{
    std::string canonical;
    for (const std::string_view part : parts) {
        // The 8-byte length before each part keeps part boundaries inside the hashed string.
        appendLittleEndian(canonical, part.size(), 8);
        canonical.append(part);
    }
    const std::uint64_t hash = XXH3_64bits_withSeed(canonical.data(), canonical.size(), kKeySeed);
    // The cast to signed makes any hash at or above 2^63 print with a leading minus sign.
    return std::to_string(static_cast<std::int64_t>(hash));
}

std::string chatRecordKey(const QString& filePath, std::int64_t pageNo, std::string_view kind, std::string_view segment)
{
    const std::string path = filePath.toStdString();
    const std::string page = std::to_string(pageNo);
    return recordKey({ "chat", path, page, kind, segment });
}

std::string embeddingBytes(const std::vector<float>& vector)
{
    std::string out;
    out.reserve(512 * 4);
    // The output is always 512 slots: values past slot 511 are left out and missing ones are zero.
    for (std::size_t i = 0; i < 512; ++i) {
        const float value = i < vector.size() ? vector[i] : 0.0F;
        appendLittleEndian(out, std::bit_cast<std::uint32_t>(value), 4);
    }
    return out;
}

std::string int32Bytes(std::int32_t value)
{
    std::string out;
    appendLittleEndian(out, static_cast<std::uint32_t>(value), 4);
    return out;
}

std::string float32Bytes(float value)
{
    std::string out;
    appendLittleEndian(out, std::bit_cast<std::uint32_t>(value), 4);
    return out;
}

} // namespace vb::store
