// The chat bot with the real provider clients against a scripted server on 127.0.0.1.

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

// Builds one server-sent event line with `content` as the delta. finishReason is pasted raw into
// the JSON, so the default "null" is a JSON null and a real reason must come already quoted, as
// R"("stop")" does. Content is not escaped, so it must hold no quote or backslash.
std::string chunk(const std::string& content, const char* finishReason = "null")
{
    return R"(data: {"choices":[{"index":0,"delta":{"content":")" + content + R"("},"finish_reason":)" + finishReason
        + "}]}";
}

// Finds no table for any id, so no question here is tied to a chat's table.
const vb::ChatTableLookup noTables = [](const QUuid&) {
    return nullptr;
};

// A chat bot over the real clients, every provider's address at `server`, asking `selection` with a key for each.
std::unique_ptr<vb::ChatBot> botOverRealClients(
    vb::UserDefaults& defaults, const vbtest::FixtureHttpServer& server, const vb::ModelSelection& selection)
{
    // These keys go to the process-wide standard defaults, not to the `defaults` passed in, which
    // the bot gets only through deps.
    auto& standard = vb::UserDefaults::standard();
    for (const char* key :
        { "openai_base_url", "gemini_base_url", "claude_base_url", "deepseek_base_url", "openrouter_base_url" }) {
        standard.setString(key, QString::fromStdString(server.baseUrl()));
    }
    // The local model server setting takes a port rather than a URL, so the server's port is set
    // too.
    standard.setInteger("local_model_server_port", server.port());

    // Every provider gets the key "test-key". The customized (Remote LLM) route points at
    // /custom/chat on this server with an empty key and the model "served-model".
    vb::providers::ProviderSettings settings;
    settings.usingModel = [model = selection.usingModel] {
        return model;
    };
    settings.apiKey = [](const std::string&) {
        return std::string("test-key");
    };
    settings.customizedApiUrl = [url = server.baseUrl() + "/custom/chat"] {
        return url;
    };
    settings.customizedApiKey = [] {
        return std::string();
    };
    settings.customizedModel = [] {
        return std::string("served-model");
    };
    vb::ChatBotDependencies deps;
    // settings is copied into the lambda, so the factory stays valid after this function returns.
    deps.providers = [settings](const std::string& name, vb::AnswerSink& sink) {
        return vb::providers::makeProviderClientWith(name, sink, settings);
    };
    deps.defaults = &defaults;
    deps.modelSelection = [selection] {
        return selection;
    };
    return std::make_unique<vb::ChatBot>(std::move(deps));
}

} // namespace

TEST(ChatWithProviders, TwoOverlappingRepliesStreamIntoTheirOwnDialogs)
{
    vbtest::TempHome home;
    vbtest::FixtureHttpServer server;
    server.on("POST", "/v1/chat/completions", [](const vbtest::RecordedRequest& request) {
        // Tags each reply by which question its request body holds, so the two interleaved streams
        // can be told apart.
        const std::string tag = request.body.find("first question") != std::string::npos ? "A" : "B";
        return vbtest::ScriptedReply::lines(
            { chunk(tag + "1 "), chunk(tag + "2 "), chunk(tag + "3"), "data: [DONE]" }, 20ms);
    });

    vb::UserDefaults defaults(home.config() + "/chat.conf");
    const auto bot = botOverRealClients(defaults, server, { "OpenAI", "gpt-4o", "" });

    bot->switchTo(vb::Conversation{});
    // Asked right after the first, so both replies stream at the same time and each must land in
    // its own dialog.
    bot->answer("first question", "", false, noTables);
    bot->answer("second question", "", false, noTables);

    // Polls every 1ms for up to 10s while pumping main-thread work. On failure, both messages as
    // they stood are printed.
    ASSERT_TRUE(vbtest::eventuallyPumping(
        [&] {
            const auto dialogs = bot->dialogs();
            return dialogs[0].botMessage == "A1 A2 A3" && dialogs[1].botMessage == "B1 B2 B3" && !bot->generating();
        },
        10s, 1ms))
        << bot->dialogs()[0].botMessage << " | " << bot->dialogs()[1].botMessage;
    EXPECT_FALSE(bot->dialogs()[0].errorMsg.has_value());
    EXPECT_FALSE(bot->dialogs()[1].errorMsg.has_value());
    ASSERT_EQ(server.requestCount(), 2u);

    // Flushing writes the conversation to `defaults` now, so the stored copy can be compared with
    // the dialogs in memory.
    bot->flushConversations();
    const auto stored = vb::conversationsFromText(defaults.jsonText("conversations").value_or(""));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->at(0).dialogs, bot->dialogs());
}

