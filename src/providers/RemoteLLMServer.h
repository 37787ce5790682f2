#pragma once

// The custom endpoint's client ("Remote LLM"): chat completions at the address the user entered, streamed into the
// answer's dialog.

#include "chat/ProviderClient.h"
#include "platform/http/HttpClient.h"
#include "providers/ProviderSettings.h"
#include "providers/ResponseStream.h"

#include <memory>
#include <string>

namespace vb::providers {

// Builds the request, checks the response and reads the streamed reply. Keeps no address, key or model: all three
// are read for every request. Safe to use from several threads at once.
class RemoteLLMAPI final {
public:
    enum class Error { parameterWrong, networkFailed, invalidResponse, apiURLNotSpecified };
    using Failure = ClientError<Error>;
    [[nodiscard]] static const char* description(Error error);

    explicit RemoteLLMAPI(ProviderSettings settings);

    // Throws Failure: apiURLNotSpecified for an empty address, parameterWrong for one that is not an http or https
    // URL.
    [[nodiscard]] http::Request createRequest(const std::string& prompt, bool isStream = true) const;
    // Throws Failure; `head` is null when the reply was not an HTTP response.
    void checkResponse(const http::Head* head) const;
    // Streams the answer's pieces into `onPiece`; throws ProviderError (Failure or TransportError).
    void ask(const std::string& prompt, const PieceHandler& onPiece) const;

private:
    ProviderSettings m_settings;
};

// The relay: reports every outcome through the sink and never throws.
class RemoteLLMServer final : public ProviderClient {
public:
    explicit RemoteLLMServer(AnswerSink& chatBot, ProviderSettings settings = defaultProviderSettings());
    void getAnswer(const std::string& prompt, const AnswerTarget& target,
        const std::shared_ptr<http::CancelToken>& cancel) override;

    [[nodiscard]] const RemoteLLMAPI& apiMgr() const { return m_apiMgr; }

private:
    AnswerSink& m_chatBot;
    RemoteLLMAPI m_apiMgr;
};

} // namespace vb::providers
