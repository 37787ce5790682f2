/*
 * One RuntimeTimings value behind a mutex. Reads return a copy taken under the lock, so a caller
 * never sees a change half-written.
 */
#include "localmodels/RuntimeTimings.h"

#include <mutex>

namespace vb::localmodels {

namespace {

std::mutex& timingsMutex()
{
    static std::mutex mutex;
    return mutex;
}

RuntimeTimings& current()
{
    static RuntimeTimings timings;
    return timings;
}

} // namespace

RuntimeTimings runtimeTimings()
{
    std::lock_guard lock(timingsMutex());
    return current();
}

void setRuntimeTimings(const RuntimeTimings& timings)
{
    std::lock_guard lock(timingsMutex());
    current() = timings;
}

} // namespace vb::localmodels
