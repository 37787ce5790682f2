/*
 * Turns protobuf records into bytes and back within fixed limits, and bases equality and hashing
 * on one deterministic encoding so that the two agree. Decoding clears the record first and again
 * on any failure, and silences the runtime's own log once per process. Values too wide for 32-bit
 * fields are clamped with a diagnostic.
 */
#include "schema/Records.h"

#include "platform/core/Diagnostic.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>

#include <functional>
#include <limits>
#include <mutex>
#include <string>

namespace vb::schema {

namespace {

constexpr int kNestingLimit = 100;

// The protobuf runtime logs parse failures (invalid UTF-8 among them) to stderr; a failed decode is reported by
// our callers, once and in their own words.
void silenceRuntimeLog()
{
    static std::once_flag once;
    std::call_once(once, [] { google::protobuf::SetLogHandler(nullptr); });
}

std::string deterministicBytes(const google::protobuf::Message& record)
{
    std::string out;
    // ByteSizeLong also caches the sizes that SerializeWithCachedSizes relies on, so it must run
    // first.
    const size_t size = record.ByteSizeLong();
    if (size > static_cast<size_t>(std::numeric_limits<int>::max() - 1)) {
        return out;
    }
    out.reserve(size);
    {
        google::protobuf::io::StringOutputStream stream(&out);
        google::protobuf::io::CodedOutputStream coded(&stream);
        coded.SetSerializationDeterministic(true);
        record.SerializeWithCachedSizes(&coded);
    }
    return out;
}

} // namespace

std::optional<std::string> encode(const google::protobuf::Message& record)
{
    if (record.ByteSizeLong() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return std::nullopt;
    }
    return deterministicBytes(record);
}

bool decodeInto(std::string_view bytes, google::protobuf::Message& record)
{
    silenceRuntimeLog();
    record.Clear();
    if (bytes.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    google::protobuf::io::CodedInputStream input(
        reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    input.SetRecursionLimit(kNestingLimit);
    // The partial merge does not reject unset required fields; ConsumedEntireMessage fails when
    // parsing stopped before the end of the input.
    if (!record.MergePartialFromCodedStream(&input) || !input.ConsumedEntireMessage()) {
        record.Clear();
        return false;
    }
    return true;
}

bool recordsEqual(const google::protobuf::Message& a, const google::protobuf::Message& b)
{
    // Comparing descriptors first keeps two different record types with equal bytes, such as two
    // empty records, from counting as equal.
    return a.GetDescriptor() == b.GetDescriptor() && deterministicBytes(a) == deterministicBytes(b);
}

std::size_t recordHash(const google::protobuf::Message& record)
{
    return std::hash<std::string>{}(deterministicBytes(record));
}

std::int32_t saturatedInt32(std::int64_t value, std::string_view what)
{
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    if (value >= lo && value <= hi) {
        return static_cast<std::int32_t>(value);
    }
    // For example, 3000000000 becomes 2147483647, and the diagnostic reads "<what> 3000000000 does
    // not fit a 32-bit field; saved as 2147483647".
    const std::int32_t saturated = value < lo ? lo : hi;
    diagnostic(std::string(what) + " " + std::to_string(value) + " does not fit a 32-bit field; saved as "
        + std::to_string(saturated));
    return saturated;
}

} // namespace vb::schema
