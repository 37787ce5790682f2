/*
 * Turns a provider's catalogue name into its client. The name is looked up in the provider table
 * first: a custom provider always gets a RemoteLLMServer, and every other provider is matched by
 * its chat endpoint's service. An unknown name, a provider without an endpoint, or a service value
 * outside the switch all give nullptr, so callers must check the result.
 */
#include "providers/ProviderFactory.h"

#include "app/Endpoints.h"
#include "app/ProviderTable.h"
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
    // Fresh default settings are built on each call; their getters read the application's values
    // when a request is made, not here.
    return makeProviderClientWith(providerName, sink, defaultProviderSettings());
}

std::unique_ptr<ProviderClient> makeProviderClientWith(
    const std::string& providerName, AnswerSink& sink, const ProviderSettings& settings)
{
    const ProviderIdentity* provider = providerNamed(providerName);
    // A name with no row in the table gives nullptr rather than throwing.
    if (provider == nullptr) {
        return nullptr;
    }
    // Custom providers skip the endpoint lookup entirely.
    if (provider->kind == ProviderKind::custom) {
        return std::make_unique<RemoteLLMServer>(sink, settings);
    }
    const endpoints::ChatEndpoint* endpoint = endpoints::chatEndpointOfProvider(providerName);
    // A known provider with no chat endpoint also gives nullptr.
    if (endpoint == nullptr) {
        return nullptr;
    }
    // Every service has its client here: the compiler warns about a new one left out.
    switch (endpoint->service) {
    case Service::openAI:
        return std::make_unique<OpenAIServer>(sink, settings);
    case Service::gemini:
        return std::make_unique<GeminiServer>(sink, settings);
    case Service::claude:
        return std::make_unique<ClaudeServer>(sink, settings);
    case Service::deepSeek:
        return std::make_unique<DeepSeekServer>(sink, settings);
    case Service::openRouter:
        return std::make_unique<OpenRouterServer>(sink, settings);
    case Service::localModelServer:
        return std::make_unique<LocalLLMServer>(sink, settings);
    }
    // Reached only when the service value matches none of the cases.
    return nullptr;
}

} // namespace vb::providers
