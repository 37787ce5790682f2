// What each provider puts on the wire: a peer that receives anything else refuses the request or misreads it.
#include "ProviderTestSupport.h"

#include "providers/ClaudeServer.h"
#include "providers/DeepSeekServer.h"
#include "providers/GeminiServer.h"
#include "providers/LocalLLMServer.h"
#include "providers/OpenAIServer.h"
#include "providers/OpenRouterServer.h"
#include "providers/ProviderFactory.h"
#include "providers/RemoteLLMServer.h"

#include "app/Globals.h"
#include "app/SharedState.h"
#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vbtest::ScriptedReply;
using ProvidersTest = vbtest::TempHomeTest; // this area's tests, each in a temporary home

const std::string kPrompt = "Passages: \xC2\xAB"
                            "cells\xC2\xBB \"divide\"\nQuestion: why?";

ScriptedReply chatReply()
{
    return ScriptedReply::lines({ vbtest::chunk("ok", "stop") });
}

ScriptedReply claudeReply()
{
    return ScriptedReply::lines({ "event: content_block_delta",
        R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"ok"}})", "",
        "event: message_stop", R"(data: {"type":"message_stop"})" });
}

ScriptedReply geminiReply()
{
    return ScriptedReply::lines(
        { R"(data: {"candidates":[{"content":{"parts":[{"text":"ok"}],"role":"model"}}]})", "" });
}

struct Shape {
    const char* provider;
    std::string usingModel;
    std::string path;
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers; // every header but Host and Content-Length, in order
    json body;
    std::string rawBodyHas; // how a number must be written
    std::vector<std::string> printed;
};

