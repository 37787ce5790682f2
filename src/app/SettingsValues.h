#pragma once

// The values of the settings panel, stored where the application reads them: the five provider keys and the custom
// endpoint's key in the secret store, the custom endpoint's address and model name in the user defaults, each
// also into the shared value the clients and the plug-in interface read.
//
// Thread contract: every function may be called from any thread; storeSettingsValue blocks for as long as the
// secret store does and saves the configuration for a key. No key is ever printed or logged.

#include <QString>
#include <QStringList>

namespace vb {

// The custom endpoint's address and model name; its key is stored under its row's keySetting (ProviderTable.h), as
// each provider's key is.
namespace settingsname {
inline constexpr char remoteApiUrl[] = "remote_llm_api_url";
inline constexpr char remoteModel[] = "remote_llm_model";
} // namespace settingsname

// The eight names, in the order the panel shows them: the five hosted providers' keys, then the custom endpoint's
// address, key and model name.
[[nodiscard]] const QStringList& settingsValueNames();

// What an empty key does to the secret store: the panel's clearing removes it there; a caller that only means to
// clear the shared copy keeps it.
enum class EmptyKey { removesStored, keepsStored };

// The value stored under `name`; empty for none or an unknown name.
[[nodiscard]] QString settingsValue(const QString& name);

// Stores `value` under `name`, without surrounding white space (a pasted line break would break the request
// header). A key goes into the secret store and its shared field (globalAPIKeys, or globalCustomizedApiKey), then
// the configuration is saved, so the plug-in interface and the next start see the same key. The address and the
// model name go into the user defaults and globalCustomizedApiUrl / globalCustomizedModel. False when the value
// could not be kept (the secret store refused it, or the name is unknown); the shared value follows either way.
bool storeSettingsValue(const QString& name, const QString& value, EmptyKey emptyKey = EmptyKey::removesStored);

// Copies the custom endpoint's stored address, key and model name into the shared values.
void takeCustomEndpointSettings();

} // namespace vb
