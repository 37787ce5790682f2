/*
 * Routes each settings-panel value by name: key names to the secret store, the custom endpoint's
 * address and model to the user defaults, and each write also to the shared value that clients
 * read. takeCustomEndpointSettings reads the three stored custom values back into the shared
 * values.
 */
#include "app/SettingsValues.h"

#include "app/ConfigFile.h"
#include "app/Globals.h"
#include "app/ProviderTable.h"
#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"

namespace vb {

namespace {

QString name(const char* text)
{
    return QString::fromLatin1(text);
}

const ProviderIdentity& customEndpoint()
{
    return *providerNamed(provider::remoteLLM);
}

} // namespace

const QStringList& settingsValueNames()
{
    // Built once on first call: the hosted keys in table order, then address, custom key and
    // model.
    static const QStringList names = [] {
        QStringList out;
        for (const ProviderIdentity& row : providerTable()) {
            if (row.kind == ProviderKind::hosted) {
                out.append(name(row.keySetting));
            }
        }
        out << name(settingsname::remoteApiUrl) << name(customEndpoint().keySetting) << name(settingsname::remoteModel);
        return out;
    }();
    return names;
}

QString settingsValue(const QString& key)
{
    // Secret names are tried first; any other name except the address or model gives an empty
    // string.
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
    // Always true: the user-defaults write has no result to check here.
    if (key == QLatin1String(settingsname::remoteApiUrl) || key == QLatin1String(settingsname::remoteModel)) {
        UserDefaults::standard().setString(key, trimmed);
        (key == QLatin1String(settingsname::remoteApiUrl) ? globalCustomizedApiUrl() : globalCustomizedModel())
            .set(trimmed);
        return true;
    }
    if (!SecretStore::isSecretName(key)) {
        return false;
    }
    // An empty value with keepsStored skips the secret store and reports true, leaving the stored
    // key as it was; otherwise the store's own result is returned.
    const bool kept = trimmed.isEmpty() && emptyKey == EmptyKey::keepsStored
        ? true
        : SecretStore::standard().setValue(key, trimmed);
    if (const ProviderIdentity* row = providerKeyedBy(key)) {
        setSharedApiKey(*row, trimmed);
    }
    // The configuration holds a copy of the keys: without a save a cleared key comes back at the next start.
    dumpConfig();
    return kept;
}

void takeCustomEndpointSettings()
{
    globalCustomizedApiUrl().set(settingsValue(name(settingsname::remoteApiUrl)));
    globalCustomizedApiKey().set(settingsValue(name(customEndpoint().keySetting)));
    globalCustomizedModel().set(settingsValue(name(settingsname::remoteModel)));
}

} // namespace vb
