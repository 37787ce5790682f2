/*
 * Runs closures one at a time on a single thread that loops in run, taking them from a deque under
 * m_mutex and waking on m_wake. sync wraps the closure around a promise and waits on its future.
 * shutdown sets m_stopping, wakes both condition variables and joins the thread, or detaches it
 * when called from a closure on that same thread.
 */
#include "platform/dispatch/SerialQueue.h"

#include "platform/core/Diagnostic.h"

#include <pthread.h>

#include <exception>
#include <future>
#include <memory>

namespace vb {

void setCurrentThreadName(const std::string& name)
{
    // Cut to 15 characters because Linux rejects a longer name outright instead of truncating it.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void runQueuedTask(const std::string& label, const std::function<void()>& task)
{
    try {
        task();
    } catch (const std::exception& e) {
        diagnostic(label + ": task failed: " + e.what());
    } catch (...) {
        diagnostic(label + ": task failed");
    }
}

SerialQueue::SerialQueue(std::string label)
    : m_label(std::move(label))
{
    m_thread = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue()
{
    shutdown(Drain::discardPending);
}

bool SerialQueue::async(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return false;
        }
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
    return true;
}

bool SerialQueue::sync(const std::function<void()>& task)
{
    if (isCurrent()) {
        task();
        return true;
    }
    // The promise lives in the closure: a closure discarded by shutdown, or one whose task throws, breaks it and
    // wakes the waiter instead of leaving it blocked for ever.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // task is captured by reference, which holds only because the caller waits below until this
    // closure has run or been destroyed.
    if (!async([&task, done = std::move(done)] {
            task();
            done->set_value();
        })) {
        return false;
    }
    try {
        finished.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

bool SerialQueue::sleepFor(std::chrono::milliseconds d)
{
    std::unique_lock lock(m_mutex);
    // wait_for returns the predicate's value, so a stop during the wait gives true here and false
    // to the caller, while a full wait with no stop gives true.
    return !m_stopWake.wait_for(lock, d, [this] { return m_stopping; });
}

bool SerialQueue::isStopping() const
{
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

bool SerialQueue::isIdle() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks.empty() && !m_running;
}

void SerialQueue::shutdown(Drain drain)
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // With runPending the deque is kept, and run drains it before returning, since it exits
        // only when stopping and the deque is empty.
        if (drain == Drain::discardPending) {
            m_tasks.clear();
        }
    }
    m_wake.notify_all();
    m_stopWake.notify_all();
    if (m_thread.joinable()) {
        if (isCurrent()) {
            m_thread.detach(); // a task shut down its own queue; the loop ends after it returns
        } else {
            m_thread.join();
        }
    }
}

void SerialQueue::run()
{
    setCurrentThreadName(m_label);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty()) {
                return; // stopping and drained
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
            m_running = true;
        }
        runQueuedTask(m_label, task);
        // Cleared under the lock, so isIdle never sees an empty deque while a task is still
        // running.
        std::lock_guard lock(m_mutex);
        m_running = false;
    }
}

} // namespace vb
