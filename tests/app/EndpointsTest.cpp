#include "app/Endpoints.h"

#include "platform/defaults/UserDefaults.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using vbtest::TempHomeTest;

TEST_F(TempHomeTest, EndpointsUseSafeOverridesAndFallBackOnUnsafeOnes)
{
    auto& defaults = vb::UserDefaults::standard();
    EXPECT_EQ(
        vb::endpoints::url(vb::Service::openAI, "/v1/chat/completions"), "https://api.openai.com/v1/chat/completions");
    EXPECT_EQ(vb::endpoints::baseUrl(vb::Service::localModelServer), "http://127.0.0.1:8080");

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
        defaults.setString(vb::endpoints::overrideKey(vb::Service::deepSeek), c.value);
        EXPECT_EQ(vb::endpoints::baseUrl(vb::Service::deepSeek), c.expected) << c.value;
    }

    defaults.setInteger("local_model_server_port", 18080);
    EXPECT_EQ(vb::endpoints::localModelServerPort(), 18080);
    defaults.setInteger("local_model_server_port", 70000);
    EXPECT_EQ(vb::endpoints::localModelServerPort(), 8080);
}

TEST(Endpoints, LoopbackHostsAreRecognised)
{
    for (const char* host : { "localhost", "127.0.0.1", "127.1.2.3", "::1", "[::1]" }) {
        EXPECT_TRUE(vb::endpoints::isLoopbackHost(host)) << host;
    }
    for (const char* host : { "example.org", "10.0.0.1", "0.0.0.0", "localhost.example.org", "" }) {
        EXPECT_FALSE(vb::endpoints::isLoopbackHost(host)) << host;
    }
    EXPECT_TRUE(vb::endpoints::isAllowedUrl("http://my-server.lan:8000/v1/chat/completions", true));
}
