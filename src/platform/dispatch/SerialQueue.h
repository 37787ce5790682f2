#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vb {

// A labelled serial queue: closures run one at a time, in submission order, on one thread named after the label.
//
// Thread contract: every member may be called from any thread. `sync` called from the queue's own thread runs the
// closure inline (no self-deadlock). After `shutdown` the queue accepts nothing more; closures already queued run
// to the end unless `shutdown(Drain::discardPending)` was asked for. Closures that loop for ever should poll
// `isStopping()` or wait with `sleepFor`, which returns early once shutdown starts.
class SerialQueue final {
public:
    enum class Drain { runPending, discardPending };

    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    [[nodiscard]] const std::string& label() const { return m_label; }

    // Queues `task`; returns false (and drops it) when the queue is shutting down.
    bool async(std::function<void()> task);

    // Runs `task` on the queue and waits for it. Returns false when the queue no longer accepts work.
    bool sync(const std::function<void()>& task);

    // True on the queue's own thread.
    [[nodiscard]] bool isCurrent() const;

    // Waits up to `d`; returns false when shutdown began (then the caller should return promptly).
    bool sleepFor(std::chrono::milliseconds d);
    [[nodiscard]] bool isStopping() const;

    // True when nothing runs and nothing waits.
    [[nodiscard]] bool isIdle() const;

    void shutdown(Drain drain = Drain::runPending);

private:
    void run();

    const std::string m_label;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_stopWake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    bool m_running = false;
    std::thread m_thread;
};

// Names the calling thread (Linux allows 15 characters).
void setCurrentThreadName(const std::string& name);

// Runs one closure of the queue labelled `label`. An exception it lets out ends there with a diagnostic, so a failing
// closure ends neither the queue's thread nor the process.
void runQueuedTask(const std::string& label, const std::function<void()>& task);

} // namespace vb
