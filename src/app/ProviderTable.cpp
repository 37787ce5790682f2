/*
 * Holds the constant provider table and looks rows up in it by catalogue name, publisher name, key
 * setting or key holder, each lookup a linear scan returning the first matching row in table
 * order. The shared-key helpers reach a provider's live key through the row's APIKeys member
 * pointers, with the custom endpoint's key going to globalCustomizedApiKey instead, since its row
 * has none.
 */
#include "app/ProviderTable.h"

#include "app/Catalogues.h"
#include "app/Globals.h"
#include "app/SharedState.h"

namespace vb {

namespace {

// In catalogue order: the settings panel, the plug-in's catalogue and the chat bot's clients follow it.
constexpr ProviderIdentity kProviders[] = {
    {
        .catalogueId = 0,
        .name = provider::openAI,
        .publisher = provider::openAI,
        .picture = "chatgpt-icon",
        .kind = ProviderKind::hosted,
        .keyHolder = KeyHolder::openAI,
        .keySetting = "openai_api_key",
        .keyFieldText = "OpenAI API KEY",
        .sharedKey = &APIKeys::openaiApiKey,
        .setSharedKey = &APIKeys::setOpenaiApiKey,
        .sharedKeyChanged = &APIKeys::openaiApiKeyChanged,
        .openSource = false,
        .defaultModel = "chatgpt-4o-latest",
        .models = &openaiSupportedModels,
    },
    {
        .catalogueId = 1,
        .name = provider::gemini,
        .publisher = provider::gemini,
        .picture = "google-gemini-icon",
        .kind = ProviderKind::hosted,
        .keyHolder = KeyHolder::gemini,
        .keySetting = "gemini_api_key",
        .keyFieldText = "Gemini API KEY",
        .sharedKey = &APIKeys::geminiApiKey,
        .setSharedKey = &APIKeys::setGeminiApiKey,
        .sharedKeyChanged = &APIKeys::geminiApiKeyChanged,
        .openSource = false,
        .defaultModel = "gemini-2.5-pro:gemini-2.5-pro-exp-03-25",
        .models = &googleSupportedModels,
    },
    {
        .catalogueId = 2,
        .name = provider::claude,
        .publisher = provider::claude,
        .picture = "claude-ai",
        .kind = ProviderKind::hosted,
        .keyHolder = KeyHolder::claude,
        .keySetting = "anthropic_api_key",
        .keyFieldText = "Claude API KEY",
        .sharedKey = &APIKeys::claudeApiKey,
        .setSharedKey = &APIKeys::setClaudeApiKey,
        .sharedKeyChanged = &APIKeys::claudeApiKeyChanged,
        .openSource = false,
        .defaultModel = "claude-3.7-sonnet:claude-3-7-sonnet-20250219",
        .models = &claudeSupportedModels,
    },
    {
        .catalogueId = 3,
        .name = provider::deepSeek,
        .publisher = provider::deepSeek,
        .picture = "deepseek-icon",
        .kind = ProviderKind::hosted,
        .keyHolder = KeyHolder::deepSeek,
        .keySetting = "deepseek_api_key",
        .keyFieldText = "DeepSeek API KEY",
        .sharedKey = &APIKeys::deepseekApiKey,
        .setSharedKey = &APIKeys::setDeepseekApiKey,
        .sharedKeyChanged = &APIKeys::deepseekApiKeyChanged,
        .openSource = true,
        .defaultModel = "deepseek-v3:deepseek-chat",
        .models = &deepseekSupportedModels,
    },
    {
        .catalogueId = 4,
        .name = provider::openRouter,
        .publisher = provider::openRouter,
        .picture = "openrouter-icon",
        .kind = ProviderKind::hosted,
        .keyHolder = KeyHolder::openRouter,
        .keySetting = "openrouter_api_key",
        .keyFieldText = "OpenRouter API KEY",
        .sharedKey = &APIKeys::openrouterApiKey,
        .setSharedKey = &APIKeys::setOpenrouterApiKey,
        .sharedKeyChanged = &APIKeys::openrouterApiKeyChanged,
        .openSource = false,
        .defaultModel = "Claude 3.7 Sonnet:anthropic/claude-3.7-sonnet",
        .models = &openrouterSupportedModels,
    },
    {
        .catalogueId = 5,
        .name = provider::localLLM,
        .publisher = provider::localLLM,
        .picture = "local-llms",
        .kind = ProviderKind::local,
        .keyHolder = std::nullopt,
        .keySetting = "",
        .keyFieldText = "",
        .sharedKey = nullptr,
        .setSharedKey = nullptr,
        .sharedKeyChanged = nullptr,
        .openSource = true,
        .defaultModel = "gemma-3-12b",
        .models = &localSupportedModels,
    },
    {
        .catalogueId = 8,
        .name = provider::remoteLLM,
        .publisher = provider::customizedPublisher,
        .picture = "remote-llms",
        .kind = ProviderKind::custom,
        .keyHolder = KeyHolder::customized,
        .keySetting = "remote_llm_api_key",
        .keyFieldText = "Remote LLM API KEY",
        // Its key is globalCustomizedApiKey, which the configuration file never holds.
        .sharedKey = nullptr,
        .setSharedKey = nullptr,
        .sharedKeyChanged = nullptr,
        .openSource = false,
        .defaultModel = "",
        .models = nullptr,
    },
};

// Returns a pointer into the static table, valid for the life of the process, or nullptr when no
// row matches; with names unique per row the first match is the only one.
template <typename Matches> const ProviderIdentity* findProvider(Matches matches)
{
    for (const ProviderIdentity& row : kProviders) {
        if (matches(row)) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

std::span<const ProviderIdentity> providerTable()
{
    return kProviders;
}

const ProviderIdentity* providerNamed(std::string_view name)
{
    return findProvider([name](const ProviderIdentity& row) { return name == row.name; });
}

const ProviderIdentity* providerNamed(QStringView name)
{
    // Compares a UTF-16 view against the row's Latin-1 name, so "Remote LLM" from a QString finds
    // the same row as from a std::string_view.
    return findProvider([name](const ProviderIdentity& row) { return name == QLatin1String(row.name); });
}

const ProviderIdentity* providerPublishedAs(std::string_view publisher)
{
    // Publisher and name are the same for every row but the custom endpoint, so "Customized" is
    // the only publisher that differs from its catalogue name.
    return findProvider([publisher](const ProviderIdentity& row) { return publisher == row.publisher; });
}

std::string providerNameOf(std::string_view publisher)
{
    const ProviderIdentity* row = providerPublishedAs(publisher);
    // Copies the name out: "Customized" gives "Remote LLM", and an unknown "Foo" comes back
    // unchanged as "Foo".
    return std::string(row != nullptr ? std::string_view(row->name) : publisher);
}

const ProviderIdentity* providerKeyedBy(QStringView keySetting)
{
    return findProvider([keySetting](const ProviderIdentity& row) {
        // The keyHolder test limits matches to rows that have a key, so the Local LLM row is never
        // returned.
        return row.keyHolder && keySetting == QLatin1String(row.keySetting);
    });
}

const ProviderIdentity& providerHolding(KeyHolder holder)
{
    // Dereferenced without a check: each of the six KeyHolder values has exactly one row in the
    // table, so the lookup cannot fail for a valid enumerator.
    return *findProvider([holder](const ProviderIdentity& row) { return row.keyHolder == holder; });
}

const char* keySettingOf(std::string_view name)
{
    const ProviderIdentity* row = providerNamed(name);
    // An unknown name gives "" as well, so the result does not tell an unknown name from a keyless
    // provider such as "Local LLM".
    return row != nullptr ? row->keySetting : "";
}

QString sharedApiKey(const ProviderIdentity& provider)
{
    if (provider.sharedKey != nullptr) {
        // Calls the getter through the member pointer on the process-wide APIKeys, which reads the
        // value under that object's lock.
        return (globalAPIKeys().*provider.sharedKey)();
    }
    // No APIKeys field: the custom endpoint reads globalCustomizedApiKey, and the local provider
    // gets an empty string.
    return provider.kind == ProviderKind::custom ? globalCustomizedApiKey().get() : QString();
}

void setSharedApiKey(const ProviderIdentity& provider, const QString& value)
{
    // Same dispatch as sharedApiKey; for the local provider nothing is stored, and the APIKeys
    // setter emits its change signal after the write.
    if (provider.setSharedKey != nullptr) {
        (globalAPIKeys().*provider.setSharedKey)(value);
    } else if (provider.kind == ProviderKind::custom) {
        globalCustomizedApiKey().set(value);
    }
}

} // namespace vb
