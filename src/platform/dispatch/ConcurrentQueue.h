#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace vb {

// A labelled concurrent queue: every closure starts at once on a thread of its own (jobs here wait on child
// processes for minutes, so a bounded pool would only delay them).
//
// Thread contract: every member may be called from any thread but `shutdown`, which must not be called from one of
// the queue's own closures. `shutdown` stops accepting work and waits for the running closures to return.
class ConcurrentQueue final {
public:
    explicit ConcurrentQueue(std::string label);
    ~ConcurrentQueue();
    ConcurrentQueue(const ConcurrentQueue&) = delete;
    ConcurrentQueue& operator=(const ConcurrentQueue&) = delete;

    [[nodiscard]] const std::string& label() const { return m_label; }

    // Starts `task`; returns false when the queue is shutting down.
    bool async(std::function<void()> task);

    [[nodiscard]] size_t runningCount() const;
    [[nodiscard]] bool isStopping() const { return m_stopping.load(); }

    void shutdown();

private:
    struct Worker {
        std::thread thread;
        bool finished = false;
    };
    void reapFinishedLocked();

    const std::string m_label;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::list<Worker> m_workers;
    std::atomic<bool> m_stopping{ false };
};

} // namespace vb
