/*
 * Builds streamed chat-completions requests for the OpenRouter endpoint and relays their pieces
 * into an answer. Unlike the OpenAI client, it sends the id that modelIdOf extracts from the
 * selected entry rather than the whole entry. It puts a system message first and adds identifying
 * headers. Its relay also has a fixed text for the case with no output. As in the other clients,
 * missing settings fail as parameterWrong before any transfer starts.
 */
#include "providers/OpenRouterServer.h"
#include "platform/http/HttpClient.h"

#include "app/Endpoints.h"
#include "platform/core/Diagnostic.h"
#include "providers/AnswerRelay.h"
#include "providers/ChatCompletions.h"

namespace vb::providers {

using namespace std::chrono_literals;

// This client's list also has a text for timeoutError; any other Error value gets the empty text.
const char* OpenRouterAPI::description(Error error)
{
    switch (error) {
    case Error::parameterWrong:
        return "Parameters wrong, please check.";
    case Error::networkFailed:
        return "Network failed, please check.";
    case Error::invalidResponse:
        return "Invalid response.";
    case Error::timeoutError:
        return "Timeout error! Please check OpenRouter api.";
    }
    return "";
}

OpenRouterAPI::OpenRouterAPI(ProviderSettings settings)
    : m_settings(std::move(settings))
    , m_openrouterURL(endpoints::url(Service::openRouter, "/api/v1/chat/completions"))
{
}

http::Request OpenRouterAPI::createRequest(const std::string& prompt, bool isStream) const
{
    // The emptiness check is applied to the whole entry before modelIdOf runs, so an empty
    // selection never reaches the id extraction.
    const std::string key = apiKeyOf(m_settings, "openrouter_api_key");
    const std::string entry = usingModelOf(m_settings);
    if (key.empty() || entry.empty()) {
        throw Failure(Error::parameterWrong, description(Error::parameterWrong));
    }
    const std::string model = modelIdOf(entry); // "DeepSeek R1(free):deepseek/deepseek-r1:free" keeps its ":free"

    http::Request request;
    request.method = "POST";
    request.url = m_openrouterURL;
    try {
        // The system message comes before the user's prompt, and the option values differ from
        // those of the OpenAI and local clients; a std::exception here becomes parameterWrong.
        request.body = chatCompletionsBody(
            model, { { "system", "You are a helpful reader assistant" }, { "user", prompt } }, { 1, true }, isStream);
    } catch (const std::exception&) {
        throw Failure(Error::parameterWrong, description(Error::parameterWrong));
    }
    // Besides the bearer key, the request carries Accept, the caller address kMakerSiteUrl and a
    // title.
    request.headers = { { "Authorization", "Bearer " + key }, { "Content-Type", "application/json" },
        { "Accept", "application/json" }, { "HTTP-Referer", kMakerSiteUrl }, { "X-Title", "Vellumbright" } };
    // The idle limit is 180s unless the settings override it.
    request.idleTimeout = m_settings.idleTimeoutOverride.value_or(180s);
    // The model id is logged, not the key.
    diagnostic(model);
    return request;
}

// The status is logged only on failure, just before it becomes invalidResponse; a null head is
// networkFailed with nothing logged.
void OpenRouterAPI::checkResponse(const http::Head* head) const
{
    if (head == nullptr) {
        throw Failure(Error::networkFailed, description(Error::networkFailed));
    }
    if (isSuccessStatus(head->status)) {
        return;
    }
    diagnostic(std::to_string(head->status));
    throw Failure(Error::invalidResponse, description(Error::invalidResponse));
}

void OpenRouterAPI::ask(const std::string& prompt, const PieceHandler& onPiece) const
{
    streamResponse(
        createRequest(prompt), [this](const http::Head* head) { checkResponse(head); },
        [&onPiece](std::string_view line) { return readChatCompletionsLine(line, onPiece); },
        { .marksFirstToken = true });
}

OpenRouterServer::OpenRouterServer(AnswerSink& chatBot, ProviderSettings settings)
    : m_chatBot(chatBot)
    , m_apiMgr(std::move(settings))
{
}

void OpenRouterServer::getAnswer(
    const std::string& prompt, const AnswerTarget& target, const std::shared_ptr<http::CancelToken>& cancel)
{
    // Every transfer this answer starts stops when the chat bot cancels.
    const http::CancelScope cancelScope(cancel);
    RelayRules rules;
    rules.writesTiming = true;
    // The relay gets this fixed text through noOutputText; the getter never returns an empty
    // optional.
    rules.noOutputText = []() -> std::optional<std::string> {
        return "OpenRouter api timeout!";
    };
    relayAnswer(
        m_chatBot, target, [&](const PieceHandler& onPiece) { m_apiMgr.ask(prompt, onPiece); }, rules);
}

} // namespace vb::providers
