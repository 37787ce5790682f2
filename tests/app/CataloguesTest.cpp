/*
 * Tests the app's catalogues, global defaults and reply record. The cases cover splitting
 * "label:id" model entries, the order and contents of provider registration and the built-in local
 * model table. They also cover when the selected local model counts as ready, choosing the server
 * program by machine kind, creating dispatch queues only on first use, and JSON coding of the
 * reply record. Each test that reads the catalogues calls the registration functions first, and
 * the tests read and change the same global state.
 */
#include "app/Catalogues.h"
#include "app/Globals.h"
#include "app/Status.h"

#include "platform/dispatch/ConcurrentQueue.h"
#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace vb;

// Only the first colon splits, so a later colon stays in the id. An entry with no colon is both
// label and id. ":x" gives an empty label and id "x", "x:" the reverse, and the empty entry gives
// two empty parts.
TEST(Catalogues, ModelEntriesSplitAtTheFirstColon)
{
    const struct {
        const char* entry;
        const char* label;
        const char* id;
    } cases[] = {
        { "DeepSeek R1(free):deepseek/deepseek-r1:free", "DeepSeek R1(free)", "deepseek/deepseek-r1:free" },
        { "gpt-4o", "gpt-4o", "gpt-4o" },
        { "deepseek-v3:deepseek-chat", "deepseek-v3", "deepseek-chat" },
        { ":x", "", "x" },
        { "x:", "x", "" },
        { "", "", "" },
    };
    for (const auto& c : cases) {
        const auto parts = splitModelEntry(c.entry);
        EXPECT_EQ(parts.label, c.label) << c.entry;
        EXPECT_EQ(parts.id, c.id) << c.entry;
    }
}

TEST(Catalogues, StartUpRegistrationGivesTheProviderListInOrder)
{
    registerRemoteProviders();
    registerLocalAndCustomProviders();
    const auto llms = globalSupportedLLMs().snapshot();
    // There are seven providers, but the ids jump from 5 to 8, so ids are not positions; the loop
    // matches rows by index instead.
    ASSERT_EQ(llms.size(), 7u);
    const struct {
        int id;
        const char* llm;
        const char* icon;
        qsizetype models;
    } expected[] = {
        { 0, "OpenAI", "chatgpt-icon", 9 },
        { 1, "Gemini", "google-gemini-icon", 10 },
        { 2, "Claude-3", "claude-ai", 6 },
        { 3, "DeepSeek", "deepseek-icon", 2 },
        { 4, "OpenRouter", "openrouter-icon", 22 },
        { 5, "Local LLM", "local-llms", 8 },
        { 8, "Remote LLM", "remote-llms", 0 },
    };
    // Indexing expected[i] depends on the size check above, since expected has exactly seven rows.
    for (size_t i = 0; i < llms.size(); ++i) {
        EXPECT_EQ(llms[i].id, expected[i].id);
        EXPECT_EQ(llms[i].llm, expected[i].llm);
        EXPECT_EQ(llms[i].llmIcon, expected[i].icon);
        EXPECT_EQ(llms[i].serialModels.size(), expected[i].models) << expected[i].llm;
    }
    // The local list's last entry is the own-model entry "customerized-model", which the insert
    // below keeps last.
    EXPECT_EQ(llms[5].serialModels,
        QStringList({ "gemma-3-12b", "deepseek-r1-distill-llama-8b", "deepseek-r1-distill-qwen-7b", "QwQ-32B",
            "llama-3.2-3b", "marco-o1", "mistral-nemo", "customerized-model" }));
    // This entry holds two colons, which is why the split rule above cuts only at the first one.
    EXPECT_EQ(llms[4].serialModels.at(7), "DeepSeek R1(free):deepseek/deepseek-r1:free");

    // The user's own model goes in eighth, once, and "customerized-model" stays last.
    EXPECT_TRUE(globalSupportedLLMs().insertModelBeforeLast(localLLMCatalogueIndex, "my-model"));
    // The second insert of the same name also returns true, yet the list grows only once: 8 + 1 =
    // 9 entries, with the new name at index 7 and the own-model entry still last.
    EXPECT_TRUE(globalSupportedLLMs().insertModelBeforeLast(localLLMCatalogueIndex, "my-model"));
    const auto local = globalSupportedLLMs().at(localLLMCatalogueIndex)->serialModels;
    EXPECT_EQ(local.size(), 9);
    EXPECT_EQ(local.at(7), "my-model");
    EXPECT_EQ(local.last(), "customerized-model");

    // Each provider's default model: the provider with no models maps to the empty string, and the
    // local provider maps to its first model.
    EXPECT_EQ(llm2model().get("Remote LLM"), "");
    EXPECT_EQ(llm2model().get("OpenRouter"), "Claude 3.7 Sonnet:anthropic/claude-3.7-sonnet");
    EXPECT_EQ(llm2model().get("Local LLM"), "gemma-3-12b");
}

