#pragma once

// The Anthropic Claude client: the messages API and its typed event stream, relayed into the answer's dialog.

#include "chat/ProviderClient.h"
#include "platform/http/HttpClient.h"
#include "providers/ProviderSettings.h"
#include "providers/ResponseStream.h"

#include <memory>
#include <string>

namespace vb::providers {

// Builds the request, checks the response and reads the event stream. Holds no state between requests. Safe to use
// from several threads at once.
class ClaudeAPI final {
public:
    enum class Error { parameterWrong, networkFailed, invalidResponse };
    using ClientFailure = ClientError<Error>;
    [[nodiscard]] static const char* description(Error error);

    static constexpr int MAX_TOKENS = 1024;

    explicit ClaudeAPI(ProviderSettings settings);

    // Never refuses: an empty key or model entry is sent as it is. `isStream` has no effect (the answer is always
    // streamed). Prints the model entry and the model id.
    [[nodiscard]] http::Request createRequest(const std::string& prompt, bool isStream = true) const;
    // Prints the status of every HTTP response; throws ClientFailure for no response or a status outside 2xx.
    void checkResponse(const http::Head* head) const;
    // Streams the answer's pieces into `onPiece`; throws ProviderError (ClientFailure, TransportError, or ServerError
    // for an "error" event, without the key should the service quote it).
    void ask(const std::string& prompt, const PieceHandler& onPiece) const;

    [[nodiscard]] const std::string& ANTHROPIC_API_URL() const { return m_anthropicApiUrl; }

private:
    [[nodiscard]] http::Request requestWithKey(const std::string& prompt, const std::string& key) const;

    ProviderSettings m_settings;
    std::string m_anthropicApiUrl;
};

// Reads one line of the event stream; returns false at "message_stop". A "content_block_delta" yields its delta's
// "text" (an empty piece when the delta has none or holds anything but texts); an "error" event throws ServerError
// with its error's message (the error object, or the whole event, when there is none). Every other line is skipped.
bool readClaudeEventLine(std::string_view line, const PieceHandler& onPiece);

// The relay: reports every outcome through the sink and never throws from getAnswer.
class ClaudeServer final : public ProviderClient {
public:
    explicit ClaudeServer(AnswerSink& chatBot, ProviderSettings settings = defaultProviderSettings());
    void getAnswer(const std::string& prompt, const AnswerTarget& target,
        const std::shared_ptr<http::CancelToken>& cancel) override;

    // A short topic title for `message` (nothing in the application asks for one yet). Throws ProviderError.
    [[nodiscard]] std::string getTitle(const std::string& message) const;

    [[nodiscard]] const ClaudeAPI& apiMgr() const { return m_apiMgr; }

private:
    ClaudeAPI m_apiMgr;
    AnswerSink& m_chatBot;
};

} // namespace vb::providers
