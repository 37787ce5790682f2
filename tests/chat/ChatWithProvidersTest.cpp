// The chat bot with the real provider clients against a scripted chat-completions server on 127.0.0.1.

#include "ChatFakes.h"

#include "chat/ChatBot.h"
#include "platform/defaults/UserDefaults.h"
#include "providers/ProviderFactory.h"
#include "support/Eventually.h"
#include "support/FixtureHttpServer.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

std::string chunk(const std::string& content)
{
    return R"(data: {"choices":[{"index":0,"delta":{"content":")" + content + R"("},"finish_reason":null}]})";
}

} // namespace

TEST(ChatWithProviders, TwoOverlappingRepliesStreamIntoTheirOwnDialogs)
{
    vbtest::TempHome home;
    vbtest::FixtureHttpServer server;
    vb::UserDefaults::standard().setString("openai_base_url", QString::fromStdString(server.baseUrl()));
    server.on("POST", "/v1/chat/completions", [](const vbtest::RecordedRequest& request) {
        const std::string tag = request.body.find("first question") != std::string::npos ? "A" : "B";
        return vbtest::ScriptedReply::lines(
            { chunk(tag + "1 "), chunk(tag + "2 "), chunk(tag + "3"), "data: [DONE]" }, 20ms);
    });

    vb::UserDefaults defaults(home.config() + "/chat.conf");
    vb::providers::ProviderSettings settings;
    settings.usingModel = [] {
        return std::string("gpt-4o");
    };
    settings.apiKey = [](const std::string&) {
        return std::string("test-key");
    };
    vb::ChatBotDependencies deps;
    deps.providers = [settings](const std::string& name, vb::AnswerSink& sink) {
        return vb::providers::makeProviderClientWith(name, sink, settings);
    };
    deps.defaults = &defaults;
    deps.modelSelection = [] {
        return vb::ModelSelection{ "OpenAI", "gpt-4o", "" };
    };
    vb::ChatBot bot(std::move(deps));

    bot.switchTo(vb::Conversation{});
    const vb::ChatTableLookup noTables = [](const QUuid&) {
        return nullptr;
    };
    bot.answer("first question", "", false, noTables);
    bot.answer("second question", "", false, noTables);

    ASSERT_TRUE(vbtest::eventuallyPumping(
        [&] {
            const auto dialogs = bot.dialogs();
            return dialogs[0].botMessage == "A1 A2 A3" && dialogs[1].botMessage == "B1 B2 B3" && !bot.generating();
        },
        10s, 1ms))
        << bot.dialogs()[0].botMessage << " | " << bot.dialogs()[1].botMessage;
    EXPECT_FALSE(bot.dialogs()[0].errorMsg.has_value());
    EXPECT_FALSE(bot.dialogs()[1].errorMsg.has_value());
    ASSERT_EQ(server.requestCount(), 2u);

    bot.flushConversations();
    const auto stored = vb::conversationsFromText(defaults.jsonText("conversations").value_or(""));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->at(0).dialogs, bot.dialogs());
}

TEST(ChatWithProviders, ShutdownCancelsAStreamingReplyAndKeepsWhatArrived)
{
    vbtest::TempHome home;
    vbtest::FixtureHttpServer server;
    vb::UserDefaults::standard().setString("openai_base_url", QString::fromStdString(server.baseUrl()));
    // Two pieces, then a pause beyond the test's time limit: waiting it out instead of cancelling fails the test.
    vbtest::ScriptedReply reply = vbtest::ScriptedReply::lines({ chunk("Partial "), chunk("answer"), chunk(" never") });
    reply.pieces[2].pauseBefore = 3600s;
    server.on("POST", "/v1/chat/completions", reply);

    vb::UserDefaults defaults(home.config() + "/chat.conf");
    vb::providers::ProviderSettings settings;
    settings.usingModel = [] {
        return std::string("gpt-4o");
    };
    settings.apiKey = [](const std::string&) {
        return std::string("test-key");
    };
    vb::ChatBotDependencies deps;
    deps.providers = [settings](const std::string& name, vb::AnswerSink& sink) {
        return vb::providers::makeProviderClientWith(name, sink, settings);
    };
    deps.defaults = &defaults;
    deps.modelSelection = [] {
        return vb::ModelSelection{ "OpenAI", "gpt-4o", "" };
    };
    vb::ChatBot bot(std::move(deps));
    bot.switchTo(vb::Conversation{});
    const vb::ChatTableLookup noTables = [](const QUuid&) {
        return nullptr;
    };
    bot.answer("a question", "", false, noTables);
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return bot.dialogs()[0].botMessage == "Partial answer"; }, 10s, 1ms));

    bot.shutdown();
    EXPECT_FALSE(bot.generating());
    EXPECT_EQ(bot.dialogs()[0].botMessage, "Partial answer");
    EXPECT_FALSE(bot.dialogs()[0].errorMsg.has_value());
    const auto stored = vb::conversationsFromText(defaults.jsonText("conversations").value_or(""));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->at(0).dialogs[0].botMessage, "Partial answer");

    // No more questions after the quit began.
    bot.answer("another question", "", false, noTables);
    EXPECT_EQ(bot.dialogs().size(), 1u);
    bot.shutdown(); // a second call does nothing
}
