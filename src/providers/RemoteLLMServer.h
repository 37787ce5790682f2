#pragma once

// The custom endpoint's client ("Remote LLM"): chat completions at the address the user entered, streamed into the
// answer's dialog.
// Its row is in ChatCompletionsRows.cpp.

#include "providers/ChatCompletionsClient.h"

namespace vb::providers {

class RemoteLLMAPI final : public ChatCompletionsAPI {
public:
    explicit RemoteLLMAPI(ProviderSettings settings);
    [[nodiscard]] static const char* description(Error error);
};

class RemoteLLMServer final : public ChatCompletionsServer<RemoteLLMAPI> {
public:
    explicit RemoteLLMServer(AnswerSink& chatBot, ProviderSettings settings = defaultProviderSettings())
        : ChatCompletionsServer(chatBot, std::move(settings))
    {
    }
};

} // namespace vb::providers
