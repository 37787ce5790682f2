#pragma once

// The children a component started and has not yet seen exit, so that a shutdown can end all of them by the process
// ids we started.
//
// Thread contract: every member may be called from any thread.

#include "platform/process/ChildProcess.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace vb::process {

class ChildSet final {
public:
    // Remembers a running child; entries of children that exited are dropped on the way. After `endAll` the set is
    // closed: a child added then is asked to end at once (SIGTERM) and false is returned.
    bool add(const std::shared_ptr<ChildControl>& child);

    // Closes the set and ends every remembered child that still runs, each with `grace` (SIGTERM, grace, SIGKILL),
    // one after the other.
    void endAll(std::chrono::milliseconds grace);

    [[nodiscard]] std::size_t runningCount() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::weak_ptr<ChildControl>> m_children;
    bool m_closed = false;
};

} // namespace vb::process
