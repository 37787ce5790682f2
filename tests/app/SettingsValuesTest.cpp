// The settings panel's one way of storing a value: keys into the secret store and their shared field, the custom
// endpoint's address and model into the user defaults and the shared values.
#include "app/SettingsValues.h"

#include "app/ConfigFile.h"
#include "app/DataDirectory.h"
#include "app/Globals.h"
#include "app/SharedState.h"
#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "support/TempHome.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace vb;

namespace {

// Secrets go to the file backend for the fixture's lifetime, and SetUp prepares the persistence
// root the stored values need; the ASSERT stops the test early when no root exists.
class SettingsValuesTest : public ::testing::Test {
protected:
    SettingsValuesTest() { qputenv("VB_SECRET_BACKEND", "file"); }
    ~SettingsValuesTest() override { qunsetenv("VB_SECRET_BACKEND"); }

    void SetUp() override
    {
        initPersistRootDir();
        ASSERT_TRUE(persistRootURL());
    }

    // Whether any file in the home holds `text` as it is.
    bool homeHolds(const QByteArray& text) const
    {
        // Syncs first so values still pending in the user defaults are on disk when the files are
        // searched.
        UserDefaults::standard().sync();
        // Walks every file under the home, hidden ones and subdirectories included, and matches
        // raw bytes, so the key in plain UTF-8 anywhere counts.
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) {
                return true;
            }
        }
        return false;
    }

    vbtest::TempHome home;
};

// Pairs a settings name with a reader of the shared field that storing that name must update.
struct KeyCase {
    const char* name;
    std::function<QString()> shared;
};

const std::vector<KeyCase>& keyCases()
{
    // Built once on first call and reused by every test.
    static const std::vector<KeyCase> cases{
        { "openai_api_key",
            [] {
                return globalAPIKeys().openaiApiKey();
            } },
        { "gemini_api_key",
            [] {
                return globalAPIKeys().geminiApiKey();
            } },
        { "anthropic_api_key",
            [] {
                return globalAPIKeys().claudeApiKey();
            } },
        { "deepseek_api_key",
            [] {
                return globalAPIKeys().deepseekApiKey();
            } },
        { "openrouter_api_key",
            [] {
                return globalAPIKeys().openrouterApiKey();
            } },
        { "remote_llm_api_key",
            [] {
                return globalCustomizedApiKey().get();
            } },
    };
    return cases;
}

} // namespace

TEST_F(SettingsValuesTest, KeysAreStoredTrimmedIntoTheStoreAndTheSharedFieldNeverInTheClear)
{
    for (const KeyCase& c : keyCases()) {
        const QString name = QString::fromLatin1(c.name);
        // The prefix before the first underscore makes each key distinct: "openai_api_key" gives
        // "sk-openai-7f3a9c", and "remote_llm_api_key" gives "sk-remote-7f3a9c".
        const QString key = QStringLiteral("sk-%1-7f3a9c").arg(name.section(QLatin1Char('_'), 0, 0));
        // Leading spaces and a trailing CRLF are added, so the equal results below show the value
        // is trimmed before it reaches the store, the shared field and settingsValue.
        EXPECT_TRUE(storeSettingsValue(name, QStringLiteral("  ") + key + QStringLiteral("\r\n"))) << c.name;
        EXPECT_EQ(settingsValue(name), key) << c.name;
        EXPECT_EQ(SecretStore::standard().value(name), key) << c.name;
        EXPECT_EQ(c.shared(), key) << c.name;
        // Even with the file backend, the key's bytes must not appear in any file under the home.
        EXPECT_FALSE(homeHolds(key.toUtf8())) << c.name;
    }
}

TEST_F(SettingsValuesTest, AClearedKeyStaysClearedAfterTheConfigurationIsLoadedAgain)
{
    for (const KeyCase& c : keyCases()) {
        const QString name = QString::fromLatin1(c.name);
        ASSERT_TRUE(storeSettingsValue(name, QStringLiteral("sk-old")));
        // A single space trims to empty and clears the key; reloading the configuration must not
        // bring "sk-old" back into the shared field or settingsValue.
        ASSERT_TRUE(storeSettingsValue(name, QStringLiteral(" ")));
        ASSERT_TRUE(loadConfig());
        EXPECT_EQ(c.shared(), QString()) << c.name;
        EXPECT_EQ(settingsValue(name), QString()) << c.name;
    }
}

TEST_F(SettingsValuesTest, AnEmptyKeyThatKeepsTheStoreClearsOnlyTheSharedCopy)
{
    ASSERT_TRUE(storeSettingsValue(QStringLiteral("openai_api_key"), QStringLiteral("sk-kept")));
    // With EmptyKey::keepsStored an empty value empties only the shared field: the store still
    // answers "sk-kept", and loadConfig leaves the shared field empty.
    EXPECT_TRUE(storeSettingsValue(QStringLiteral("openai_api_key"), {}, EmptyKey::keepsStored));
    EXPECT_EQ(globalAPIKeys().openaiApiKey(), QString());
    EXPECT_EQ(settingsValue(QStringLiteral("openai_api_key")), QStringLiteral("sk-kept"));
    ASSERT_TRUE(loadConfig());
    EXPECT_EQ(globalAPIKeys().openaiApiKey(), QString());
}

TEST_F(SettingsValuesTest, TheCustomEndpointsAddressAndModelReachTheSharedValuesAtOnce)
{
    // Address and model are trimmed and reach the shared values at once; the address is also
    // written to the user defaults.
    EXPECT_TRUE(storeSettingsValue(QStringLiteral("remote_llm_api_url"), QStringLiteral(" http://127.0.0.1:9/v1\n")));
    EXPECT_TRUE(storeSettingsValue(QStringLiteral("remote_llm_model"), QStringLiteral("my-model ")));
    EXPECT_EQ(globalCustomizedApiUrl().get(), QStringLiteral("http://127.0.0.1:9/v1"));
    EXPECT_EQ(globalCustomizedModel().get(), QStringLiteral("my-model"));
    EXPECT_EQ(
        UserDefaults::standard().string(QStringLiteral("remote_llm_api_url")), QStringLiteral("http://127.0.0.1:9/v1"));
    ASSERT_TRUE(storeSettingsValue(QStringLiteral("remote_llm_api_key"), QStringLiteral("rk")));

    // Emptying the shared values and then calling takeCustomEndpointSettings shows that it refills
    // address, key and model from what was stored.
    globalCustomizedApiUrl().set({});
    globalCustomizedApiKey().set({});
    globalCustomizedModel().set({});
    takeCustomEndpointSettings();
    EXPECT_EQ(globalCustomizedApiUrl().get(), QStringLiteral("http://127.0.0.1:9/v1"));
    EXPECT_EQ(globalCustomizedApiKey().get(), QStringLiteral("rk"));
    EXPECT_EQ(globalCustomizedModel().get(), QStringLiteral("my-model"));
}

TEST_F(SettingsValuesTest, NamesThatAreNotThePanelsAreRefused)
{
    // A name outside the panel's set is refused, writes nothing and reads as empty. The set's
    // eight names are the six keys above plus the endpoint's address and model, all of which these
    // tests store successfully.
    EXPECT_FALSE(storeSettingsValue(QStringLiteral("firstOpen"), QStringLiteral("x")));
    EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("firstOpen")));
    EXPECT_EQ(settingsValue(QStringLiteral("firstOpen")), QString());
    EXPECT_EQ(settingsValueNames().size(), 8);
}
