#pragma once

// The local model server's client: chat completions over loopback to the server program the local model runtime
// starts, streamed into the answer's dialog.

#include "chat/ProviderClient.h"
#include "platform/http/HttpClient.h"
#include "providers/ProviderSettings.h"
#include "providers/ResponseStream.h"

#include <memory>
#include <string>

namespace vb::providers {

// Builds the request, checks the response and reads the streamed reply. Holds no state between requests. Safe to
// use from several threads at once.
class LocalLLMAPI final {
public:
    enum class Error { parameterWrong, networkFailed, invalidResponse };
    using Failure = ClientError<Error>;
    [[nodiscard]] static const char* description(Error error);

    explicit LocalLLMAPI(ProviderSettings settings);

    // Throws Failure (parameterWrong) for an empty model entry.
    [[nodiscard]] http::Request createRequest(const std::string& prompt, bool isStream = true) const;
    // Throws Failure; `head` is null when the reply was not an HTTP response.
    void checkResponse(const http::Head* head) const;
    // Streams the answer's pieces into `onPiece`; throws ProviderError (Failure or TransportError).
    void ask(const std::string& prompt, const PieceHandler& onPiece) const;

    [[nodiscard]] const std::string& localLLMURL() const { return m_localLLMURL; }

private:
    ProviderSettings m_settings;
    std::string m_localLLMURL;
};

// The relay: reports every outcome through the sink and never throws.
class LocalLLMServer final : public ProviderClient {
public:
    explicit LocalLLMServer(AnswerSink& chatBot, ProviderSettings settings = defaultProviderSettings());
    void getAnswer(const std::string& prompt, const AnswerTarget& target,
        const std::shared_ptr<http::CancelToken>& cancel) override;

    [[nodiscard]] const LocalLLMAPI& apiMgr() const { return m_apiMgr; }

private:
    AnswerSink& m_chatBot;
    LocalLLMAPI m_apiMgr;
};

} // namespace vb::providers
