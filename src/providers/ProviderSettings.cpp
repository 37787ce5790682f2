/*
 * Builds the application's default settings getters and provides accessors that tolerate unset
 * getters. Each default getter captures nothing and reads its value (shared model selection,
 * secret store, or the custom endpoint's global texts) only when called. This lets a client built
 * once see later changes. Each accessor returns an empty text when its getter is empty.
 */
#include "providers/ProviderSettings.h"

#include "app/Globals.h"
#include "app/SharedState.h"
#include "platform/defaults/SecretStore.h"

namespace vb::providers {

namespace {

std::string call(const std::function<std::string()>& getter)
{
    // An empty std::function would throw bad_function_call if called, so it reads as an empty text
    // instead.
    return getter ? getter() : std::string();
}

} // namespace

ProviderSettings defaultProviderSettings()
{
    ProviderSettings settings;
    // The selection is converted from QString on every call, so the value comes from the moment of
    // the request.
    settings.usingModel = [] {
        return globalUsingLLMModel().usingModel().toStdString();
    };
    // Keys typed in the settings panel live in the secret store under their user-defaults names.
    settings.apiKey = [](const std::string& defaultsKey) {
        return SecretStore::standard().value(QString::fromStdString(defaultsKey)).toStdString();
    };
    settings.customizedApiUrl = [] {
        return globalCustomizedApiUrl().get().toStdString();
    };
    settings.customizedApiKey = [] {
        return globalCustomizedApiKey().get().toStdString();
    };
    settings.customizedModel = [] {
        return globalCustomizedModel().get().toStdString();
    };
    return settings;
}

std::string usingModelOf(const ProviderSettings& settings)
{
    return call(settings.usingModel);
}

std::string apiKeyOf(const ProviderSettings& settings, const std::string& defaultsKey)
{
    // The defaults name is passed through unchanged; an unset getter gives an empty key, which the
    // clients reject as parameterWrong.
    return settings.apiKey ? settings.apiKey(defaultsKey) : std::string();
}

std::string customizedApiUrlOf(const ProviderSettings& settings)
{
    return call(settings.customizedApiUrl);
}

std::string customizedApiKeyOf(const ProviderSettings& settings)
{
    return call(settings.customizedApiKey);
}

std::string customizedModelOf(const ProviderSettings& settings)
{
    return call(settings.customizedModel);
}

} // namespace vb::providers
