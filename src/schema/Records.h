#pragma once

// The persisted records (generated from local_data.proto) and the few rules every user of them shares: how a
// record becomes bytes and back, when two records are the same, and how wide values fit 32-bit fields.

#include "local_data.pb.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vb::schema {

// Encodes `record`: declared fields in ascending number order, defaults left out, repeated numbers packed, map
// entries sorted by key (the bytes are the same for the same content), unknown fields last in the order read.
// Gives nullopt only for a record of 2 GiB or more, which cannot be encoded.
[[nodiscard]] std::optional<std::string> encode(const google::protobuf::Message& record);

// Decodes `bytes` into a fresh record. Unknown fields are kept; records nest at most 100 deep. Any malformed input
// (cut short, bad tag or length, invalid UTF-8 in a string, too deep) gives nullopt, never a partly filled record.
[[nodiscard]] bool decodeInto(std::string_view bytes, google::protobuf::Message& record);

template <typename Record> [[nodiscard]] std::optional<Record> decode(std::string_view bytes)
{
    Record record;
    if (!decodeInto(bytes, record)) {
        return std::nullopt;
    }
    return record;
}

// Records are equal when their declared fields are (maps as sets of pairs, an absent nested record unlike an empty
// present one) and their unknown fields are the same bytes in the same order. The hash agrees with equality and
// holds within one run only.
[[nodiscard]] bool recordsEqual(const google::protobuf::Message& a, const google::protobuf::Message& b);
[[nodiscard]] std::size_t recordHash(const google::protobuf::Message& record);

// A count, position or time that does not fit a 32-bit field is saturated at the nearest end, with one diagnostic
// line naming `what`; it never wraps.
[[nodiscard]] std::int32_t saturatedInt32(std::int64_t value, std::string_view what);

} // namespace vb::schema
