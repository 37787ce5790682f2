#pragma once

// The children a component started and has not yet seen exit, so that a shutdown can end all of them by the process
// ids we started, those started while it runs included.
//
// Thread contract: every member may be called from any thread; an Admission is used on the thread that starts its
// child.

#include "platform/process/ChildProcess.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vb::process {

class ChildSet final {
public:
    // A start announced before the child is started. While one is open, `endAll` waits for its child, so a child
    // started while the shutdown runs is ended with the others rather than left to outlive it.
    class Admission final {
    public:
        Admission(Admission&& other) noexcept;
        Admission& operator=(Admission&&) = delete;
        Admission(const Admission&) = delete;
        Admission& operator=(const Admission&) = delete;
        ~Admission(); // an admission whose child never came (the start failed) is withdrawn

        // Remembers the running child. False when `endAll` has closed the set meanwhile: the child is still ended by
        // `endAll`, and the caller should end it at once as well.
        bool add(const std::shared_ptr<ChildControl>& child);

    private:
        friend class ChildSet;
        explicit Admission(ChildSet& set);
        ChildSet* m_set;
    };

    // Nothing once `endAll` has closed the set: no child may be started then.
    [[nodiscard]] std::optional<Admission> admit();

    // Closes the set, waits for the admitted starts to bring their children, and ends every remembered child that
    // still runs, each with `grace` (SIGTERM, grace, SIGKILL), one after the other. Returns once every one of them
    // was collected by its owner.
    void endAll(std::chrono::milliseconds grace);

    [[nodiscard]] std::size_t runningCount() const;

private:
    bool settle(const std::shared_ptr<ChildControl>* child);

    mutable std::mutex m_mutex;
    std::condition_variable m_settled;
    std::vector<std::weak_ptr<ChildControl>> m_children;
    std::size_t m_starting = 0;
    bool m_closed = false;
};

} // namespace vb::process
