#include "shell/QuitSequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vb;

TEST(QuitSequence, EverythingIsSavedBeforeTheProcessMayEndAtOnce)
{
    const struct {
        bool requestsDrained;
        std::vector<std::string> expected;
    } cases[] = {
        { true,
            { "chat bot", "http", "store", "models", "store file", "conversations", "defaults", "drain", "queues",
                "event loop" } },
        // A plug-in request still running after the drain time: the process ends at once, but only after the
        // conversations and the user defaults reached the disk.
        { false,
            { "chat bot", "http", "store", "models", "store file", "conversations", "defaults", "drain", "exit" } },
    };
    for (const auto& c : cases) {
        std::vector<std::string> ran;
        auto step = [&ran](const char* name) {
            return [&ran, name] {
                ran.emplace_back(name);
            };
        };
        QuitSteps steps;
        steps.stopChatBot = step("chat bot");
        steps.stopHttpServer = step("http");
        steps.stopStore = step("store");
        steps.stopLocalModels = step("models");
        steps.flushStore = step("store file");
        steps.flushConversations = step("conversations");
        steps.syncUserDefaults = step("defaults");
        steps.drainHttpRequests = [&] {
            ran.emplace_back("drain");
            return c.requestsDrained;
        };
        steps.forceExit = step("exit");
        steps.stopQueues = step("queues");
        steps.endEventLoop = step("event loop");
        runQuitSequence(steps);
        EXPECT_EQ(ran, c.expected) << (c.requestsDrained ? "drained" : "stuck request");
    }
}