// The table has seven rows, one fewer than the eight menu entries, because the own-model entry has
// no row and find returns nothing for it.
TEST(Catalogues, BuiltInLocalModelsCarryTheirRepositoriesAndFiles)
{
    registerLocalAndCustomProviders();
    const struct {
        const char* name;
        const char* repo;
        const char* file;
    } expected[] = {
        { "deepseek-r1-distill-qwen-7b", "vellumbright/deepseek-r1-distill-qwen-7b-gguf",
            "DeepSeek-R1-Distill-Qwen-7B-Q8_0.gguf" },
        { "llama-3.2-3b", "bartowski/Llama-3.2-3B-Instruct-GGUF", "Llama-3.2-3B-Instruct-Q8_0.gguf" },
        { "QwQ-32B", "vellumbright/QwQ-32B-GGUF", "QwQ-32B-IQ3_M.gguf" },
        { "marco-o1", "vellumbright/Marco-o1-GGUF", "Marco-o1-Q4_K_M.gguf" },
        { "gemma-3-12b", "vellumbright/gemma-3-12b-it-gguf", "gemma-3-12b-it-q4_0.gguf" },
        { "mistral-nemo", "vellumbright/mistral-nemo-instruct-gguf", "Mistral-Nemo-Instruct-2407-Q4_K_M.gguf" },
        { "deepseek-r1-distill-llama-8b", "vellumbright/deepseek-r1-distill-llama-8b-gguf",
            "DeepSeek-R1-Distill-Llama-8B-Q8_0.gguf" },
    };
    const auto models = localLLM().snapshot();
    ASSERT_EQ(models.size(), 7u);
    for (size_t i = 0; i < models.size(); ++i) {
        EXPECT_EQ(models[i].modelName, expected[i].name);
        EXPECT_EQ(models[i].ModelRepo, expected[i].repo);
        EXPECT_EQ(models[i].GGUFModelFile, expected[i].file);
        // Every row starts with no file, no running server, a size of -1.0 and the not-downloaded
        // status.
        EXPECT_FALSE(models[i].isModelFileOk);
        EXPECT_FALSE(models[i].isModelServerRunning);
        EXPECT_EQ(models[i].modelFileSize, -1.0);
        EXPECT_FALSE(models[i].modelDownloadAndServerStart);
        ASSERT_TRUE(models[i].LocalLLaMaStatus);
        EXPECT_EQ(models[i].LocalLLaMaStatus->downloadStatus(), LocalModelDownloadStatus::notDownloadYet);
    }
    // Each row has its own status object, so setting one model's download state leaves the others
    // alone.
    EXPECT_NE(models[0].LocalLLaMaStatus, models[1].LocalLLaMaStatus);
    EXPECT_FALSE(localLLM().find("customerized-model").has_value());
    // modify returns true for a known name, and its change is seen by a later find.
    EXPECT_TRUE(localLLM().modify("marco-o1", [](LocalLLMDetail& d) { d.modelDownloadAndServerStart = true; }));
    EXPECT_TRUE(localLLM().find("marco-o1")->modelDownloadAndServerStart);
}

TEST(Catalogues, TheLocalModelInUseIsReadyWhenItsOwnStatusSaysDownloaded)
{
    registerLocalAndCustomProviders();
    // An own model named repository/file is assigned into the table, so it resolves through find
    // just like a built-in row.
    LocalLLMDetail own;
    own.ModelRepo = "owner/own";
    own.GGUFModelFile = "own.gguf";
    own.modelName = "owner/own/own.gguf";
    own.LocalLLaMaStatus = LocalModelStatus::create();
    localLLM().assign(own);
    using S = LocalModelDownloadStatus;
    const struct {
        const char* model;
        S entry; // the download state of the model's entry
        S ownModel; // customerizedLocalModelStatus's
        bool ready;
    } cases[] = {
        { "gemma-3-12b", S::downloadSucess, S::downloading, true },
        { "gemma-3-12b", S::downloading, S::downloadSucess, false },
        { "gemma-3-12b", S::downloadFail, S::downloadSucess, false },
        { "gemma-3-12b", S::notDownloadYet, S::downloadSucess, false },
        { "owner/own/own.gguf", S::downloadSucess, S::downloadFail, true },
        { "owner/own/own.gguf", S::downloading, S::downloadSucess, false },
        { "customerized-model", S::notDownloadYet, S::downloadSucess, true },
        { "customerized-model", S::downloadSucess, S::downloading, false },
        { "not-a-local-model", S::downloadSucess, S::downloadSucess, false },
    };
    // Each row sets the selected entry's status if it has an entry, sets the own-model status,
    // then selects the local provider and model. Readiness follows only the selected entry's own
    // status. The exception is "customerized-model", which has no entry and so follows
    // customerizedLocalModelStatus. A name with neither is never ready, even when both statuses
    // are set to success.
    for (const auto& c : cases) {
        if (const auto entry = localLLM().find(c.model)) {
            entry->LocalLLaMaStatus->setDownloadStatus(c.entry);
        }
        customerizedLocalModelStatus()->setDownloadStatus(c.ownModel);
        globalUsingLLMModel().setSelection("Local LLM", c.model);
        EXPECT_EQ(localModelInUseReady(), c.ready) << c.model << " " << static_cast<int>(c.entry);
    }
}