TEST_F(ProvidersTest, EachProviderSendsItsRequestShape)
{
    vbtest::FixtureHttpServer server;
    vbtest::pointEndpointsAt(server);
    server.on("POST", "/chat/completions", chatReply());
    server.on("POST", "/v1/chat/completions", chatReply());
    server.on("POST", "/api/v1/chat/completions", chatReply());
    server.on("POST", "/custom/v1/chat/completions", chatReply());
    server.on("POST", "/v1/messages", claudeReply());
    server.on("POST", "/v1beta/models/gemini-2.5-pro-exp-03-25:streamGenerateContent", geminiReply());

    const json systemFirst
        = json::array({ { { "role", "system" }, { "content", "You are a helpful reader assistant" } },
            { { "role", "user" }, { "content", kPrompt } } });
    const json userFirst
        = json::array({ { { "role", "user" }, { "content", kPrompt } }, { { "role", "system" }, { "content", "" } } });
    const Shape shapes[] = {
        { "DeepSeek", "deepseek-r1:deepseek-reasoner", "/chat/completions", "",
            { { "Authorization", "Bearer key-deepseek_api_key" }, { "Content-Type", "application/json" },
                { "Accept", "application/json" } },
            { { "model", "deepseek-reasoner" }, { "messages", systemFirst }, { "temperature", 0.6 },
                { "stream", true } },
            "\"temperature\":0.6", {} },
        { "OpenAI", "chatgpt-4o-latest", "/v1/chat/completions", "",
            { { "Authorization", "Bearer key-openai_api_key" }, { "Content-Type", "application/json" } },
            { { "model", "chatgpt-4o-latest" }, { "messages", userFirst }, { "temperature", 0.6 }, { "stream", true } },
            "\"temperature\":0.6", { "200" } },
        { "Claude-3", "claude-3.7-sonnet:claude-3-7-sonnet-20250219", "/v1/messages", "",
            { { "x-api-key", "key-anthropic_api_key" }, { "anthropic-version", "2023-06-01" },
                { "content-type", "application/json" } },
            { { "model", "claude-3-7-sonnet-20250219" },
                { "messages", json::array({ { { "role", "user" }, { "content", kPrompt } } }) }, { "max_tokens", 1024 },
                { "stream", true } },
            "\"max_tokens\":1024",
            { "claude-3.7-sonnet:claude-3-7-sonnet-20250219", "claude-3-7-sonnet-20250219", "200" } },
        { "OpenRouter", "DeepSeek R1(free):deepseek/deepseek-r1:free", "/api/v1/chat/completions", "",
            { { "Authorization", "Bearer key-openrouter_api_key" }, { "Content-Type", "application/json" },
                { "Accept", "application/json" }, { "HTTP-Referer", vb::providers::kMakerSiteUrl },
                { "X-Title", "Vellumbright" } },
            { { "model", "deepseek/deepseek-r1:free" }, { "messages", systemFirst }, { "temperature", 1 },
                { "stream", true } },
            "\"temperature\":1}", { "deepseek/deepseek-r1:free" } }, // an integer, not 1.0
        { "Local LLM", "QwQ-32B", "/v1/chat/completions", "",
            { { "Authorization", "Bearer no-key" }, { "Content-Type", "application/json" } },
            { { "model", "QwQ-32B" }, { "messages", userFirst }, { "temperature", 0.6 }, { "stream", true } },
            "\"temperature\":0.6", {} },
        { "Remote LLM", "ignored:by-this-client", "/custom/v1/chat/completions", "",
            { { "Authorization", "Bearer key-custom" }, { "Content-Type", "application/json" } },
            { { "model", "my-model" }, { "messages", userFirst }, { "temperature", 0.5 }, { "stream", true } },
            "\"temperature\":0.5", {} },
        { "Gemini", "gemini-2.5-pro:gemini-2.5-pro-exp-03-25",
            "/v1beta/models/gemini-2.5-pro-exp-03-25:streamGenerateContent", "alt=sse",
            { { "x-goog-api-key", "key-gemini_api_key" }, { "Content-Type", "application/json" } },
            { { "contents",
                json::array({ { { "role", "user" }, { "parts", json::array({ { { "text", kPrompt } } }) } } }) } },
            "", { "gemini-2.5-pro:gemini-2.5-pro-exp-03-25", "gemini-2.5-pro-exp-03-25" } },
    };

    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.provider);
        vbtest::RecordingSink sink;
        auto client = vb::providers::makeProviderClientWith(shape.provider, sink,
            vbtest::settingsFor(shape.usingModel, server.baseUrl() + "/custom/v1/chat/completions"));
        ASSERT_TRUE(client);
        const size_t before = server.requestCount();
        const auto target = vbtest::makeTarget();
        testing::internal::CaptureStdout();
        const auto thrown = vbtest::answer(*client, kPrompt, target);
        const std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_FALSE(thrown) << *thrown;
        EXPECT_EQ(sink.events(), std::vector{ vbtest::piece("ok", target.dialogId) });
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& sent = requests.back();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.path, shape.path);
        EXPECT_EQ(sent.query, shape.query);
        std::vector<std::pair<std::string, std::string>> headers;
        for (const auto& header : sent.headers) {
            if (header.first != "Host" && header.first != "Content-Length") {
                headers.push_back(header);
            }
        }
        EXPECT_EQ(headers, shape.headers);
        EXPECT_EQ(json::parse(sent.body, nullptr, false), shape.body) << sent.body;
        EXPECT_NE(sent.body.find(shape.rawBodyHas), std::string::npos) << sent.body;

        std::string expectedPrinted;
        for (const auto& line : shape.printed) {
            expectedPrinted += line + "\n";
        }
        EXPECT_EQ(printed, expectedPrinted);
        EXPECT_EQ(printed.find("key-"), std::string::npos);
    }
    vbtest::RecordingSink sink;
    const vb::ProviderFactory factory = vb::providers::makeProviderClient; // the shape the chat engine takes
    EXPECT_FALSE(factory("Bard", sink));
}

// The shape test points every service at one fixture server, where OpenAI and the local server share a path: here
// each service has its own address, so a client sending to another service's (with that service's key) shows.
TEST_F(ProvidersTest, EachClientSendsToItsOwnServicesAddress)
{
    using namespace vb::providers;
    auto& defaults = vb::UserDefaults::standard();
    defaults.setString("openai_base_url", "https://openai.test");
    defaults.setString("deepseek_base_url", "https://deepseek.test");
    defaults.setString("openrouter_base_url", "https://openrouter.test");
    defaults.setInteger("local_model_server_port", 8123);
    const auto settings = vbtest::settingsFor("label:model", "https://custom.test/any/path");
    testing::internal::CaptureStdout(); // OpenRouter prints the model
    const std::pair<std::string, std::string> cases[] = {
        { OpenAIAPI(settings).createRequest("q").url, "https://openai.test/v1/chat/completions" },
        { DeepSeekAPI(settings).createRequest("q").url, "https://deepseek.test/chat/completions" },
        { OpenRouterAPI(settings).createRequest("q").url, "https://openrouter.test/api/v1/chat/completions" },
        { LocalLLMAPI(settings).createRequest("q").url, "http://127.0.0.1:8123/v1/chat/completions" },
        { RemoteLLMAPI(settings).createRequest("q").url, "https://custom.test/any/path" },
    };
    (void)testing::internal::GetCapturedStdout();
    for (const auto& [sent, expected] : cases) {
        EXPECT_EQ(sent, expected);
    }
}

