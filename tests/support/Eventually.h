#pragma once

// The one bounded wait of the tests: poll a condition until it holds or a limit passes, so a fault fails the test
// with a message instead of hanging it.

#include <chrono>
#include <functional>

// A test file that writes its limits as 10s or 5ms says `using namespace std::chrono_literals` itself.

namespace vbtest {

// Polls `pred` every `poll` until it holds or `limit` passes; whether it held. `pred` is checked once more after the
// last pause, so a condition that comes true at the limit still counts.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit,
    std::chrono::milliseconds poll = std::chrono::milliseconds(5));

// Like `eventually`, running this thread's Qt event loop (posted events, timers, deferred deletions) between polls,
// for conditions that queued signals or timers make true.
bool eventuallyPumping(const std::function<bool()>& pred, std::chrono::milliseconds limit,
    std::chrono::milliseconds poll = std::chrono::milliseconds(5));

} // namespace vbtest
