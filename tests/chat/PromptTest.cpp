/*
 * Checks the prompt that ChatBot::answer sends to the provider: a fixed preamble, the searched
 * passages, a fixed instruction, a label and then the question. Each case sets up the fixture's
 * fake embedder and fake search, selects a provider and model, and asks a question. It then waits
 * for the recording providers to see a call and checks the prompt, the stored dialog and any
 * search that ran.
 */
#include "ChatBotFixture.h"

#include "chat/Prompt.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using chattest::ChatBotTest;
using chattest::textHit;

namespace {

// Written out here rather than taken from the code, so a changed byte fails.
const std::string kPreamble = "You are a helpful assistant. Context information is blew.\n";
const std::string kInstruction
    = "Using the provided context information, write a comprehensive reply to the given query. If the provided "
      "context information refer to multiple subjects with the same name, write separate answers for each subject. "
      "Use prior knowledge only if the given context didn't provide enough information.\n";
const std::string kLabel = "Answer the question: ";

// Passages are concatenated with no separator between them or around them.
std::string expectedPrompt(const std::string& passages, const std::string& question)
{
    return kPreamble + passages + kInstruction + kLabel + question;
}

} // namespace

TEST(Prompt, FixedTextsKeepTheirLengths)
{
    // Byte lengths, so a changed character or a lost trailing newline in the constants fails here.
    EXPECT_EQ(kPreamble.size(), 58u);
    EXPECT_EQ(kInstruction.size(), 293u);
    EXPECT_EQ(kLabel.size(), 21u);
}

