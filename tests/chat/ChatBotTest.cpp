/*
 * Drives ChatBot through the fixture's fakes: which provider clients it makes, and what it takes
 * up from stored conversations at creation. It covers how switching conversations sets the
 * generating flag, and how streamed pieces and failures are routed by their AnswerTarget to their
 * own conversation and dialog. It also covers how saves are batched, and how regenerate, titles, a
 * damaged stored list and the process-wide instance behave. The helpers build conversations,
 * answered dialogs and targets aimed at a conversation's last dialog.
 */
#include "ChatBotFixture.h"
#include "support/Eventually.h"

#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using chattest::ChatBotTest;

namespace {

// The default title matches the one the bot gives a chat it makes itself.
vb::Conversation conversationWith(std::vector<vb::Dialog> dialogs, std::string title = "New Chat")
{
    vb::Conversation conversation;
    conversation.title = std::move(title);
    conversation.dialogs = std::move(dialogs);
    return conversation;
}

// A dialog with its reply filled in and no error, asked of gpt-4o.
vb::Dialog answered(const std::string& question, const std::string& reply)
{
    auto dialog = vb::makeDialog(question, "gpt-4o");
    dialog.botMessage = reply;
    return dialog;
}

// Aims at the last dialog, so the conversation needs at least one; dialogIndex is size minus one,
// e.g. 0 for a single dialog.
vb::AnswerTarget targetOf(const vb::Conversation& conversation)
{
    vb::AnswerTarget target;
    target.hasConversation = true;
    target.conversationId = conversation.id;
    target.dialogId = conversation.dialogs.back().id;
    target.dialogIndex = static_cast<int>(conversation.dialogs.size()) - 1;
    return target;
}

} // namespace

TEST_F(ChatBotTest, MakesTheSevenClientsInOrder)
{
    // Although only OpenAI and DeepSeek are asked for, the factory is offered every name of
    // providerNames in order; only the named ones come back with a client, so Gemini has none.
    auto& chatBot = makeBot({ "OpenAI", "DeepSeek" });
    EXPECT_EQ(providers.madeFor(), vb::ChatBot::providerNames());
    EXPECT_NE(chatBot.client("OpenAI"), nullptr);
    EXPECT_EQ(chatBot.client("Gemini"), nullptr);
}

TEST_F(ChatBotTest, CreationTakesUpTheFocusedChatsConversation)
{
    const auto waiting = conversationWith({ answered("q1", "a1"), vb::makeDialog("q2", "gpt-4o") });
    const auto other = conversationWith({}, "Other");
    // Stored after an empty chat, so the match must be by id, not by position.
    defaults->setJsonText("conversations", vb::conversationsToText({ other, waiting }));

    struct Case {
        const char* what;
        std::optional<QUuid> focused;
        std::optional<QUuid> expected;
    };
    const std::vector<Case> cases{
        { "focused chat has a conversation", waiting.id, waiting.id },
        { "no focused chat", std::nullopt, std::nullopt },
        { "focused chat without a conversation", QUuid::createUuid(), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The focus is set before makeBot, since the bot takes up the focused chat's conversation
        // when it is made; a new random id matches neither stored conversation.
        focusedChat = c.focused;
        auto& chatBot = makeBot();
        EXPECT_EQ(chatBot.conversations().size(), 2u);
        EXPECT_EQ(chatBot.conversation() ? std::optional(chatBot.conversation()->id) : std::nullopt, c.expected);
        EXPECT_EQ(chatBot.dialogs().size(), c.expected ? 2u : 0u);
        EXPECT_FALSE(chatBot.generating()); // even with the last reply still empty
        // Ends this bot so the next case is made afresh from the same stored list.
        bot.reset();
    }
}

TEST_F(ChatBotTest, SwitchToSetsGeneratingFromTheLastDialog)
{
    auto failed = vb::makeDialog("q", "m");
    failed.errorMsg = "Invalid response.";
    struct Case {
        const char* what;
        std::optional<vb::Conversation> given;
        bool generating;
    };
    const std::vector<Case> cases{
        { "nothing", std::nullopt, false },
        { "no dialogs", conversationWith({}), false },
        { "answered", conversationWith({ answered("q", "a") }), false },
        { "failed without text", conversationWith({ failed }), false },
        // No call of this process runs for it (asked before a restart): nothing will answer it.
        { "awaiting, nothing running", conversationWith({ answered("q", "a"), vb::makeDialog("q2", "m") }), false },
    };
    auto& chatBot = makeBot();
    std::size_t expectedCount = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Sets the opposite value first, so a match proves switchTo computed the flag rather than
        // leaving it.
        chatBot.setGenerating(!c.generating);
        chatBot.switchTo(c.given);
        EXPECT_EQ(chatBot.generating(), c.generating);
        EXPECT_EQ(chatBot.conversation(), c.given);
        // Each conversation switched to is new and joins the list; nullopt adds none.
        expectedCount += c.given ? 1 : 0;
        EXPECT_EQ(chatBot.conversations().size(), expectedCount);
    }
    // The list held in memory and the one saved agree.
    EXPECT_EQ(storedConversations(), chatBot.conversations());
}

