/*
 * Drives ChatBot::answer with plug-in search requests through the ChatBotTest fixture's fake
 * search and embedder, then checks the LLMResponse it returns. A search runs only when the request
 * names the provider and model label currently selected and a table id that resolves. The fake
 * search records each call, so tests can check how many candidates were asked for and which fields
 * were packed. Other tests cover parsing of packed text values, the reply's JSON text, plug-in
 * searches running on other threads beside a normal answer, and falling back to the application's
 * global model selection.
 */
#include "ChatBotFixture.h"

#include "app/Globals.h"
#include "app/SharedState.h"
#include "chat/PluginSearch.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <thread>

using namespace std::chrono_literals;
using chattest::ChatBotTest;

namespace {

// A hit with five packed fields. Its _id is derived from the text and note is always "n", which
// lets a test show a packed field that the reply leaves out.
vb::SearchHit hit(const std::string& text, const std::string& year, const std::string& score)
{
    return vb::SearchHit{ { "_id", "text", "year", "score", "note" }, { "id-" + text, text, year, score, "n" } };
}

// By default the request asks for text, year and score as string, int and float, one field of each
// type.
vb::PluginSearchRequest request(std::string publisher, std::string model, std::int64_t topn,
    std::vector<vb::ShowField> fields = { { "text", "string" }, { "year", "int" }, { "score", "float" } })
{
    vb::PluginSearchRequest r;
    r.tableId = "doc-1";
    r.query = "what is measured";
    r.llmPublisher = std::move(publisher);
    r.model = std::move(model);
    r.topn = topn;
    r.packFields = std::move(fields);
    return r;
}

} // namespace

