#include "platform/defaults/SecretStore.h"

#include "platform/defaults/UserDefaults.h"
#include "support/TempHome.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using vb::SecretStore;
using DefaultsTest = vbtest::TempHomeTest; // this area's tests, each in a temporary home

namespace {

const QString kKey = QStringLiteral("sk-test-4f9d2c1be8a7");

} // namespace

TEST_F(DefaultsTest, KeysKeptInTheSettingsFileAreNeverThereInTheClear)
{
    const QString file = home.config() + "/secrets-test.conf";
    vb::UserDefaults defaults(file);
    SecretStore store(defaults, SecretStore::Backend::settingsFile);
    QSignalSpy spy(&store, &SecretStore::changed);

    testing::internal::CaptureStdout();
    for (const QString& name : SecretStore::secretNames()) {
        ASSERT_TRUE(store.setValue(name, kKey + name));
    }
    defaults.sync();
    const auto onDisk = vbtest::readFile(file);
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(onDisk->find("sk-test"), std::string::npos);
    EXPECT_TRUE(SecretStore::isEnciphered(*defaults.string("openai_api_key")));

    // Read back here and through another instance over the same file.
    vb::UserDefaults reread(file);
    SecretStore again(reread, SecretStore::Backend::settingsFile);
    for (const QString& name : SecretStore::secretNames()) {
        EXPECT_EQ(store.value(name), kKey + name);
        EXPECT_EQ(again.value(name), kKey + name);
    }
    EXPECT_EQ(spy.count(), SecretStore::secretNames().size());

    // An empty key removes the entry.
    store.setValue("deepseek_api_key", "");
    EXPECT_FALSE(defaults.contains("deepseek_api_key"));
    EXPECT_EQ(store.value("deepseek_api_key"), "");

    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("sk-test"), std::string::npos);
}

TEST_F(DefaultsTest, KeysInTheClearAreTakenOutOfItAndForeignEntriesDoNotRead)
{
    const QString file = home.config() + "/secrets-test.conf";
    vb::UserDefaults defaults(file);
    SecretStore store(defaults, SecretStore::Backend::settingsFile);

    // Written in the clear by an earlier build: read once, then kept enciphered.
    defaults.setString("gemini_api_key", kKey);
    EXPECT_EQ(store.value("gemini_api_key"), kKey);
    EXPECT_TRUE(SecretStore::isEnciphered(*defaults.string("gemini_api_key")));
    EXPECT_EQ(store.value("gemini_api_key"), kKey);

    testing::internal::CaptureStdout();
    // An entry copied under another name, and a damaged one, read as no key (and say so without the key).
    defaults.setString("openai_api_key", *defaults.string("gemini_api_key"));
    EXPECT_EQ(store.value("openai_api_key"), "");
    QString damaged = *defaults.string("gemini_api_key");
    damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
    defaults.setString("anthropic_api_key", damaged);
    EXPECT_EQ(store.value("anthropic_api_key"), "");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("openai_api_key"), std::string::npos);
    EXPECT_EQ(printed.find("sk-test"), std::string::npos);

    EXPECT_TRUE(SecretStore::isSecretName("remote_llm_api_key"));
    EXPECT_FALSE(SecretStore::isSecretName("remote_llm_api_url"));
}

TEST_F(DefaultsTest, TheStandardStoreUsesTheFileWhenNoKeyringAnswers)
{
    qputenv("VB_SECRET_BACKEND", "file");
    auto& store = SecretStore::standard();
    EXPECT_EQ(store.backend(), SecretStore::Backend::settingsFile);
    ASSERT_TRUE(store.setValue("openrouter_api_key", kKey));
    EXPECT_EQ(store.value("openrouter_api_key"), kKey);
    const auto onDisk = vbtest::readFile(vb::UserDefaults::standard().filePath());
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(onDisk->find("sk-test"), std::string::npos);
    qunsetenv("VB_SECRET_BACKEND");
}
