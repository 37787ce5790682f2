#include "BackendProcess.h"

#include "pluginapi/HttpTestClient.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>

using nlohmann::json;
using vbtest::BackendProcess;
using vbtest::rawRequest;

namespace {

class Backend : public vbtest::TempHomeTest {
protected:
    json post(const BackendProcess& app, const std::string& path, const json& body = json::object())
    {
        const vbtest::RawReply reply = rawRequest(app.port(), "POST", path, body.dump());
        EXPECT_EQ(reply.status, 200) << path;
        return json::parse(reply.body, nullptr, false);
    }
};

} // namespace

TEST_F(Backend, StartsQuitsOnTermAndKeepsItsChoicesAcrossARestart)
{
    {
        BackendProcess app(home);
        ASSERT_TRUE(app.start()) << app.output();
        ASSERT_TRUE(app.serverStarted()) << app.output();
        EXPECT_EQ(
            post(app, "/selectModel", { { "publisher", "Claude-3" }, { "model", "claude-3-opus" } })["Code"], 200);
        EXPECT_EQ(
            post(app, "/setLLMApiKey", { { "publisher", "Claude-3" }, { "API_KEY", "sk-ant-e2e-secret" } })["Code"],
            200);
        EXPECT_TRUE(app.signalAndWait(SIGTERM)) << app.output();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        // No key is ever printed.
        EXPECT_EQ(app.output().find("sk-ant-e2e-secret"), std::string::npos) << app.output();
    }
    BackendProcess again(home);
    ASSERT_TRUE(again.start());
    const json current = post(again, "/getCurrentModel");
    EXPECT_EQ(current["Publisher"], "Claude-3");
    EXPECT_EQ(current["Model"], "claude-3-opus");
    const json catalogue = post(again, "/getLatestLLMs");
    EXPECT_EQ(catalogue["SupportedLLMs"][2]["Publisher"], "Claude-3");
    EXPECT_EQ(catalogue["SupportedLLMs"][2]["API_KEY"], "sk-ant-e2e-secret");
    EXPECT_TRUE(again.signalAndWait(SIGINT));
    EXPECT_EQ(again.exitCode(), 0);
}

TEST_F(Backend, ASecondInstanceOnATakenPortReportsItAndKeepsRunning)
{
    BackendProcess first(home);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.serverStarted());
    BackendProcess second(home, first.port());
    ASSERT_TRUE(second.start()) << second.output();
    EXPECT_FALSE(second.serverStarted());
    EXPECT_NE(second.output().find("Server start error: "), std::string::npos) << second.output();
    EXPECT_TRUE(second.running());
    // The first still answers; the second quits in order like any other.
    EXPECT_EQ(post(first, "/getSupportedLLMs")["Code"], 505);
    EXPECT_TRUE(second.signalAndWait(SIGTERM));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(first.signalAndWait(SIGTERM));
}
