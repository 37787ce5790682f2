#include "pluginapi/SystemPluginBackend.h"

#include "app/Catalogues.h"
#include "app/ConfigFile.h"
#include "app/DataDirectory.h"
#include "app/Globals.h"
#include "app/LocalModelFiles.h"
#include "app/SharedState.h"
#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "pluginapi/Routes.h"
#include "support/TempHome.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using vb::Json;

namespace {

// The routes over the application's real shared state, in a temporary home with a data directory.
class SystemBackend : public vbtest::TempHomeTest {
protected:
    void SetUp() override
    {
        ::setenv("VB_SECRET_BACKEND", "file", 1);
        vb::initPersistRootDir();
        ASSERT_TRUE(vb::persistRootURL().has_value());
        vb::registerRemoteProviders();
        vb::loadConfig();
        vb::registerLocalAndCustomProviders();
    }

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

    vb::SystemPluginBackend backend;
};

class SystemBackendCatalogue : public vbtest::TempHomeTest { };

} // namespace

TEST_F(SystemBackend, KeysSetByThePluginReachTheProviderClientsAndTheConfiguration)
{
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
        const std::string key = std::string("sk-plugin-") + c.userDefault;
        EXPECT_EQ(call("/setLLMApiKey", Json{ { "publisher", c.publisher }, { "API_KEY", key } }.dump())["Code"], 200);
        EXPECT_EQ(vb::SecretStore::standard().value(c.userDefault).toStdString(), key) << c.publisher;
    }
    EXPECT_EQ(vb::globalAPIKeys().openaiApiKey(), "sk-plugin-openai_api_key");
    EXPECT_EQ(vb::globalAPIKeys().deepseekApiKey(), "sk-plugin-deepseek_api_key");
    EXPECT_EQ(vb::globalCustomizedApiKey().get(), "sk-plugin-remote_llm_api_key");
    // The catalogue reports them; the settings file never holds them in the clear.
    const Json providers = call("/getLatestLLMs")["SupportedLLMs"];
    EXPECT_EQ(providers[0]["API_KEY"], "sk-plugin-openai_api_key");
    EXPECT_EQ(providers[6]["Publisher"], "Customized");
    EXPECT_EQ(providers[6]["API_KEY"], "sk-plugin-remote_llm_api_key");
    vb::UserDefaults::standard().sync();
    const auto settings = vbtest::readFile(vb::UserDefaults::standard().filePath());
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->find("sk-plugin"), std::string::npos);
    EXPECT_TRUE(QFileInfo::exists(*vb::configFilePath()));

    // An empty key clears it everywhere.
    call("/setLLMApiKey", R"({"publisher":"OpenAI"})");
    EXPECT_EQ(vb::globalAPIKeys().openaiApiKey(), "");
    EXPECT_EQ(vb::SecretStore::standard().value("openai_api_key"), "");
}

TEST_F(SystemBackend, SelectionIsSharedAndReadBack)
{
    EXPECT_EQ(call("/getCurrentModel"),
        (Json{
            { "Publisher", "OpenAI" }, { "Model", "chatgpt-4o-latest" }, { "Code", 200 }, { "Message", "Success" } }));
    vb::serverStartNeedRunLocalServer = false;
    call("/selectModel", R"({"publisher":"Customized","model":"my-model"})");
    EXPECT_EQ(vb::globalUsingLLMModel().llmName(), "Remote LLM");
    EXPECT_EQ(vb::globalUsingLLMModel().usingModel(), "my-model");
    EXPECT_TRUE(vb::serverStartNeedRunLocalServer);
    EXPECT_EQ(call("/getCurrentModel")["Publisher"], "Remote LLM");
}

TEST_F(SystemBackend, DownloadProgressFollowsTheModelFiles)
{
    const std::string body = R"({"publisher":"Local LLM","model":"llama-3.2-3b"})";
    Json reply = call("/getLocalModelDownloadProgress", body);
    EXPECT_EQ(reply["Code"], 203);
    EXPECT_EQ(reply["IsDownloading"], true);
    EXPECT_EQ(reply["DownloadingPercent"], -1.0);

    const auto model = vb::localLLM().find("llama-3.2-3b");
    ASSERT_TRUE(model.has_value());
    model->LocalLLaMaStatus->setDownloadStatus(vb::LocalModelDownloadStatus::downloadFail);
    reply = call("/getLocalModelDownloadProgress", body);
    EXPECT_EQ(reply["Code"], 202);
    EXPECT_EQ(reply["Message"], "Local model download failed");

    const auto path = vb::modelFilePath(*model);
    ASSERT_TRUE(path.has_value());
    ASSERT_TRUE(vbtest::writeFile(*path, "gguf"));
    ASSERT_TRUE(vbtest::writeFile(*path + ".download.success", ""));
    reply = call("/getLocalModelDownloadProgress", body);
    EXPECT_EQ(reply["Code"], 200);
    EXPECT_EQ(reply["Message"], "Local model downloaded");

    reply = call("/getLocalModelDownloadProgress", R"({"publisher":"Local LLM","model":"customerized-model"})");
    EXPECT_EQ(reply["Code"], 202);
    EXPECT_EQ(reply["Message"], "Local model unknown");
}

TEST_F(SystemBackendCatalogue, GainsTheCustomEndpointOnceWhenItLacksIt)
{
    vb::registerRemoteProviders();
    vb::globalSupportedLLMs().append({ 5, "Local LLM", "local-llms", vb::localSupportedModels() });
    ASSERT_EQ(vb::globalSupportedLLMs().snapshot().size(), 6u);
    vb::SystemPluginBackend backend;
    const vb::Route route = vb::pluginRoutes(backend)[1];
    ASSERT_EQ(route.path, "/getLatestLLMs");
    std::vector<std::thread> callers;
    std::atomic<int> sevens{ 0 };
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
