/*
 * Sends a prompt as one chat-completions POST to the address the user entered and streams the
 * reply back as pieces. createRequest checks the URL and builds the body, headers and idle
 * timeout. checkResponse refuses a missing head or a non-2xx status. ask joins the two through
 * streamResponse, with readChatCompletionsLine turning each body line into pieces, and
 * RemoteLLMServer hands ask to relayAnswer under a cancel scope.
 */
#include "providers/RemoteLLMServer.h"
#include "platform/http/HttpClient.h"

#include "app/Endpoints.h"
#include "providers/AnswerRelay.h"
#include "providers/ChatCompletions.h"

#include <QString>

namespace vb::providers {

using namespace std::chrono_literals;

const char* RemoteLLMAPI::description(Error error)
{
    switch (error) {
    case Error::parameterWrong:
        return "Parameters wrong, please check.";
    case Error::networkFailed:
        return "Network failed, please check.";
    case Error::invalidResponse:
        return "Invalid response.";
    case Error::apiURLNotSpecified:
        return "API URL not specified!";
    }
    // Reached only for a value outside the four cases, which gets an empty description.
    return "";
}

RemoteLLMAPI::RemoteLLMAPI(ProviderSettings settings)
    : m_settings(std::move(settings))
{
}

http::Request RemoteLLMAPI::createRequest(const std::string& prompt, bool isStream) const
{
    // The address is the whole request address: no path is added.
    const std::string url = customizedApiUrlOf(m_settings);
    // An empty address fails here, before the scheme check, so the user sees the more specific
    // message.
    if (url.empty()) {
        throw Failure(Error::apiURLNotSpecified, description(Error::apiURLNotSpecified));
    }
    // The user's own server may be plain http on their network; any other scheme, or no URL at all, is refused
    // before anything is sent.
    if (!endpoints::isAllowedUrl(QString::fromStdString(url), true)) {
        throw Failure(Error::parameterWrong, description(Error::parameterWrong));
    }
    const std::string key = customizedApiKeyOf(m_settings);

    http::Request request;
    request.method = "POST";
    request.url = url;
    try {
        request.body = chatCompletionsBody(
            customizedModelOf(m_settings), { { "user", prompt }, { "system", "" } }, { 0.5, false }, isStream);
    } catch (const std::exception&) {
        // Any exception from building the body is reported as a parameter failure, so this step
        // raises only this class's own error kind.
        throw Failure(Error::parameterWrong, description(Error::parameterWrong));
    }
    // Without a key the header is still sent, as "Bearer no-key".
    request.headers = { { "Authorization", key.empty() ? std::string("Bearer no-key") : "Bearer " + key },
        { "Content-Type", "application/json" } };
    // The idle timeout is 20 s unless the settings override it.
    request.idleTimeout = m_settings.idleTimeoutOverride.value_or(20s);
    return request;
}

void RemoteLLMAPI::checkResponse(const http::Head* head) const
{
    // A null head means the reply was not an HTTP response at all.
    if (head == nullptr) {
        throw Failure(Error::networkFailed, description(Error::networkFailed));
    }
    if (!isSuccessStatus(head->status)) {
        throw Failure(Error::invalidResponse, description(Error::invalidResponse));
    }
}

void RemoteLLMAPI::ask(const std::string& prompt, const PieceHandler& onPiece) const
{
    // createRequest runs before any transfer, so its failures are thrown with nothing sent;
    // onPiece can be captured by reference because streamResponse returns only after the body has
    // ended.
    streamResponse(
        createRequest(prompt), [this](const http::Head* head) { checkResponse(head); },
        [&onPiece](std::string_view line) { return readChatCompletionsLine(line, onPiece); });
}

RemoteLLMServer::RemoteLLMServer(AnswerSink& chatBot, ProviderSettings settings)
    : m_chatBot(chatBot)
    , m_apiMgr(std::move(settings))
{
}

void RemoteLLMServer::getAnswer(
    const std::string& prompt, const AnswerTarget& target, const std::shared_ptr<http::CancelToken>& cancel)
{
    // Every transfer this answer starts stops when the chat bot cancels.
    const http::CancelScope cancelScope(cancel);
    relayAnswer(
        m_chatBot, target, [&](const PieceHandler& onPiece) { m_apiMgr.ask(prompt, onPiece); }, RelayRules{});
}

} // namespace vb::providers
