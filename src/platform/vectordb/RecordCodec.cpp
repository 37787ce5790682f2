/*
 * Encodes and decodes the vector table's three stored forms: the schema file, each record's
 * payload, and the frame that wraps a payload in the record log. A schema file is kSchemaMagic, an
 * 8-byte XXH3 checksum of the body, then the TableInfo encoded field by field. makeSchema checks
 * that the info describes one float vector field and keeps the encoded bytes, which Engine
 * compares to tell schemas apart. A payload holds the key and metadata behind 4-byte length
 * prefixes, followed by the raw vector, and a frame puts the payload's size and checksum ahead of
 * it.
 */
#include "platform/vectordb/RecordCodec.h"

#include <xxhash.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace vb::vectordb {

namespace {

constexpr std::string_view kSchemaMagic = "VBVSCH01";
// Upper bound on the vector dimension that makeSchema accepts.
constexpr int kMaxDimension = 65536;

// Little-endian integers; the machine is little-endian, as the stored vector form already assumes.
template <typename T> void put(std::string& out, T value)
{
    // Copies the value's bytes as they sit in memory; Reader::get reads them back the same way.
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

void putBytes(std::string& out, std::string_view bytes)
{
    // Length-prefixed bytes are a 4-byte count, then the bytes. Example: "ab" becomes 02 00 00 00
    // 'a' 'b'.
    put<std::uint32_t>(out, static_cast<std::uint32_t>(bytes.size()));
    out.append(bytes);
}

// Bounds-checked reading; every read fails once one has failed.
class Reader {
public:
    explicit Reader(std::string_view data)
        : m_data(data)
    {
    }

    template <typename T> bool get(T& value)
    {
        // m_pos never passes m_data.size(), so the subtraction cannot wrap. A short read sets m_ok
        // false for good.
        if (!m_ok || m_data.size() - m_pos < sizeof(T)) {
            return m_ok = false;
        }
        std::memcpy(&value, m_data.data() + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return true;
    }

    bool getBytes(std::string_view& bytes)
    {
        std::uint32_t size = 0;
        // The length prefix is checked against what is left, so a damaged prefix cannot reach past
        // the data.
        if (!get(size) || m_data.size() - m_pos < size) {
            return m_ok = false;
        }
        bytes = m_data.substr(m_pos, size);
        m_pos += size;
        return true;
    }

    bool getString(std::string& text)
    {
        std::string_view bytes;
        if (!getBytes(bytes)) {
            return false;
        }
        text.assign(bytes);
        return true;
    }

    // True only when no read failed and every byte was consumed; decoders use it to refuse
    // trailing bytes.
    [[nodiscard]] bool atEnd() const { return m_ok && m_pos == m_data.size(); }
    [[nodiscard]] std::size_t position() const { return m_pos; }
    [[nodiscard]] std::string_view rest() const { return m_data.substr(m_pos); }

private:
    std::string_view m_data;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

std::uint64_t checksum(std::string_view bytes)
{
    // XXH3 64-bit hash, used for the schema body and for each log entry's payload.
    return XXH3_64bits(bytes.data(), bytes.size());
}

std::string encodeTableInfo(const tig_gamma::TableInfo& info)
{
    // Each stored part of TableInfo is written in a fixed order, and decodeTableInfo reads it back
    // in that same order.
    std::string out;
    putBytes(out, info.Name());
    put<std::uint32_t>(out, static_cast<std::uint32_t>(info.Fields().size()));
    for (const auto& f : info.Fields()) {
        putBytes(out, f.name);
        put<std::int16_t>(out, f.data_type);
        put<std::uint8_t>(out, f.is_index);
    }
    put<std::uint32_t>(out, static_cast<std::uint32_t>(info.VectorInfos().size()));
    for (const auto& v : info.VectorInfos()) {
        putBytes(out, v.name);
        put<std::int16_t>(out, v.data_type);
        put<std::uint8_t>(out, v.is_index);
        put<std::int32_t>(out, v.dimension);
        putBytes(out, v.model_id);
        putBytes(out, v.store_type);
        putBytes(out, v.store_param);
        put<std::uint8_t>(out, v.has_source ? 1 : 0);
    }
    putBytes(out, info.RetrievalParam());
    put<std::int32_t>(out, info.IndexingSize());
    putBytes(out, info.RetrievalType());
    return out;
}

std::optional<tig_gamma::TableInfo> decodeTableInfo(std::string_view bytes)
{
    Reader in(bytes);
    tig_gamma::TableInfo info;
    std::string text;
    std::uint32_t count = 0;
    if (!in.getString(text)) {
        return std::nullopt;
    }
    info.SetName(text);
    if (!in.get(count)) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        tig_gamma::FieldInfo f;
        if (!in.getString(f.name) || !in.get(f.data_type) || !in.get(f.is_index)) {
            return std::nullopt;
        }
        info.AddField(f);
    }
    if (!in.get(count)) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        tig_gamma::VectorInfo v;
        std::uint8_t hasSource = 0;
        if (!in.getString(v.name) || !in.get(v.data_type) || !in.get(v.is_index) || !in.get(v.dimension)
            || !in.getString(v.model_id) || !in.getString(v.store_type) || !in.getString(v.store_param)
            || !in.get(hasSource)) {
            return std::nullopt;
        }
        v.has_source = hasSource != 0;
        info.AddVectorInfo(v);
    }
    std::int32_t indexingSize = 0;
    if (!in.getString(text)) {
        return std::nullopt;
    }
    info.SetRetrievalParam(text);
    // atEnd refuses a body with bytes left over.
    if (!in.get(indexingSize) || !in.getString(text) || !in.atEnd()) {
        return std::nullopt;
    }
    info.SetIndexingSize(indexingSize);
    info.SetRetrievalType(text);
    return info;
}

} // namespace

Result<Schema> makeSchema(const tig_gamma::TableInfo& info)
{
    // The table needs exactly one vector field, of 32-bit floats, with a dimension from 1 to
    // kMaxDimension and a name that no scalar field shares.
    if (info.VectorInfos().size() != 1) {
        return ResultFailure{ "a table needs exactly one vector field" };
    }
    const auto& v = info.VectorInfos().front();
    if (v.data_type != tig_gamma::FLOAT || v.dimension <= 0 || v.dimension > kMaxDimension || v.name.empty()) {
        return ResultFailure{ "the vector field needs a name, 32-bit floats and a dimension from 1 to 65536" };
    }
    for (const auto& f : info.Fields()) {
        if (f.name == v.name) {
            return ResultFailure{ "the field \"" + f.name + "\" is also the vector field" };
        }
    }
    Schema schema;
    schema.info = info;
    schema.vectorName = v.name;
    schema.dimension = v.dimension;
    // The encoded info serves as the schema's identity; Engine::create compares these bytes.
    schema.bytes = encodeTableInfo(info);
    return schema;
}

std::string encodeSchemaFile(const Schema& schema)
{
    std::string out(kSchemaMagic);
    put<std::uint64_t>(out, checksum(schema.bytes));
    out += schema.bytes;
    return out;
}

Result<Schema> decodeSchemaFile(std::string_view file)
{
    // The file must hold the magic and the 8-byte checksum before any body.
    if (file.size() < kSchemaMagic.size() + 8 || file.substr(0, kSchemaMagic.size()) != kSchemaMagic) {
        return ResultFailure{ "not a table schema" };
    }
    std::uint64_t sum = 0;
    std::memcpy(&sum, file.data() + kSchemaMagic.size(), 8);
    const std::string_view body = file.substr(kSchemaMagic.size() + 8);
    // The checksum covers only the body that follows it.
    if (checksum(body) != sum) {
        return ResultFailure{ "the schema fails its checksum" };
    }
    auto info = decodeTableInfo(body);
    if (!info) {
        return ResultFailure{ "the schema is damaged" };
    }
    // A decoded schema still goes through makeSchema, so a stored one that breaks its rules is
    // refused just like a new one.
    return makeSchema(*info);
}

Result<EncodedRecord> encodeRecord(const tig_gamma::Doc& doc, const Schema& schema)
{
    const std::size_t vectorBytes = static_cast<std::size_t>(schema.dimension) * sizeof(float);
    const tig_gamma::Field* vector = nullptr;
    std::uint32_t fieldCount = 0;
    // metaSize starts at 4 for the field count. Each scalar field adds 4 for its name length, the
    // name, 2 for its type, 4 for its value length and the value. Example: an INT field "n" adds
    // 4+1+2+4+4 = 15, giving 19.
    std::size_t metaSize = 4;
    for (const auto& f : doc.Fields()) {
        switch (f.datatype) {
        case tig_gamma::STRING:
            break;
        case tig_gamma::INT:
        case tig_gamma::FLOAT:
            // INT and FLOAT values must be exactly 4 bytes; STRING values may be any length.
            if (f.value.size() != 4) {
                return ResultFailure{ "field \"" + f.name + "\" needs 4 bytes" };
            }
            break;
        case tig_gamma::VECTOR:
            if (f.name != schema.vectorName || f.value.size() != vectorBytes) {
                return ResultFailure{ "vector field \"" + f.name + "\" does not match the table's \""
                    + schema.vectorName + "\" of " + std::to_string(schema.dimension) + " floats" };
            }
            // A NaN or infinite value would poison every distance computed against it.
            for (std::size_t i = 0; i < vectorBytes; i += sizeof(float)) {
                float x;
                std::memcpy(&x, f.value.data() + i, sizeof x);
                if (!std::isfinite(x)) {
                    return ResultFailure{ "vector field \"" + f.name + "\" holds a value that is not a finite number" };
                }
            }
            vector = &f; // the last one counts, as for any field given twice
            continue;
        default:
            return ResultFailure{ "field \"" + f.name + "\" has the unknown data type " + std::to_string(f.datatype) };
        }
        // A scalar field may not reuse the vector field's name.
        if (f.name == schema.vectorName) {
            return ResultFailure{ "field \"" + f.name + "\" must be a vector" };
        }
        ++fieldCount;
        metaSize += 4 + f.name.size() + 2 + 4 + f.value.size();
    }

    EncodedRecord record;
    record.key = doc.Key();
    // The 8 covers the two 4-byte length prefixes, one for the key and one for the metadata.
    record.payload.reserve(8 + doc.Key().size() + metaSize + (vector ? vectorBytes : 0));
    putBytes(record.payload, doc.Key());
    put<std::uint32_t>(record.payload, static_cast<std::uint32_t>(metaSize));
    // metaOffset points past the metadata's length prefix, so payload.substr(metaOffset, metaSize)
    // is the block Engine::apply stores.
    record.metaOffset = record.payload.size();
    record.metaSize = metaSize;
    put<std::uint32_t>(record.payload, fieldCount);
    for (const auto& f : doc.Fields()) {
        // Every VECTOR field is skipped here. Only the one chosen above is appended, raw and with
        // no prefix, at the payload's end.
        if (f.datatype == tig_gamma::VECTOR) {
            continue;
        }
        putBytes(record.payload, f.name);
        put<std::int16_t>(record.payload, f.datatype);
        putBytes(record.payload, f.value);
    }
    if (vector) {
        record.payload += vector->value;
        record.hasVector = true;
    }
    return record;
}

std::optional<RecordView> decodePayload(std::string_view payload, int dimension)
{
    Reader in(payload);
    RecordView view;
    if (!in.getBytes(view.key) || !in.getBytes(view.meta)) {
        return std::nullopt;
    }
    // Whatever follows the metadata is the vector. It is either absent or exactly dimension
    // floats; any other length refuses the payload.
    view.vector = in.rest();
    if (!view.vector.empty() && view.vector.size() != static_cast<std::size_t>(dimension) * sizeof(float)) {
        return std::nullopt;
    }
    std::vector<FieldView> fields;
    // The metadata is parsed only to check it; the parsed fields are discarded, and the view keeps
    // the raw block.
    if (!readFields(view.meta, fields)) {
        return std::nullopt;
    }
    return view;
}

bool readFields(std::string_view meta, std::vector<FieldView>& out)
{
    Reader in(meta);
    std::uint32_t count = 0;
    if (!in.get(count)) {
        return false;
    }
    out.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        FieldView f;
        if (!in.getBytes(f.name) || !in.get(f.type) || !in.getBytes(f.value)) {
            return false;
        }
        out.push_back(f);
    }
    // The count must account for the whole block, so extra bytes make the metadata invalid.
    return in.atEnd();
}