TEST_F(ChatBotTest, PromptIsPreamblePassagesInstructionAndQuestion)
{
    struct Case {
        const char* what;
        std::string llmName;
        std::string usingModel;
        std::optional<std::vector<vb::SearchResult>> hits; // nullopt: the search fails
        std::vector<std::string> withoutVector; // texts the embedding has no vector for
        bool hasTable;
        std::string question;
        std::string rewriteText;
        std::string expectedPassages;
        int expectedCandidates; // 0: no search
        std::string expectedQuery;
    };
    const std::vector<vb::SearchResult> threeHits{ { textHit("1", "short"), textHit("2", "the longest passage"),
        textHit("3", "medium one") } };
    const std::vector<vb::SearchResult> sixHits{ { textHit("1", "aa"), textHit("2", "bbbbbb"), textHit("3", "c"),
        textHit("4", "dddd"), textHit("5", "eeeee"), textHit("6", "fff") } };
    const std::vector<vb::SearchResult> equalLengths{ { textHit("1", "xx"), textHit("2", "first"),
        textHit("3", "secnd"), textHit("4", "third") } };
    const std::vector<vb::SearchResult> noText{ { vb::SearchHit{ { "_id" }, { "9" } }, textHit("1", "only") } };

    // Candidates are 25, five times the five passages wanted. Local QwQ-32B instead asks for 10
    // and keeps 2, matching the model name case-sensitively and only under Local LLM. The kept
    // passages are the longest, longest first. Equal lengths keep the search's order, and a hit
    // without a text field sorts last and adds nothing. A missing vector, a missing table or a
    // failing search leaves the passages empty.
    const std::vector<Case> cases{
        { "no vector for the question", "OpenAI", "gpt-4o", threeHits, { "What?" }, true, "What?", "", "", 0, "" },
        { "3 hits while 5 are wanted", "OpenAI", "gpt-4o", threeHits, {}, true, "What?", "",
            "the longest passagemedium oneshort", 25, "What?" },
        { "local QwQ-32B keeps 2 of 10", "Local LLM", "QwQ-32B", sixHits, {}, true, "Q", "", "bbbbbbeeeee", 10, "Q" },
        { "QwQ-32B elsewhere keeps 5", "OpenRouter", "QwQ-32B", sixHits, {}, true, "Q", "", "bbbbbbeeeeeddddfffaa", 25,
            "Q" },
        { "other letter case keeps 5", "Local LLM", "qwq-32b", sixHits, {}, true, "Q", "", "bbbbbbeeeeeddddfffaa", 25,
            "Q" },
        { "equal lengths keep the library's order", "OpenAI", "gpt-4o", equalLengths, {}, true, "Q", "",
            "firstsecndthirdxx", 25, "Q" },
        { "a hit without text sorts last", "OpenAI", "gpt-4o", noText, {}, true, "Q", "", "only", 25, "Q" },
        { "rewrite text is searched, question is asked", "OpenAI", "gpt-4o", threeHits, {}, true, "What is it?",
            "rewritten query", "the longest passagemedium oneshort", 25, "rewritten query" },
        { "no vector for the rewrite text", "OpenAI", "gpt-4o", threeHits, { "rewritten" }, true, "Q", "rewritten", "",
            0, "" },
        { "search fails", "OpenAI", "gpt-4o", std::nullopt, {}, true, "Q", "", "", 25, "Q" },
        { "chat without a table", "OpenAI", "gpt-4o", threeHits, {}, false, "Q", "", "", 0, "" },
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row gets fresh fakes, so search calls and embedder requests from earlier rows do
        // not count.
        embedder = std::make_shared<chattest::FakeEmbedder>(c.withoutVector);
        search = std::make_shared<chattest::FakeSearch>(c.hits);
        select(c.llmName, c.usingModel);
        auto& chatBot = makeBot();

        const auto before = providers.callCount();
        const vb::ChatTableLookup tables = [&](const QUuid&) {
            return c.hasTable ? tableHandle() : nullptr;
        };
        chatBot.answer(c.question, c.rewriteText, false, tables);
        // answer returns before the provider is called, so the test pumps events until a new
        // provider call appears or 10 seconds pass.
        ASSERT_TRUE(vbtest::eventuallyPumping([&] { return providers.callCount() > before; }, 10s, 1ms));

        // The prompt always holds the original question, even when the rewrite text was the one
        // searched.
        EXPECT_EQ(providers.calls().back().prompt, expectedPrompt(c.expectedPassages, c.question));
        EXPECT_EQ(providers.calls().back().provider, c.llmName);
        ASSERT_EQ(chatBot.dialogs().size(), 1u);
        EXPECT_EQ(chatBot.dialogs()[0].userMessage, c.question);

        const auto searches = search->calls();
        if (c.expectedCandidates == 0) {
            EXPECT_TRUE(searches.empty());
        } else {
            ASSERT_EQ(searches.size(), 1u);
            EXPECT_EQ(searches[0].candidateCount, c.expectedCandidates);
            EXPECT_EQ(searches[0].packFields, "_id:text");
            EXPECT_EQ(searches[0].table, tableHandle());
            // The query vector has 512 entries, the size of the table's embedding.
            EXPECT_EQ(searches[0].query.size(), 512u);
            // The fake embedding marks the slot of the text's length: the query is the searched text's vector.
            EXPECT_EQ(searches[0].query[c.expectedQuery.size()], 1.0f);
            ASSERT_FALSE(embedder->asked().empty());
            EXPECT_EQ(embedder->asked().back(), c.expectedQuery);
        }
        // The bot is dropped so the next row's makeBot builds one on that row's fakes.
        bot.reset();
    }
}

TEST_F(ChatBotTest, WithoutAnEmbeddingTheQuestionIsAskedAlone)
{
    // With no embedder the bot reports no embedding, never searches, and sends a prompt whose
    // passages are empty.
    embedder.reset();
    auto& chatBot = makeBot();
    EXPECT_FALSE(chatBot.hasEmbedding());
    const auto call = askAndWait("Plain?");
    EXPECT_EQ(call.prompt, expectedPrompt("", "Plain?"));
    EXPECT_TRUE(search->calls().empty());
}
