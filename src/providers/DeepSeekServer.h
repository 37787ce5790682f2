#pragma once

// The DeepSeek client: chat completions at the DeepSeek endpoint, streamed into the answer's dialog.
// Its row is in ChatCompletionsRows.cpp.

#include "providers/ChatCompletionsClient.h"

namespace vb::providers {

class DeepSeekAPI final : public ChatCompletionsAPI {
public:
    explicit DeepSeekAPI(ProviderSettings settings);
    [[nodiscard]] static const char* description(Error error);
    [[nodiscard]] const std::string& deepseekURL() const { return chatUrl(); }
};

class DeepSeekServer final : public ChatCompletionsServer<DeepSeekAPI> {
public:
    explicit DeepSeekServer(AnswerSink& chatBot, ProviderSettings settings = defaultProviderSettings())
        : ChatCompletionsServer(chatBot, std::move(settings))
    {
    }
};

} // namespace vb::providers
