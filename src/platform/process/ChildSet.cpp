#include "platform/process/ChildSet.h"

#include <algorithm>

namespace vb::process {

bool ChildSet::add(const std::shared_ptr<ChildControl>& child)
{
    std::unique_lock lock(m_mutex);
    if (m_closed) {
        lock.unlock();
        child->end(std::chrono::milliseconds(0));
        return false;
    }
    std::erase_if(m_children, [](const std::weak_ptr<ChildControl>& c) {
        const auto alive = c.lock();
        return !alive || !alive->isRunning();
    });
    m_children.push_back(child);
    return true;
}

void ChildSet::endAll(std::chrono::milliseconds grace)
{
    std::vector<std::shared_ptr<ChildControl>> running;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& c : m_children) {
            if (auto alive = c.lock()) {
                running.push_back(std::move(alive));
            }
        }
        m_children.clear();
        m_closed = true;
    }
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
