/*
 * Starts each closure on a thread of its own and keeps one Worker per thread in a list, whose
 * elements do not move, so each closure can hold a reference to its own entry. Finished workers
 * are joined and erased lazily, on the next async or at shutdown.
 */
#include "platform/dispatch/ConcurrentQueue.h"

#include "platform/dispatch/SerialQueue.h"

namespace vb {

ConcurrentQueue::ConcurrentQueue(std::string label)
    : m_label(std::move(label))
{
}

ConcurrentQueue::~ConcurrentQueue()
{
    shutdown();
}

bool ConcurrentQueue::async(std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping) {
        return false;
    }
    reapFinishedLocked();
    auto& worker = m_workers.emplace_back();
    // The closure's final lock waits until async releases m_mutex, so worker.thread is assigned
    // before finished is set and before any reaper can join it.
    worker.thread = std::thread([this, &worker, task = std::move(task)] {
        setCurrentThreadName(m_label);
        runQueuedTask(m_label, task);
        std::lock_guard finishedLock(m_mutex);
        worker.finished = true;
        m_changed.notify_all();
    });
    return true;
}

size_t ConcurrentQueue::runningCount() const
{
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (const auto& w : m_workers) {
        n += w.finished ? 0 : 1;
    }
    return n;
}

void ConcurrentQueue::reapFinishedLocked()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->finished) {
            it->thread.join(); // returns at once: the closure has ended
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void ConcurrentQueue::shutdown()
{
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_changed.wait(lock, [this] {
        for (const auto& w : m_workers) {
            if (!w.finished) {
                return false;
            }
        }
        return true;
    });
    reapFinishedLocked();
}

} // namespace vb
