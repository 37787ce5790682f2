/*
 * Converts the plug-in search reply record to and from JSON text with nlohmann::json, turning
 * QString values into UTF-8 std::string and back. toJson writes the five keys in a fixed order
 * through ordered_json. fromJson parses without exceptions and returns nullopt for text that does
 * not parse, lacks a key, has a wrong type or holds an out-of-range number.
 */
#include "app/Status.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace vb {

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QString text(const nlohmann::json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

std::string JsonResponseStruct::toJson() const
{
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    for (const auto& [k, v] : Fields) {
        fields[utf8(k)] = utf8(v);
    }
    nlohmann::ordered_json out;
    out["Code"] = Code;
    out["Message"] = utf8(Message);
    out["LLMApiUrl"] = utf8(LLMApiUrl);
    out["Fields"] = std::move(fields);
    out["ResultSize"] = ResultSize;
    return out.dump();
}

std::optional<JsonResponseStruct> JsonResponseStruct::fromJson(const std::string& json)
{
    // With exceptions off, malformed text yields a discarded value instead of throwing.
    const auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return std::nullopt;
    }
    for (const char* key : { "Code", "Message", "LLMApiUrl", "Fields", "ResultSize" }) {
        if (!doc.contains(key)) {
            return std::nullopt;
        }
    }
    const auto& code = doc["Code"];
    const auto& size = doc["ResultSize"];
    if (!code.is_number_integer() || !doc["Message"].is_string() || !doc["LLMApiUrl"].is_string()
        || !doc["Fields"].is_object() || !size.is_number_integer()) {
        return std::nullopt;
    }
    // An unsigned value such as 2147483648 exceeds the int32 maximum and is rejected; a signed one
    // like -5 is checked against both bounds.
    const bool codeFits = code.is_number_unsigned()
        ? code.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
        : code.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min()
            && code.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    // An unsigned ResultSize above the int64 maximum, such as 2^63, would not fit the int64 read
    // further down.
    if (!codeFits
        || (size.is_number_unsigned()
            && size.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
        return std::nullopt;
    }
    JsonResponseStruct out;
    out.Code = static_cast<std::int32_t>(code.get<std::int64_t>());
    out.Message = text(doc["Message"]);
    out.LLMApiUrl = text(doc["LLMApiUrl"]);
    for (const auto& [k, v] : doc["Fields"].items()) {
        if (!v.is_string()) {
            // One non-string value rejects the whole reply, so a partly filled record is never
            // returned.
            return std::nullopt;
        }
        out.Fields[QString::fromStdString(k)] = text(v);
    }
    out.ResultSize = size.get<std::int64_t>();
    return out;
}

} // namespace vb
