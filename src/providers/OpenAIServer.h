#pragma once

// The OpenAI client: chat completions at the OpenAI endpoint, streamed into the answer's dialog.
// Its row is in ChatCompletionsRows.cpp.

#include "providers/ChatCompletionsClient.h"

namespace vb::providers {

class OpenAIAPI final : public ChatCompletionsAPI {
public:
    explicit OpenAIAPI(ProviderSettings settings);
    [[nodiscard]] static const char* description(Error error);
    [[nodiscard]] const std::string& openAIURL() const { return chatUrl(); }
};

class OpenAIServer final : public ChatCompletionsServer<OpenAIAPI> {
public:
    explicit OpenAIServer(AnswerSink& chatBot, ProviderSettings settings = defaultProviderSettings())
        : ChatCompletionsServer(chatBot, std::move(settings))
    {
    }
};

} // namespace vb::providers
