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

// Reads one line of the reply: a "data: " line whose chunk's first choice has a delta with a string "content" yields
// that string (even when empty, and whatever the delta's other members hold). Returns false after the chunk whose
// "finish_reason" is "stop". Lines that are not data lines, or whose payload is not a JSON object (such as the
// closing "[DONE]"), are skipped.
bool readChatCompletionsLine(std::string_view line, const PieceHandler& onPiece);

} // namespace vb::providers