TEST_F(ChatBotTest, SwitchingBackToAQuestionInFlightSetsGenerating)
{
    // One piece, no failure, and the call held until providers.release().
    providers.script("OpenAI", { { "late answer" }, std::nullopt, true });
    select("OpenAI", "gpt-4o");
    auto& chatBot = makeBot();
    const auto asked = conversationWith({});
    chatBot.switchTo(asked);
    chatBot.answer("q", "", false, allTables());
    ASSERT_TRUE(chatBot.generating());
    // A copy of the conversation taken while its question waits.
    const auto inFlight = *chatBot.conversation();

    chatBot.switchTo(conversationWith({}, "Other"));
    EXPECT_FALSE(chatBot.generating());
    chatBot.switchTo(inFlight);
    EXPECT_TRUE(chatBot.generating()) << "its reply still runs";

    providers.release();
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return chatBot.dialogs()[0].botMessage == "late answer"; }, 10s, 1ms));
    // Waits for the reply's text and the call's end, then delivers pending events before the
    // switches that expect generating to be false.
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return providers.finishedCount() == 1; }, 10s, 1ms));
    QCoreApplication::processEvents();
    chatBot.switchTo(conversationWith({}, "Other again"));
    // Switches back to the stored version, found by id, which holds the late answer.
    chatBot.switchTo(*std::find_if(chatBot.conversations().begin(), chatBot.conversations().end(),
        [&](const vb::Conversation& c) { return c.id == inFlight.id; }));
    EXPECT_FALSE(chatBot.generating());
}

TEST_F(ChatBotTest, QuestionsLeftUnansweredByTheLastRunAreMarkedInterrupted)
{
    auto failed = vb::makeDialog("q0", "m");
    failed.errorMsg = "Invalid response.";
    // The last dialog has neither reply nor error, as a question cut off by a restart would; only
    // it is marked at load, while the answered and failed ones stay as they were.
    const auto stored = conversationWith({ answered("q1", "a1"), failed, vb::makeDialog("q2", "m") });
    defaults->setJsonText("conversations", vb::conversationsToText({ stored }));
    auto& chatBot = makeBot();
    ASSERT_EQ(chatBot.conversations().size(), 1u);
    const auto& dialogs = chatBot.conversations()[0].dialogs;
    EXPECT_EQ(dialogs[0].errorMsg, std::nullopt);
    EXPECT_EQ(dialogs[1].errorMsg, "Invalid response.");
    EXPECT_EQ(dialogs[2].errorMsg, "The reply was interrupted.");
    chatBot.switchTo(chatBot.conversations()[0]);
    EXPECT_FALSE(chatBot.generating());
    chatBot.flushConversations();
    // The mark is part of what is saved.
    EXPECT_EQ(storedConversations()->at(0).dialogs[2].errorMsg, "The reply was interrupted.");
}

