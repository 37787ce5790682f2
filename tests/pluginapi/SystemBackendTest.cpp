/*
 * Drives the plug-in routes of a SystemPluginBackend by path against the application's
 * process-wide state, inside a temporary home. The SystemBackend fixture prepares that state (file
 * secret backend, persist root, providers, configuration), and call() looks a route up in
 * pluginRoutes and feeds it a JSON body string. The tests then check the effects through the
 * globals, the secret store, the settings file and the configuration. The concurrency tests run
 * writer threads against a reader and count any provider/model pair that nobody chose.
 * SystemBackendWithStore adds a document store and chat bot, and SystemBackendCatalogue starts
 * from a bare catalogue.
 */
#include "pluginapi/SystemPluginBackend.h"

#include "app/Catalogues.h"
#include "app/ConfigFile.h"
#include "app/DataDirectory.h"
#include "app/Globals.h"
#include "app/LocalModelFiles.h"
#include "app/SharedState.h"
#include "chat/ChatBot.h"
#include "chat/ChatBotWiring.h"
#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "pluginapi/Routes.h"
#include "store/LocalDataHouse.h"
#include "store/StoreDefaults.h"
#include "support/TempHome.h"

#include <QFileInfo>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <vector>

using vb::Json;

namespace {

// The routes over the application's real shared state, in a temporary home with a data directory.
class SystemBackend : public vbtest::TempHomeTest {
protected:
    // The steps run in a fixed order: the environment variable picks the file secret backend
    // before anything reads a key, and the persist root must exist (asserted) before providers are
    // registered and the configuration is loaded; local and custom providers are registered last.
    void SetUp() override
    {
        ::setenv("VB_SECRET_BACKEND", "file", 1);
        vb::initPersistRootDir();
        ASSERT_TRUE(vb::persistRootURL().has_value());
        vb::registerRemoteProviders();
        vb::loadConfig();
        vb::registerLocalAndCustomProviders();
    }

    // The route list is rebuilt from pluginRoutes on every call, and the first entry whose path
    // matches answers. An unknown path records a non-fatal failure naming it and returns an empty
    // Json, so the test goes on and its later checks fail too.
    Json call(const std::string& path, const std::string& body = {})
    {
        for (const vb::Route& route : vb::pluginRoutes(backend)) {
            if (route.path == path) {
                return route.handler(body);
            }
        }
        ADD_FAILURE() << path;
        return {};
    }

    // Every route handler built by call() works on this one backend, and the concurrency tests
    // also call its setSelection directly.
    vb::SystemPluginBackend backend;
};

// Runs none of SystemBackend's set-up, so the provider catalogue holds only what the test itself
// registers.
class SystemBackendCatalogue : public vbtest::TempHomeTest { };

} // namespace

TEST_F(SystemBackend, KeysSetByThePluginReachTheProviderClientsAndTheConfiguration)
{
    // Each publisher name the plug-in sends is paired with the secret-store entry its key should
    // land in.
    const struct {
        const char* publisher;
        const char* userDefault;
    } cases[] = {
        { "OpenAI", "openai_api_key" },
        { "Claude-3", "anthropic_api_key" },
        { "Gemini", "gemini_api_key" },
        { "DeepSeek", "deepseek_api_key" },
        { "OpenRouter", "openrouter_api_key" },
        { "Customized", "remote_llm_api_key" },
    };
    for (const auto& c : cases) {
        // The stored key names its own entry, e.g. "sk-plugin-openai_api_key", so a key that
        // reaches the wrong entry shows up in the comparison.
        const std::string key = std::string("sk-plugin-") + c.userDefault;
        EXPECT_EQ(call("/setLLMApiKey", Json{ { "publisher", c.publisher }, { "API_KEY", key } }.dump())["Code"], 200);
        EXPECT_EQ(vb::SecretStore::standard().value(c.userDefault).toStdString(), key) << c.publisher;
    }
    EXPECT_EQ(vb::globalAPIKeys().openaiApiKey(), "sk-plugin-openai_api_key");
    EXPECT_EQ(vb::globalAPIKeys().deepseekApiKey(), "sk-plugin-deepseek_api_key");
    EXPECT_EQ(vb::globalCustomizedApiKey().get(), "sk-plugin-remote_llm_api_key");
    // The catalogue reports them; the settings file never holds them in the clear.
    const Json providers = call("/getLatestLLMs")["SupportedLLMs"];
    // Catalogue order puts OpenAI at index 0 and the custom endpoint at index 6.
    EXPECT_EQ(providers[0]["API_KEY"], "sk-plugin-openai_api_key");
    EXPECT_EQ(providers[6]["Publisher"], "Customized");
    EXPECT_EQ(providers[6]["API_KEY"], "sk-plugin-remote_llm_api_key");
    // The settings are flushed before the file is read, so a key that was only pending in memory
    // would still be caught by the search for "sk-plugin".
    vb::UserDefaults::standard().sync();
    const auto settings = vbtest::readFile(vb::UserDefaults::standard().filePath());
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->find("sk-plugin"), std::string::npos);
    EXPECT_TRUE(QFileInfo::exists(*vb::configFilePath()));

    // An empty key clears what the catalogue shows and the configuration keeps, never the key the clients read.
    call("/setLLMApiKey", R"({"publisher":"OpenAI"})");
    call("/setLLMApiKey", R"({"publisher":"Customized","API_KEY":""})");
    EXPECT_EQ(vb::globalAPIKeys().openaiApiKey(), "");
    EXPECT_EQ(vb::globalCustomizedApiKey().get(), "");
    // The secret store keeps the earlier values even though the clients' copies and the catalogue
    // entry are now empty.
    EXPECT_EQ(vb::SecretStore::standard().value("openai_api_key"), "sk-plugin-openai_api_key");
    EXPECT_EQ(vb::SecretStore::standard().value("remote_llm_api_key"), "sk-plugin-remote_llm_api_key");
    EXPECT_EQ(call("/getLatestLLMs")["SupportedLLMs"][0]["API_KEY"], "");
}

