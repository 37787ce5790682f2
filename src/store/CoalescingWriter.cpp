#include "store/CoalescingWriter.h"

#include "platform/dispatch/SerialQueue.h"

namespace vb::store {

CoalescingWriter::CoalescingWriter(std::function<bool()> write, std::chrono::milliseconds minInterval)
    : m_write(std::move(write))
    , m_minInterval(minInterval)
{
    m_thread = std::thread([this] { run(); });
}

CoalescingWriter::~CoalescingWriter()
{
    stop();
}

void CoalescingWriter::request()
{
    {
        // Counted even once stopping: a request that no write covers anymore must make the next flush answer false,
        // not be forgotten (its caller would take the change as saved).
        std::lock_guard lock(m_mutex);
        ++m_requested;
    }
    m_wake.notify_all();
}

bool CoalescingWriter::flush()
{
    std::unique_lock lock(m_mutex);
    const std::uint64_t target = m_requested;
    if (m_written >= target) {
        return m_saved >= target;
    }
    m_urgentUpTo = std::max(m_urgentUpTo, target);
    m_wake.notify_all();
    m_done.wait(lock, [&] { return m_written >= target || m_ended; });
    return m_saved >= target;
}

void CoalescingWriter::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_stopping = true; // the loop writes what is pending before it ends
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_done.notify_all();
}

std::uint64_t CoalescingWriter::writeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_writeCount;
}

void CoalescingWriter::run()
{
    setCurrentThreadName("store_writer");
    std::unique_lock lock(m_mutex);
    bool finalWritten = false; // the write that stopping asked for has run
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_requested > m_written; });
        if (m_requested <= m_written || finalWritten) {
            m_ended = true; // stopping with nothing pending, or after the last write
            m_done.notify_all();
            return;
        }
        // Wait out the interval unless a flush or the stop wants the write now.
        const auto due = m_lastWrite + m_minInterval;
        m_wake.wait_until(lock, due, [this] { return m_stopping || m_urgentUpTo > m_written; });
        // Once stopping, one write takes in everything asked for until it starts; later requests stay unwritten.
        finalWritten = m_stopping;
        const std::uint64_t generation = m_requested;
        lock.unlock();
        bool saved = false;
        try {
            saved = m_write();
        } catch (...) {
            // The write reports its own failures; a throw must not end the writer.
        }
        lock.lock();
        m_lastWrite = std::chrono::steady_clock::now();
        m_written = generation;
        if (saved) {
            m_saved = generation;
        }
        ++m_writeCount;
        m_done.notify_all();
    }
}

} // namespace vb::store