TEST_F(ChatBotTest, SwitchToAKnownIdReplacesItsElement)
{
    auto& chatBot = makeBot();
    auto first = conversationWith({}, "First");
    chatBot.switchTo(first);
    chatBot.switchTo(conversationWith({}, "Second"));
    first.title = "Renamed";
    first.dialogs.push_back(answered("q", "a"));
    // Switching to a known id replaces that entry in place at index 0 instead of adding a third.
    chatBot.switchTo(first);

    ASSERT_EQ(chatBot.conversations().size(), 2u);
    EXPECT_EQ(chatBot.conversations()[0], first);
    EXPECT_EQ(storedConversations()->at(0), first);
}

TEST_F(ChatBotTest, DialogsWithoutAConversationMakeANewChat)
{
    auto& chatBot = makeBot();
    chatBot.setDialogs({ answered("q", "a") });
    ASSERT_TRUE(chatBot.conversation().has_value());
    EXPECT_EQ(chatBot.conversation()->title, "New Chat");
    ASSERT_EQ(chatBot.conversations().size(), 1u);
    EXPECT_EQ(storedConversations()->at(0).dialogs, chatBot.dialogs());

    // A current conversation that is not in the list is shown but never stored.
    const auto stranger = conversationWith({}, "Stranger");
    chatBot.setConversation(stranger);
    // setDialogs changes the shown conversation only; the stored list keeps its one entry.
    chatBot.setDialogs({ answered("x", "y") });
    EXPECT_EQ(chatBot.conversation()->id, stranger.id);
    EXPECT_EQ(chatBot.conversations().size(), 1u);
    EXPECT_EQ(storedConversations()->size(), 1u);
}

TEST_F(ChatBotTest, TwoOverlappingAnswersStreamIntoTheirOwnDialogs)
{
    auto& chatBot = makeBot();
    // Both questions stay unanswered until release, so they overlap.
    holdReplies();
    chatBot.switchTo(conversationWith({}));
    const auto first = askAndWait("first question");
    const auto second = askAndWait("second question");
    ASSERT_EQ(chatBot.dialogs().size(), 2u);
    EXPECT_EQ(first.target.dialogId, chatBot.dialogs()[0].id);
    EXPECT_EQ(second.target.dialogId, chatBot.dialogs()[1].id);
    EXPECT_TRUE(chatBot.generating());

    chatBot.setBotStreamMessage("A1 ", first.target);
    EXPECT_TRUE(chatBot.generating()); // the newest question has no text yet
    chatBot.setBotStreamMessage("B1 ", second.target);
    // generating follows the newest question: its first piece clears the flag even though the
    // first answer still streams.
    EXPECT_FALSE(chatBot.generating());
    chatBot.setBotStreamMessage("A2", first.target);
    chatBot.setBotStreamMessage("B2", second.target);

    // Pieces are appended to the dialog their target names, in arrival order.
    EXPECT_EQ(chatBot.dialogs()[0].botMessage, "A1 A2");
    EXPECT_EQ(chatBot.dialogs()[1].botMessage, "B1 B2");
    chatBot.flushConversations();
    EXPECT_EQ(storedConversations()->at(0).dialogs, chatBot.dialogs());
}