// A key the plug-in sets is stored trimmed, and whoever follows the shared key hears of it once, with that value.
TEST_F(SystemBackend, AKeySetByThePluginIsAnnouncedOnceTrimmed)
{
    // The value is read inside the handler, so each entry records what listeners see at the moment
    // of the signal; a single "sk-padded" entry shows one emission, already trimmed.
    std::vector<std::string> heard;
    const auto connection = QObject::connect(&vb::globalAPIKeys(), &vb::APIKeys::openaiApiKeyChanged,
        [&heard] { heard.push_back(vb::globalAPIKeys().openaiApiKey().toStdString()); });
    call("/setLLMApiKey", R"({"publisher":"OpenAI","API_KEY":"  sk-padded  "})");
    QObject::disconnect(connection);
    EXPECT_EQ(heard, std::vector<std::string>{ "sk-padded" });
    EXPECT_EQ(vb::SecretStore::standard().value("openai_api_key"), "sk-padded");
}

TEST_F(SystemBackend, SelectionIsSharedAndReadBack)
{
    // Before any selection the backend reports the default pair OpenAI / chatgpt-4o-latest.
    EXPECT_EQ(call("/getCurrentModel"),
        (Json{
            { "Publisher", "OpenAI" }, { "Model", "chatgpt-4o-latest" }, { "Code", 200 }, { "Message", "Success" } }));
    // The flag is cleared first so that the later check proves "/selectModel" set it.
    vb::serverStartNeedRunLocalServer = false;
    call("/selectModel", R"({"publisher":"Customized","model":"my-model"})");
    // The plug-in's publisher "Customized" is held under the name "Remote LLM", and that name is
    // what "/getCurrentModel" returns.
    EXPECT_EQ(vb::globalUsingLLMModel().llmName(), "Remote LLM");
    EXPECT_EQ(vb::globalUsingLLMModel().usingModel(), "my-model");
    EXPECT_TRUE(vb::serverStartNeedRunLocalServer);
    EXPECT_EQ(call("/getCurrentModel")["Publisher"], "Remote LLM");
}

