#pragma once

// The order of the quit. Everything that must reach the disk is saved before the one step that may end the process
// at once (a plug-in request still being answered after the drain time): the store file, the conversations and
// the user defaults.
//
// The steps are given as functions, so the order can be followed without the real servers.

#include <functional>

namespace vb {

struct QuitSteps {
    std::function<void()> stopChatBot; // no more questions; running answers cancelled, kept as far as they came
    std::function<void()> stopHttpServer; // stops accepting requests
    std::function<void()> stopStore; // running page tasks finish their page; the queues stop
    std::function<void()> stopLocalModels; // ends the model programs this process started
    std::function<void()> flushStore; // the store file
    std::function<void()> flushConversations; // the chats' conversations, into the user defaults
    std::function<void()> syncUserDefaults; // the user defaults, to their file
    // Waits for the requests still being answered; false when some are left after the drain time.
    std::function<bool()> drainHttpRequests;
    std::function<void()> forceExit; // ends the process now, without returning
    std::function<void()> stopQueues;
    std::function<void()> endEventLoop;
};

void runQuitSequence(const QuitSteps& steps);

} // namespace vb
