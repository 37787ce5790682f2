#pragma once

// The Gemini client: the service's public REST streaming interface (server-sent events), relayed into the answer's
// dialog. The key travels in the "x-goog-api-key" header, never in the address.

#include "chat/ProviderClient.h"
#include "platform/http/HttpClient.h"
#include "providers/ProviderSettings.h"
#include "providers/ResponseStream.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vb::providers {

// A small client of the content-generation service: a model name, a key, one text part in, the text of each
// streamed response out. Its failures are ProviderError with the service's own message where it gives one (never
// holding the key). Safe to use from several threads at once.
class GeminiAPI final {
public:
    static constexpr std::chrono::seconds kRequestTimeout{ 300 };

    explicit GeminiAPI(ProviderSettings settings);

    // POST <base>/v1beta/models/<model name>:streamGenerateContent?alt=sse with the prompt as the single text part.
    [[nodiscard]] http::Request createRequest(
        const std::string& modelName, const std::string& key, const std::string& prompt) const;
    // Calls `onText` with the text of every streamed response that has text; throws ProviderError.
    void generateContentStream(const std::string& modelName, const std::string& key, const std::string& prompt,
        const PieceHandler& onText) const;

    [[nodiscard]] const std::string& baseURL() const { return m_baseUrl; }

private:
    ProviderSettings m_settings;
    std::string m_baseUrl;
};

// Reads one line of the stream: the text of a response (its first candidate's text parts, joined) goes to `onText`
// when it has any. A response that carries an error (its message, or the error object without one) or a blocked
// prompt (with the service's reason) throws ServerError; a candidate stopped for its content throws ProviderError.
// Lines that are not "data: " lines with a JSON object are skipped.
void readGeminiLine(std::string_view line, const PieceHandler& onText);

// The relay. Unlike the other relays it throws its failures (ProviderError) to the chat engine, which reports them;
// pieces delivered before a failure have reached the sink when it throws.
class GeminiServer final : public ProviderClient {
public:
    explicit GeminiServer(AnswerSink& chatBot, ProviderSettings settings = defaultProviderSettings());
    void getAnswer(const std::string& message, const AnswerTarget& target,
        const std::shared_ptr<http::CancelToken>& cancel) override;

    // A short topic title for `message` (nothing in the application asks for one yet). Throws ProviderError.
    [[nodiscard]] std::string getTitle(const std::string& message) const;

    [[nodiscard]] std::string GEMINI_API_KEY() const;

private:
    ProviderSettings m_settings;
    AnswerSink& m_chatBot;
    GeminiAPI m_api;
};

} // namespace vb::providers
