#pragma once

#include <functional>

namespace vb {

// Hops to the main thread, the thread of the Qt event loop.
//
// `runOnMain` posts `f` and returns at once; on the main thread it still posts (callers rely on "later").
// `runOnMainBlocking` runs `f` on the main thread and waits for it; called on the main thread it runs `f` inline,
// so it never deadlocks there. Without a QCoreApplication (a tool or test with no event loop) both run `f` inline.
// While the main thread itself waits for a worker that calls `runOnMainBlocking`, it must keep processing events.
void runOnMain(std::function<void()> f);
void runOnMainBlocking(const std::function<void()>& f);

[[nodiscard]] bool isMainThread();

} // namespace vb
