/*
 * Implements a DeepSeek chat-completions client. DeepSeekAPI refuses a request that has no key or
 * model entry, builds a body with a reader-assistant system message, checks the response head, and
 * streams each line through readChatCompletionsLine. DeepSeekServer::getAnswer relays ask inside a
 * cancel scope. Its rules write timing and supply a per-model text for an answer that produced no
 * output. The server keeps its own copy of the settings so that rule can read the model in use
 * whenever it is called.
 */
#include "providers/DeepSeekServer.h"
#include "platform/http/HttpClient.h"

#include "app/Endpoints.h"
#include "platform/core/Diagnostic.h"
#include "providers/AnswerRelay.h"
#include "providers/ChatCompletions.h"

namespace vb::providers {

using namespace std::chrono_literals;

// Every Error value has a case; the empty string is reached only for a value outside them.
const char* DeepSeekAPI::description(Error error)
{
    switch (error) {
    case Error::parameterWrong:
        return "Parameters wrong, please check.";
    case Error::networkFailed:
        return "Network failed, please check.";
    case Error::invalidResponse:
        return "Invalid response.";
    case Error::timeoutError:
        return "Timeout error! Please check DeepSeek api.";
    }
    return "";
}

// The chat address is taken from the endpoint table once, when the API object is made.
DeepSeekAPI::DeepSeekAPI(ProviderSettings settings)
    : m_settings(std::move(settings))
    , m_deepseekURL(endpoints::url(Service::deepSeek, "/chat/completions"))
{
}

http::Request DeepSeekAPI::createRequest(const std::string& prompt, bool isStream) const
{
    // The key is read on every request. An empty key, or an empty model entry, is refused before
    // anything is sent.
    const std::string key = apiKeyOf(m_settings, "deepseek_api_key");
    if (key.empty()) {
        throw Failure(Error::parameterWrong, description(Error::parameterWrong));
    }
    const std::string entry = usingModelOf(m_settings);
    if (entry.empty()) {
        throw Failure(Error::parameterWrong, description(Error::parameterWrong));
    }
    // The body names only the model id, not the whole entry.
    const std::string model = modelIdOf(entry);

    http::Request request;
    request.method = "POST";
    request.url = m_deepseekURL;
    // Any exception from writing the body becomes parameterWrong, so callers see only Failure.
    try {
        request.body = chatCompletionsBody(model,
            { { "system", "You are a helpful reader assistant" }, { "user", prompt } }, { 0.6, false }, isStream);
    } catch (const std::exception&) {
        throw Failure(Error::parameterWrong, description(Error::parameterWrong));
    }
    request.headers = { { "Authorization", "Bearer " + key }, { "Content-Type", "application/json" },
        { "Accept", "application/json" } };
    // "deepseek-reasoner" waits 180 s and every other id waits 60 s; an override in the settings
    // replaces either.
    request.idleTimeout = model == "deepseek-reasoner" ? 180s : 60s;
    if (m_settings.idleTimeoutOverride) {
        request.idleTimeout = *m_settings.idleTimeoutOverride;
    }
    return request;
}

// A null head means no HTTP reply. A status is printed only when it is outside 2xx.
void DeepSeekAPI::checkResponse(const http::Head* head) const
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

// The request is built inside ask, so a refusal from createRequest reaches the caller before any
// transfer. marksFirstToken asks the stream to record when the first token arrives.
void DeepSeekAPI::ask(const std::string& prompt, const PieceHandler& onPiece) const
{
    streamResponse(
        createRequest(prompt), [this](const http::Head* head) { checkResponse(head); },
        [&onPiece](std::string_view line) { return readChatCompletionsLine(line, onPiece); },
        { .marksFirstToken = true });
}

// One copy of the settings stays with the server for the no-output rule; the other is moved into
// the API.
DeepSeekServer::DeepSeekServer(AnswerSink& chatBot, ProviderSettings settings)
    : m_chatBot(chatBot)
    , m_settings(settings)
    , m_apiMgr(std::move(settings))
{
}

void DeepSeekServer::getAnswer(
    const std::string& prompt, const AnswerTarget& target, const std::shared_ptr<http::CancelToken>& cancel)
{
    // Every transfer this answer starts stops when the chat bot cancels.
    const http::CancelScope cancelScope(cancel);
    RelayRules rules;
    // The relay writes the request timing values for this client.
    rules.writesTiming = true;
    // The model id is looked up when the rule runs, not when the answer starts. For example,
    // "deepseek-chat" gives the V3 text, while an unknown id gives nullopt and the answer is only
    // ended.
    rules.noOutputText = [this]() -> std::optional<std::string> {
        const std::string model = modelIdOf(usingModelOf(m_settings));
        if (model == "deepseek-chat") {
            return "DeepSeek V3 api timeout!";
        }
        if (model == "deepseek-reasoner") {
            return "Deepseek R1 api timeout!";
        }
        return std::nullopt;
    };
    relayAnswer(
        m_chatBot, target, [&](const PieceHandler& onPiece) { m_apiMgr.ask(prompt, onPiece); }, rules);
}

} // namespace vb::providers
