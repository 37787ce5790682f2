#pragma once

// The values the provider clients read from the rest of the application at every request: the model entry in use,
// the hosted providers' keys and the custom endpoint's address, key and model. They come in as getters so that tests
// can give their own; defaultProviderSettings() gives the getters that read the application's values (the shared
// model selection, the secret store, the custom endpoint's process-wide texts).
//
// Thread contract: every getter may be called from any thread (the clients call them from the answer's worker).

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vb::providers {

struct ProviderSettings {
    // `usingModel` of the shared model selection: a model id, or a label and a model id joined by ":".
    std::function<std::string()> usingModel;
    // The key stored under a provider's key setting (ProviderTable.h), e.g. "openai_api_key". Empty when none is
    // stored.
    std::function<std::string(const std::string& defaultsKey)> apiKey;
    // The custom endpoint ("Remote LLM"): `globalCustomizedApiUrl`, `globalCustomizedApiKey`, `globalCustomizedModel`.
    std::function<std::string()> customizedApiUrl;
    std::function<std::string()> customizedApiKey;
    std::function<std::string()> customizedModel;
    // Replaces every client's idle time-out when set (tests use a short one).
    std::optional<std::chrono::milliseconds> idleTimeoutOverride;
};

// Getters over the application's values. A getter left empty in a ProviderSettings reads as an empty text.
[[nodiscard]] ProviderSettings defaultProviderSettings();

// Helpers that tolerate empty getters.
[[nodiscard]] std::string usingModelOf(const ProviderSettings& settings);
[[nodiscard]] std::string apiKeyOf(const ProviderSettings& settings, const std::string& defaultsKey);
[[nodiscard]] std::string customizedApiUrlOf(const ProviderSettings& settings);
[[nodiscard]] std::string customizedApiKeyOf(const ProviderSettings& settings);
[[nodiscard]] std::string customizedModelOf(const ProviderSettings& settings);

} // namespace vb::providers