TEST_F(ChatBotTest, PluginSearchCodesAndCounts)
{
    std::vector<vb::SearchHit> fifteen;
    for (int i = 1; i <= 15; ++i) {
        // Passage i is i 'x' characters long with year 2000+i, so length order and year order
        // agree: the longest passage has year 2015.
        fifteen.push_back(hit(std::string(static_cast<std::size_t>(i), 'x'), std::to_string(2000 + i), "0.5"));
    }
    search = std::make_shared<chattest::FakeSearch>(std::vector<vb::SearchResult>{ fifteen });
    // The entry in use is "deepseek-v3:deepseek-chat". A request matches it by the label before
    // the colon or by the whole entry. It does not match by the model id after the colon, by
    // another provider, or by a differently cased provider.
    select("DeepSeek", "deepseek-v3:deepseek-chat");
    auto& chatBot = makeBot();

    struct Case {
        const char* what;
        vb::PluginSearchRequest request;
        int code;
        std::string message;
        std::int64_t resultSize;
        int candidates; // asked of the table; 0: no search
        bool endpoint;
    };
    auto otherTable = request("DeepSeek", "deepseek-v3", 3);
    otherTable.tableId = "missing";
    // Candidates asked of the table are five times topn, so 3 gives 15. A topn of zero or below
    // answers Success without searching. A huge topn is capped at 5000 candidates and returns the
    // 15 hits available. A mismatched provider or model gives code -1 with no message, and an
    // unknown table gives 201.
    const std::vector<Case> cases{
        { "label in use", request("DeepSeek", "deepseek-v3", 3), 200, "Success", 3, 15, true },
        { "whole entry in use", request("DeepSeek", "deepseek-v3:deepseek-chat", 3), 200, "Success", 3, 15, true },
        { "model id alone", request("DeepSeek", "deepseek-chat", 3), -1, "", 0, 0, false },
        { "other provider", request("OpenAI", "deepseek-v3", 3), -1, "", 0, 0, false },
        { "provider in another case", request("deepseek", "deepseek-v3", 3), -1, "", 0, 0, false },
        { "no table", otherTable, 201, "Table not exist!", 0, 0, false },
        { "topn 0", request("DeepSeek", "deepseek-v3", 0), 200, "Success", 0, 0, true },
        { "negative topn", request("DeepSeek", "deepseek-v3", -4), 200, "Success", 0, 0, true },
        { "huge topn", request("DeepSeek", "deepseek-v3", std::numeric_limits<std::int64_t>::max()), 200, "Success", 15,
            5000, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The call count before the answer isolates the searches made by this one case.
        const auto before = search->calls().size();
        const auto response = chatBot.answer(c.request);
        EXPECT_EQ(response.Code, c.code);
        EXPECT_EQ(response.Message, c.message);
        EXPECT_EQ(response.ResultSize, c.resultSize);
        EXPECT_TRUE(response.RelevantTexts.empty());
        // The requested names are listed on every path.
        EXPECT_EQ(response.StringFields, std::vector<std::string>{ "text" });
        EXPECT_EQ(response.IntFields, std::vector<std::string>{ "year" });
        EXPECT_EQ(response.FloatFields, std::vector<std::string>{ "score" });
        // With one field per type, StringValues has a single inner list whose length equals
        // ResultSize, even when no search ran.
        ASSERT_EQ(response.StringValues.size(), 1u);
        EXPECT_EQ(response.StringValues[0].size(), static_cast<std::size_t>(c.resultSize));
        EXPECT_EQ(response.IntValues[0].size(), static_cast<std::size_t>(c.resultSize));
        // In these rows LLMChatAPI is filled exactly when the reply code is 200.
        EXPECT_EQ(response.LLMChatAPI.empty(), !c.endpoint);
        const auto calls = search->calls();
        if (c.candidates == 0) {
            EXPECT_EQ(calls.size(), before);
        } else {
            ASSERT_EQ(calls.size(), before + 1);
            EXPECT_EQ(calls.back().candidateCount, c.candidates);
            // Packed field names are joined with colons in the order they were requested.
            EXPECT_EQ(calls.back().packFields, "text:year:score");
        }
    }

    // The three longest passages, longest first, with their fields at the same positions.
    const auto response = chatBot.answer(request("DeepSeek", "deepseek-v3", 3));
    // Hits are reordered by text length, longest first, and the int and float columns follow the
    // same order.
    EXPECT_EQ(response.StringValues[0],
        (std::vector<std::string>{ std::string(15, 'x'), std::string(14, 'x'), std::string(13, 'x') }));
    EXPECT_EQ(response.IntValues[0], (std::vector<std::int32_t>{ 2015, 2014, 2013 }));
    EXPECT_EQ(response.FloatValues[0], (std::vector<float>{ 0.5f, 0.5f, 0.5f }));
    EXPECT_EQ(response.LLMChatAPI, "https://api.deepseek.com/chat/completions");
}

TEST_F(ChatBotTest, PluginSearchFieldsAndValues)
{
    // The values test parsing: "4.2" and "" are not integers, "abc" is not a float, and "-1e3" is
    // one.
    search = std::make_shared<chattest::FakeSearch>(std::vector<vb::SearchResult>{
        { hit("short", "4.2", "abc"), hit("the longest", "42", "0.5"), hit("middle", "", "-1e3") } });
    select("OpenAI", "gpt-4o");
    auto& chatBot = makeBot();

    // note has type double, which is none of the three reply types, and year is asked for twice
    // with different types.
    const auto response = chatBot.answer(request("OpenAI", "gpt-4o", 2,
        { { "year", "int" }, { "note", "double" }, { "text", "string" }, { "score", "float" }, { "year", "string" } }));
    EXPECT_EQ(search->calls().back().packFields, "year:note:text:score:year");
    // "note" is packed but never returned; "year" asked again is returned under its last type only.
    EXPECT_EQ(response.StringFields, (std::vector<std::string>{ "text", "year" }));
    EXPECT_EQ(response.IntFields, std::vector<std::string>{ "year" });
    EXPECT_EQ(response.FloatFields, std::vector<std::string>{ "score" });
    EXPECT_EQ(
        response.StringValues, (std::vector<std::vector<std::string>>{ { "the longest", "middle" }, { "42", "" } }));
    // IntFields still lists year, yet its one value list stays empty, so year's values appear only
    // among the strings.
    EXPECT_EQ(response.IntValues, (std::vector<std::vector<std::int32_t>>{ {} }));
    // The two longest hits are "the longest" and "middle", so their scores 0.5 and -1e3 appear;
    // the unparsable score of "short" is never reached.
    EXPECT_EQ(response.FloatValues, (std::vector<std::vector<float>>{ { 0.5f, -1000.0f } }));
    EXPECT_EQ(response.ResultSize, 2);
}

TEST_F(ChatBotTest, PluginSearchWithoutAVectorStillSucceeds)
{
    // The embedder has no vector for the request's query, so no search runs, yet the reply is
    // Success with zero results.
    embedder = std::make_shared<chattest::FakeEmbedder>(std::vector<std::string>{ "what is measured" });
    select("Local LLM", "QwQ-32B");
    auto& chatBot = makeBot();
    const auto response = chatBot.answer(request("Local LLM", "QwQ-32B", 5));
    EXPECT_EQ(response.Code, 200);
    EXPECT_EQ(response.Message, "Success");
    EXPECT_EQ(response.ResultSize, 0);
    EXPECT_TRUE(response.StringValues[0].empty());
    EXPECT_TRUE(search->calls().empty());
    EXPECT_EQ(response.LLMChatAPI, "http://127.0.0.1:8080/v1/chat/completions");

    // A failing search is still called once, but the reply stays Success with no results.
    search = std::make_shared<chattest::FakeSearch>(std::nullopt);
    embedder = std::make_shared<chattest::FakeEmbedder>();
    // The old bot is dropped so makeBot builds one that uses the replaced search and embedder.
    bot.reset();
    auto& failing = makeBot();
    const auto failed = failing.answer(request("Local LLM", "QwQ-32B", 5));
    EXPECT_EQ(failed.Code, 200);
    EXPECT_EQ(failed.ResultSize, 0);
    EXPECT_EQ(search->calls().size(), 1u);
}

TEST_F(ChatBotTest, PluginSearchEndpointsAndTheCustomEndpoint)
{
    struct Case {
        std::string inUse;
        std::string publisher;
        int code;
        std::string endpoint;
    };
    // Each provider maps to a fixed chat endpoint, and Remote LLM uses the custom API URL. A
    // request naming "Customized" is accepted only while Remote LLM is in use. A provider without
    // a known endpoint, such as Mistral, is still accepted but gets an empty endpoint.
    const std::vector<Case> cases{
        { "OpenAI", "OpenAI", 200, "https://api.openai.com/v1/chat/completions" },
        { "Claude-3", "Claude-3", 200, "https://api.anthropic.com/v1/messages" },
        { "Gemini", "Gemini", 200,
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-pro:generateContent?key=" },
        { "OpenRouter", "OpenRouter", 200, "https://openrouter.ai/api/v1/chat/completions" },
        { "Remote LLM", "Remote LLM", 200, "http://127.0.0.1:9999/v1/chat/completions" },
        { "Remote LLM", "Customized", 200, "http://127.0.0.1:9999/v1/chat/completions" },
        { "OpenAI", "Customized", -1, "" },
        { "Mistral", "Mistral", 200, "" },
    };
    // One bot serves every row, so the selection changed by select between answers is read at
    // answer time.
    auto& chatBot = makeBot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inUse + " / " + c.publisher);
        select(c.inUse, "m");
        const auto response = chatBot.answer(request(c.publisher, "m", 1));
        EXPECT_EQ(response.Code, c.code);
        EXPECT_EQ(response.LLMChatAPI, c.endpoint);
    }
}

