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
        const int q = selectIdleEmbeddingThread();
        std::unique_lock lock(m_mutex);
        if (m_stopping) {
            return -1;
        }
        if (q >= 0) {
            return q;
        }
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
    std::unique_lock lock(m_mutex);
    // Tickets follow the queue's own order because they are taken together with the queueing.
    const std::uint64_t ticket = ++m_dispatched[index];
    const bool queued = m_queues[index]->async([this, q, index, job = std::move(job)] {
        {
            std::lock_guard guard(m_mutex);
            m_idle[index] = false;
            ++m_started[index];
        }
        m_changed.notify_all();
        try {
            job(q);
        } catch (...) {
            // A job reports its own failures; its queue must still become idle again.
        }
        setIdle(q, true);
    });
    if (!queued) {
        --m_dispatched[index];
        return false;
    }
    m_changed.wait(lock, [&] { return m_started[index] >= ticket || m_stopping; });
    return m_started[index] >= ticket;
}

bool EmbeddingQueues::allIdle() const
{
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
        queue->sync([] {});
    }
}

void EmbeddingQueues::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_stopping = true;
    }
    m_changed.notify_all();
    for (auto& queue : m_queues) {
        queue->shutdown(vb::SerialQueue::Drain::discardPending);
    }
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
