#pragma once

// The OpenRouter client: chat completions at the OpenRouter endpoint, streamed into the answer's dialog.

#include "chat/ProviderClient.h"
#include "platform/http/HttpClient.h"
#include "providers/ProviderSettings.h"
#include "providers/ResponseStream.h"

#include <memory>
#include <string>

namespace vb::providers {

// The address OpenRouter shows as the caller of its API ("HTTP-Referer").
inline constexpr const char* kMakerSiteUrl = "https://vellumbright.app";

// Builds the request, checks the response and reads the streamed reply. Holds no state between requests. Safe to
// use from several threads at once.
class OpenRouterAPI final {
public:
    enum class Error { parameterWrong, networkFailed, invalidResponse, timeoutError };
    using Failure = ClientError<Error>;
    [[nodiscard]] static const char* description(Error error);

    explicit OpenRouterAPI(ProviderSettings settings);

    // Throws Failure (parameterWrong) for an empty key or model entry. Prints the model id of a request it builds.
    [[nodiscard]] http::Request createRequest(const std::string& prompt, bool isStream = true) const;
    // Throws Failure; `head` is null when the reply was not an HTTP response.
    void checkResponse(const http::Head* head) const;
    // Streams the answer's pieces into `onPiece`; throws ProviderError (Failure or TransportError).
    void ask(const std::string& prompt, const PieceHandler& onPiece) const;

    [[nodiscard]] const std::string& openrouterURL() const { return m_openrouterURL; }

private:
    ProviderSettings m_settings;
    std::string m_openrouterURL;
};

// The relay: reports every outcome through the sink and never throws.
class OpenRouterServer final : public ProviderClient {
public:
    explicit OpenRouterServer(AnswerSink& chatBot, ProviderSettings settings = defaultProviderSettings());
    void getAnswer(const std::string& prompt, const AnswerTarget& target,
        const std::shared_ptr<http::CancelToken>& cancel) override;

    [[nodiscard]] const OpenRouterAPI& apiMgr() const { return m_apiMgr; }

private:
    AnswerSink& m_chatBot;
    OpenRouterAPI m_apiMgr;
};

} // namespace vb::providers
