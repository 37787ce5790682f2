/*
 * Builds streamed chat-completions requests for the OpenAI endpoint and relays their pieces into
 * an answer. The path is getAnswer, then relayAnswer, then ask. ask builds the request from the
 * key and model read at that moment, checks the response head, and feeds each line to
 * readChatCompletionsLine. A missing key or model, or a body that cannot be built, fails as
 * parameterWrong before any transfer starts.
 */
#include "providers/OpenAIServer.h"
#include "platform/http/HttpClient.h"

#include "app/Endpoints.h"
#include "platform/core/Diagnostic.h"
#include "providers/AnswerRelay.h"
#include "providers/ChatCompletions.h"

namespace vb::providers {

using namespace std::chrono_literals;

// Any Error value other than the three listed gets the empty text.
const char* OpenAIAPI::description(Error error)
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

OpenAIAPI::OpenAIAPI(ProviderSettings settings)
    : m_settings(std::move(settings))
    , m_openAIURL(endpoints::url(Service::openAI, "/v1/chat/completions"))
{
}

http::Request OpenAIAPI::createRequest(const std::string& prompt, bool isStream) const
{
    // Both the key and the model are read on every request; if either is empty, the request fails
    // as parameterWrong and the key is never sent.
    const std::string key = apiKeyOf(m_settings, "openai_api_key");
    const std::string model = usingModelOf(m_settings); // sent whole, a ":" included
    if (key.empty() || model.empty()) {
        throw Failure(Error::parameterWrong, description(Error::parameterWrong));
    }
    http::Request request;
    request.method = "POST";
    request.url = m_openAIURL;
    try {
        request.body = chatCompletionsBody(model, { { "user", prompt }, { "system", "" } }, { 0.6, false }, isStream);
    } catch (const std::exception&) {
        throw Failure(Error::parameterWrong, description(Error::parameterWrong));
    }
    request.headers = { { "Authorization", "Bearer " + key }, { "Content-Type", "application/json" } };
    // The idle limit is 10s unless the settings override it.
    request.idleTimeout = m_settings.idleTimeoutOverride.value_or(10s);
    return request;
}

// A null head becomes networkFailed and a non-success status becomes invalidResponse; only a
// successful status reaches the diagnostic line.
void OpenAIAPI::checkResponse(const http::Head* head) const
{
    if (head == nullptr) {
        throw Failure(Error::networkFailed, description(Error::networkFailed));
    }
    if (!isSuccessStatus(head->status)) {
        throw Failure(Error::invalidResponse, description(Error::invalidResponse));
    }
    diagnostic(std::to_string(head->status));
}

void OpenAIAPI::ask(const std::string& prompt, const PieceHandler& onPiece) const
{
    // The request is built before streamResponse is entered, so missing settings throw before any
    // transfer.
    streamResponse(
        createRequest(prompt), [this](const http::Head* head) { checkResponse(head); },
        [&onPiece](std::string_view line) { return readChatCompletionsLine(line, onPiece); },
        { .marksFirstToken = true });
}

OpenAIServer::OpenAIServer(AnswerSink& chatBot, ProviderSettings settings)
    : m_chatBot(chatBot)
    , m_apiMgr(std::move(settings))
{
}

void OpenAIServer::getAnswer(
    const std::string& prompt, const AnswerTarget& target, const std::shared_ptr<http::CancelToken>& cancel)
{
    // Every transfer this answer starts stops when the chat bot cancels.
    const http::CancelScope cancelScope(cancel);
    // Timing writing is on; every other relay rule keeps its default.
    RelayRules rules;
    rules.writesTiming = true;
    relayAnswer(
        m_chatBot, target, [&](const PieceHandler& onPiece) { m_apiMgr.ask(prompt, onPiece); }, rules);
}

} // namespace vb::providers
