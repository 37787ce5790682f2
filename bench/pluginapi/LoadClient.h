#pragma once

// A closed-loop HTTP load for the benchmark: N connections, each sending its next request as soon as the reply to
// the last one is read, kept alive (reconnecting when the server closes), for a fixed time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vbbench {

struct LoadResult {
    std::uint64_t requests = 0;
    std::uint64_t failures = 0; // no reply, a status other than 200, or a reply `isGood` refuses
    std::uint64_t reconnects = 0;
    double seconds = 0;
    std::vector<double> latenciesMs;
};

struct LoadOptions {
    std::uint16_t port = 0;
    std::string path = "/search";
    int connections = 32;
    std::chrono::milliseconds duration{ 10000 };
    // The body of request number i of a connection.
    std::function<const std::string&(std::uint64_t i)> body;
    std::function<bool(const std::string& replyBody)> isGood;
};

[[nodiscard]] LoadResult runLoad(const LoadOptions& options);

// The q-quantile (0..1) of `values` (sorted in place).
[[nodiscard]] double quantile(std::vector<double>& values, double q);

} // namespace vbbench
