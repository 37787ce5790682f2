#pragma once

// Process-wide request timing values, written by the provider clients for every answer of the clients that keep
// them; nothing in the application reads them back. With answers running at once the last writer wins, which is
// why no client decides anything from them (each answer counts its own characters).
//
// Thread contract: atomics, written from the answers' worker threads.

#include <atomic>
#include <cstdint>

namespace vb::providers {

// Milliseconds since 1 January 1970 when the latest answer started.
extern std::atomic<std::int64_t> requestStartTime;
// Milliseconds since 1 January 1970 when the latest answer's body began to be read.
extern std::atomic<std::int64_t> timeForFirstToken;
// User-perceived characters received for the latest answer.
extern std::atomic<std::int64_t> requestOutputCharacters;
// Milliseconds since 1 January 1970 when the latest answer ended, normally or after a failure.
extern std::atomic<std::int64_t> requestEndTime;

// The wall-clock time in whole milliseconds since 1 January 1970.
[[nodiscard]] std::int64_t getCurMillseconds();

} // namespace vb::providers
