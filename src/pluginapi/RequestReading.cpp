/*
 * Turns plug-in request bodies into typed values with nlohmann::json and never throws on bad
 * input. Each reader parses the body once through readObject, then either fills its result or
 * falls back to an empty or default one. Numbers pass through wholeNumber, int32Value or
 * floatValue, so out-of-range or fractional values are caught. readAddRequest gathers typed
 * columns by the suffix in each key and checks that their lengths agree, and readSearchRequest
 * hands its "show_fields" text to parseShowFields.
 */
#include "pluginapi/RequestReading.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace vb {

namespace {

using Json = nlohmann::json;

// The body as a JSON object; anything else (no body, not JSON, a top-level array or scalar) is an empty object.
Json readObject(std::string_view body)
{
    // With exceptions turned off, bad input parses to a discarded value. That value is not an
    // object, so it becomes the empty object.
    Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
    if (!parsed.is_object()) {
        return Json::object();
    }
    return parsed;
}

std::optional<std::int64_t> wholeNumber(const Json& value)
{
    // Signed integers pass unchanged. Unsigned values above the int64 maximum are refused, as are
    // floats with a fraction: 3.0 reads as 3, but 3.5 and 1e19 read as nothing.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 is exactly representable; anything at or past it does not fit.
        if (!std::isfinite(d) || std::trunc(d) != d || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::int32_t> int32Value(const Json& value)
{
    const auto n = wholeNumber(value);
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*n);
}

// The nearest 32-bit float; values beyond its range become its largest finite value of that sign.
std::optional<float> floatValue(const Json& value)
{
    if (!value.is_number()) {
        return std::nullopt;
    }
    const double d = value.get<double>();
    constexpr double maxFloat = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(d, -maxFloat, maxFloat));
}

template <typename T, typename Convert> bool readColumn(const Json& value, std::vector<T>& column, Convert convert)
{
    if (!value.is_array()) {
        return false;
    }
    // The first element that does not convert ends the read with false and leaves a partial
    // column; the caller then reports the body as malformed.
    column.reserve(value.size());
    for (const Json& element : value) {
        const std::optional<T> converted = convert(element);
        if (!converted) {
            return false;
        }
        column.push_back(*converted);
    }
    return true;
}

enum class FieldType { none, integer, floating, text };

FieldType typeOfKey(const std::string& key)
{
    // The checks run in this order, so a key holding both "$int" and "$string" is integer.
    // "$integer" also counts as integer because it contains "$int".
    if (key.find("$int") != std::string::npos) {
        return FieldType::integer;
    }
    if (key.find("$float") != std::string::npos) {
        return FieldType::floating;
    }
    if (key.find("$string") != std::string::npos) {
        return FieldType::text;
    }
    return FieldType::none;
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Looping up to start == size picks up a trailing piece. Example: "a::b:" gives "a" and "b",
    // and the empty text gives nothing.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) {
            parts.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

} // namespace

TextFields readTextObject(std::string_view body)
{
    const Json object = readObject(body);
    TextFields fields;
    for (const auto& [key, value] : object.items()) {
        if (!value.is_string()) {
            // A single non-text value empties the whole result, so every field the route looks up
            // reads as the empty text.
            return {};
        }
        fields.emplace(key, value.get<std::string>());
    }
    return fields;
}

std::string textField(const TextFields& fields, const std::string& key)
{
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

std::vector<std::string> readTexts(std::string_view body)
{
    const Json object = readObject(body);
    for (const auto& [key, value] : object.items()) {
        // Every value, not only "texts", must be an array of texts; otherwise no texts are
        // returned at all.
        if (!value.is_array()
            || !std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); })) {
            return {};
        }
    }
    std::vector<std::string> texts;
    if (const auto it = object.find("texts"); it != object.end()) {
        for (const Json& text : *it) {
            texts.push_back(text.get<std::string>());
        }
    }
    return texts;
}

