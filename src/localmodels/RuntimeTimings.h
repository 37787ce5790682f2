#pragma once

// The waits of the local model runtime, in one place so tests can shorten them.
//
// Thread contract: both functions may be called from any thread; a change applies to waits that begin after it.

#include <chrono>

namespace vb::localmodels {

struct RuntimeTimings {
    std::chrono::milliseconds monitorInterval{ 2000 }; // between two cycles of the download-progress monitor
    std::chrono::milliseconds readinessLimit{ 600000 }; // how long a starting server may take to answer
    std::chrono::milliseconds readinessPollInterval{ 250 }; // between two readiness probes
    std::chrono::milliseconds probeTimeout{ 1000 }; // one readiness probe
    std::chrono::milliseconds endGrace{ 3000 }; // SIGTERM to SIGKILL when ending a model program
    std::chrono::milliseconds startLimit{ 10000 }; // how long a quit waits for a server start under way
    std::chrono::milliseconds queryTimeLimit{ 120000 }; // size query and repository listing
    std::chrono::milliseconds retryFirst{ 10000 }; // wait before retrying a failed download, doubling
    std::chrono::milliseconds retryCap{ 600000 }; // longest wait between download retries
};

[[nodiscard]] RuntimeTimings runtimeTimings();
void setRuntimeTimings(const RuntimeTimings& timings);

} // namespace vb::localmodels
