#pragma once

// The one client of the chat-completions protocol (providers/ChatCompletions.h). The DeepSeek, OpenAI, OpenRouter,
// local-server and custom-endpoint clients are this client with their own row: where the request goes, which key and
// model it carries, its messages, temperature and extra headers, its idle time-out, what it prints and how an answer
// without text ends. The rows are side by side in ChatCompletionsRows.cpp; the named types (OpenAIServer.h, ...)
// only pick theirs.

#include "app/Endpoints.h"
#include "chat/ProviderClient.h"
#include "platform/http/HttpClient.h"
#include "providers/ChatCompletions.h"
#include "providers/ProviderSettings.h"
#include "providers/ResponseStream.h"

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vb::providers {

// Where the key of the "Authorization: Bearer …" header comes from.
enum class KeySource {
    stored, // the secret stored under the provider's key setting; a request without one is refused
    custom, // the custom endpoint's key; "no-key" when it has none
    none, // always "no-key": the local server program is started without a key
};

// Which model the body names.
enum class ModelSource {
    entry, // the model entry in use, sent whole (a ":" included); a request without one is refused
    entryModelId, // the model id of the entry in use (modelIdOf); a request without an entry is refused
    custom, // the custom endpoint's model, sent as it is, even empty
};

// The two messages of the body.
enum class MessageOrder {
    userThenEmptySystem, // the prompt as "user", then an empty "system" message
    readerSystemThenUser, // "system": "You are a helpful reader assistant", then the prompt as "user"
};

// When the response's status is printed (the diagnostic line).
enum class StatusPrint { never, ofSuccess, ofRefusal };

struct HeaderField {
    std::string_view name;
    std::string_view value;
};

struct ChatCompletionsRow {
    // Its row in the provider table: the chat address is that of the row's publisher in the endpoint table, a stored
    // key is the one under the row's key setting. The custom endpoint, which has no address there, sends to the
    // user's whole address as it is at each request, refused unless it is an http or https URL.
    const char* provider;
    KeySource key;
    ModelSource model;
    MessageOrder messages;
    JsonNumber temperature; // in a streamed request only
    // After "Authorization" and "Content-Type: application/json", in this order.
    std::span<const HeaderField> extraHeaders;
    std::chrono::seconds idleTimeout;
    // Models that think long before their first token get the longer time-out (exact names as sent).
    std::span<const std::string_view> reasoningModels;
    std::chrono::seconds reasoningIdleTimeout;
    bool printsModel; // prints the model sent, once the request is built
    StatusPrint printsStatus;
    // Writes the request timing values of RequestTiming.h (the start, the first token, the characters, the end).
    bool keepsTiming;
    // When set, an answer that produced no characters (also after a failure) gets the text this gives for the model
    // id in use, if any, and is then ended. When null, an answer without characters is only ended, and only when
    // nothing failed.
    std::optional<std::string> (*noOutputText)(const std::string& modelId);
    const char* timeoutText; // the description of Error::timeoutError
};

// Builds the request, checks the response and reads the streamed reply, as the row says. Holds no state between
// requests: the key, the model and the custom address are read for every request. Safe to use from several threads
// at once.
class ChatCompletionsAPI {
public:
    enum class Error { parameterWrong, networkFailed, invalidResponse, timeoutError, apiURLNotSpecified };
    using ClientFailure = ClientError<Error>;

    // Throws ClientFailure: apiURLNotSpecified for an empty custom address, parameterWrong for a custom address that is
    // not an http or https URL, for a missing stored key or model entry, or for a body that cannot be written.
    [[nodiscard]] http::Request createRequest(const std::string& prompt, bool isStream = true) const;
    // Throws ClientFailure; `head` is null when the reply was not an HTTP response.
    void checkResponse(const http::Head* head) const;
    // Streams the answer's pieces into `onPiece`; throws ProviderError (ClientFailure or TransportError).
    void ask(const std::string& prompt, const PieceHandler& onPiece) const;

    // The text the user sees for `error` from the client of `row`.
    [[nodiscard]] static const char* describe(const ChatCompletionsRow& row, Error error);

    [[nodiscard]] const ChatCompletionsRow& row() const { return *m_row; }
    [[nodiscard]] const ProviderSettings& settings() const { return m_settings; }

protected:
    // `row` is one of the constant rows: it is kept by reference.
    ChatCompletionsAPI(const ChatCompletionsRow& row, ProviderSettings settings);

    // The chat address from the endpoint table, taken when the client is made; empty for the custom endpoint.
    [[nodiscard]] const std::string& chatUrl() const { return m_chatUrl; }

private:
    // The custom endpoint's row is the one with the custom endpoint's key.
    [[nodiscard]] bool isCustomEndpoint() const { return m_row->key == KeySource::custom; }
    [[noreturn]] void fail(Error error) const;
    [[nodiscard]] std::string address() const;
    [[nodiscard]] http::Request requestWithKey(const std::string& prompt, bool isStream, const std::string& key) const;
    [[nodiscard]] std::string key() const; // the row's key; empty when it has none
    [[nodiscard]] std::string authorization(const std::string& key) const;
    [[nodiscard]] std::string model() const;
    [[nodiscard]] std::string body(const std::string& model, const std::string& prompt, bool isStream) const;
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> headers(const std::string& authorization) const;
    [[nodiscard]] std::chrono::milliseconds idleTimeout(const std::string& model) const;

    const ChatCompletionsRow* m_row;
    ProviderSettings m_settings;
    std::string m_keySetting;
    std::string m_chatUrl;
};

// Runs one answer of `api` into `sink`, as the row says how it ends; every transfer stops when `cancel` is
// cancelled. Never throws.
void relayChatCompletions(AnswerSink& sink, const ChatCompletionsAPI& api, const std::string& prompt,
    const AnswerTarget& target, const std::shared_ptr<http::CancelToken>& cancel);

// The relay of a named client: reports every outcome through the sink and never throws.
template <typename API> class ChatCompletionsServer : public ProviderClient {
public:
    ChatCompletionsServer(AnswerSink& chatBot, ProviderSettings settings)
        : m_chatBot(chatBot)
        , m_apiMgr(std::move(settings))
    {
    }
    void getAnswer(
        const std::string& prompt, const AnswerTarget& target, const std::shared_ptr<http::CancelToken>& cancel) final
    {
        relayChatCompletions(m_chatBot, m_apiMgr, prompt, target, cancel);
    }

    [[nodiscard]] const API& apiMgr() const { return m_apiMgr; }

private:
    AnswerSink& m_chatBot;
    API m_apiMgr;
};

} // namespace vb::providers
