/*
 * Records the children a component starts, by weak reference, so that a shutdown can end each one
 * still running, including one whose start overlaps the shutdown. A caller calls admit, which
 * counts a pending start under the mutex. It then starts the child and hands it to Admission::add,
 * or drops the Admission when the start fails. Both paths reach settle, which lowers the count and
 * wakes endAll. endAll closes the set, waits for pending starts, takes the live children and ends
 * them outside the lock.
 */
#include "platform/process/ChildSet.h"

#include <algorithm>
#include <utility>

namespace vb::process {

namespace {

// Starting a child is a fork and an exec; a start that takes longer than this is not waited for by a shutdown.
constexpr auto kStartLimit = std::chrono::seconds(10);

} // namespace

ChildSet::Admission::Admission(ChildSet& set)
    : m_set(&set)
{
}

// The source is cleared so that only one Admission settles the pending start; without this the
// count would drop twice.
ChildSet::Admission::Admission(Admission&& other) noexcept
    : m_set(std::exchange(other.m_set, nullptr))
{
}

ChildSet::Admission::~Admission()
{
    // A moved-from or already added admission has no set, so each admit is settled exactly once.
    if (m_set) {
        m_set->settle(nullptr);
    }
}

bool ChildSet::Admission::add(const std::shared_ptr<ChildControl>& child)
{
    if (!m_set) {
        return false;
    }
    // m_set is cleared before settle runs, so the destructor does not settle a second time.
    return std::exchange(m_set, nullptr)->settle(&child);
}

std::optional<ChildSet::Admission> ChildSet::admit()
{
    std::lock_guard lock(m_mutex);
    if (m_closed) {
        return std::nullopt;
    }
    ++m_starting;
    return Admission(*this);
}

bool ChildSet::settle(const std::shared_ptr<ChildControl>* child)
{
    bool open = false;
    {
        std::lock_guard lock(m_mutex);
        --m_starting;
        if (child) {
            // Exited or expired entries are dropped on each add, so the vector does not grow with
            // dead children.
            std::erase_if(m_children, [](const std::weak_ptr<ChildControl>& c) {
                const auto alive = c.lock();
                return !alive || !alive->isRunning();
            });
            m_children.push_back(*child);
        }
        open = !m_closed;
    }
    m_settled.notify_all();
    return open;
}

void ChildSet::endAll(std::chrono::milliseconds grace)
{
    std::vector<std::shared_ptr<ChildControl>> running;
    {
        std::unique_lock lock(m_mutex);
        m_closed = true;
        // The wait is bounded: a start still pending after ten seconds is not waited for, and its
        // child is not in this snapshot.
        m_settled.wait_for(lock, kStartLimit, [this] { return m_starting == 0; });
        for (const auto& c : m_children) {
            if (auto alive = c.lock()) {
                running.push_back(std::move(alive));
            }
        }
        m_children.clear();
    }
    // Ending happens outside the lock, so a slow end does not block admit or settle on other
    // threads.
    for (const auto& child : running) {
        child->end(grace);
    }
}

std::size_t ChildSet::runningCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(m_children.begin(), m_children.end(), [](const auto& c) {
        const auto alive = c.lock();
        return alive && alive->isRunning();
    }));
}

} // namespace vb::process
