#include "providers/ProviderFactory.h"

#include "providers/ClaudeServer.h"
#include "providers/DeepSeekServer.h"
#include "providers/GeminiServer.h"
#include "providers/LocalLLMServer.h"
#include "providers/OpenAIServer.h"
#include "providers/OpenRouterServer.h"
#include "providers/RemoteLLMServer.h"

namespace vb::providers {

std::unique_ptr<ProviderClient> makeProviderClient(const std::string& providerName, AnswerSink& sink)
{
    return makeProviderClientWith(providerName, sink, defaultProviderSettings());
}

std::unique_ptr<ProviderClient> makeProviderClientWith(
    const std::string& providerName, AnswerSink& sink, const ProviderSettings& settings)
{
    if (providerName == "OpenAI") {
        return std::make_unique<OpenAIServer>(sink, settings);
    }
    if (providerName == "Gemini") {
        return std::make_unique<GeminiServer>(sink, settings);
    }
    if (providerName == "Claude-3") {
        return std::make_unique<ClaudeServer>(sink, settings);
    }
    if (providerName == "DeepSeek") {
        return std::make_unique<DeepSeekServer>(sink, settings);
    }
    if (providerName == "OpenRouter") {
        return std::make_unique<OpenRouterServer>(sink, settings);
    }
    if (providerName == "Local LLM") {
        return std::make_unique<LocalLLMServer>(sink, settings);
    }
    if (providerName == "Remote LLM") {
        return std::make_unique<RemoteLLMServer>(sink, settings);
    }
    return nullptr;
}

} // namespace vb::providers