// Each protocol's proper end with no text: the dialog says so (DeepSeek and OpenRouter in their own words), and is
// saved that way, not left waiting for ever and read as interrupted after a restart.
TEST(ChatWithProviders, AReplyThatEndsWithoutTextSaysSo)
{
    const std::string noAnswer = "The model returned no answer.";
    const auto emptyStream = vbtest::ScriptedReply::lines({ chunk("", R"("stop")"), "data: [DONE]" });
    struct Case {
        vb::ModelSelection selection;
        const char* path;
        vbtest::ScriptedReply reply;
        std::string botMessage;
        std::optional<std::string> errorMsg;
    };
    // Only deepseek-v3 and OpenRouter turn an empty end into a timeout text in botMessage with no
    // errorMsg. The other cases leave botMessage empty and set errorMsg to noAnswer. The Local LLM
    // case answers with one non-streamed JSON body.
    const Case cases[] = {
        { { "OpenAI", "gpt-4o", "" }, "/v1/chat/completions", emptyStream, "", noAnswer },
        { { "Local LLM", "gemma-3-12b", "" }, "/v1/chat/completions",
            vbtest::ScriptedReply::json(R"({"choices":[{"message":{"role":"assistant","content":""}}]})"), "",
            noAnswer },
        { { "Remote LLM", "", "" }, "/custom/chat", emptyStream, "", noAnswer },
        { { "DeepSeek", "deepseek-v3:deepseek-chat", "" }, "/chat/completions", emptyStream, "DeepSeek V3 api timeout!",
            std::nullopt },
        { { "DeepSeek", "deepseek-coder", "" }, "/chat/completions", emptyStream, "", noAnswer },
        { { "OpenRouter", "Llama:meta-llama/llama-4-scout", "" }, "/api/v1/chat/completions", emptyStream,
            "OpenRouter api timeout!", std::nullopt },
        { { "Claude-3", "claude-3-7-sonnet-20250219", "" }, "/v1/messages",
            vbtest::ScriptedReply::lines(
                { R"(data: {"type":"message_start","message":{}})", R"(data: {"type":"message_stop"})" }),
            "", noAnswer },
        { { "Gemini", "gemini-2.0-flash", "" }, "/v1beta/models/gemini-2.0-flash:streamGenerateContent",
            vbtest::ScriptedReply::lines({ R"(data: {"usageMetadata":{"promptTokenCount":3}})" }), "", noAnswer },
    };
    vbtest::TempHome home;
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection.llmName + " " + c.selection.usingModel);
        vbtest::FixtureHttpServer server;
        server.on("POST", c.path, c.reply);
        // Each case gets its own defaults file, numbered by run, so the restart below reads only
        // this case's conversation.
        vb::UserDefaults defaults(home.config() + "/chat-" + QString::number(++run) + ".conf");
        testing::internal::CaptureStdout(); // some clients print the model and the status
        {
            const auto bot = botOverRealClients(defaults, server, c.selection);
            bot->switchTo(vb::Conversation{});
            bot->answer("a question", "", false, noTables);
            // The new dialog's id is taken right after asking, so the wait below is for this
            // answer alone.
            const QUuid asked = bot->dialogs()[0].id;
            ASSERT_TRUE(vbtest::eventuallyPumping([&] { return !bot->isAnswering(asked); }, 10s, 1ms));
            EXPECT_FALSE(bot->generating());
            EXPECT_EQ(bot->dialogs()[0].botMessage, c.botMessage);
            EXPECT_EQ(bot->dialogs()[0].errorMsg, c.errorMsg);
            EXPECT_EQ(server.requestCount(), 1u);
        }
        (void)testing::internal::GetCapturedStdout();
        // A bot given only the defaults loads what was saved. Its errorMsg must match the live one
        // rather than read as an interrupted reply.
        vb::ChatBotDependencies restart;
        restart.defaults = &defaults;
        const vb::ChatBot restarted(std::move(restart));
        ASSERT_EQ(restarted.conversations().size(), 1u);
        EXPECT_EQ(restarted.conversations()[0].dialogs[0].errorMsg, c.errorMsg);
    }
}

// The quit cancels a reply: what arrived stays as the answer, with no error over it, even when nothing had arrived.
TEST(ChatWithProviders, ShutdownCancelsAStreamingReplyAndKeepsWhatArrived)
{
    vbtest::TempHome home;
    int run = 0;
    // Two runs: two pieces arrive before the stall in the first, nothing in the second.
    const std::vector<std::string> arrivals[] = { { "Partial ", "answer" }, {} };
    for (const auto& arrived : arrivals) {
        vbtest::FixtureHttpServer server;
        // What arrives, then a pause beyond the test's time limit: waiting it out instead of cancelling fails the test.
        std::vector<std::string> lines;
        std::string expected;
        for (const auto& piece : arrived) {
            lines.push_back(chunk(piece));
            expected += piece;
        }
        lines.push_back(chunk(" never"));
        vbtest::ScriptedReply reply = vbtest::ScriptedReply::lines(lines);
        // Only the final " never" line is delayed, by an hour, so it can never arrive within the
        // 10s wait.
        reply.pieces.back().pauseBefore = 3600s;
        server.on("POST", "/v1/chat/completions", reply);
        SCOPED_TRACE("arrived: " + expected);

        vb::UserDefaults defaults(home.config() + "/chat-" + QString::number(++run) + ".conf");
        const auto bot = botOverRealClients(defaults, server, { "OpenAI", "gpt-4o", "" });
        bot->switchTo(vb::Conversation{});
        bot->answer("a question", "", false, noTables);
        // Waits until the request is in and every piece before the pause has shown up. With
        // nothing arrived, expected is empty and the request count decides.
        ASSERT_TRUE(vbtest::eventuallyPumping(
            [&] { return server.requestCount() == 1 && bot->dialogs()[0].botMessage == expected; }, 10s, 1ms));

        // No pumping follows, so the checks below show that shutdown() itself ends generation and
        // saves the partial answer to `defaults`.
        bot->shutdown();
        EXPECT_FALSE(bot->generating());
        EXPECT_EQ(bot->dialogs()[0].botMessage, expected);
        EXPECT_FALSE(bot->dialogs()[0].errorMsg.has_value());
        const auto stored = vb::conversationsFromText(defaults.jsonText("conversations").value_or(""));
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->at(0).dialogs[0].botMessage, expected);
        EXPECT_FALSE(stored->at(0).dialogs[0].errorMsg.has_value());

        // No more questions after the quit began.
        bot->answer("another question", "", false, noTables);
        // The question asked after shutdown adds no dialog.
        EXPECT_EQ(bot->dialogs().size(), 1u);
        bot->shutdown(); // a second call does nothing
    }
}