// A proxy named by the environment serves hosted providers; it cannot reach this machine's loopback address, where
// the local model server and often the user's own endpoint listen.
TEST_F(ProvidersTest, OnlyHostedProvidersAreAskedThroughTheEnvironmentsProxy)
{
    vbtest::FixtureHttpServer server;
    vbtest::pointEndpointsAt(server);
    server.on("POST", "/v1/chat/completions", chatReply());
    vbtest::FixtureHttpServer proxy; // answers 404 to everything: what reaches it went through it
    ::setenv("http_proxy", proxy.baseUrl().c_str(), 1); // the test main clears both for every other test
    ::setenv("https_proxy", proxy.baseUrl().c_str(), 1);
    vb::UserDefaults::standard().setString("openai_base_url", "https://api.openai.test");
    const std::string port = std::to_string(server.port());

    struct Case {
        const char* provider;
        std::string customUrl;
        std::optional<std::string> proxyAsked; // the target the proxy got; none: the server was reached directly
    };
    const Case cases[] = {
        { "Local LLM", "", std::nullopt },
        { "Remote LLM", "http://localhost:" + port + "/v1/chat/completions", std::nullopt },
        { "Remote LLM", "http://127.0.0.1:" + port + "/v1/chat/completions", std::nullopt },
        { "Remote LLM", "http://llm.example.invalid/v1/chat/completions",
            "http://llm.example.invalid/v1/chat/completions" },
        { "OpenAI", "", "api.openai.test:443" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.customUrl);
        vbtest::RecordingSink sink;
        auto client
            = vb::providers::makeProviderClientWith(c.provider, sink, vbtest::settingsFor("model", c.customUrl));
        ASSERT_TRUE(client);
        const size_t before = server.requestCount();
        const size_t proxyBefore = proxy.requestCount();
        const auto target = vbtest::makeTarget();
        testing::internal::CaptureStdout();
        (void)vbtest::answer(*client, kPrompt, target);
        (void)testing::internal::GetCapturedStdout();
        const auto events = sink.eventsFor(target.dialogId);
        if (c.proxyAsked) {
            ASSERT_EQ(proxy.requestCount(), proxyBefore + 1);
            EXPECT_EQ(proxy.requests().back().target, *c.proxyAsked);
            EXPECT_EQ(server.requestCount(), before);
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.front().kind, vbtest::SinkEvent::Kind::failure);
        } else {
            EXPECT_EQ(proxy.requestCount(), proxyBefore);
            EXPECT_EQ(server.requestCount(), before + 1);
            EXPECT_EQ(events, std::vector{ vbtest::piece("ok", target.dialogId) });
        }
    }
    ::unsetenv("http_proxy");
    ::unsetenv("https_proxy");
}

TEST_F(ProvidersTest, IdleTimeOutsFollowTheModel)
{
    using namespace vb::providers;
    struct Case {
        std::function<vb::http::Request(const ProviderSettings&)> build;
        const char* model;
        std::chrono::milliseconds idle;
    };
    const auto deepSeek = [](const ProviderSettings& s) {
        return DeepSeekAPI(s).createRequest("q");
    };
    const auto local = [](const ProviderSettings& s) {
        return LocalLLMAPI(s).createRequest("q");
    };
    const Case cases[] = {
        { deepSeek, "deepseek-v3:deepseek-chat", 60s },
        { deepSeek, "deepseek-r1:deepseek-reasoner", 180s },
        { deepSeek, "deepseek-reasoner", 180s },
        { local, "QwQ-32B", 600s },
        { local, "marco-o1", 600s },
        { local, "qwq-32b", 180s },
        { local, "QwQ-32B ", 180s },
        { local, "QwQ-32B-Preview", 180s },
        { local, "Marco-o1", 180s },
        { [](const ProviderSettings& s) { return OpenAIAPI(s).createRequest("q"); }, "gpt-4o", 10s },
        { [](const ProviderSettings& s) { return OpenRouterAPI(s).createRequest("q"); }, "meta-llama/llama-4-scout",
            180s },
        { [](const ProviderSettings& s) { return ClaudeAPI(s).createRequest("q"); }, "claude-3-opus", 20s },
        { [](const ProviderSettings& s) { return RemoteLLMAPI(s).createRequest("q"); }, "any", 20s },
        { [](const ProviderSettings& s) { return GeminiAPI(s).createRequest("gemini-2.0-flash", "k", "q"); }, "any",
            300s },
    };
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        EXPECT_EQ(c.build(vbtest::settingsFor(c.model, "https://example.org/v1/chat/completions")).idleTimeout, c.idle)
            << c.model;
    }
    (void)testing::internal::GetCapturedStdout();
}

