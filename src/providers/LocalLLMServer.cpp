/*
 * Builds streamed chat-completions requests for the local model server and relays their pieces
 * into an answer. getAnswer opens a cancel scope and hands relayAnswer a callback that runs ask.
 * ask builds the request from the settings as they are at that moment, checks the response head,
 * and feeds each streamed line to readChatCompletionsLine. A missing model, or a body that cannot
 * be built, fails as parameterWrong before any transfer starts.
 */
#include "providers/LocalLLMServer.h"
#include "platform/http/HttpClient.h"

#include "app/Endpoints.h"
#include "providers/AnswerRelay.h"
#include "providers/ChatCompletions.h"

namespace vb::providers {

using namespace std::chrono_literals;

// Fixed user-facing texts for the three listed errors; any other Error value falls through to the
// empty text.
const char* LocalLLMAPI::description(Error error)
{
    switch (error) {
    case Error::parameterWrong:
        return "Parameters wrong, please check.";
    case Error::networkFailed:
        return "Network failed, please check.";
    case Error::invalidResponse:
        return "Invalid response.";
    }
    return "";
}

LocalLLMAPI::LocalLLMAPI(ProviderSettings settings)
    : m_settings(std::move(settings))
    , m_localLLMURL(endpoints::url(Service::localModelServer, "/v1/chat/completions"))
{
}

http::Request LocalLLMAPI::createRequest(const std::string& prompt, bool isStream) const
{
    const std::string model = usingModelOf(m_settings); // a local model's name, sent whole
    // The model is read on every request, so a new selection applies to the next question; an
    // empty selection fails before anything is sent.
    if (model.empty()) {
        throw Failure(Error::parameterWrong, description(Error::parameterWrong));
    }
    http::Request request;
    request.method = "POST";
    request.url = m_localLLMURL;
    // Any std::exception from building the body becomes parameterWrong, so callers only ever see
    // Failure.
    try {
        request.body = chatCompletionsBody(model, { { "user", prompt }, { "system", "" } }, { 0.6, false }, isStream);
    } catch (const std::exception&) {
        throw Failure(Error::parameterWrong, description(Error::parameterWrong));
    }
    // The server program is started without a key.
    request.headers = { { "Authorization", "Bearer no-key" }, { "Content-Type", "application/json" } };
    // The two reasoning models think long before their first token.
    request.idleTimeout = model == "QwQ-32B" || model == "marco-o1" ? 600s : 180s;
    // When an override is set it replaces both cases; for example, tests can cut the 600s used for
    // "QwQ-32B" down to a few milliseconds.
    if (m_settings.idleTimeoutOverride) {
        request.idleTimeout = *m_settings.idleTimeoutOverride;
    }
    return request;
}

// A null head becomes networkFailed and a non-success status becomes invalidResponse; returning
// normally lets streaming go on.
void LocalLLMAPI::checkResponse(const http::Head* head) const
{
    if (head == nullptr) {
        throw Failure(Error::networkFailed, description(Error::networkFailed));
    }
    if (!isSuccessStatus(head->status)) {
        throw Failure(Error::invalidResponse, description(Error::invalidResponse));
    }
}

void LocalLLMAPI::ask(const std::string& prompt, const PieceHandler& onPiece) const
{
    // createRequest runs first, so a parameter failure throws before any transfer; each line
    // callback returns what readChatCompletionsLine reports for that line.
    streamResponse(
        createRequest(prompt), [this](const http::Head* head) { checkResponse(head); },
        [&onPiece](std::string_view line) { return readChatCompletionsLine(line, onPiece); },
        { .marksFirstToken = true });
}

LocalLLMServer::LocalLLMServer(AnswerSink& chatBot, ProviderSettings settings)
    : m_chatBot(chatBot)
    , m_apiMgr(std::move(settings))
{
}

void LocalLLMServer::getAnswer(
    const std::string& prompt, const AnswerTarget& target, const std::shared_ptr<http::CancelToken>& cancel)
{
    // Every transfer this answer starts stops when the chat bot cancels.
    const http::CancelScope cancelScope(cancel);
    // Only timing writing is turned on here; every other relay rule keeps its default.
    RelayRules rules;
    rules.writesTiming = true;
    relayAnswer(
        m_chatBot, target, [&](const PieceHandler& onPiece) { m_apiMgr.ask(prompt, onPiece); }, rules);
}

} // namespace vb::providers
