#pragma once

// What the request classes share: their failure types, sending one streamed request (the head to the client's
// response check, then the body line by line to the client's reader), and small text helpers.

#include "chat/ProviderClient.h"
#include "platform/http/HttpClient.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vb::providers {

// A failure of a client's own, with its case; what() is the text the user sees.
template <typename ErrorCase> class ClientError final : public ProviderError {
public:
    ClientError(ErrorCase errorCase, const char* description)
        : ProviderError(description)
        , m_case(errorCase)
    {
    }
    [[nodiscard]] ErrorCase errorCase() const { return m_case; }

private:
    ErrorCase m_case;
};

// A failure of the HTTP transfer itself; what() is the HTTP client's description (never a header or body).
class TransportError final : public ProviderError {
public:
    explicit TransportError(const http::Result& result)
        : ProviderError(result.errorText)
        , m_failure(result.failure)
    {
    }
    [[nodiscard]] http::TransferFailure failure() const { return m_failure; }

private:
    http::TransferFailure m_failure;
};

// An error the server reported in the body of a reply it had accepted; what() is the server's own text.
class ServerError final : public ProviderError {
public:
    using ProviderError::ProviderError;
};

using PieceHandler = std::function<void(const std::string& piece)>;
// Gets the response head, or null when the reply was not an HTTP response; throws the client's own failure to
// refuse it.
using HeadCheck = std::function<void(const http::Head* head)>;
// Gets one body line; returns false to stop reading, which ends the stream normally. May throw to fail it.
using LineReader = std::function<bool(std::string_view line)>;

struct StreamOptions {
    bool marksFirstToken = false; // writes timeForFirstToken when the body starts to be read
    // The key the request carries. A ServerError's text is the server's own, shown and saved with the dialog, and may
    // quote the key it was sent: it is thrown on with the key masked (withoutSecret).
    std::string secret;
    // Runs once the body has ended or `read` stopped it (a reply read whole is taken here); may throw as `read` may.
    std::function<void()> atEnd;
};

// Sends `request` and reads the reply. Throws what `check`, `read` or `atEnd` throws (a ServerError without the
// secret), and TransportError when the transfer fails; returns when the body has ended or `read` stopped it.
void streamResponse(
    const http::Request& request, const HeadCheck& check, const LineReader& read, const StreamOptions& options = {});

// The model id of a model entry: the text after the first ":", or the whole entry when it has none.
[[nodiscard]] std::string modelIdOf(const std::string& entry);

// User-perceived characters (grapheme clusters) of a UTF-8 text.
[[nodiscard]] std::int64_t userPerceivedLength(std::string_view utf8);

[[nodiscard]] bool isSuccessStatus(int status);

// `text` with every occurrence of `key` masked: a server's failure text is shown and saved with the dialog, and may
// quote the key it was sent. Keys shorter than four characters are left alone (they would mask ordinary words).
[[nodiscard]] std::string withoutSecret(std::string text, const std::string& key);

// The topic-title replies are read with every escaped "\\n", "\\r" and "\\t" of the raw reply replaced by fixed
// markers first (ten, ten and five "@"); the markers stay in the title.
[[nodiscard]] std::string markEscapedBreaks(std::string raw);

// What a topic-title request fails with when its reply cannot be read.
inline constexpr const char* kCannotParseResponse = "The server's response could not be parsed.";

} // namespace vb::providers
