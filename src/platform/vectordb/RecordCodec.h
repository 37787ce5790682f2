#pragma once

// Byte forms of a table's schema and records, and the checksummed framing of the record log.

#include "platform/core/Result.h"
#include "platform/vectordb/VectorDb.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb::vectordb {

// The parts of a schema the table works with, beside the caller's TableInfo as given.
struct Schema {
    tig_gamma::TableInfo info;
    std::string vectorName;
    int dimension = 0;
    std::string bytes; // the encoded TableInfo: equal bytes mean an equal schema
};

// Checks a TableInfo (exactly one float vector field of a sane dimension); fails with what is wrong with it.
[[nodiscard]] Result<Schema> makeSchema(const tig_gamma::TableInfo& info);

// The schema file: magic, checksum, encoded TableInfo.
[[nodiscard]] std::string encodeSchemaFile(const Schema& schema);
[[nodiscard]] Result<Schema> decodeSchemaFile(std::string_view file);

// A stored field without its vector: the bytes of the name and value point into the record's meta bytes.
struct FieldView {
    std::string_view name;
    std::int16_t type = tig_gamma::STRING;
    std::string_view value;
};

// A record ready for the log: `meta` (key and every field but the vector) and the vector bytes, if any.
struct EncodedRecord {
    std::string key;
    std::string payload; // what goes into one log entry
    std::size_t metaOffset; // meta = payload.substr(metaOffset, metaSize)
    std::size_t metaSize;
    bool hasVector = false; // the last dimension*4 bytes of the payload
};

// Checks and encodes a Doc for `schema`; fails with the malformed field.
[[nodiscard]] Result<EncodedRecord> encodeRecord(const tig_gamma::Doc& doc, const Schema& schema);

// A decoded log payload; the views point into the payload.
struct RecordView {
    std::string_view key;
    std::string_view meta;
    std::string_view vector; // empty when the record has none
};
[[nodiscard]] std::optional<RecordView> decodePayload(std::string_view payload, int dimension);

// Reads the fields of a meta block in stored order; false when it is damaged.
bool readFields(std::string_view meta, std::vector<FieldView>& out);

// Log framing: a file header, then entries of length, checksum and payload.
inline constexpr std::string_view kLogMagic = "VBVLOG01";
inline constexpr std::size_t kEntryHeaderSize = 12;
inline constexpr std::uint32_t kMaxPayloadSize = 256u << 20;
[[nodiscard]] std::string frameEntry(std::string_view payload);

// Parses one entry at `data`: the payload view and the entry's whole size, or nullopt for a torn or damaged entry.
struct Entry {
    std::string_view payload;
    std::size_t size = 0;
};
[[nodiscard]] std::optional<Entry> readEntry(std::string_view data);

// Renders a stored value as the text a search result carries.
[[nodiscard]] std::string renderValue(std::int16_t type, std::string_view value);
[[nodiscard]] std::string renderFloat(float value);

} // namespace vb::vectordb