TEST_F(ChatBotTest, AReplyKeepsLandingInItsConversationAfterASwitch)
{
    auto& chatBot = makeBot();
    const auto a = conversationWith({ answered("old", "reply") }, "A");
    const auto b = conversationWith({}, "B");
    chatBot.switchTo(a);
    const auto call = askAndWait("asked in A");
    chatBot.switchTo(b);
    // The flag follows the shown conversation, B, which asks nothing.
    EXPECT_FALSE(chatBot.generating());

    chatBot.setBotStreamMessage("Hel", call.target);
    chatBot.setBotStreamMessage("lo", call.target);
    // The pieces land in A, saved at index 0, while B stays shown and empty.
    EXPECT_EQ(chatBot.conversation()->id, b.id);
    EXPECT_TRUE(chatBot.dialogs().empty());
    EXPECT_FALSE(chatBot.generating());
    ASSERT_EQ(chatBot.conversations()[0].dialogs.size(), 2u);
    EXPECT_EQ(chatBot.conversations()[0].dialogs[1].botMessage, "Hello");
    EXPECT_EQ(chatBot.conversations()[0].dialogs[0].botMessage, "reply");

    // A dialog added to A meanwhile does not take the pieces of the earlier question.
    auto grown = chatBot.conversations()[0];
    grown.dialogs.push_back(vb::makeDialog("later", "m"));
    chatBot.switchTo(grown);
    chatBot.switchTo(b);
    // The target names the dialog by id, so "!" goes to index 1, not to the newer last dialog at
    // 2.
    chatBot.setBotStreamMessage("!", call.target);
    EXPECT_EQ(chatBot.conversations()[0].dialogs[1].botMessage, "Hello!");
    EXPECT_EQ(chatBot.conversations()[0].dialogs[2].botMessage, "");

    chatBot.switchTo(chatBot.conversations()[0]);
    EXPECT_EQ(chatBot.dialogs()[1].botMessage, "Hello!");
}

TEST_F(ChatBotTest, RepliesWithoutATarget)
{
    auto& chatBot = makeBot();
    const vb::AnswerTarget none;

    chatBot.setGenerating(true);
    chatBot.setBotStreamMessage("x", none); // no conversation at all: the flag clears
    EXPECT_FALSE(chatBot.generating());

    const auto current = conversationWith({ vb::makeDialog("q", "m") });
    chatBot.switchTo(current);
    chatBot.setGenerating(true);
    // A failure with no target leaves the shown conversation and the flag as they were.
    chatBot.dialogFailed("x", none);
    EXPECT_TRUE(chatBot.generating());
    EXPECT_EQ(chatBot.conversation(), current);

    vb::AnswerTarget unknown = targetOf(current);
    // Same dialog, unknown conversation: the piece is dropped and nothing changes.
    unknown.conversationId = QUuid::createUuid();
    chatBot.setBotStreamMessage("x", unknown);
    EXPECT_TRUE(chatBot.generating());
    EXPECT_EQ(chatBot.conversation(), current);
}

TEST_F(ChatBotTest, AFailureKeepsTheTextReceivedAndReplacesAnEarlierFailure)
{
    auto& chatBot = makeBot();
    chatBot.switchTo(conversationWith({}));
    const auto call = askAndWait("q");
    for (const char* piece : { "one ", "two ", "three" }) {
        chatBot.setBotStreamMessage(piece, call.target);
    }
    // A second failure replaces the first error, and the text received stays.
    chatBot.dialogFailed("Network failed, please check.", call.target);
    chatBot.dialogFailed("Invalid response.", call.target);
    EXPECT_EQ(chatBot.dialogs()[0].botMessage, "one two three");
    EXPECT_EQ(chatBot.dialogs()[0].errorMsg, "Invalid response.");
    EXPECT_EQ(storedConversations()->at(0).dialogs[0], chatBot.dialogs()[0]); // failures are saved at once
}

