/*
 * Keeps, per key, a count of failures in a row and the earliest time of the next try.
 * recordFailure raises both, recordSuccess drops the key, and mayTry compares a time with the
 * stored one. The delays and the map share one mutex.
 */
#include "localmodels/RetryBackoff.h"

#include <algorithm>

namespace vb::localmodels {

RetryBackoff::RetryBackoff(std::chrono::milliseconds first, std::chrono::milliseconds cap)
    : m_first(first)
    , m_cap(cap)
{
}

void RetryBackoff::setDelays(std::chrono::milliseconds first, std::chrono::milliseconds cap)
{
    std::lock_guard lock(m_mutex);
    m_first = first;
    m_cap = cap;
}

std::chrono::milliseconds RetryBackoff::delayAfter(int failures) const
{
    if (failures <= 0) {
        return std::chrono::milliseconds(0);
    }
    std::chrono::milliseconds first;
    std::chrono::milliseconds cap;
    {
        std::lock_guard lock(m_mutex);
        first = m_first;
        cap = m_cap;
    }
    auto delay = first;
    // Doubling stops once the cap is reached. With first 10 s and cap 600 s, four failures give 80
    // s, and eight give 640 s, which is clamped to 600 s.
    for (int i = 1; i < failures && delay < cap; ++i) {
        delay *= 2;
    }
    return std::min(delay, cap);
}

void RetryBackoff::recordFailure(const QString& key, Clock::time_point now)
{
    int failures = 0;
    {
        std::lock_guard lock(m_mutex);
        failures = ++m_entries[key].failures;
    }
    // delayAfter takes the mutex itself, so it is called between the two locked sections rather
    // than inside one.
    const auto wait = delayAfter(failures);
    std::lock_guard lock(m_mutex);
    m_entries[key].notBefore = now + wait;
}

void RetryBackoff::recordSuccess(const QString& key)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(key);
}

bool RetryBackoff::mayTry(const QString& key, Clock::time_point now) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(key);
    // A key with no entry may always be tried; that covers one that never failed and one whose
    // failures a success forgot.
    return it == m_entries.end() || now >= it->second.notBefore;
}

} // namespace vb::localmodels
