#include "providers/ChatCompletions.h"

#include "providers/ProviderJson.h"

#include <utility>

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

namespace {

// A reply that is not streamed is one completion object; longer ones are not read.
constexpr std::size_t kMaxWholeReply = 16u << 20;

void throwIfError(const json& payload)
{
    if (auto text = errorObjectText(payload)) {
        throw ServerError(*text);
    }
}

// The first choice of a chunk or completion, if it is an object.
const json* firstChoice(const json& payload)
{
    const auto choices = payload.find("choices");
    if (choices == payload.end() || !choices->is_array() || choices->empty() || !choices->front().is_object()) {
        return nullptr;
    }
    return &choices->front();
}

// The text of a choice's `member` object ("delta" of a chunk, "message" of a whole completion), when a string.
const json* contentOf(const json& choice, const char* member)
{
    const auto holder = choice.find(member);
    if (holder == choice.end() || !holder->is_object()) {
        return nullptr;
    }
    // Servers send null siblings beside the text (a reasoning field, tool calls): the text counts all the same.
    const auto content = holder->find("content");
    return content != holder->end() && content->is_string() ? &*content : nullptr;
}

} // namespace

ChatCompletionsReader::ChatCompletionsReader(PieceHandler onPiece)
    : m_onPiece(std::move(onPiece))
{
}

bool ChatCompletionsReader::line(std::string_view line)
{
    if (!line.starts_with("data:")) {
        if (!m_streamed && m_whole.size() + line.size() < kMaxWholeReply) {
            m_whole.append(line).push_back('\n');
        }
        return true;
    }
    if (!m_streamed) {
        m_streamed = true;
        m_whole = std::string();
    }
    if (line == "data: [DONE]") {
        m_finished = true;
        return false;
    }
    const std::optional<json> chunk = dataLineObject(line);
    if (!chunk) {
        return true;
    }
    throwIfError(*chunk);
    const json* choice = firstChoice(*chunk);
    if (choice == nullptr) {
        return true;
    }
    if (const json* content = contentOf(*choice, "delta")) {
        m_onPiece(content->get<std::string>());
    }
    const auto finish = choice->find("finish_reason");
    if (finish == choice->end() || !finish->is_string() || finish->get_ref<const std::string&>().empty()) {
        return true;
    }
    m_finished = true;
    return finish->get_ref<const std::string&>() != "stop";
}

void ChatCompletionsReader::end()
{
    if (m_streamed || m_whole.empty()) {
        return;
    }
    const json reply = json::parse(std::exchange(m_whole, std::string()), nullptr, false);
    if (!reply.is_object()) {
        return;
    }
    throwIfError(reply);
    if (const json* choice = firstChoice(reply)) {
        if (const json* content = contentOf(*choice, "message")) {
            m_onPiece(content->get<std::string>());
        }
    }
    m_finished = true;
}

} // namespace vb::providers
