#include "providers/ProviderSettings.h"

#include "platform/defaults/UserDefaults.h"

namespace vb::providers {

namespace {

std::string call(const std::function<std::string()>& getter)
{
    return getter ? getter() : std::string();
}

} // namespace

ProviderSettings defaultProviderSettings()
{
    ProviderSettings settings;
    settings.apiKey = [](const std::string& defaultsKey) {
        return UserDefaults::standard().string(QString::fromStdString(defaultsKey)).value_or(QString()).toStdString();
    };
    return settings;
}

std::string usingModelOf(const ProviderSettings& settings)
{
    return call(settings.usingModel);
}

std::string apiKeyOf(const ProviderSettings& settings, const std::string& defaultsKey)
{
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