TEST(PluginSearch, PackedValuesParseAsTheirType)
{
    struct IntCase {
        std::string text;
        std::int32_t value;
    };
    // Only plain decimal digits with at most one sign that fit in 32 bits parse. Anything else
    // yields 0, including surrounding spaces, a fraction, hex and out-of-range values.
    const std::vector<IntCase> ints{ { "42", 42 }, { "-7", -7 }, { "+5", 5 }, { "4.2", 0 }, { "", 0 }, { " 1", 0 },
        { "1 ", 0 }, { "2147483647", 2147483647 }, { "2147483648", 0 }, { "0x10", 0 }, { "+-1", 0 },
        { "-2147483648", -2147483647 - 1 } };
    for (const auto& c : ints) {
        EXPECT_EQ(vb::parsePackedInt(c.text), c.value) << c.text;
    }
    struct FloatCase {
        std::string text;
        float value;
    };
    // The whole text must be a number: a trailing character, as in "1.5x", gives 0.
    const std::vector<FloatCase> floats{ { "0.5", 0.5f }, { "abc", 0.0f }, { "", 0.0f }, { "-1e3", -1000.0f },
        { "3", 3.0f }, { "+2.5", 2.5f }, { "1.5x", 0.0f } };
    for (const auto& c : floats) {
        EXPECT_EQ(vb::parsePackedFloat(c.text), c.value) << c.text;
    }
}

