// The provider table: each provider's names, picture, key and catalogue facts, once, and the lookups every module
// finds them by.
#include "app/ProviderTable.h"

#include "app/Catalogues.h"
#include "app/Endpoints.h"
#include "app/Globals.h"
#include "app/SharedState.h"
#include "platform/defaults/SecretStore.h"

#include <gtest/gtest.h>

#include <iterator>

using namespace vb;

namespace {

// Mirrors one ProviderIdentity row. The three APIKeys member pointers are the getter, setter and
// change signal of the provider's shared key, and models returns its supported model list.
struct ExpectedRow {
    int catalogueId;
    const char* name;
    const char* publisher;
    const char* picture;
    ProviderKind kind;
    std::optional<KeyHolder> keyHolder;
    const char* keySetting;
    const char* keyFieldText;
    QString (APIKeys::*sharedKey)() const;
    void (APIKeys::*setSharedKey)(const QString&);
    void (APIKeys::*sharedKeyChanged)();
    bool openSource;
    const char* defaultModel;
    const QStringList& (*models)();
};

// Rows come in catalogue order, with ids 0 to 5 and then 8. Local LLM has no key holder or key
// setting. Remote LLM is published as "Customized" and has a key holder but no APIKeys members and
// no model list.
const ExpectedRow kExpected[] = {
    { 0, "OpenAI", "OpenAI", "chatgpt-icon", ProviderKind::hosted, KeyHolder::openAI, "openai_api_key",
        "OpenAI API KEY", &APIKeys::openaiApiKey, &APIKeys::setOpenaiApiKey, &APIKeys::openaiApiKeyChanged, false,
        "chatgpt-4o-latest", &openaiSupportedModels },
    { 1, "Gemini", "Gemini", "google-gemini-icon", ProviderKind::hosted, KeyHolder::gemini, "gemini_api_key",
        "Gemini API KEY", &APIKeys::geminiApiKey, &APIKeys::setGeminiApiKey, &APIKeys::geminiApiKeyChanged, false,
        "gemini-2.5-pro:gemini-2.5-pro-exp-03-25", &googleSupportedModels },
    { 2, "Claude-3", "Claude-3", "claude-ai", ProviderKind::hosted, KeyHolder::claude, "anthropic_api_key",
        "Claude API KEY", &APIKeys::claudeApiKey, &APIKeys::setClaudeApiKey, &APIKeys::claudeApiKeyChanged, false,
        "claude-3.7-sonnet:claude-3-7-sonnet-20250219", &claudeSupportedModels },
    { 3, "DeepSeek", "DeepSeek", "deepseek-icon", ProviderKind::hosted, KeyHolder::deepSeek, "deepseek_api_key",
        "DeepSeek API KEY", &APIKeys::deepseekApiKey, &APIKeys::setDeepseekApiKey, &APIKeys::deepseekApiKeyChanged,
        true, "deepseek-v3:deepseek-chat", &deepseekSupportedModels },
    { 4, "OpenRouter", "OpenRouter", "openrouter-icon", ProviderKind::hosted, KeyHolder::openRouter,
        "openrouter_api_key", "OpenRouter API KEY", &APIKeys::openrouterApiKey, &APIKeys::setOpenrouterApiKey,
        &APIKeys::openrouterApiKeyChanged, false, "Claude 3.7 Sonnet:anthropic/claude-3.7-sonnet",
        &openrouterSupportedModels },
    { 5, "Local LLM", "Local LLM", "local-llms", ProviderKind::local, std::nullopt, "", "", nullptr, nullptr, nullptr,
        true, "gemma-3-12b", &localSupportedModels },
    { 8, "Remote LLM", "Customized", "remote-llms", ProviderKind::custom, KeyHolder::customized, "remote_llm_api_key",
        "Remote LLM API KEY", nullptr, nullptr, nullptr, false, "", nullptr },
};

} // namespace