std::string frameEntry(std::string_view payload)
{
    std::string out;
    out.reserve(kEntryHeaderSize + payload.size());
    // The frame is a 4-byte payload size, an 8-byte checksum of the payload, then the payload
    // itself.
    put<std::uint32_t>(out, static_cast<std::uint32_t>(payload.size()));
    put<std::uint64_t>(out, checksum(payload));
    out += payload;
    return out;
}

std::optional<Entry> readEntry(std::string_view data)
{
    if (data.size() < kEntryHeaderSize) {
        return std::nullopt;
    }
    std::uint32_t size = 0;
    std::uint64_t sum = 0;
    std::memcpy(&size, data.data(), 4);
    std::memcpy(&sum, data.data() + 4, 8);
    // Sizes above kMaxPayloadSize or beyond the data are refused before hashing, so a damaged size
    // cannot reach past the log.
    if (size > kMaxPayloadSize || data.size() - kEntryHeaderSize < size) {
        return std::nullopt;
    }
    const std::string_view payload = data.substr(kEntryHeaderSize, size);
    if (checksum(payload) != sum) {
        return std::nullopt;
    }
    // The returned size covers header and payload, so the caller's next entry starts that many
    // bytes further on.
    return Entry{ payload, kEntryHeaderSize + size };
}

std::string renderFloat(float value)
{
    char buffer[64];
    // to_chars with no format gives the shortest text that reads back as the same float.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string renderValue(std::int16_t type, std::string_view value)
{
    switch (type) {
    case tig_gamma::INT: {
        std::int32_t x = 0;
        // A value of the wrong size renders as an empty string.
        if (value.size() != sizeof x) {
            return {};
        }
        std::memcpy(&x, value.data(), sizeof x);
        return std::to_string(x);
    }
    case tig_gamma::FLOAT: {
        float x = 0;
        if (value.size() != sizeof x) {
            return {};
        }
        std::memcpy(&x, value.data(), sizeof x);
        return renderFloat(x);
    }
    case tig_gamma::VECTOR: {
        std::string out;
        // The floats are joined by commas, and a partial float at the end is ignored.
        for (std::size_t i = 0; i + sizeof(float) <= value.size(); i += sizeof(float)) {
            float x;
            std::memcpy(&x, value.data() + i, sizeof x);
            if (!out.empty()) {
                out += ',';
            }
            out += renderFloat(x);
        }
        return out;
    }
    default:
        // STRING and any other type are returned as their raw bytes.
        return std::string(value);
    }
}

} // namespace vb::vectordb
