#pragma once

// Reading the plug-in routes' request bodies. A route reads only its body, as a JSON object; a body that is
// missing, not JSON, or not an object of the route's value type reads as an empty object, so every key the route
// looks for is missing and takes its default.

#include "pluginapi/PluginRecords.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vb {

// A body whose values must all be texts ("/setLLMApiKey", "/selectModel", "/getLocalModelDownloadProgress",
// "/isDocumentExist").
using TextFields = std::map<std::string, std::string>;
[[nodiscard]] TextFields readTextObject(std::string_view body);
// The text under `key`, or the empty text.
[[nodiscard]] std::string textField(const TextFields& fields, const std::string& key);

// The "texts" of a body whose values must all be arrays of texts ("/getTextEmbeddings").
[[nodiscard]] std::vector<std::string> readTexts(std::string_view body);

// "/add": the documents column by column, or why they are refused before the store is asked.
struct AddReading {
    enum class Outcome {
        ok,
        docsNumberWrong, // typed arrays of different lengths, or an empty one beside a non-empty one
        malformed, // a "doc_id" that is not a text, or a typed value that is not an array of its type
    };
    Outcome outcome = Outcome::ok;
    PluginDocuments documents;
};
[[nodiscard]] AddReading readAddRequest(std::string_view body);

// "/search": the request, with 3 hits unless the body asks for another number. Members of the wrong type are
// left out; the number of hits is kept within 0 to kMaxTopn.
constexpr std::int64_t kDefaultTopn = 3;
constexpr std::int64_t kMaxTopn = 1000;
[[nodiscard]] LLMRequest readSearchRequest(std::string_view body);

// "show_fields": field requests written as name "-" type, separated by ":". A text without ":" asks for nothing;
// an entry without both a name and a type is skipped.
[[nodiscard]] std::vector<ShowField> parseShowFields(std::string_view text);

} // namespace vb