TEST_F(ChatBotTest, ProviderOutcomesEndInTheDialog)
{
    struct Case {
        const char* what;
        std::string provider;
        std::vector<std::string> clients;
        chattest::ProviderScript script;
        std::string botMessage;
        std::optional<std::string> errorMsg;
    };
    // "Mistral" and "Bogus" are not in providerNames. In the last case Gemini is a known name but
    // no client was made for it, and all three cases give the same unsupported-provider error.
    const std::vector<Case> cases{
        { "streamed", "DeepSeek", vb::ChatBot::providerNames(), { { "Hel", "lo" }, std::nullopt }, "Hello",
            std::nullopt },
        { "thrown after a piece", "Gemini", vb::ChatBot::providerNames(), { { "Par" }, "Invalid response." }, "Par",
            "Invalid response." },
        { "ended without a piece", "OpenAI", vb::ChatBot::providerNames(), {}, "", "The model returned no answer." },
        { "ended after empty pieces", "Local LLM", vb::ChatBot::providerNames(), { { "", "" }, std::nullopt }, "",
            "The model returned no answer." },
        { "no such provider", "Mistral", vb::ChatBot::providerNames(), {}, "", "Unsupported provider: Mistral" },
        { "unknown name", "Bogus", vb::ChatBot::providerNames(), {}, "", "Unsupported provider: Bogus" },
        { "no client made", "Gemini", { "OpenAI" }, {}, "", "Unsupported provider: Gemini" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        providers.script(c.provider, c.script);
        select(c.provider, "some-model");
        auto& chatBot = makeBot(c.clients);
        chatBot.switchTo(conversationWith({}));
        chatBot.answer("q", "", false, allTables());
        // Waits until the provider call for the dialog has returned, not just until a piece
        // arrived.
        ASSERT_TRUE(vbtest::eventuallyPumping([&] { return !chatBot.isAnswering(chatBot.dialogs()[0].id); }, 10s, 1ms));
        EXPECT_FALSE(chatBot.generating());
        // The stream's last piece and a failure come back in the order they were sent.
        EXPECT_EQ(chatBot.dialogs()[0].botMessage, c.botMessage);
        EXPECT_EQ(chatBot.dialogs()[0].errorMsg, c.errorMsg);
        // Destroying the bot saves its final state. The stored list grows by one conversation per
        // case, so the newest is at the back.
        bot.reset();
        ASSERT_TRUE(storedConversations().has_value());
        EXPECT_EQ(storedConversations()->back().dialogs[0].botMessage, c.botMessage); // final state saved
    }
}

// `generating` falls with the first piece; the end of the reply is the end of its provider call.
TEST_F(ChatBotTest, AReplyIsAnsweringUntilItsCallHasReturned)
{
    auto& chatBot = makeBot();
    holdReplies();
    chatBot.switchTo(conversationWith({}));
    const auto call = askAndWait("q");
    EXPECT_TRUE(chatBot.isAnswering(call.target.dialogId));
    std::vector<std::pair<QUuid, bool>> ends; // the dialog, and whether it was still answering then
    QObject::connect(&chatBot, &vb::ChatBot::replyEnded, &chatBot,
        [&](const QUuid& id) { ends.emplace_back(id, chatBot.isAnswering(id)); });

    chatBot.setBotStreamMessage("first piece", call.target);
    EXPECT_FALSE(chatBot.generating());
    EXPECT_TRUE(chatBot.isAnswering(call.target.dialogId));
    chatBot.answerEnded(call.target); // a client's own end: the call may still hand over what it holds
    EXPECT_TRUE(chatBot.isAnswering(call.target.dialogId));
    EXPECT_TRUE(ends.empty());

    providers.release();
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return !chatBot.isAnswering(call.target.dialogId); }, 10s, 1ms));
    EXPECT_EQ(chatBot.dialogs()[0].botMessage, "first piece");
    EXPECT_FALSE(chatBot.dialogs()[0].errorMsg.has_value());
    EXPECT_FALSE(chatBot.isAnswering(QUuid::createUuid()));
    // Exactly one replyEnded fired, for this dialog, and isAnswering was already false when it
    // fired.
    EXPECT_EQ(ends, (std::vector<std::pair<QUuid, bool>>{ { call.target.dialogId, false } }));
}