TEST_F(SystemBackend, OverlappingSelectionsLeaveAndSaveAPairSomeoneChose)
{
    // Two plug-in requests choose different pairs at once while a third thread reads the selection, as a provider
    // client would.
    const std::pair<std::string, std::string> choices[]
        = { { "Claude-3", "claude-3-opus" }, { "DeepSeek", "deepseek-chat" } };
    // The reader loops until selecting is cleared; mixed counts snapshots that match neither
    // chosen pair nor the initial one, such as "Claude-3" with "deepseek-chat".
    std::atomic<bool> selecting{ true };
    std::atomic<int> mixed{ 0 };
    std::thread reader([&] {
        while (selecting.load()) {
            const auto seen = vb::globalUsingLLMModel().selection();
            const bool chosen = std::any_of(std::begin(choices), std::end(choices), [&](const auto& choice) {
                return seen.llmName.toStdString() == choice.first && seen.usingModel.toStdString() == choice.second;
            });
            const bool initial = seen.llmName == "OpenAI" && seen.usingModel == "chatgpt-4o-latest";
            mixed += chosen || initial ? 0 : 1;
        }
    });
    std::vector<std::thread> writers;
    for (const auto& choice : choices) {
        // Each writer sets its own pair 2000 times without saving, then once through the route,
        // which also writes the configuration.
        writers.emplace_back([&, choice] {
            for (int i = 0; i < 2000; ++i) {
                backend.setSelection(choice.first, choice.second);
            }
            // The last request of each goes the whole way, the saved configuration included.
            call("/selectModel", Json{ { "publisher", choice.first }, { "model", choice.second } }.dump());
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    selecting = false;
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
    // The pair held after both writers finish is kept before it is overwritten below.
    const auto held = vb::globalUsingLLMModel().selection();
    // What the configuration file holds is a chosen pair too: read it back.
    vb::globalUsingLLMModel().setSelection("OpenAI", "gpt-4o");
    ASSERT_TRUE(vb::loadConfig());
    const auto saved = vb::globalUsingLLMModel().selection();
    EXPECT_TRUE(std::any_of(std::begin(choices), std::end(choices),
        [&](const auto& choice) {
            return saved.llmName.toStdString() == choice.first && saved.usingModel.toStdString() == choice.second;
        }))
        << saved.llmName.toStdString() << " / " << saved.usingModel.toStdString();
    EXPECT_TRUE(std::any_of(std::begin(choices), std::end(choices), [&](const auto& choice) {
        return held.llmName.toStdString() == choice.first && held.usingModel.toStdString() == choice.second;
    }));
}

TEST_F(SystemBackend, CurrentModelIsAlwaysAPairSomeoneChose)
{
    // "/getCurrentModel" answers while two threads choose different pairs, as overlapping "/selectModel" calls and
    // the settings panel would.
    const std::pair<std::string, std::string> choices[]
        = { { "Claude-3", "claude-3-opus" }, { "DeepSeek", "deepseek-chat" } };
    std::atomic<bool> selecting{ true };
    std::atomic<int> mixed{ 0 };
    std::atomic<int> replies{ 0 };
    std::thread reader([&] {
        // The reader also keeps going until it has at least one reply, so the zero count below
        // never rests on an empty sample when the writers finish first.
        while (selecting.load() || replies.load() == 0) {
            const Json reply = call("/getCurrentModel");
            const std::string publisher = reply["Publisher"].get<std::string>();
            const std::string model = reply["Model"].get<std::string>();
            const bool chosen = std::any_of(std::begin(choices), std::end(choices),
                [&](const auto& choice) { return publisher == choice.first && model == choice.second; });
            const bool initial = publisher == "OpenAI" && model == "chatgpt-4o-latest";
            mixed += chosen || initial ? 0 : 1;
            ++replies;
        }
    });
    std::vector<std::thread> writers;
    for (const auto& choice : choices) {
        writers.emplace_back([&, choice] {
            for (int i = 0; i < 20000; ++i) {
                backend.setSelection(choice.first, choice.second);
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    selecting = false;
    reader.join();
    EXPECT_EQ(mixed.load(), 0) << "of " << replies.load() << " replies";
}

TEST_F(SystemBackend, DownloadProgressFollowsTheModelFilesAndThePrograms)
{
    const std::string body = R"({"publisher":"Local LLM","model":"llama-3.2-3b"})";
    // Folds a reply into one string, e.g. "202 Local model programs are not installed".
    auto codeAndMessage = [&] {
        const Json reply = call("/getLocalModelDownloadProgress", body);
        return std::to_string(reply["Code"].get<int>()) + " " + reply["Message"].get<std::string>();
    };
    // No program, and no download server to fetch one from: nothing will ever download the model.
    EXPECT_EQ(codeAndMessage(), "202 Local model programs are not installed");

    const auto bin = vb::localModelBinDirPath();
    ASSERT_TRUE(bin.has_value());
    // A file named huggingface_download in the bin directory is enough to count as the download
    // program. The reply turns to 203, downloading, with percent -1.0 while no progress is known.
    ASSERT_TRUE(vbtest::writeFile(*bin + "/huggingface_download", "program"));
    Json reply = call("/getLocalModelDownloadProgress", body);
    EXPECT_EQ(reply["Code"], 203);
    EXPECT_EQ(reply["IsDownloading"], true);
    EXPECT_EQ(reply["DownloadingPercent"], -1.0);

    const auto model = vb::localLLM().find("llama-3.2-3b");
    ASSERT_TRUE(model.has_value());
    // A failed status on the model's entry gives 202 with its own message, even though the
    // download program is present.
    model->LocalLLaMaStatus->setDownloadStatus(vb::LocalModelDownloadStatus::downloadFail);
    EXPECT_EQ(codeAndMessage(), "202 Local model download failed");

    // Complete on the disk, but no server program to serve it.
    const auto path = vb::modelFilePath(*model);
    ASSERT_TRUE(path.has_value());
    // The model file together with its ".download.success" marker counts as a complete download,
    // yet without the server program the reply is again "not installed".
    ASSERT_TRUE(vbtest::writeFile(*path, "gguf"));
    ASSERT_TRUE(vbtest::writeFile(*path + ".download.success", ""));
    EXPECT_EQ(codeAndMessage(), "202 Local model programs are not installed");
    // With one, the plug-in waits for the start (serving is followed through the real server elsewhere).
    ASSERT_TRUE(vbtest::writeFile(*bin + "/" + vb::localServerName().get(), "program"));
    // The flag is cleared so that the check below shows this request asked for the local server
    // again.
    vb::serverStartNeedRunLocalServer = false;
    reply = call("/getLocalModelDownloadProgress", body);
    EXPECT_EQ(reply["Code"], 203);
    EXPECT_EQ(reply["IsDownloading"], false);
    EXPECT_EQ(reply["DownloadingPercent"], 100.0);
    EXPECT_EQ(reply["Message"], "Local model starting");
    EXPECT_TRUE(vb::serverStartNeedRunLocalServer); // asked for again, since nothing serves it

    // A model name missing from the local catalogue gets 202 "Local model unknown".
    reply = call("/getLocalModelDownloadProgress", R"({"publisher":"Local LLM","model":"customerized-model"})");
    EXPECT_EQ(reply["Code"], 202);
    EXPECT_EQ(reply["Message"], "Local model unknown");
}

TEST_F(SystemBackendCatalogue, GainsTheCustomEndpointOnceWhenItLacksIt)
{
    vb::registerRemoteProviders();
    // Five remote providers plus the local one make six entries, with no custom endpoint yet.
    vb::globalSupportedLLMs().append({ 5, "Local LLM", "local-llms", vb::localSupportedModels() });
    ASSERT_EQ(vb::globalSupportedLLMs().snapshot().size(), 6u);
    vb::SystemPluginBackend backend;
    // Index 1 of the route list is "/getLatestLLMs", and the assertion keeps that true.
    const vb::Route route = vb::pluginRoutes(backend)[1];
    ASSERT_EQ(route.path, "/getLatestLLMs");
    std::vector<std::thread> callers;
    std::atomic<int> sevens{ 0 };
    // Eight callers race on the same handler: each must get seven providers ending in an empty
    // "Customized" entry, and the shared catalogue must end at seven, so the endpoint was added
    // exactly once.
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            const Json providers = route.handler({})["SupportedLLMs"];
            if (providers.size() == 7 && providers[6]["Publisher"] == "Customized" && providers[6]["Models"].empty()) {
                ++sevens;
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(sevens, 8);
    EXPECT_EQ(vb::globalSupportedLLMs().snapshot().size(), 7u);
}

namespace {

// The routes over a real document store and chat bot in the temporary home.
class SystemBackendWithStore : public SystemBackend {
protected:
    void SetUp() override
    {
        // The base set-up runs first so the persist root, providers and configuration exist before
        // the store is created and the chat bot is wired to it.
        SystemBackend::SetUp();
        house = &vb::store::createLocalDataManager(vb::store::defaultStoreServices());
        vb::createKnowledgeChatBot(vb::applicationChatBotDependencies({}, *house));
    }
    // The manager is only borrowed through the returned reference: it is shut down here and never
    // deleted.
    void TearDown() override { house->shutdown(); }

    vb::store::LocalDataHouse* house = nullptr;
};

// Each key is a column named "name$type", and the values at one index form one passage, e.g. page
// 3 with score 0.125 for the retreating glacier.
const char* const kAddBody = R"({"doc_id":"p1","text$string":["Glaciers carve deep valleys over thousands of years.",
    "River otters hunt fish at dusk.","The glacier retreated up the valley."],"page$int":[1,2,3],
    "score$float":[0.5,0.25,0.125]})";

} // namespace

TEST_F(SystemBackendWithStore, AddThenSearchTheStoredPassages)
{
    EXPECT_EQ(call("/add", kAddBody), (Json{ { "Code", 200 }, { "Message", "Success" } }));
    EXPECT_EQ(call("/isDocumentExist", R"({"doc_id":"p1"})"), (Json{ { "Exist", true } }));

    // show_fields lists the wanted columns as "name-type", each ended by a colon. With topn 2 the
    // two glacier passages come back, pages 1 and 3, and the otter passage is left out.
    const Json found = call("/search", R"({"doc_id":"p1","publisher":"OpenAI","model":"chatgpt-4o-latest",
        "query":"glacier valley","topn":2,"show_fields":"text-string:page-int:score-float:"})");
    EXPECT_EQ(found["Code"], 200);
    EXPECT_EQ(found["ResultSize"], 2);
    // The reply carries the chat-completions address of the publisher named in the request.
    EXPECT_EQ(found["LLMApiUrl"], "https://api.openai.com/v1/chat/completions");
    const Json& fields = found["Fields"];
    ASSERT_EQ(fields["text-string"].size(), 2u);
    // Longest passage first; each hit's values line up across the columns.
    EXPECT_EQ(fields["text-string"][0], "Glaciers carve deep valleys over thousands of years.");
    EXPECT_EQ(fields["page-int"], (Json{ 1, 3 }));
    EXPECT_EQ(fields["score-float"], (Json{ 0.5, 0.125 }));

    // Every refusal still answers "Success" with no hits, and a column per requested field.
    const struct {
        const char* what;
        const char* body;
    } empty[] = {
        { "another model", R"({"doc_id":"p1","publisher":"OpenAI","model":"gpt-4o","query":"glacier",
            "show_fields":"text-string:"})" },
        { "another provider", R"({"doc_id":"p1","publisher":"Gemini","model":"chatgpt-4o-latest",
            "query":"glacier","show_fields":"text-string:"})" },
        { "a document never added", R"({"doc_id":"p9","publisher":"OpenAI","model":"chatgpt-4o-latest",
            "query":"glacier","show_fields":"text-string:"})" },
        { "no hits wanted", R"({"doc_id":"p1","publisher":"OpenAI","model":"chatgpt-4o-latest",
            "query":"glacier","topn":-4,"show_fields":"text-string:"})" },
    };
    for (const auto& c : empty) {
        const Json reply = call("/search", c.body);
        EXPECT_EQ(reply["Code"], 200) << c.what;
        EXPECT_EQ(reply["Message"], "Success") << c.what;
        EXPECT_EQ(reply["ResultSize"], 0) << c.what;
        EXPECT_EQ(reply["Fields"], (Json{ { "text-string", Json::array() } })) << c.what;
    }
}

