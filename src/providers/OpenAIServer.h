#pragma once

// The OpenAI client: chat completions at the OpenAI endpoint, streamed into the answer's dialog.

#include "chat/ProviderClient.h"
#include "platform/http/HttpClient.h"
#include "providers/ProviderSettings.h"
#include "providers/ResponseStream.h"

#include <memory>
#include <string>

namespace vb::providers {

// Builds the request, checks the response and reads the streamed reply. Holds no state between requests. Safe to
// use from several threads at once.
class OpenAIAPI final {
public:
    enum class Error { parameterWrong, networkFailed, invalidResponse };
    using Failure = ClientError<Error>;
    [[nodiscard]] static const char* description(Error error);

    explicit OpenAIAPI(ProviderSettings settings);

    // Throws Failure (parameterWrong) for an empty key or model entry.
    [[nodiscard]] http::Request createRequest(const std::string& prompt, bool isStream = true) const;
    // Throws Failure; `head` is null when the reply was not an HTTP response.
    void checkResponse(const http::Head* head) const;
    // Streams the answer's pieces into `onPiece`; throws ProviderError (Failure or TransportError).
    void ask(const std::string& prompt, const PieceHandler& onPiece) const;

    [[nodiscard]] const std::string& openAIURL() const { return m_openAIURL; }

private:
    ProviderSettings m_settings;
    std::string m_openAIURL;
};

// The relay: reports every outcome through the sink and never throws.
class OpenAIServer final : public ProviderClient {
public:
    explicit OpenAIServer(AnswerSink& chatBot, ProviderSettings settings = defaultProviderSettings());
    void getAnswer(const std::string& prompt, const AnswerTarget& target,
        const std::shared_ptr<http::CancelToken>& cancel) override;

    [[nodiscard]] const OpenAIAPI& apiMgr() const { return m_apiMgr; }

private:
    AnswerSink& m_chatBot;
    OpenAIAPI m_apiMgr;
};

} // namespace vb::providers
