#pragma once

// The local model server's client: chat completions over loopback to the server program the local model runtime
// starts, streamed into the answer's dialog.
// Its row is in ChatCompletionsRows.cpp.

#include "providers/ChatCompletionsClient.h"

namespace vb::providers {

class LocalLLMAPI final : public ChatCompletionsAPI {
public:
    explicit LocalLLMAPI(ProviderSettings settings);
    [[nodiscard]] static const char* description(Error error);
    [[nodiscard]] const std::string& localLLMURL() const { return chatUrl(); }
};

class LocalLLMServer final : public ChatCompletionsServer<LocalLLMAPI> {
public:
    explicit LocalLLMServer(AnswerSink& chatBot, ProviderSettings settings = defaultProviderSettings())
        : ChatCompletionsServer(chatBot, std::move(settings))
    {
    }
};

} // namespace vb::providers
