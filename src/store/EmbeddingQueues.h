#pragma once

#include "platform/dispatch/SerialQueue.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vb::store {

// The eight serial queues "embedding_task0" … "embedding_task7" that run page tasks and plug-in record tasks, one
// job at a time per queue, with one idle flag each. A job clears its queue's flag when it starts and sets it again
// on every path by which it ends (the wrapper does both).
//
// Thread contract: every member may be called from any thread but the queues' own, except
// selectIdleEmbeddingThread and areEmbeddingThreadsIdle, which may be called anywhere.
class EmbeddingQueues final {
public:
    static constexpr int embeddingThreadsNum = 8;

    EmbeddingQueues();
    ~EmbeddingQueues();
    EmbeddingQueues(const EmbeddingQueues&) = delete;
    EmbeddingQueues& operator=(const EmbeddingQueues&) = delete;

    // The lowest index whose flag is set, or −1. Reserves nothing and never waits.
    [[nodiscard]] int selectIdleEmbeddingThread() const;
    [[nodiscard]] std::vector<bool> areEmbeddingThreadsIdle() const;

    // Waits for an idle queue: woken as soon as a queue turns idle, and asks again at least every 0.5 seconds.
    // Gives −1 once shutdown began.
    int waitForIdleEmbeddingThread();

    // Hands `job` (given its queue index) to the first idle queue and waits until it has started there, so the
    // next hand-out sees that queue busy and pages spread over all queues. False when shutting down (the job
    // did not and will not run).
    bool handOut(std::function<void(int q)> job);

    [[nodiscard]] vb::SerialQueue& queue(int q) { return *m_queues[static_cast<std::size_t>(q)]; }

    // True when no job runs or waits on any queue.
    [[nodiscard]] bool allIdle() const;
    // Waits until every queue has run what was queued before the call.
    void drain();
    // Running jobs finish; queued ones are dropped; later hand-outs are refused.
    void shutdown();
    // The first step of shutdown alone: no new hand-outs, and stopping() is true; running jobs go on.
    void refuseNewWork();
    // True once shutdown (or refuseNewWork) began.
    [[nodiscard]] bool stopping() const;

private:
    void setIdle(int q, bool idle);

    std::array<std::unique_ptr<vb::SerialQueue>, embeddingThreadsNum> m_queues;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::array<bool, embeddingThreadsNum> m_idle{};
    bool m_stopping = false;
    bool m_shutDown = false;
};

} // namespace vb::store
