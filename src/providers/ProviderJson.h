#pragma once

// The JSON steps every provider client takes the same way: writing a request body, reading a server-sent "data: "
// line, and fetching a topic-title reply. Only this library's own sources include this header: it brings in
// nlohmann/json, which stays out of the headers other modules read.

#include "platform/http/HttpClient.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vb::providers {

// The compact text of a request body. Document text can hold byte sequences that are not UTF-8; they become U+FFFD
// rather than failing the question.
[[nodiscard]] std::string requestBodyText(const nlohmann::json& body);

// The JSON object a "data: " line carries; nothing for any other line (event names, comments, empty lines, a
// payload that is not an object, such as "[DONE]" or damaged text).
[[nodiscard]] std::optional<nlohmann::json> dataLineObject(std::string_view line);

// The text of the "error" object a reply carries in place of an answer: its "message" when that is a non-empty
// string, otherwise the whole object as compact JSON. Nothing when `payload` has no "error" object.
[[nodiscard]] std::optional<std::string> errorObjectText(const nlohmann::json& payload);

// What a topic-title request asks of the model, before the text it is about.
inline constexpr char kTitleInstruction[]
    = "Use user's language to describe the topic of the user's input within 5 words.";

// Sends a topic-title request and reads its whole reply (at most 1 MiB) with markEscapedBreaks applied; a reply that
// is not JSON is a discarded value. Throws TransportError when the transfer fails.
[[nodiscard]] nlohmann::json fetchTitleReply(const http::Request& request);

// A title without the line breaks a service puts before it.
[[nodiscard]] std::string withoutLeadingBreaks(const std::string& title);

} // namespace vb::providers
