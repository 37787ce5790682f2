#include "platform/defaults/SecretStore.h"

#include "platform/defaults/Keyring.h"
#include "platform/defaults/UserDefaults.h"
#include "support/TempHome.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>

using vb::SecretStore;
using DefaultsTest = vbtest::TempHomeTest; // this area's tests, each in a temporary home

namespace {

const QString kKey = QStringLiteral("sk-test-4f9d2c1be8a7");

// A keyring in memory that takes every key, or refuses every one (as a locked or broken keyring does).
class FakeKeyring final : public vb::Keyring {
public:
    explicit FakeKeyring(bool takes)
        : m_takes(takes)
    {
    }

    Reply read(const QString& name) override
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_entries.find(name);
        return found == m_entries.end() ? Reply{ Outcome::notFound, {} } : Reply{ Outcome::ok, found->second };
    }
    Outcome write(const QString& name, const QString& secret) override
    {
        if (!m_takes) {
            return Outcome::unavailable;
        }
        std::lock_guard lock(m_mutex);
        m_entries[name] = secret;
        return Outcome::ok;
    }
    Outcome remove(const QString& name) override
    {
        std::lock_guard lock(m_mutex);
        m_entries.erase(name);
        return Outcome::ok;
    }

private:
    const bool m_takes;
    std::mutex m_mutex;
    std::map<QString, QString> m_entries; // guarded by m_mutex
};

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

// A key found in the settings file moves into the keyring, and leaves the file only once the keyring has taken it:
// a keyring that refuses it must not cost the user the key.
TEST_F(DefaultsTest, AKeyLeavesTheSettingsFileOnlyOnceTheKeyringHasTakenIt)
{
    for (const bool takes : { false, true }) {
        SCOPED_TRACE(takes ? "the keyring takes the key" : "the keyring refuses the key");
        vb::UserDefaults defaults(home.config() + (takes ? "/taken.conf" : "/refused.conf"));
        ASSERT_TRUE(SecretStore(defaults, SecretStore::Backend::settingsFile).setValue("openai_api_key", kKey));

        auto keyring = std::make_unique<FakeKeyring>(takes);
        FakeKeyring& held = *keyring;
        SecretStore store(defaults, std::move(keyring));
        EXPECT_EQ(store.value("openai_api_key"), kKey);
        EXPECT_EQ(defaults.contains("openai_api_key"), !takes);
        EXPECT_EQ(held.read("openai_api_key").text, takes ? kKey : QString());
        // Asked again: from the keyring that took it, or still from the file.
        EXPECT_EQ(store.value("openai_api_key"), kKey);
    }
}

// Every text gets a nonce of its own: GCM under one key and one nonce would give away the XOR of the keys it hides.
TEST_F(DefaultsTest, TheSameKeyStoredTwiceIsEncipheredUnderTwoNonces)
{
    vb::UserDefaults defaults(home.config() + "/secrets-test.conf");
    SecretStore store(defaults, SecretStore::Backend::settingsFile);
    QStringList stored;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(store.setValue("openai_api_key", kKey));
        stored << defaults.string("openai_api_key").value_or(QString());
        EXPECT_EQ(SecretStore::decipherFromFile("openai_api_key", stored.back()), kKey);
    }
    EXPECT_NE(stored[0].toStdString(), stored[1].toStdString());
    // The nonce leads the enciphered bytes, after the text's "vbsecret1:" mark.
    const auto nonce = [](const QString& text) {
        return QByteArray::fromBase64(text.section(':', 1).toLatin1()).left(12);
    };
    EXPECT_NE(nonce(stored[0]), nonce(stored[1]));
}
