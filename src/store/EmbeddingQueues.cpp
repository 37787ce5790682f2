/*
 * Keeps eight serial queues and one idle flag per queue under a single mutex, with one condition
 * variable woken whenever a flag or the stopping state changes. handOut waits for an idle queue,
 * queues a wrapped job there, and blocks until the wrapper has marked that queue busy, so
 * consecutive hand-outs pick different queues. Shutdown first sets the stopping state, which
 * releases every waiter, and then discards the pending work on each queue.
 */
#include "store/EmbeddingQueues.h"

#include <chrono>
#include <string>

namespace vb::store {

using namespace std::chrono_literals;

EmbeddingQueues::EmbeddingQueues()
{
    for (int i = 0; i < embeddingThreadsNum; ++i) {
        m_queues[static_cast<std::size_t>(i)] = std::make_unique<vb::SerialQueue>("embedding_task" + std::to_string(i));
        m_idle[static_cast<std::size_t>(i)] = true;
    }
}

EmbeddingQueues::~EmbeddingQueues()
{
    shutdown();
}

int EmbeddingQueues::selectIdleEmbeddingThread() const
{
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < embeddingThreadsNum; ++i) {
        if (m_idle[static_cast<std::size_t>(i)]) {
            return i;
        }
    }
    return -1;
}

std::vector<bool> EmbeddingQueues::areEmbeddingThreadsIdle() const
{
    std::lock_guard lock(m_mutex);
    return std::vector<bool>(m_idle.begin(), m_idle.end());
}

int EmbeddingQueues::waitForIdleEmbeddingThread()
{
    for (;;) {
        // selectIdleEmbeddingThread takes m_mutex itself, so it runs before this loop takes its
        // own lock. Stopping is checked first, so shutdown wins even when a queue is idle.
        const int q = selectIdleEmbeddingThread();
        std::unique_lock lock(m_mutex);
        if (m_stopping) {
            return -1;
        }
        if (q >= 0) {
            return q;
        }
        // The predicate repeats the checks made above. The timeout only bounds the wait; after it,
        // the loop asks again from the top.
        m_changed.wait_for(lock, 500ms, [this] {
            if (m_stopping) {
                return true;
            }
            for (const bool idle : m_idle) {
                if (idle) {
                    return true;
                }
            }
            return false;
        });
    }
}

bool EmbeddingQueues::handOut(std::function<void(int q)> job)
{
    const int q = waitForIdleEmbeddingThread();
    if (q < 0) {
        return false;
    }
    const auto index = static_cast<std::size_t>(q);
    // Guarded by m_mutex. A job that its caller gave up on (shutdown) never runs, so the caller's answer
    // "not handed out" always holds.
    enum class Fate { waiting, started, abandoned };
    // Both the wrapper and this caller hold this value, and whichever takes the mutex first
    // decides its fate. The wrapper starts the job only from waiting, and the caller abandons it
    // only if it has not started.
    auto fate = std::make_shared<Fate>(Fate::waiting);
    const bool queued = m_queues[index]->async([this, q, index, fate, job = std::move(job)] {
        {
            std::lock_guard guard(m_mutex);
            if (*fate == Fate::abandoned) {
                return;
            }
            *fate = Fate::started;
            m_idle[index] = false;
        }
        m_changed.notify_all();
        try {
            job(q);
        } catch (...) {
            // A job reports its own failures; its queue must still become idle again.
        }
        setIdle(q, true);
    });
    // When the queue does not take the job, nothing will ever run it, so there is nothing to wait
    // for.
    if (!queued) {
        return false;
    }
    std::unique_lock lock(m_mutex);
    // Woken either by the wrapper's notify after it marks the queue busy, or by refuseNewWork or
    // shutdown.
    m_changed.wait(lock, [&] { return *fate == Fate::started || m_stopping; });
    if (*fate == Fate::started) {
        return true;
    }
    *fate = Fate::abandoned;
    return false;
}

bool EmbeddingQueues::allIdle() const
{
    // Asks the queues themselves rather than m_idle, because a flag clears only once a job starts.
    // A queued job that has not started still counts as busy here.
    for (const auto& queue : m_queues) {
        if (!queue->isIdle()) {
            return false;
        }
    }
    return true;
}

void EmbeddingQueues::drain()
{
    for (auto& queue : m_queues) {
        // The empty task returns only after every task queued before it has run, checked one queue
        // after another.
        queue->sync([] {});
    }
}

void EmbeddingQueues::refuseNewWork()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
}

void EmbeddingQueues::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        // A second call returns at once, so the destructor does nothing more after an explicit
        // shutdown.
        if (m_shutDown) {
            return;
        }
        m_shutDown = true;
        m_stopping = true;
    }
    m_changed.notify_all();
    for (auto& queue : m_queues) {
        // Dropped wrappers never signal their start, so a handOut caller still waiting is released
        // by m_stopping instead.
        queue->shutdown(vb::SerialQueue::Drain::discardPending);
    }
}

bool EmbeddingQueues::stopping() const
{
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

void EmbeddingQueues::setIdle(int q, bool idle)
{
    {
        std::lock_guard lock(m_mutex);
        m_idle[static_cast<std::size_t>(q)] = idle;
    }
    m_changed.notify_all();
}

} // namespace vb::store
