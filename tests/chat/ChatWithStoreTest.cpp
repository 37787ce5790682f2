// The chat bot wired to a document store, as the application wires it: the focused chat's conversation, questions
// on a chat's table and plug-in searches on the store's plug-in documents.

#include "ChatFakes.h"

#include "chat/ChatBotWiring.h"
#include "platform/defaults/UserDefaults.h"
#include "store/LocalDataHouse.h"
#include "store/StoreFakes.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using ChatTest = vbtest::TempHomeTest; // this area's tests, each in a temporary home

TEST_F(ChatTest, TheChatBotOverADocumentStore)
{
    // A fake PDF of three passages, two on glaciers and one unrelated.
    const QString path = home.path() + "/docs/glaciers.pdf";
    QDir().mkpath(home.path() + "/docs");
    ASSERT_TRUE(vbtest::FakePdfReader::write(path,
        { "Glaciers retreat as summers warm.", "Mountain glaciers have lost a fifth of their mass since 2000.",
            "Bread rises with yeast." }));
    auto store = std::make_unique<vb::store::LocalDataHouse>(
        vb::store::LocalDataHouse::defaultShowItemsCount, vbtest::fakeServices(home.dataDir()));
    const vb::Conversation conversation; // the sidebar makes one for each addition
    // Ingestion is awaited so that the chat's table holds the passages before the question is
    // asked.
    ASSERT_FALSE(store->add(vb::store::File::fromLocalPath(path), conversation.id)); // false: a new chat
    store->waitForIngestion();

    vb::UserDefaults defaults(home.config() + "/chat.conf");
    chattest::FakeProviders providers;
    // Builds fresh dependencies for each bot from the application's wiring, overriding only
    // defaults and model selection. Both bots share the same providers and defaults file.
    const auto dependencies = [&] {
        auto deps = vb::applicationChatBotDependencies(providers.factory(), *store);
        deps.defaults = &defaults;
        deps.modelSelection = [] {
            return vb::ModelSelection{ "OpenAI", "gpt-4o", "" };
        };
        return deps;
    };

    {
        vb::ChatBot bot(dependencies());
        EXPECT_FALSE(bot.conversation().has_value()); // the focused chat has no conversation stored yet
        bot.switchTo(conversation);
        bot.answer("How fast do glaciers melt?", "", false, vb::chatTables(*store));
        // The recorded prompt must hold the context passages in the order checked below: glacier
        // loss, glacier retreat, then bread.
        ASSERT_TRUE(vbtest::eventuallyPumping([&] { return providers.callCount() == 1; }, 10s, 1ms));
        const std::string prompt = providers.calls()[0].prompt;
        EXPECT_NE(prompt.find("Context information is blew.\n"
                              "Mountain glaciers have lost a fifth of their mass since 2000."
                              "Glaciers retreat as summers warm."
                              "Bread rises with yeast."
                              "Using the provided context information"),
            std::string::npos)
            << prompt;
    }

    // The next start takes up the focused chat's conversation.
    vb::ChatBot bot(dependencies());
    // This bot is made after the first was destroyed, and it finds the stored conversation with
    // its one question.
    ASSERT_TRUE(bot.conversation().has_value());
    EXPECT_EQ(bot.conversation()->id, conversation.id);
    ASSERT_EQ(bot.dialogs().size(), 1u);
    EXPECT_EQ(bot.dialogs()[0].userMessage, "How fast do glaciers melt?");

    // Two rows whose text, title and year values line up by index: spring melt with 2020, winter
    // snow with 2021.
    const auto added = store->add("doc-7", 2, { "text", "title" }, { "year" }, {},
        { { "Ice melts in spring.", "Snow falls on high peaks all winter long." }, { "Melt", "Snow" } },
        { { 2020, 2021 } }, {});
    ASSERT_EQ(added.Code, 200) << added.Message;

    vb::PluginSearchRequest request;
    request.tableId = "doc-7";
    request.query = "snow in winter";
    request.llmPublisher = "OpenAI";
    request.model = "gpt-4o";
    request.topn = 2;
    request.packFields = { { "text", "string" }, { "title", "string" }, { "year", "int" } };
    const auto found = bot.answer(request);
    EXPECT_EQ(found.Code, 200);
    EXPECT_EQ(found.ResultSize, 2);
    // Results come ranked for "snow in winter", so the snow row comes first in every packed field,
    // and each field keeps the same row order.
    EXPECT_EQ(found.StringValues[0],
        (std::vector<std::string>{ "Snow falls on high peaks all winter long.", "Ice melts in spring." }));
    EXPECT_EQ(found.StringValues[1], (std::vector<std::string>{ "Snow", "Melt" }));
    EXPECT_EQ(found.IntValues[0], (std::vector<std::int32_t>{ 2021, 2020 }));

    request.tableId = "doc-8";
    // A table id with no plug-in document gives code 201 instead of 200.
    EXPECT_EQ(bot.answer(request).Code, 201);
}