TEST_F(SystemBackendWithStore, AdditionCodesAndEmbeddings)
{
    const struct {
        const char* body;
        Json reply;
    } cases[] = {
        { kAddBody, { { "Code", 200 }, { "Message", "Success" } } },
        // Ids that would leave the vector folder, or are no name at all, are refused before any table is made.
        { R"({"doc_id":"../outside","text$string":["a"]})", { { "Code", 201 }, { "Message", "Error" } } },
        { R"({"doc_id":"a/b","text$string":["a"]})", { { "Code", 201 }, { "Message", "Error" } } },
        { R"({"text$string":["no id"]})", { { "Code", 201 }, { "Message", "Error" } } },
        { R"({"doc_id":"p2","text$string":["a","b"],"page$int":[1]})",
            { { "Code", 205 }, { "Message", "Docs number wrong!" } } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("/add", c.body), c.reply) << c.body;
    }
    EXPECT_FALSE(QFileInfo::exists(*vb::persistRootURL() + "/outside"));
    EXPECT_EQ(call("/isDocumentExist", R"({"doc_id":"p2"})"), (Json{ { "Exist", false } }));

    // Three texts come back as two embeddings of 512 values each, and the two are equal.
    const Json embeddings = call("/getTextEmbeddings", R"({"texts":["river otters","?!","river otters"]})");
    ASSERT_EQ(embeddings["Embeddings"].size(), 2u);
    EXPECT_EQ(embeddings["Embeddings"][0]["values"].size(), 512u);
    EXPECT_EQ(embeddings["Embeddings"][0], embeddings["Embeddings"][1]);
}
