/*
 * Tests the endpoint helpers, which give each Service a default base address and read an override
 * for it from UserDefaults under overrideKey. An override is used only when isAllowedUrl accepts
 * it; otherwise the default comes back. Further checks cover loopback recognition, the local
 * server port setting and the chat endpoint table. The table maps publisher names to services,
 * chat addresses and plug-in addresses. The TempHomeTest cases write into the standard defaults of
 * their temporary home.
 */
#include "app/Endpoints.h"

#include "platform/defaults/UserDefaults.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

using AppTest = vbtest::TempHomeTest; // this area's tests, each in a temporary home

TEST_F(AppTest, EndpointsUseSafeOverridesAndFallBackOnUnsafeOnes)
{
    auto& defaults = vb::UserDefaults::standard();
    // url appends the path to the service's base address.
    EXPECT_EQ(
        vb::endpoints::url(vb::Service::openAI, "/v1/chat/completions"), "https://api.openai.com/v1/chat/completions");
    // Without an override the local model server is on loopback at port 8080.
    EXPECT_EQ(vb::endpoints::baseUrl(vb::Service::localModelServer), "http://127.0.0.1:8080");

    // Plain http passes only for loopback hosts, while https passes for any host. A trailing slash
    // is dropped (4321/ becomes 4321). Anything refused gives back DeepSeek's default base.
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {
        { "http://127.0.0.1:4321/", "http://127.0.0.1:4321" },
        { "http://localhost:9", "http://localhost:9" },
        { "http://[::1]:77", "http://[::1]:77" },
        { "https://proxy.example.org/openai", "https://proxy.example.org/openai" },
        { "http://api.example.org", "https://api.deepseek.com" }, // plain http to another host is refused
        { "ftp://127.0.0.1", "https://api.deepseek.com" },
        { "not a url", "https://api.deepseek.com" },
    };
    for (const auto& c : cases) {
        // Each case overwrites the same key, so only the latest value counts.
        defaults.setString(vb::endpoints::overrideKey(vb::Service::deepSeek), c.value);
        EXPECT_EQ(vb::endpoints::baseUrl(vb::Service::deepSeek), c.expected) << c.value;
    }

    defaults.setInteger("local_model_server_port", 18080);
    EXPECT_EQ(vb::endpoints::localModelServerPort(), 18080);
    // 70000 lies outside the range of a TCP port, so the default 8080 comes back.
    defaults.setInteger("local_model_server_port", 70000);
    EXPECT_EQ(vb::endpoints::localModelServerPort(), 8080);
}

TEST(Endpoints, LoopbackHostsAreRecognised)
{
    // The short IPv4 forms, a mapped IPv4 address and a scope are read as an address parser reads them.
    for (const char* host : { "localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1", "[::1]", "127.1", "127.0.1",
             "2130706433", "0x7f000001", "::ffff:127.0.0.1", "[::ffff:127.0.0.1]", "::1%lo", " 127.0.0.1 " }) {
        EXPECT_TRUE(vb::endpoints::isLoopbackHost(host)) << host;
    }
    for (const char* host :
        { "example.org", "10.0.0.1", "0.0.0.0", "localhost.example.org", "", "localhost.", "[localhost]", "127.0.0.1.",
            "::", "::127.0.0.1", "::ffff:10.0.0.1", "0127.0.0.1", "127.0.0.256", "localhost " }) {
        EXPECT_FALSE(vb::endpoints::isLoopbackHost(host)) << host;
    }
    // With the second argument true, plain http to a host that is not loopback is accepted.
    EXPECT_TRUE(vb::endpoints::isAllowedUrl("http://my-server.lan:8000/v1/chat/completions", true));
}

// Each publisher's chat address, as the provider clients, the plug-in search and the catalogue route all read it.
TEST_F(AppTest, EndpointsTableGivesEachPublisherOneAddress)
{
    // Only Gemini's plug-in address differs from its chat address, by the trailing "?key=".
    const struct {
        const char* publisher;
        vb::Service service;
        const char* chatUrl;
        const char* pluginUrl;
    } cases[] = {
        { "OpenAI", vb::Service::openAI, "https://api.openai.com/v1/chat/completions",
            "https://api.openai.com/v1/chat/completions" },
        { "Gemini", vb::Service::gemini,
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-pro:generateContent",
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-pro:generateContent?key=" },
        { "Claude-3", vb::Service::claude, "https://api.anthropic.com/v1/messages",
            "https://api.anthropic.com/v1/messages" },
        { "DeepSeek", vb::Service::deepSeek, "https://api.deepseek.com/chat/completions",
            "https://api.deepseek.com/chat/completions" },
        { "OpenRouter", vb::Service::openRouter, "https://openrouter.ai/api/v1/chat/completions",
            "https://openrouter.ai/api/v1/chat/completions" },
        { "Local LLM", vb::Service::localModelServer, "http://127.0.0.1:8080/v1/chat/completions",
            "http://127.0.0.1:8080/v1/chat/completions" },
    };
    const auto rows = vb::endpoints::chatEndpoints();
    // The table has exactly the six publishers listed here.
    ASSERT_EQ(rows.size(), std::size(cases));
    for (const auto& c : cases) {
        // Each service and each publisher appears in exactly one row, so a lookup by either cannot
        // be ambiguous.
        const auto sameService = std::count_if(
            rows.begin(), rows.end(), [&](const vb::endpoints::ChatEndpoint& row) { return row.service == c.service; });
        const auto samePublisher = std::count_if(rows.begin(), rows.end(),
            [&](const vb::endpoints::ChatEndpoint& row) { return row.publisher == c.publisher; });
        EXPECT_EQ(sameService, 1) << c.publisher;
        EXPECT_EQ(samePublisher, 1) << c.publisher;
        const auto* row = vb::endpoints::chatEndpointOf(c.publisher);
        ASSERT_NE(row, nullptr) << c.publisher;
        EXPECT_EQ(row->service, c.service) << c.publisher;
        EXPECT_EQ(vb::endpoints::chatUrl(c.service), c.chatUrl) << c.publisher;
        EXPECT_EQ(vb::endpoints::pluginChatUrl(c.publisher), c.pluginUrl) << c.publisher;
    }
    // The custom endpoint is the user's own address; names outside the table have none.
    for (const char* publisher : { "Remote LLM", "Customized", "openai", "", "Gemini " }) {
        EXPECT_EQ(vb::endpoints::chatEndpointOf(publisher), nullptr) << publisher;
        // A publisher without a row gets an empty plug-in address, not a default.
        EXPECT_EQ(vb::endpoints::pluginChatUrl(publisher), "") << publisher;
    }

    // An override moves the chat address and the plug-in's address alike.
    vb::UserDefaults::standard().setString(vb::endpoints::overrideKey(vb::Service::gemini), "http://127.0.0.1:9/");
    EXPECT_EQ(
        vb::endpoints::pluginChatUrl("Gemini"), "http://127.0.0.1:9/v1beta/models/gemini-pro:generateContent?key=");
    // The stream path places the model name between "models/" and ":streamGenerateContent".
    EXPECT_EQ(vb::endpoints::geminiStreamPath("gemini-1.5-pro"),
        "/v1beta/models/gemini-1.5-pro:streamGenerateContent?alt=sse");
}
