/*
 * Converts MessageBody to and from compact JSON. ordered_json keeps keys in insertion order, so
 * the output is model and then messages, with each message giving role and then content.
 */
#include "providers/RequestBody.h"

#include <nlohmann/json.hpp>

namespace vb {

namespace {

using Json = nlohmann::ordered_json;

const std::string* stringMember(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

} // namespace

std::string MessageBody::toJson() const
{
    Json list = Json::array();
    for (const auto& message : messages) {
        Json item = Json::object();
        item["role"] = message.role;
        item["content"] = message.content;
        list.push_back(std::move(item));
    }
    Json json = Json::object();
    json["model"] = model;
    json["messages"] = std::move(list);
    // Compact output; invalid UTF-8 in a field is replaced rather than making dump throw.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<MessageBody> MessageBody::fromJson(std::string_view json)
{
    // Parsing without exceptions: a syntax error yields a discarded value instead.
    const Json parsed = Json::parse(json, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    const auto* model = stringMember(parsed, "model");
    const auto messages = parsed.find("messages");
    // A missing model fails here; the struct's default model is never filled in.
    if (model == nullptr || messages == parsed.end() || !messages->is_array()) {
        return std::nullopt;
    }
    MessageBody body;
    body.model = *model;
    for (const auto& item : *messages) {
        if (!item.is_object()) {
            // One bad item rejects the whole body; extra keys in an item are ignored.
            return std::nullopt;
        }
        const auto* role = stringMember(item, "role");
        const auto* content = stringMember(item, "content");
        if (role == nullptr || content == nullptr) {
            return std::nullopt;
        }
        body.messages.push_back(DialogMessage{ *role, *content });
    }
    return body;
}

} // namespace vb
