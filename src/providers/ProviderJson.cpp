/*
 * Shared JSON helpers for the provider clients. They write compact request bodies, pull objects
 * out of "data: " lines, extract an error text, and fetch and parse a title reply. Every parse
 * here is non-throwing: bad JSON turns into an empty result or a discarded value, not an
 * exception.
 */
#include "providers/ProviderJson.h"

#include "providers/ResponseStream.h"

namespace vb::providers {

using nlohmann::json;

std::string requestBodyText(const json& body)
{
    // The arguments mean no indentation, non-ASCII characters left as UTF-8 rather than escaped,
    // and invalid UTF-8 replaced instead of throwing.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<json> dataLineObject(std::string_view line)
{
    constexpr std::string_view prefix = "data: ";
    if (!line.starts_with(prefix)) {
        return std::nullopt;
    }
    // Parsing does not throw; "data: [DONE]" or damaged text gives a discarded value, which fails
    // the object test below.
    json payload = json::parse(line.substr(prefix.size()), nullptr, false);
    if (!payload.is_object()) {
        return std::nullopt;
    }
    return payload;
}

std::optional<std::string> errorObjectText(const json& payload)
{
    if (!payload.is_object()) {
        return std::nullopt;
    }
    const auto error = payload.find("error");
    if (error == payload.end() || !error->is_object()) {
        return std::nullopt;
    }
    // A message that is present but empty, or not a string, falls through to the whole error
    // object dumped as compact JSON.
    if (const auto message = error->find("message"); message != error->end() && message->is_string()) {
        if (const auto& text = message->get_ref<const std::string&>(); !text.empty()) {
            return text;
        }
    }
    return requestBodyText(*error);
}

json fetchTitleReply(const http::Request& request)
{
    std::string reply;
    // The reply is capped at 1u << 20, which is 1048576 bytes; a failed transfer throws
    // TransportError with its result.
    const http::Result result = http::fetch(request, reply, 1u << 20);
    if (!result.ok()) {
        throw TransportError(result);
    }
    return json::parse(markEscapedBreaks(std::move(reply)), nullptr, false);
}

std::string withoutLeadingBreaks(const std::string& title)
{
    // Only '\n' is stripped: "\n\nTitle" gives "Title", and a title made only of breaks gives an
    // empty text.
    const auto start = title.find_first_not_of('\n');
    return start == std::string::npos ? std::string() : title.substr(start);
}

} // namespace vb::providers
