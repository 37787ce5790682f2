#pragma once

// The chat-completions protocol that the DeepSeek, OpenAI, OpenRouter, local-server and custom-endpoint clients
// speak: a JSON body of model and messages, and a reply of "data: " lines that each carry one JSON chunk. The client
// that speaks it, with a row per provider, is providers/ChatCompletionsClient.h.

#include "providers/ResponseStream.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb::providers {

struct ChatMessage {
    std::string role;
    std::string content;
};

// A JSON number written as an integer ("1") or as a floating-point number ("0.6").
struct JsonNumber {
    double value = 0;
    bool integer = false;
};

// The compact JSON body {"model", "messages"[, "temperature", "stream": true]}; "temperature" and "stream" only when
// `isStream`. Text that is not UTF-8 is replaced, not refused. Throws std::exception when it cannot be written.
[[nodiscard]] std::string chatCompletionsBody(
    const std::string& model, const std::vector<ChatMessage>& messages, JsonNumber temperature, bool isStream);

// Reads one reply, line by line. A streamed reply is "data: " lines: a chunk whose first choice has a delta with a
// string "content" yields that string (even when empty, and whatever the delta's other members hold); lines that are
// not data lines, or whose payload is not a JSON object, are skipped. A server that does not stream sends one whole
// JSON object instead, read when the body has ended. Either form may carry an "error" object instead of an answer:
// it fails the reply with ServerError (its "message", or the whole object without one).
class ChatCompletionsReader final {
public:
    explicit ChatCompletionsReader(PieceHandler onPiece);

    // One line of the body. Returns false once the reply is over: after the chunk whose "finish_reason" is "stop",
    // or at the closing "data: [DONE]". Throws ServerError.
    bool line(std::string_view line);
    // The body has ended whole: a reply that was not streamed is read now. Throws ServerError.
    void end();
    // The reply said it was complete (a finish reason, or "[DONE]"): a connection closed after that lost nothing.
    [[nodiscard]] bool finished() const { return m_finished; }

private:
    PieceHandler m_onPiece;
    bool m_streamed = false; // a data line arrived: the body is a stream, not one whole object
    bool m_finished = false;
    std::string m_whole; // the body so far while it may be one whole object
};

} // namespace vb::providers