TEST_F(ProvidersTest, OnlyAStreamedRequestCarriesTemperatureAndStream)
{
    using namespace vb::providers;
    const auto settings = vbtest::settingsFor("deepseek-v3:deepseek-chat", "https://example.org/x");
    const std::vector<std::pair<std::string, vb::http::Request>> unstreamed = {
        { "DeepSeek", DeepSeekAPI(settings).createRequest("q", false) },
        { "OpenAI", OpenAIAPI(settings).createRequest("q", false) },
        { "OpenRouter", OpenRouterAPI(settings).createRequest("q", false) },
        { "Local LLM", LocalLLMAPI(settings).createRequest("q", false) },
        { "Remote LLM", RemoteLLMAPI(settings).createRequest("q", false) },
    };
    for (const auto& [name, request] : unstreamed) {
        const json body = json::parse(request.body);
        EXPECT_EQ(body.size(), 2u) << name << ": " << request.body;
        EXPECT_TRUE(body.contains("model") && body.contains("messages")) << name;
    }
    testing::internal::CaptureStdout();
    const auto claude = ClaudeAPI(settings).createRequest("q", false);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(json::parse(claude.body).value("stream", false), true);
}

// OpenAI's fine-tuned models and local models ("qwen2.5:7b") have a ":" in their own names: those clients send the
// entry whole, where the others send what follows the label.
TEST_F(ProvidersTest, OpenAIAndTheLocalServerSendAModelEntryHoldingAColonWhole)
{
    using namespace vb::providers;
    struct Case {
        const char* entry;
        std::function<vb::http::Request(const ProviderSettings&)> build;
        const char* sent;
    };
    const Case cases[] = {
        { "ft:gpt-4o-mini-2024-07-18:org::abc123",
            [](const ProviderSettings& s) { return OpenAIAPI(s).createRequest("q"); },
            "ft:gpt-4o-mini-2024-07-18:org::abc123" },
        { "qwen2.5:7b", [](const ProviderSettings& s) { return LocalLLMAPI(s).createRequest("q"); }, "qwen2.5:7b" },
        { "deepseek-v3:deepseek-chat", [](const ProviderSettings& s) { return DeepSeekAPI(s).createRequest("q"); },
            "deepseek-chat" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::parse(c.build(vbtest::settingsFor(c.entry)).body)["model"], c.sent) << c.entry;
    }
}

TEST_F(ProvidersTest, ModelEntriesBecomeModelIds)
{
    const std::pair<const char*, const char*> cases[] = {
        { "deepseek-v3:deepseek-chat", "deepseek-chat" },
        { "Llama 4 Scout:meta-llama/llama-4-scout", "meta-llama/llama-4-scout" },
        { "DeepSeek R1(free):deepseek/deepseek-r1:free", "deepseek/deepseek-r1:free" },
        { "gemini-2.0-flash", "gemini-2.0-flash" },
        { "label:", "" },
        { "", "" },
    };
    for (const auto& [entry, id] : cases) {
        EXPECT_EQ(vb::providers::modelIdOf(entry), id) << entry;
    }
}

TEST_F(ProvidersTest, TheApplicationsValuesReachTheRequests)
{
    qputenv("VB_SECRET_BACKEND", "file");
    vb::globalUsingLLMModel().setUsingModel("deepseek-v3:deepseek-chat");
    ASSERT_TRUE(vb::SecretStore::standard().setValue("deepseek_api_key", "sk-stored"));
    vb::globalCustomizedApiUrl().set("https://llm.example.org/v1/chat/completions");
    vb::globalCustomizedApiKey().set("sk-custom");
    vb::globalCustomizedModel().set("served-model");
    const auto settings = vb::providers::defaultProviderSettings();

    const auto deepSeek = vb::providers::DeepSeekAPI(settings).createRequest("q");
    EXPECT_EQ(json::parse(deepSeek.body)["model"], "deepseek-chat");
    EXPECT_EQ(deepSeek.headers.front().second, "Bearer sk-stored");

    const auto remote = vb::providers::RemoteLLMAPI(settings).createRequest("q");
    EXPECT_EQ(remote.url, "https://llm.example.org/v1/chat/completions");
    EXPECT_EQ(remote.headers.front().second, "Bearer sk-custom");
    EXPECT_EQ(json::parse(remote.body)["model"], "served-model");

    // A key typed later applies to the next request.
    ASSERT_TRUE(vb::SecretStore::standard().setValue("deepseek_api_key", "sk-new"));
    EXPECT_EQ(vb::providers::DeepSeekAPI(settings).createRequest("q").headers.front().second, "Bearer sk-new");
    qunsetenv("VB_SECRET_BACKEND");
}

} // namespace
