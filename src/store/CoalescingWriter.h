#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace vb::store {

// Runs a whole-file write on a thread of its own, at most once per interval however often it is asked for, and
// always once more after the last request: the write takes its snapshot when it starts, so the last snapshot
// taken is the last one written. Writes never overlap. `write` returns whether the file holds its snapshot.
//
// Thread contract: request, flush and stop may be called from any thread except the writer's own (from inside
// `write`, only `request` is allowed).
class CoalescingWriter final {
public:
    CoalescingWriter(std::function<bool()> write, std::chrono::milliseconds minInterval);
    ~CoalescingWriter();
    CoalescingWriter(const CoalescingWriter&) = delete;
    CoalescingWriter& operator=(const CoalescingWriter&) = delete;

    // Asks for a write; returns at once. Once stop began, a request after the last write started is not written
    // (a flush covering it answers false).
    void request();
    // Writes now what was asked for before this call (if anything) and waits for it. True when a write that
    // started after every earlier request succeeded (so the file holds what they asked to save); false when that
    // write failed or the writer stopped before it.
    bool flush();
    // Flushes, then ends the thread; later requests are not written.
    void stop();

    // Number of writes run so far (for tests and benchmarks).
    [[nodiscard]] std::uint64_t writeCount() const;

private:
    void run();

    const std::function<bool()> m_write;
    const std::chrono::milliseconds m_minInterval;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::uint64_t m_requested = 0; // generation of the last request
    std::uint64_t m_written = 0; // generation covered by the last finished write
    std::uint64_t m_saved = 0; // generation covered by the last write that succeeded
    std::uint64_t m_urgentUpTo = 0; // flush asks for generations up to this one without waiting
    std::uint64_t m_writeCount = 0;
    bool m_stopping = false;
    bool m_ended = false;
    std::chrono::steady_clock::time_point m_lastWrite{};
    std::thread m_thread;
};

} // namespace vb::store
