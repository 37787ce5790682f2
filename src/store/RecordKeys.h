#pragma once

// Keys and byte forms of vector-table records.

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vb::store {

// The record key: a signed 64-bit hash, in decimal, of what identifies the record, with a fixed seed, so the same
// record gets the same key in every run (the table then replaces it instead of storing it twice) and distinct
// records get distinct keys. The parts are length-prefixed, so ("ab", "c") and ("a", "bc") differ.
[[nodiscard]] std::string recordKey(const std::vector<std::string_view>& parts);

// A chat-table record: the document (by its path, which no other document of the store shares), the page, the
// kind ("text" or "image") and the segment within the page: a text's position, or an image's file name.
[[nodiscard]] std::string chatRecordKey(
    const QString& filePath, std::int64_t pageNo, std::string_view kind, std::string_view segment);

// The stored form of an embedding: 512 single-precision slots starting as zeros, value i in slot i, 2048 bytes in
// little-endian order.
[[nodiscard]] std::string embeddingBytes(const std::vector<float>& vector);

[[nodiscard]] std::string int32Bytes(std::int32_t value);
[[nodiscard]] std::string float32Bytes(float value);

} // namespace vb::store
