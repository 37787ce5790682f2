#pragma once

// Spacing of retries after failed downloads: the first retry waits `first`, each further failure doubles the wait,
// up to `cap`. A success forgets the failures.
//
// Thread contract: every member may be called from any thread.

#include <QString>

#include <chrono>
#include <map>
#include <mutex>

namespace vb::localmodels {

class RetryBackoff final {
public:
    using Clock = std::chrono::steady_clock;

    RetryBackoff(std::chrono::milliseconds first, std::chrono::milliseconds cap);

    void setDelays(std::chrono::milliseconds first, std::chrono::milliseconds cap);

    void recordFailure(const QString& key, Clock::time_point now = Clock::now());
    void recordSuccess(const QString& key);

    // False while the wait after the last failure of `key` has not passed.
    [[nodiscard]] bool mayTry(const QString& key, Clock::time_point now = Clock::now()) const;

    // The wait after `failures` failures in a row (0 for none).
    [[nodiscard]] std::chrono::milliseconds delayAfter(int failures) const;

private:
    struct Entry {
        int failures = 0;
        Clock::time_point notBefore;
    };

    mutable std::mutex m_mutex;
    std::chrono::milliseconds m_first;
    std::chrono::milliseconds m_cap;
    std::map<QString, Entry> m_entries;
};

} // namespace vb::localmodels
