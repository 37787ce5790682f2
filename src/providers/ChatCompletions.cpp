#include "providers/ChatCompletions.h"

#include "providers/ProviderJson.h"

namespace vb::providers {

using nlohmann::json;

std::string chatCompletionsBody(
    const std::string& model, const std::vector<ChatMessage>& messages, JsonNumber temperature, bool isStream)
{
    json body = json::object();
    body["model"] = model;
    json list = json::array();
    for (const auto& message : messages) {
        list.push_back({ { "role", message.role }, { "content", message.content } });
    }
    body["messages"] = std::move(list);
    if (isStream) {
        if (temperature.integer) {
            body["temperature"] = static_cast<std::int64_t>(temperature.value);
        } else {
            body["temperature"] = temperature.value;
        }
        body["stream"] = true;
    }
    return requestBodyText(body);
}

bool readChatCompletionsLine(std::string_view line, const PieceHandler& onPiece)
{
    const std::optional<json> chunk = dataLineObject(line);
    if (!chunk) {
        return true;
    }
    const auto choices = chunk->find("choices");
    if (choices == chunk->end() || !choices->is_array() || choices->empty() || !choices->front().is_object()) {
        return true;
    }
    const json& choice = choices->front();
    if (const auto delta = choice.find("delta"); delta != choice.end() && delta->is_object()) {
        // Servers send null siblings beside the text (a reasoning field, tool calls): the text counts all the same.
        if (const auto content = delta->find("content"); content != delta->end() && content->is_string()) {
            onPiece(content->get<std::string>());
        }
    }
    const auto finish = choice.find("finish_reason");
    return !(finish != choice.end() && finish->is_string() && finish->get<std::string>() == "stop");
}

} // namespace vb::providers
