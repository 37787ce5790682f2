/*
 * Talks to the Anthropic messages API. ClaudeAPI builds a streamed POST carrying the key in an
 * x-api-key header and checks the response head. It then passes each event-stream line to
 * readClaudeEventLine, which hands text deltas to the piece handler and stops reading at
 * message_stop. ClaudeServer::getAnswer runs ask through relayAnswer inside a cancel scope, so
 * outcomes reach the sink. getTitle is a separate request that is not streamed, and its reply is
 * read as choices, then message, then content.
 */
#include "providers/ClaudeServer.h"
#include "platform/http/HttpClient.h"

#include "app/Endpoints.h"
#include "app/ProviderTable.h"
#include "platform/core/Diagnostic.h"
#include "providers/AnswerRelay.h"
#include "providers/ProviderJson.h"
#include "providers/RequestBody.h"

namespace vb::providers {

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Sent in the anthropic-version header of both the answer request and the title request.
constexpr const char* kAnthropicVersion = "2023-06-01";

// True when every member's value is a string; an empty object passes. Deltas and title messages
// that hold anything else are read as having no text.
bool holdsOnlyStrings(const json& object)
{
    for (const auto& [key, value] : object.items()) {
        if (!value.is_string()) {
            return false;
        }
    }
    return true;
}

} // namespace

// Each of the three Error values has a case; the final empty string is reached only for a value
// outside them.
const char* ClaudeAPI::description(Error error)
{
    switch (error) {
    case Error::parameterWrong:
        return "Parameter wrong\xEF\xBC\x8Cplease check."; // a full-width comma
    case Error::networkFailed:
        return "Network failed.";
    case Error::invalidResponse:
        return "Invalid response.";
    }
    return "";
}

ClaudeAPI::ClaudeAPI(ProviderSettings settings)
    : m_settings(std::move(settings))
    , m_anthropicApiUrl(endpoints::chatUrl(Service::claude))
{
}

// The key is read from the settings on every call. isStream is ignored, because the body always
// asks for a stream.
http::Request ClaudeAPI::createRequest(const std::string& prompt, bool /*isStream*/) const
{
    return requestWithKey(prompt, apiKeyOf(m_settings, keySettingOf(provider::claude)));
}

http::Request ClaudeAPI::requestWithKey(const std::string& prompt, const std::string& key) const
{
    // The whole entry is printed, then modelIdOf reduces it to the id the body names. Nothing is
    // checked here, so an empty entry is sent as it is.
    const std::string entry = usingModelOf(m_settings);
    diagnostic(entry);
    const std::string model = modelIdOf(entry);
    diagnostic(model);

    http::Request request;
    request.method = "POST";
    request.url = m_anthropicApiUrl;
    // One user message, a max_tokens cap of MAX_TOKENS (1024), and streaming always on.
    const json body
        = { { "model", model }, { "messages", json::array({ { { "role", "user" }, { "content", prompt } } }) },
              { "max_tokens", MAX_TOKENS }, { "stream", true } };
    request.body = requestBodyText(body);
    request.headers
        = { { "x-api-key", key }, { "anthropic-version", kAnthropicVersion }, { "content-type", "application/json" } };
    // A time-out override in the settings replaces the 20 s idle time-out.
    request.idleTimeout = m_settings.idleTimeoutOverride.value_or(20s);
    return request;
}

// A null head means the reply was not HTTP. Every real status is printed before the 2xx check, so
// both accepted and refused statuses appear.
void ClaudeAPI::checkResponse(const http::Head* head) const
{
    if (head == nullptr) {
        throw ClientFailure(Error::networkFailed, description(Error::networkFailed));
    }
    diagnostic(std::to_string(head->status));
    if (!isSuccessStatus(head->status)) {
        throw ClientFailure(Error::invalidResponse, description(Error::invalidResponse));
    }
}

