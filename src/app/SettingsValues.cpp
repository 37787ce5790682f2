#include "app/SettingsValues.h"

#include "app/ConfigFile.h"
#include "app/Globals.h"
#include "app/SharedState.h"
#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"

namespace vb {

namespace {

QString name(const char* text)
{
    return QString::fromLatin1(text);
}

// The shared field a provider key is copied into; nullptr for a name that is not one of the five.
void (APIKeys::*sharedKeySetter(const QString& key))(const QString&)
{
    if (key == QLatin1String(settingsname::openaiApiKey)) {
        return &APIKeys::setOpenaiApiKey;
    }
    if (key == QLatin1String(settingsname::geminiApiKey)) {
        return &APIKeys::setGeminiApiKey;
    }
    if (key == QLatin1String(settingsname::anthropicApiKey)) {
        return &APIKeys::setClaudeApiKey;
    }
    if (key == QLatin1String(settingsname::deepseekApiKey)) {
        return &APIKeys::setDeepseekApiKey;
    }
    if (key == QLatin1String(settingsname::openrouterApiKey)) {
        return &APIKeys::setOpenrouterApiKey;
    }
    return nullptr;
}

} // namespace

const QStringList& settingsValueNames()
{
    static const QStringList names{ name(settingsname::openaiApiKey), name(settingsname::geminiApiKey),
        name(settingsname::anthropicApiKey), name(settingsname::deepseekApiKey), name(settingsname::openrouterApiKey),
        name(settingsname::remoteApiUrl), name(settingsname::remoteApiKey), name(settingsname::remoteModel) };
    return names;
}

QString settingsValue(const QString& key)
{
    if (SecretStore::isSecretName(key)) {
        return SecretStore::standard().value(key);
    }
    if (key == QLatin1String(settingsname::remoteApiUrl) || key == QLatin1String(settingsname::remoteModel)) {
        return UserDefaults::standard().string(key).value_or(QString());
    }
    return {};
}

bool storeSettingsValue(const QString& key, const QString& value, EmptyKey emptyKey)
{
    const QString trimmed = value.trimmed();
    if (key == QLatin1String(settingsname::remoteApiUrl) || key == QLatin1String(settingsname::remoteModel)) {
        UserDefaults::standard().setString(key, trimmed);
        (key == QLatin1String(settingsname::remoteApiUrl) ? globalCustomizedApiUrl() : globalCustomizedModel())
            .set(trimmed);
        return true;
    }
    if (!SecretStore::isSecretName(key)) {
        return false;
    }
    const bool kept = trimmed.isEmpty() && emptyKey == EmptyKey::keepsStored
        ? true
        : SecretStore::standard().setValue(key, trimmed);
    if (const auto setter = sharedKeySetter(key)) {
        (globalAPIKeys().*setter)(trimmed);
    } else {
        globalCustomizedApiKey().set(trimmed);
    }
    // The configuration holds a copy of the keys: without a save a cleared key comes back at the next start.
    dumpConfig();
    return kept;
}

void takeCustomEndpointSettings()
{
    globalCustomizedApiUrl().set(settingsValue(name(settingsname::remoteApiUrl)));
    globalCustomizedApiKey().set(settingsValue(name(settingsname::remoteApiKey)));
    globalCustomizedModel().set(settingsValue(name(settingsname::remoteModel)));
}

} // namespace vb
