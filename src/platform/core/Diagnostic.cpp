/*
 * Writes diagnostic lines to standard output under one mutex, and remembers keys already reported
 * so that diagnosticOnce prints each at most once per process.
 */
#include "platform/core/Diagnostic.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace vb {

namespace {

std::mutex& outputMutex()
{
    static std::mutex m;
    return m;
}

std::set<std::string, std::less<>>& seenKeys()
{
    // Never freed, so the set outlives static destruction and a report made late at exit still
    // finds it.
    static auto* keys = new std::set<std::string, std::less<>>();
    return *keys;
}

} // namespace

void diagnostic(std::string_view line)
{
    std::lock_guard lock(outputMutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void diagnosticOnce(std::string_view key, std::string_view line)
{
    {
        std::lock_guard lock(outputMutex());
        // The lock is released before diagnostic, which takes the same non-recursive mutex.
        if (!seenKeys().emplace(key).second) {
            return;
        }
    }
    diagnostic(line);
}

} // namespace vb
