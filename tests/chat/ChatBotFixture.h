/*
 * Builds a ChatBot over fake providers, embedder and search, with user defaults in a file under
 * the test's temporary home. A test may call select and holdReplies, then makeBot, then drive the
 * bot. askAndWait asks a question and returns the provider call it caused, and storedConversations
 * flushes and reads back the saved list. The bot reads the model selection through a lambda under
 * a mutex, and the destructor lets held calls go before the bot is destroyed.
 */
#pragma once

#include "ChatFakes.h"

#include "chat/ChatBot.h"
#include "platform/defaults/UserDefaults.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace chattest {

// A chat bot over fakes, with its own user-defaults file in a temporary home.
class ChatBotTest : public vbtest::TempHomeTest {
protected:
    // release comes first so provider calls held by holdReplies can return while the bot still
    // exists.
    ~ChatBotTest() override
    {
        providers.release();
        bot.reset();
    }

    // The provider calls of `provider` wait until release(): the question stays unanswered meanwhile.
    void holdReplies(const std::string& provider = "OpenAI")
    {
        chattest::ProviderScript script;
        script.holdUntilReleased = true;
        providers.script(provider, script);
    }

    // Each call replaces any earlier bot, and only the names given get a client. The dependencies
    // read the fixture's selection and focused chat each time they are called, so later changes
    // reach the bot.
    vb::ChatBot& makeBot(std::vector<std::string> providerNames = vb::ChatBot::providerNames())
    {
        vb::ChatBotDependencies deps;
        deps.providers = providers.factory(std::move(providerNames));
        deps.defaults = defaults.get();
        deps.modelSelection = [this] {
            // Guards m_selection against a test's select running while the bot reads it.
            std::lock_guard lock(m_selectionMutex);
            return m_selection;
        };
        deps.focusedChatId = [this] {
            return focusedChat;
        };
        deps.embedding = embedder;
        deps.search = search;
        deps.pluginTable = [this](const std::string& id) {
            // Only the document "doc-1" has a plugin table.
            return id == "doc-1" ? tableHandle() : nullptr;
        };
        deps.customEndpointUrl = [] {
            return std::string("http://127.0.0.1:9999/v1/chat/completions");
        };
        bot = std::make_unique<vb::ChatBot>(std::move(deps));
        return *bot;
    }

    void select(const std::string& llmName, const std::string& usingModel, const std::string& customerized = {})
    {
        std::lock_guard lock(m_selectionMutex);
        m_selection = { llmName, usingModel, customerized };
    }

    static vb::VectorEngineHandle tableHandle()
    {
        // Never opened: the fake search only compares it.
        static int table = 0;
        // A static's address is the same on every call, so the handles compare equal.
        return reinterpret_cast<vb::VectorEngineHandle>(&table);
    }

    // Every chat has a table.
    static vb::ChatTableLookup allTables()
    {
        return [](const QUuid&) {
            return tableHandle();
        };
    }

    // What the user defaults hold once every change is saved.
    [[nodiscard]] std::optional<std::vector<vb::Conversation>> storedConversations() const
    {
        // Pending writes are flushed first when a bot exists; with no saved list the result is
        // nullopt.
        if (bot) {
            bot->flushConversations();
        }
        const auto text = defaults->jsonText("conversations");
        if (!text) {
            return std::nullopt;
        }
        return vb::conversationsFromText(*text);
    }

    // Asks `question` and waits for the provider call; returns it.
    ProviderCall askAndWait(const std::string& question, const std::string& rewriteText = {})
    {
        const auto before = providers.callCount();
        bot->answer(question, rewriteText, false, allTables());
        // Pumps events every millisecond for up to ten seconds. On timeout the failure is
        // recorded, and the last earlier call, or an empty one, is returned.
        EXPECT_TRUE(vbtest::eventuallyPumping(
            [&] { return providers.callCount() > before; }, std::chrono::seconds(10), std::chrono::milliseconds(1)));
        const auto calls = providers.calls();
        return calls.empty() ? ProviderCall{} : calls.back();
    }

    std::unique_ptr<vb::UserDefaults> defaults
        = std::make_unique<vb::UserDefaults>(home.config() + QStringLiteral("/chat-test.conf"));
    FakeProviders providers;
    std::shared_ptr<FakeEmbedder> embedder = std::make_shared<FakeEmbedder>();
    std::shared_ptr<FakeSearch> search = std::make_shared<FakeSearch>();
    std::optional<QUuid> focusedChat;
    std::unique_ptr<vb::ChatBot> bot;

private:
    std::mutex m_selectionMutex;
    vb::ModelSelection m_selection{ "OpenAI", "chatgpt-4o-latest", "" };
};

} // namespace chattest
