#pragma once

// The one row per provider: every name a provider goes by and the facts that follow from who it is. The catalogue,
// the settings panel, the plug-in interface, the key reconciliation at start-up and the client factory all read their
// provider facts here; how a provider is reached (base URL, chat path) is the endpoint table's (Endpoints.h), found
// by the row's publisher.
//
// Thread contract: the table is constant; every function may be called from any thread. sharedApiKey and
// setSharedApiKey follow the thread contract of the shared value they reach (SharedState.h, Globals.h).

#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vb {

class APIKeys;

// The names a provider has in the catalogue, the settings panel and the selection (`llmName`). The plug-in calls
// the custom endpoint by a name of its own.
namespace provider {
inline constexpr char openAI[] = "OpenAI";
inline constexpr char gemini[] = "Gemini";
inline constexpr char claude[] = "Claude-3";
inline constexpr char deepSeek[] = "DeepSeek";
inline constexpr char openRouter[] = "OpenRouter";
inline constexpr char localLLM[] = "Local LLM";
inline constexpr char remoteLLM[] = "Remote LLM";
inline constexpr char customizedPublisher[] = "Customized";
} // namespace provider

// Whose API key a plug-in request sets or the catalogue reports.
enum class KeyHolder { openAI, claude, gemini, deepSeek, openRouter, customized };

// How a provider is reached, which decides its settings row and where its key lives.
enum class ProviderKind {
    hosted, // a public service at a fixed address; the user types its key
    local, // the local model server: no key
    custom, // the user's own chat-completions address, key and model
};

struct ProviderIdentity {
    int catalogueId; // LLMStruct.id
    const char* name; // the catalogue's `llm`, llm2model's key, `llmName` in use, the client factory's name
    const char* publisher; // the plug-in's name of it; also the key of its row in the endpoint table
    const char* picture; // LLMStruct.llmIcon: the settings picture's name
    ProviderKind kind;
    std::optional<KeyHolder> keyHolder; // none for a provider without a key
    const char* keySetting; // the secret-store (user-defaults) name of its key; "" without a key
    const char* keyFieldText; // the placeholder of its key field in the settings panel; "" without a key
    // Its field of APIKeys; null for a provider whose key is not kept there.
    QString (APIKeys::*sharedKey)() const;
    void (APIKeys::*setSharedKey)(const QString&);
    void (APIKeys::*sharedKeyChanged)();
    bool openSource; // "IsOpenSource" of the plug-in's catalogue
    const char* defaultModel; // llm2model's entry at every start
    const QStringList& (*models)(); // the catalogue's model list as start-up registers it; null for none
};

// Every provider in catalogue order.
[[nodiscard]] std::span<const ProviderIdentity> providerTable();

// The row of a catalogue name ("Remote LLM"), or nullptr.
[[nodiscard]] const ProviderIdentity* providerNamed(std::string_view name);
[[nodiscard]] const ProviderIdentity* providerNamed(QStringView name);
// The row of a plug-in publisher name ("Customized"), or nullptr.
[[nodiscard]] const ProviderIdentity* providerPublishedAs(std::string_view publisher);
// The catalogue name of a plug-in publisher name ("Customized" gives "Remote LLM"); the publisher itself when it has
// no row.
[[nodiscard]] std::string providerNameOf(std::string_view publisher);
// The row whose key is stored under `keySetting`, or nullptr.
[[nodiscard]] const ProviderIdentity* providerKeyedBy(QStringView keySetting);
// The row of a key holder (every holder has one).
[[nodiscard]] const ProviderIdentity& providerHolding(KeyHolder holder);

// The key setting of a catalogue name; "" for a name without a key or without a row.
[[nodiscard]] const char* keySettingOf(std::string_view name);

// The shared copy of a provider's key: its APIKeys field, or globalCustomizedApiKey for the custom endpoint. Empty,
// and nothing set, for a provider without a key. Never print or log the value.
[[nodiscard]] QString sharedApiKey(const ProviderIdentity& provider);
void setSharedApiKey(const ProviderIdentity& provider, const QString& value);

} // namespace vb
