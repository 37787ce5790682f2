/*
 * Builds and runs a chat-completions request for one provider row, whose fields choose the
 * address, key source, model source, message order, extra headers, timeouts and diagnostics.
 * requestWithKey derives the address, authorization, model, body, headers and idle timeout in that
 * order, and each step throws ClientFailure through fail() on bad input. ask streams the reply
 * into a ChatCompletionsReader, and relayChatCompletions wraps ask in relayAnswer, adding
 * cancellation and the row's no-output text. The row is held by pointer and must outlive the
 * client.
 */
#include "providers/ChatCompletionsClient.h"

#include "app/ProviderTable.h"
#include "platform/core/Diagnostic.h"
#include "providers/AnswerRelay.h"

#include <QString>

#include <algorithm>

namespace vb::providers {

ChatCompletionsAPI::ChatCompletionsAPI(const ChatCompletionsRow& row, ProviderSettings settings)
    : m_row(&row)
    , m_settings(std::move(settings))
    , m_keySetting(keySettingOf(row.provider))
{
    // A provider without a chat endpoint leaves m_chatUrl empty, and address() returns that empty
    // string for a non-custom row.
    if (const endpoints::ChatEndpoint* endpoint = endpoints::chatEndpointOfProvider(row.provider)) {
        m_chatUrl = endpoints::chatUrl(endpoint->service);
    }
}

const char* ChatCompletionsAPI::describe(const ChatCompletionsRow& row, Error error)
{
    switch (error) {
    case Error::parameterWrong:
        return "Parameters wrong, please check.";
    case Error::networkFailed:
        return "Network failed, please check.";
    case Error::invalidResponse:
        return "Invalid response.";
    case Error::timeoutError:
        // Only the timeout text varies by row.
        return row.timeoutText;
    case Error::apiURLNotSpecified:
        return "API URL not specified!";
    }
    // Reached only for a value outside the enum.
    return "";
}

void ChatCompletionsAPI::fail(Error error) const
{
    throw ClientFailure(error, describe(*m_row, error));
}

std::string ChatCompletionsAPI::address() const
{
    if (!isCustomEndpoint()) {
        return m_chatUrl;
    }
    // The custom address is the whole request address: no path is added.
    std::string url = customizedApiUrlOf(m_settings);
    if (url.empty()) {
        fail(Error::apiURLNotSpecified);
    }
    // The user's own server may be plain http on their network; any other scheme, or no URL at all, is refused
    // before anything is sent.
    if (!endpoints::isAllowedUrl(QString::fromStdString(url), true)) {
        fail(Error::parameterWrong);
    }
    return url;
}

std::string ChatCompletionsAPI::key() const
{
    switch (m_row->key) {
    case KeySource::stored:
        return apiKeyOf(m_settings, m_keySetting);
    case KeySource::custom:
        return customizedApiKeyOf(m_settings);
    case KeySource::none:
        break;
    }
    return {};
}

std::string ChatCompletionsAPI::authorization(const std::string& value) const
{
    // An empty key is refused only for rows that read a stored key. Custom-key and keyless rows
    // send "Bearer no-key" instead.
    if (value.empty() && m_row->key == KeySource::stored) {
        fail(Error::parameterWrong);
    }
    return value.empty() ? std::string("Bearer no-key") : "Bearer " + value;
}

std::string ChatCompletionsAPI::model() const
{
    if (m_row->model == ModelSource::custom) {
        // A custom model is sent as configured, even when empty, without the check the entry path
        // makes.
        return customizedModelOf(m_settings);
    }
    const std::string entry = usingModelOf(m_settings);
    if (entry.empty()) {
        fail(Error::parameterWrong);
    }
    // "DeepSeek R1(free):deepseek/deepseek-r1:free" keeps its ":free"
    return m_row->model == ModelSource::entryModelId ? modelIdOf(entry) : entry;
}

std::string ChatCompletionsAPI::body(const std::string& model, const std::string& prompt, bool isStream) const
{
    std::vector<ChatMessage> messages;
    if (m_row->messages == MessageOrder::readerSystemThenUser) {
        messages = { { "system", "You are a helpful reader assistant" }, { "user", prompt } };
    } else {
        // The other order sends the prompt first and then an empty system message.
        messages = { { "user", prompt }, { "system", "" } };
    }
    try {
        return chatCompletionsBody(model, messages, m_row->temperature, isStream);
    } catch (const std::exception&) {
        // Any failure to write the body is reported as parameterWrong.
        fail(Error::parameterWrong);
    }
}

std::vector<std::pair<std::string, std::string>> ChatCompletionsAPI::headers(const std::string& authorization) const
{
    std::vector<std::pair<std::string, std::string>> headers
        = { { "Authorization", authorization }, { "Content-Type", "application/json" } };
    // Row headers are appended after the two standard ones, and duplicates are kept.
    for (const HeaderField& field : m_row->extraHeaders) {
        headers.emplace_back(field.name, field.value);
    }
    return headers;
}

std::chrono::milliseconds ChatCompletionsAPI::idleTimeout(const std::string& model) const
{
    // A settings override wins over both of the row's timeouts.
    if (m_settings.idleTimeoutOverride) {
        return *m_settings.idleTimeoutOverride;
    }
    const auto& reasoning = m_row->reasoningModels;
    // A reasoning timeout applies only when the model sent matches a listed name exactly. An entry
    // reduced by modelIdOf must therefore be listed in its reduced form.
    return std::find(reasoning.begin(), reasoning.end(), model) != reasoning.end() ? m_row->reasoningIdleTimeout
                                                                                   : m_row->idleTimeout;
}

http::Request ChatCompletionsAPI::createRequest(const std::string& prompt, bool isStream) const
{
    return requestWithKey(prompt, isStream, key());
}

http::Request ChatCompletionsAPI::requestWithKey(const std::string& prompt, bool isStream, const std::string& key) const
{
    http::Request request;
    request.method = "POST";
    // The address is resolved first, so a missing or refused custom URL fails before the key or
    // model is checked.
    request.url = address();
    const std::string authorizationValue = authorization(key);
    // The model is resolved once, so the body, the timeout choice and the printed diagnostic all
    // use the same id.
    const std::string modelSent = model();
    request.body = body(modelSent, prompt, isStream);
    request.headers = headers(authorizationValue);
    request.idleTimeout = idleTimeout(modelSent);
    if (m_row->printsModel) {
        diagnostic(modelSent);
    }
    return request;
}

void ChatCompletionsAPI::checkResponse(const http::Head* head) const
{
    if (head == nullptr) {
        // A missing head means no response arrived, reported as networkFailed.
        fail(Error::networkFailed);
    }
    const bool success = isSuccessStatus(head->status);
    // The row chooses whether successful or refused statuses are printed.
    if (m_row->printsStatus == (success ? StatusPrint::ofSuccess : StatusPrint::ofRefusal)) {
        diagnostic(std::to_string(head->status));
    }
    if (!success) {
        fail(Error::invalidResponse);
    }
}

void ChatCompletionsAPI::ask(const std::string& prompt, const PieceHandler& onPiece) const
{
    // The key is read once, so the same value goes into the Authorization header and into the
    // stream options as the secret.
    const std::string sentKey = key();
    const http::Request request = requestWithKey(prompt, true, sentKey);
    ChatCompletionsReader reader(onPiece);
    StreamOptions options;
    options.marksFirstToken = m_row->keepsTiming;
    options.secret = sentKey;
    options.atEnd = [&reader] {
        // The body's end is where a reply that was not streamed gets parsed, and this may throw
        // ServerError.
        reader.end();
    };
    try {
        streamResponse(
            request, [this](const http::Head* head) { checkResponse(head); },
            [&reader](std::string_view line) { return reader.line(line); }, options);
    } catch (const TransportError& e) {
        // A reply that said it was complete lost nothing when its connection then closed without a proper end.
        if (!(reader.finished() && e.failure() == http::TransferFailure::network)) {
            // Any other transport error, or a network drop before the reply said it was finished,
            // reaches relayAnswer as a failure.
            throw;
        }
    }
}

void relayChatCompletions(AnswerSink& sink, const ChatCompletionsAPI& api, const std::string& prompt,
    const AnswerTarget& target, const std::shared_ptr<http::CancelToken>& cancel)
{
    // Every transfer this answer starts stops when the chat bot cancels.
    const http::CancelScope cancelScope(cancel);
    RelayRules rules;
    rules.writesTiming = api.row().keepsTiming;
    if (const auto noOutputText = api.row().noOutputText) {
        // api is captured by reference, and the model id is read from its settings only when an
        // answer ends without characters.
        rules.noOutputText = [&api, noOutputText] {
            return noOutputText(modelIdOf(usingModelOf(api.settings())));
        };
    }
    // relayAnswer catches everything ask throws, so errors reach the sink as failures instead of
    // leaving this function.
    relayAnswer(
        sink, target, [&](const PieceHandler& onPiece) { api.ask(prompt, onPiece); }, rules);
}

} // namespace vb::providers
