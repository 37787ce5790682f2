/*
 * Both waits share pollUntil, which tests the predicate, gives up once a steady-clock deadline has
 * passed, and otherwise runs a pause step before testing again; eventually only sleeps, while
 * eventuallyPumping first runs Qt events.
 */
#include "support/Eventually.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

#include <thread>

namespace vbtest {

namespace {

bool pollUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit, const std::function<void()>& pause)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The predicate is tested before the deadline, so with a zero limit it is still checked once.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pause();
    }
    return true;
}

} // namespace

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit, std::chrono::milliseconds poll)
{
    return pollUntil(pred, limit, [poll] { std::this_thread::sleep_for(poll); });
}

bool eventuallyPumping(
    const std::function<bool()>& pred, std::chrono::milliseconds limit, std::chrono::milliseconds poll)
{
    return pollUntil(pred, limit, [poll] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents does not run deferred deletions, so they are sent explicitly here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(poll);
    });
}

} // namespace vbtest
