#pragma once

// The OpenRouter client: chat completions at the OpenRouter endpoint, streamed into the answer's dialog.
// Its row is in ChatCompletionsRows.cpp.

#include "providers/ChatCompletionsClient.h"

namespace vb::providers {

// The address OpenRouter shows as the caller of its API ("HTTP-Referer").
inline constexpr const char* kMakerSiteUrl = "https://vellumbright.app";

class OpenRouterAPI final : public ChatCompletionsAPI {
public:
    explicit OpenRouterAPI(ProviderSettings settings);
    [[nodiscard]] static const char* description(Error error);
    [[nodiscard]] const std::string& openrouterURL() const { return chatUrl(); }
};

class OpenRouterServer final : public ChatCompletionsServer<OpenRouterAPI> {
public:
    explicit OpenRouterServer(AnswerSink& chatBot, ProviderSettings settings = defaultProviderSettings())
        : ChatCompletionsServer(chatBot, std::move(settings))
    {
    }
};

} // namespace vb::providers