TEST(Globals, ValuesStartAsSpecifiedAndQueuesAreMadeOnlyWhenUsed)
{
    EXPECT_EQ(httpServerPort.load(), 59080);
    // The launch arguments are either empty or do not start with "appLaunchType".
    EXPECT_TRUE(appLaunchArgs().isEmpty() || appLaunchArgs().first() != "appLaunchType");
    EXPECT_EQ(localServerName().get(), "vellumbright-llama-server");
    EXPECT_EQ(curCustomerizedModelCheck.load(), CustomerizedModelCheck::notStartCheck);
    EXPECT_TRUE(localModelBinDirStr().get().isEmpty());
    // No dispatch queue exists before the first job is posted.
    EXPECT_TRUE(createdQueueLabels().empty());

    const struct {
        const char* machine;
        const char* program;
    } machines[] = {
        { "arm64", "vellumbright-llama-server" },
        { "arm64e", "vellumbright-llama-server" },
        { "aarch64", "vellumbright-llama-server" },
        { "x86_64", "vellumbright-llama-server-x86" },
        { "i686", "vellumbright-llama-server-x86" },
        { "", "vellumbright-llama-server-x86" },
    };
    for (const auto& m : machines) {
        // "arm64", "arm64e" and "aarch64" pick the plain program and set the flag. Every other
        // kind, the empty string included, picks the "-x86" program and clears the flag.
        applyMachineKind(m.machine);
        EXPECT_EQ(localServerName().get(), m.program) << m.machine;
        EXPECT_EQ(isAppleSiliconChipset.load(), QString(m.program) == "vellumbright-llama-server") << m.machine;
    }

    // Two jobs on the concurrent queue run at the same time: each waits for the other to have started.
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    bool bothSeen[2] = { false, false };
    // Each job counts itself as started, then waits up to 10 s for the count to reach 2. If the
    // queue ran one job at a time, the first job would time out and its bothSeen entry would stay
    // false.
    for (int i = 0; i < 2; ++i) {
        downloadStartLocalLLMThread().async([&, i] {
            std::unique_lock lock(m);
            ++started;
            cv.notify_all();
            bothSeen[i] = cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == 2; });
        });
    }
    // An empty sync job is enough to create the second queue. The labels list the queues in order
    // of creation: the download queue first, then the loop queue.
    loopCheck().sync([] {});
    EXPECT_EQ(createdQueueLabels(), (std::vector<std::string>{ "download_start_llm_task", "loop_task" }));
    shutdownAppQueues();
    EXPECT_TRUE(bothSeen[0] && bothSeen[1]);
}

TEST(Status, ReplyRecordCodingKeepsAllFiveKeys)
{
    JsonResponseStruct reply;
    reply.Fields["title"] = "A";
    const auto json = reply.toJson();
    // Encoding writes all five keys in a fixed order, including the zero Code, the empty strings
    // and the zero ResultSize.
    EXPECT_EQ(json, R"({"Code":0,"Message":"","LLMApiUrl":"","Fields":{"title":"A"},"ResultSize":0})");
    EXPECT_EQ(JsonResponseStruct::fromJson(json), reply);
    const struct {
        const char* json;
        bool decodes;
    } cases[] = {
        { R"({"Code":1,"Message":"m","LLMApiUrl":"u","Fields":{},"ResultSize":3})", true },
        { R"({"Code":1,"Message":"m","LLMApiUrl":"u","Fields":{}})", false },
        { R"({"Code":4294967296,"Message":"m","LLMApiUrl":"u","Fields":{},"ResultSize":3})", false },
        { R"({"Code":"1","Message":"m","LLMApiUrl":"u","Fields":{},"ResultSize":3})", false },
        { R"({"Code":1,"Message":"m","LLMApiUrl":"u","Fields":{"a":1},"ResultSize":3})", false },
        { "not json", false },
    };
    // Decoding needs all five keys, a numeric Code that fits in 32 bits (4294967296 is one past
    // the largest unsigned 32-bit value) and string values in Fields. A missing key, a mistyped
    // value or text that is not JSON gives no value.
    for (const auto& c : cases) {
        EXPECT_EQ(JsonResponseStruct::fromJson(c.json).has_value(), c.decodes) << c.json;
    }
}