TEST(PluginSearch, ReplyJsonKeepsTheRecordsOrderAndShortFloats)
{
    vb::LLMResponse response;
    response.StringFields = { "text" };
    response.StringValues = { { "a \"quoted\" passage" } };
    response.FloatFields = { "score" };
    response.FloatValues = { { 0.1f } };
    response.IntFields = { "year" };
    response.IntValues = { { 2024 } };
    response.ResultSize = 1;
    response.Code = 200;
    response.Message = "Success";
    // Keys come in a fixed order, strings are escaped, and 0.1f prints as 0.1 rather than its full
    // float expansion.
    EXPECT_EQ(response.toJson(),
        R"({"RelevantTexts":[],"StringFields":["text"],"IntFields":["year"],"FloatFields":["score"],)"
        R"("StringValues":[["a \"quoted\" passage"]],"IntValues":[[2024]],"FloatValues":[[0.1]],)"
        R"("ResultSize":1,"LLMChatAPI":"","Code":200,"Message":"Success"})");
    // A default response has code -1, an empty message and empty lists.
    EXPECT_EQ(vb::LLMResponse().toJson(),
        R"({"RelevantTexts":[],"StringFields":[],"IntFields":[],"FloatFields":[],"StringValues":[],)"
        R"("IntValues":[],"FloatValues":[],"ResultSize":0,"LLMChatAPI":"","Code":-1,"Message":""})");
}

TEST_F(ChatBotTest, PluginSearchRunsBesideAnAnswerOnOtherThreads)
{
    search = std::make_shared<chattest::FakeSearch>(
        std::vector<vb::SearchResult>{ { hit("one", "1", "1"), hit("two", "2", "2") } });
    auto& chatBot = makeBot();
    // A conversation is made current before the normal answers below add dialogs to it.
    chatBot.switchTo(vb::Conversation{});
    std::vector<std::thread> threads;
    std::atomic<int> successes{ 0 };
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // Four threads run 50 plug-in searches each, so 200 successes are expected, while
                // the main thread asks five normal questions at the same time.
                successes += chatBot.answer(request("OpenAI", "chatgpt-4o-latest", 2)).ResultSize == 2 ? 1 : 0;
            }
        });
    }
    for (int i = 0; i < 5; ++i) {
        chatBot.answer("q" + std::to_string(i), "", false, allTables());
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(successes.load(), 200);
    // Plug-in searches add no dialogs; only the five normal questions do.
    EXPECT_EQ(chatBot.dialogs().size(), 5u);
}

TEST_F(ChatBotTest, TheApplicationsSelectionDecidesWhenNoneIsGiven)
{
    // These set the application-wide selection the bot falls back to, since deps.modelSelection is
    // left unset.
    vb::globalUsingLLMModel().setLlmName("Remote LLM");
    vb::globalUsingLLMModel().setUsingModel("customerized-model");
    vb::globalUsingLLMModel().setCustomerizedModel("owner/tiny-GGUF");
    vb::globalCustomizedApiUrl().set("http://127.0.0.1:1234/v1/chat/completions");

    vb::ChatBotDependencies deps;
    deps.defaults = defaults.get();
    deps.embedding = embedder;
    deps.search = search;
    deps.pluginTable = [](const std::string&) {
        return tableHandle();
    };
    vb::ChatBot chatBot(std::move(deps));

    // "Customized" is accepted against Remote LLM and returns the globally set custom URL.
    const auto response = chatBot.answer(request("Customized", "customerized-model", 1));
    EXPECT_EQ(response.Code, 200);
    EXPECT_EQ(response.LLMChatAPI, "http://127.0.0.1:1234/v1/chat/completions");

    chatBot.answer("q", "", false, allTables());
    // The stored backend name is the customized model after its slash.
    EXPECT_EQ(chatBot.dialogs()[0].backendLLM, "tiny-GGUF");
    // No client for the provider in use: the question still ends.
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return chatBot.dialogs()[0].errorMsg.has_value(); }, 10s, 1ms));
    EXPECT_EQ(chatBot.dialogs()[0].errorMsg, "Unsupported provider: Remote LLM");
}
