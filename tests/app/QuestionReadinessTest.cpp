// What the send check is told of the keys and the model in use.
#include "app/QuestionReadiness.h"

#include "app/Catalogues.h"
#include "app/SharedState.h"
#include "platform/defaults/SecretStore.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <optional>

using namespace vb;

namespace {

// Every test here runs with VB_SECRET_BACKEND set to "file". The constructor sets it before the
// test body reaches SecretStore, and the destructor unsets it so no later test inherits the
// choice.
class QuestionReadinessTest : public ::testing::Test {
protected:
    QuestionReadinessTest() { qputenv("VB_SECRET_BACKEND", "file"); }
    ~QuestionReadinessTest() override { qunsetenv("VB_SECRET_BACKEND"); }

    vbtest::TempHome home;
};

} // namespace

TEST_F(QuestionReadinessTest, KeysAndTheLocalModelInUse)
{
    // Fills the catalogues; without it localLLM().find would not return the llama-3.2-3b entry
    // whose download state the cases set.
    registerLocalAndCustomProviders();
    using S = LocalModelDownloadStatus;
    struct Case {
        const char* name;
        const char* llmName;
        const char* model;
        const char* key; // the one key stored, or nullptr for none
        std::optional<S> local; // the download state of the model in use ("customerized-model": the own model's)
        QuestionReadiness expected;
    };
    // Each case gives the expected llmName, anyKey and localModelReady. anyKey is true for any
    // stored provider key, not only the selected provider's: OpenAI with a DeepSeek key gives
    // true, while the custom endpoint's key does not count. In these cases localModelReady is true
    // only when Local LLM is in use and its model's state is downloadSucess, so a downloading
    // model or another provider in use gives false.
    const Case cases[] = {
        { "OpenAI without keys", "OpenAI", "gpt-4o", nullptr, std::nullopt, { "OpenAI", false, false } },
        { "OpenAI with only a DeepSeek key", "OpenAI", "gpt-4o", "deepseek_api_key", std::nullopt,
            { "OpenAI", true, false } },
        { "Gemini with its key", "Gemini", "gemini-pro", "gemini_api_key", std::nullopt, { "Gemini", true, false } },
        { "the custom endpoint's key is no provider key", "Remote LLM", "Remote LLM", "remote_llm_api_key",
            std::nullopt, { "Remote LLM", false, false } },
        { "local model downloaded", "Local LLM", "llama-3.2-3b", nullptr, S::downloadSucess,
            { "Local LLM", false, true } },
        { "local model downloading, an OpenAI key", "Local LLM", "llama-3.2-3b", "openai_api_key", S::downloading,
            { "Local LLM", true, false } },
        { "local model not downloaded", "Local LLM", "llama-3.2-3b", nullptr, S::notDownloadYet,
            { "Local LLM", false, false } },
        { "own model downloaded", "Local LLM", customerizedModelEntry, nullptr, S::downloadSucess,
            { "Local LLM", false, true } },
        { "own model failed", "Local LLM", customerizedModelEntry, nullptr, S::downloadFail,
            { "Local LLM", false, false } },
        { "a model the catalogue does not hold", "Local LLM", "no-such-model", nullptr, std::nullopt,
            { "Local LLM", false, false } },
        { "a downloaded local model while another provider is in use", "OpenAI", "llama-3.2-3b", nullptr,
            S::downloadSucess, { "OpenAI", false, false } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes every secret the store names, so a key left by an earlier case cannot make
        // anyKey true here.
        for (const QString& name : SecretStore::secretNames()) {
            SecretStore::standard().remove(name);
        }
        if (c.key != nullptr) {
            ASSERT_TRUE(SecretStore::standard().setValue(QLatin1String(c.key), QStringLiteral("a-key")));
        }
        // Download states are shared between cases, so both the own model's state and
        // llama-3.2-3b's are reset before the case sets its own; the if skips the reset when the
        // catalogue lacks the entry.
        customerizedLocalModelStatus()->setDownloadStatus(S::notDownloadYet);
        if (const auto entry = localLLM().find(QStringLiteral("llama-3.2-3b"))) {
            entry->LocalLLaMaStatus->setDownloadStatus(S::notDownloadYet);
        }
        if (c.local) {
            // The own-model entry has its own status object; any other model is looked up in the
            // catalogue, which is why only cases whose model it holds may carry a local state.
            if (QLatin1String(c.model) == QLatin1String(customerizedModelEntry)) {
                customerizedLocalModelStatus()->setDownloadStatus(*c.local);
            } else {
                localLLM().find(QLatin1String(c.model))->LocalLLaMaStatus->setDownloadStatus(*c.local);
            }
        }
        // Selects last, after keys and states are in place, so questionReadiness reads the case's
        // whole setup.
        globalUsingLLMModel().setSelection(QLatin1String(c.llmName), QLatin1String(c.model));
        const QuestionReadiness readiness = questionReadiness();
        EXPECT_EQ(readiness.llmName, c.expected.llmName);
        EXPECT_EQ(readiness.anyKey, c.expected.anyKey);
        EXPECT_EQ(readiness.localModelReady, c.expected.localModelReady);
    }
}