AddReading readAddRequest(std::string_view body)
{
    AddReading reading;
    PluginDocuments& docs = reading.documents;
    const Json object = readObject(body);
    // Every non-empty column must have the count of the first non-empty one.
    bool sawEmptyColumn = false;
    auto countColumn = [&](size_t length) {
        if (length == 0) {
            sawEmptyColumn = true;
            return true;
        }
        // Object keys iterate in sorted order, so the first non-empty column in that order fixes
        // docsNum. Example: "a$int":[1,2] followed by "b$string":["x"] gives docsNumberWrong.
        if (docs.docsNum == 0) {
            docs.docsNum = static_cast<std::int32_t>(length);
            return true;
        }
        return length == static_cast<size_t>(docs.docsNum);
    };

    for (const auto& [key, value] : object.items()) {
        if (key == "doc_id") {
            if (!value.is_string()) {
                reading.outcome = AddReading::Outcome::malformed;
                return reading;
            }
            docs.id = value.get<std::string>();
            continue;
        }
        // Keys other than doc_id need a '$'. The column name is the text before the first '$', so
        // "title$string" names the column "title"; keys with an unknown suffix are ignored.
        const size_t dollar = key.find('$');
        if (dollar == std::string::npos) {
            continue;
        }
        const FieldType type = typeOfKey(key);
        if (type == FieldType::none) {
            continue;
        }
        const std::string name = key.substr(0, dollar);
        bool read = false;
        size_t length = 0;
        switch (type) {
        case FieldType::integer: {
            std::vector<std::int32_t> column;
            read = readColumn(value, column, int32Value);
            length = column.size();
            // The name and its column are stored before the read is checked; on failure the
            // reading is returned as malformed right after.
            docs.intFields.push_back(name);
            docs.intFieldsValue.push_back(std::move(column));
            break;
        }
        case FieldType::floating: {
            std::vector<float> column;
            read = readColumn(value, column, floatValue);
            length = column.size();
            docs.floatFields.push_back(name);
            docs.floatFieldsValue.push_back(std::move(column));
            break;
        }
        case FieldType::text: {
            std::vector<std::string> column;
            read = readColumn(value, column, [](const Json& v) -> std::optional<std::string> {
                if (!v.is_string()) {
                    return std::nullopt;
                }
                return v.get<std::string>();
            });
            length = column.size();
            docs.stringFields.push_back(name);
            docs.stringFieldsValue.push_back(std::move(column));
            break;
        }
        case FieldType::none:
            break;
        }
        if (!read) {
            reading.outcome = AddReading::Outcome::malformed;
            return reading;
        }
        if (!countColumn(length)) {
            reading.outcome = AddReading::Outcome::docsNumberWrong;
            return reading;
        }
    }
    // Empty columns are accepted only when every column is empty, which leaves docsNum at 0.
    if (docs.docsNum > 0 && sawEmptyColumn) {
        reading.outcome = AddReading::Outcome::docsNumberWrong;
    }
    return reading;
}

LLMRequest readSearchRequest(std::string_view body)
{
    const Json object = readObject(body);
    LLMRequest request;
    request.topn = kDefaultTopn;
    auto takeText = [&](const char* key, std::string& into) {
        if (const auto it = object.find(key); it != object.end() && it->is_string()) {
            into = it->get<std::string>();
        }
    };
    takeText("doc_id", request.docId);
    takeText("publisher", request.publisher);
    takeText("model", request.usingModel);
    takeText("query", request.query);
    if (const auto it = object.find("topn"); it != object.end()) {
        if (const auto n = wholeNumber(*it)) {
            // Only a whole number changes topn: -5 becomes 0 and 5000 becomes kMaxTopn. A text
            // such as "5", or a value such as 2.5, leaves the default of 3.
            request.topn = std::clamp<std::int64_t>(*n, 0, kMaxTopn);
        }
    }
    if (const auto it = object.find("show_fields"); it != object.end() && it->is_string()) {
        request.showFields = parseShowFields(it->get<std::string>());
    }
    return request;
}

std::vector<ShowField> parseShowFields(std::string_view text)
{
    std::vector<ShowField> fields;
    // Example: "title-string:year-int" gives (title, string) and (year, int). "a-b-c" keeps only a
    // and b, and "-x" has a single part and is skipped.
    if (text.find(':') == std::string_view::npos) {
        return fields;
    }
    for (const std::string_view entry : splitDroppingEmpty(text, ':')) {
        const auto parts = splitDroppingEmpty(entry, '-');
        if (parts.size() < 2) {
            continue;
        }
        fields.push_back({ std::string(parts[0]), std::string(parts[1]) });
    }
    return fields;
}

} // namespace vb