// Returning false stops the stream; true keeps reading.
bool readClaudeEventLine(std::string_view line, const PieceHandler& onPiece)
{
    const std::optional<json> data = dataLineObject(line);
    if (!data) {
        return true; // "event: …" names, empty lines, comments
    }
    const json& event = *data;
    // An event without a string "type" is skipped rather than treated as a failure.
    const auto type = event.find("type");
    if (type == event.end() || !type->is_string()) {
        return true;
    }
    const std::string& name = type->get_ref<const std::string&>();
    if (name == "content_block_delta") {
        // The text stays empty unless the delta is an object of strings only and has a "text"
        // member. The piece is sent even when empty: a delta with a numeric field yields "".
        std::string text;
        if (const auto delta = event.find("delta");
            delta != event.end() && delta->is_object() && holdsOnlyStrings(*delta)) {
            if (const auto t = delta->find("text"); t != delta->end()) {
                text = t->get<std::string>();
            }
        }
        onPiece(text);
        return true;
    }
    // The end of the message ends the reading.
    if (name == "message_stop") {
        return false;
    }
    if (name == "error") {
        // The service reports an overload or a failure inside a 200 stream: the answer failed, say why.
        throw ServerError(errorObjectText(event).value_or(requestBodyText(event)));
    }
    // Every other event type is skipped.
    return true;
}

// The key is read once and used both in the request and as the stream's secret, so the same value
// is kept out of error text.
void ClaudeAPI::ask(const std::string& prompt, const PieceHandler& onPiece) const
{
    const std::string key = apiKeyOf(m_settings, keySettingOf(provider::claude));
    StreamOptions options;
    options.secret = key;
    streamResponse(
        requestWithKey(prompt, key), [this](const http::Head* head) { checkResponse(head); },
        [&onPiece](std::string_view line) { return readClaudeEventLine(line, onPiece); }, options);
}

ClaudeServer::ClaudeServer(AnswerSink& chatBot, ProviderSettings settings)
    : m_apiMgr(std::move(settings))
    , m_chatBot(chatBot)
{
}

// Reporting failures to the sink is left to relayAnswer.
void ClaudeServer::getAnswer(
    const std::string& prompt, const AnswerTarget& target, const std::shared_ptr<http::CancelToken>& cancel)
{
    // Every transfer this answer starts stops when the chat bot cancels.
    const http::CancelScope cancelScope(cancel);
    // Default RelayRules: no timing and no text for an answer without output.
    relayAnswer(
        m_chatBot, target, [&](const PieceHandler& onPiece) { m_apiMgr.ask(prompt, onPiece); }, RelayRules{});
}

// This request carries no key header. It goes to the same address as answers, with the title
// instruction as the system message followed by the user's message.
std::string ClaudeServer::getTitle(const std::string& message) const
{
    http::Request request;
    request.method = "POST";
    request.url = m_apiMgr.ANTHROPIC_API_URL();
    request.headers = { { "anthropic-version", kAnthropicVersion }, { "content-type", "application/json" } };
    MessageBody body;
    body.messages = { DialogMessage{ "system", kTitleInstruction }, DialogMessage{ "user", message } };
    request.body = body.toJson();
    request.idleTimeout = 60s;

    // Each check below turns a reply of the wrong shape into ProviderError(kCannotParseResponse)
    // instead of a JSON type error.
    const json parsed = fetchTitleReply(request);
    if (!parsed.is_object()) {
        throw ProviderError(kCannotParseResponse);
    }
    const auto choices = parsed.find("choices");
    if (choices == parsed.end() || !choices->is_array() || choices->empty() || !choices->front().is_object()) {
        throw ProviderError(kCannotParseResponse);
    }
    const json& choice = choices->front();
    const auto messageObject = choice.find("message");
    // Because the message must hold only strings, reading "content" as a string below cannot fail
    // on its type.
    if (messageObject == choice.end() || !messageObject->is_object() || !holdsOnlyStrings(*messageObject)) {
        throw ProviderError(kCannotParseResponse);
    }
    const auto content = messageObject->find("content");
    if (content == messageObject->end()) {
        throw ProviderError(kCannotParseResponse);
    }
    // Leading line breaks are dropped from the title.
    return withoutLeadingBreaks(content->get<std::string>());
}

} // namespace vb::providers