TEST_F(ChatBotTest, StreamedPiecesAreSavedTogether)
{
    auto& chatBot = makeBot();
    chatBot.switchTo(conversationWith({}));
    const auto call = askAndWait("q");
    // Writes caused by asking are finished first, so the counter sees only those of the streaming.
    chatBot.flushConversations();
    std::atomic<int> writes{ 0 };
    // A direct connection counts each write of "conversations" the moment it happens.
    QObject::connect(
        defaults.get(), &vb::UserDefaults::changed, defaults.get(),
        [&](const QString& key) { writes += key == "conversations" ? 1 : 0; }, Qt::DirectConnection);

    std::string expected;
    for (int i = 0; i < 200; ++i) {
        const std::string piece = "piece" + std::to_string(i) + " ";
        expected += piece;
        chatBot.setBotStreamMessage(piece, call.target);
    }
    // Two hundred pieces cause no write yet: saving is deferred and the text is only in memory.
    EXPECT_EQ(writes.load(), 0);
    EXPECT_EQ(chatBot.dialogs()[0].botMessage, expected);

    const auto saved = [&](const std::string& reply) {
        const auto list = vb::conversationsFromText(defaults->jsonText("conversations").value_or(""));
        return list && list->at(0).dialogs[0].botMessage == reply;
    };
    // The deferred save eventually writes all 200 pieces together.
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return saved(expected); }, 10s, 1ms));
    chatBot.flushConversations(); // nothing is due any more: only waits for the write's signal
    // The whole stream cost exactly one write.
    EXPECT_EQ(writes.load(), 1);

    // What is still waiting is written when the chat bot goes.
    chatBot.setBotStreamMessage("tail", call.target);
    bot.reset();
    // The tail was still pending; destroying the bot wrote it.
    EXPECT_TRUE(saved(expected + "tail"));
}

TEST_F(ChatBotTest, RegenerateAsksTheLastQuestionAgainInPlace)
{
    auto& chatBot = makeBot();
    holdReplies();
    chatBot.regenerate(allTables()); // nothing to ask again
    EXPECT_EQ(providers.callCount(), 0u);
    // Nothing was asked and no conversation was made.
    EXPECT_FALSE(chatBot.conversation().has_value());

    auto failed = vb::makeDialog("again?", "m");
    failed.botMessage = "partial";
    failed.errorMsg = "Network failed, please check.";
    // The last dialog failed after partial text; regenerating reuses its place.
    chatBot.switchTo(conversationWith({ answered("q", "a"), failed }));
    chatBot.regenerate(allTables());
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return providers.callCount() == 1; }, 10s, 1ms));

    ASSERT_EQ(chatBot.dialogs().size(), 2u);
    EXPECT_EQ(chatBot.dialogs()[1].userMessage, "again?");
    EXPECT_EQ(chatBot.dialogs()[1].botMessage, "");
    // The question is kept while text and error are cleared, and the list stays at two dialogs.
    EXPECT_FALSE(chatBot.dialogs()[1].errorMsg.has_value());
    EXPECT_TRUE(chatBot.generating());
    const auto call = providers.calls()[0];
    EXPECT_EQ(call.target.dialogId, chatBot.dialogs()[1].id);
    // The prompt sent ends with the question asked again.
    EXPECT_TRUE(call.prompt.ends_with("Answer the question: again?"));

    // The reply that failed can no longer write into the answer asked again.
    vb::AnswerTarget stale = call.target;
    stale.dialogId = failed.id;
    // The asked-again dialog carries a new id: the stale target differs only in dialogId, and its
    // piece is dropped.
    chatBot.setBotStreamMessage("stale", stale);
    chatBot.setBotStreamMessage("fresh", call.target);
    EXPECT_EQ(chatBot.dialogs()[1].botMessage, "fresh");
}

TEST_F(ChatBotTest, SetTitleLeavesGeneratingAlone)
{
    auto& chatBot = makeBot();
    const auto stored = conversationWith({}, "Stored");
    chatBot.switchTo(stored);
    chatBot.switchTo(conversationWith({}, "Current"));
    // Both conversations are in the list; the flag is set by hand to see whether renaming touches
    // it.
    chatBot.setGenerating(true);
    ASSERT_TRUE(chatBot.generating());

    // setTitle finds a conversation by id, whether it is shown or only stored.
    chatBot.setTitle("Renamed", chatBot.conversation()->id);
    chatBot.setTitle("Also renamed", stored.id);
    EXPECT_TRUE(chatBot.generating());
    EXPECT_EQ(chatBot.conversation()->title, "Renamed");
    EXPECT_EQ(storedConversations()->at(0).title, "Also renamed");
    // Saved titles follow list order: Stored first, Current second.
    EXPECT_EQ(storedConversations()->at(1).title, "Renamed");
}

