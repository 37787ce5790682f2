/*
 * Runs the quit steps in their fixed order, skipping empty ones; only a failed drain cuts the
 * order short.
 */
#include "shell/QuitSequence.h"

namespace vb {

namespace {

void run(const std::function<void()>& step)
{
    if (step) {
        step();
    }
}

} // namespace

void runQuitSequence(const QuitSteps& steps)
{
    run(steps.stopChatBot);
    run(steps.stopHttpServer);
    run(steps.stopStore);
    run(steps.stopLocalModels);
    run(steps.flushStore);
    run(steps.flushConversations);
    run(steps.syncUserDefaults);
    // An empty drain counts as done; leftover requests skip stopQueues and endEventLoop.
    if (steps.drainHttpRequests && !steps.drainHttpRequests()) {
        run(steps.forceExit);
        return;
    }
    run(steps.stopQueues);
    run(steps.endEventLoop);
}

} // namespace vb