TEST(ProviderTable, EachProviderHasOneRowInCatalogueOrder)
{
    const auto table = providerTable();
    // Seven rows, one per provider.
    ASSERT_EQ(table.size(), std::size(kExpected));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ProviderIdentity& row = table[i];
        const ExpectedRow& e = kExpected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(row.catalogueId, e.catalogueId);
        EXPECT_STREQ(row.name, e.name);
        EXPECT_STREQ(row.publisher, e.publisher);
        EXPECT_STREQ(row.picture, e.picture);
        EXPECT_EQ(row.kind, e.kind);
        EXPECT_EQ(row.keyHolder, e.keyHolder);
        EXPECT_STREQ(row.keySetting, e.keySetting);
        EXPECT_STREQ(row.keyFieldText, e.keyFieldText);
        // Member pointers compare by identity, so each row must point at exactly the expected
        // APIKeys functions.
        EXPECT_EQ(row.sharedKey, e.sharedKey);
        EXPECT_EQ(row.setSharedKey, e.setSharedKey);
        EXPECT_EQ(row.sharedKeyChanged, e.sharedKeyChanged);
        EXPECT_EQ(row.openSource, e.openSource);
        EXPECT_STREQ(row.defaultModel, e.defaultModel);
        EXPECT_EQ(row.models, e.models);

        // Every lookup finds this row by the name it is given.
        EXPECT_EQ(providerNamed(std::string_view(e.name)), &row);
        EXPECT_EQ(providerNamed(QString::fromLatin1(e.name)), &row);
        EXPECT_EQ(providerPublishedAs(e.publisher), &row);
        EXPECT_EQ(providerNameOf(e.publisher), e.name);
        EXPECT_STREQ(keySettingOf(e.name), e.keySetting);
        // Every row but Local LLM has a holder, and it is found both by the holder and by its key
        // setting.
        if (e.keyHolder) {
            EXPECT_EQ(&providerHolding(*e.keyHolder), &row);
            EXPECT_EQ(providerKeyedBy(QString::fromLatin1(e.keySetting)), &row);
        }
        // Only the custom endpoint has no fixed address.
        EXPECT_EQ(endpoints::chatEndpointOf(e.publisher) != nullptr, e.kind != ProviderKind::custom);
        // Looking up by provider name and by publisher must reach the same endpoint row, or none
        // for the custom one.
        EXPECT_EQ(endpoints::chatEndpointOfProvider(e.name), endpoints::chatEndpointOf(e.publisher));
    }
    // localLLMCatalogueIndex is the table position of the Local LLM row.
    EXPECT_STREQ(table[static_cast<std::size_t>(localLLMCatalogueIndex)].name, provider::localLLM);
}

TEST(ProviderTable, NamesOutsideTheTableFindNothing)
{
    // Lookups are exact: case and trailing spaces matter, and "Customized" is a publisher, not a
    // name.
    for (const char* name : { "Customized", "openai", "OpenAI ", "" }) {
        EXPECT_EQ(providerNamed(std::string_view(name)), nullptr) << name;
        EXPECT_EQ(endpoints::chatEndpointOfProvider(name), nullptr) << name;
    }
    // "Remote LLM" is a name, not a publisher, so the publisher lookup finds nothing.
    for (const char* publisher : { "Remote LLM", "claude-3", "" }) {
        EXPECT_EQ(providerPublishedAs(publisher), nullptr) << publisher;
        EXPECT_EQ(providerNameOf(publisher), publisher); // a name without a row is taken as it is
    }
    // Only the key setting itself maps to a provider. The other remote_llm settings and an
    // upper-cased key name give null.
    for (const char* setting : { "", "remote_llm_api_url", "remote_llm_model", "OPENAI_API_KEY" }) {
        EXPECT_EQ(providerKeyedBy(QString::fromLatin1(setting)), nullptr) << setting;
    }
    // An unknown name gets an empty key setting rather than null.
    EXPECT_STREQ(keySettingOf("Customized"), "");
}

// The secret store keeps exactly the keys of the table (it sits below the app module and keeps its own list).
TEST(ProviderTable, SecretStoreKeepsTheKeySettingsOfTheTable)
{
    // Collects the key settings of rows with a holder, in table order. The list comparison also
    // checks that the order matches.
    QStringList keySettings;
    for (const ProviderIdentity& row : providerTable()) {
        if (row.keyHolder) {
            keySettings.append(QString::fromLatin1(row.keySetting));
        }
    }
    EXPECT_EQ(SecretStore::secretNames(), keySettings);
}

// The shared copy of each key is the provider's own field, and no other provider's.
TEST(ProviderTable, SharedKeysReachEachProvidersOwnField)
{
    // The six places a shared key can live: five APIKeys fields and the customized key.
    const auto allShared = [] {
        const APIKeys& keys = globalAPIKeys();
        return QStringList{ keys.openaiApiKey(), keys.geminiApiKey(), keys.claudeApiKey(), keys.deepseekApiKey(),
            keys.openrouterApiKey(), globalCustomizedApiKey().get() };
    };
    // Six empty strings, the state every row must leave behind.
    const QStringList empty(6);
    for (const ProviderIdentity& row : providerTable()) {
        SCOPED_TRACE(row.name);
        const QString key = QStringLiteral("key of ") + QString::fromLatin1(row.name);
        setSharedApiKey(row, key);
        // Local LLM has no holder, so setting its key changes none of the six places.
        if (!row.keyHolder) {
            EXPECT_EQ(sharedApiKey(row), QString());
            EXPECT_EQ(allShared(), empty);
            continue;
        }
        EXPECT_EQ(sharedApiKey(row), key);
        // The custom row has no APIKeys member, and its key lands in globalCustomizedApiKey
        // instead.
        if (row.sharedKey != nullptr) {
            EXPECT_EQ((globalAPIKeys().*row.sharedKey)(), key);
        } else {
            EXPECT_EQ(globalCustomizedApiKey().get(), key);
        }
        // The key must appear in exactly one of the six places.
        EXPECT_EQ(allShared().count(key), 1);
        // Clearing the key afterwards lets the next row start from all six empty.
        setSharedApiKey(row, {});
        EXPECT_EQ(allShared(), empty);
    }
}