TEST_F(ChatBotTest, ADamagedStoredListIsKeptAsideAndItsGoodPartsSurvive)
{
    const auto good = conversationWith({ answered("q", "a") }, "Good");
    const std::string damaged
        = "[" + good.rawValue() + R"(,{"id":"11111111-2222-4333-8444-555555555555","dialogs":[]}])";
    defaults->setJsonText("conversations", damaged);

    auto& chatBot = makeBot();
    ASSERT_EQ(chatBot.conversations().size(), 1u);
    EXPECT_EQ(chatBot.conversations()[0], good);
    // The whole damaged text is copied under "conversations.unreadable", while the main key keeps
    // it until something changes.
    EXPECT_EQ(defaults->jsonText("conversations.unreadable"), damaged);
    EXPECT_EQ(defaults->jsonText("conversations"), damaged); // nothing is written before a change

    chatBot.switchTo(conversationWith({}, "New"));
    // The first change rewrites the main key with the good conversation and the new one; the copy
    // kept aside stays.
    EXPECT_EQ(storedConversations()->size(), 2u);
    EXPECT_EQ(defaults->jsonText("conversations.unreadable"), damaged);
    bot.reset();

    // A later damage never replaces the text kept earlier.
    defaults->setJsonText("conversations", "[{\"id\":");
    // A text cut short yields an empty list.
    auto& again = makeBot();
    EXPECT_TRUE(again.conversations().empty());
    EXPECT_EQ(defaults->jsonText("conversations.unreadable"), damaged);
    int keptAside = 0;
    // Reads the defaults' file directly to list every key it holds.
    QSettings settings(defaults->filePath(), QSettings::IniFormat);
    for (const auto& key : settings.allKeys()) {
        keptAside += key.startsWith("conversations.unreadable-") ? 1 : 0;
    }
    // Exactly one key starts with "conversations.unreadable-", and the first kept copy is
    // unchanged.
    EXPECT_EQ(keptAside, 1);
}

TEST_F(ChatBotTest, TheProcessWideChatBotIsReadableFromAnyThread)
{
    // No process-wide bot is set before the test sets one.
    EXPECT_EQ(vb::knowledgeChatBot(), nullptr);
    auto& chatBot = makeBot();
    vb::setKnowledgeChatBot(&chatBot);
    vb::ChatBot* seen = nullptr;
    // Read from another thread, the pointer is the one set here.
    std::thread([&] { seen = vb::knowledgeChatBot(); }).join();
    EXPECT_EQ(seen, &chatBot);
    // Destroying the bot clears the process-wide pointer.
    bot.reset();
    EXPECT_EQ(vb::knowledgeChatBot(), nullptr);
}

TEST_F(ChatBotTest, TheProcessWideChatBotIsMadeOnceAndOnTheMainThread)
{
    // Each call builds fresh dependencies with the defaults and a fixed selection.
    const auto dependencies = [&] {
        vb::ChatBotDependencies deps;
        deps.defaults = defaults.get();
        deps.modelSelection = [] {
            return vb::ModelSelection{ "OpenAI", "gpt-4o", "" };
        };
        return deps;
    };
    // Asked first from a server thread, it is still made on the main thread.
    std::atomic<vb::ChatBot*> fromServer{ nullptr };
    // The bot is made on the main thread, so this loop keeps that thread's events flowing until
    // the server thread's call returns.
    std::thread server([&] { fromServer = &vb::createKnowledgeChatBot(dependencies()); });
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return fromServer.load() != nullptr; }, 10s, 1ms));
    server.join();
    EXPECT_EQ(fromServer.load()->thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(vb::knowledgeChatBot(), fromServer.load());
    // A second call returns the same bot, even with new dependencies.
    EXPECT_EQ(&vb::createKnowledgeChatBot(dependencies()), fromServer.load());
}
