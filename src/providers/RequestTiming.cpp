/*
 * Defines the shared timing atomics, each starting at zero, and a wall-clock reading in whole
 * milliseconds since the epoch.
 */
#include "providers/RequestTiming.h"

#include <chrono>

namespace vb::providers {

std::atomic<std::int64_t> requestStartTime{ 0 };
std::atomic<std::int64_t> timeForFirstToken{ 0 };
std::atomic<std::int64_t> requestOutputCharacters{ 0 };
std::atomic<std::int64_t> requestEndTime{ 0 };

std::int64_t getCurMillseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace vb::providers
