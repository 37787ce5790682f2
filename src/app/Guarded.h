#pragma once

#include <mutex>
#include <utility>

namespace vb {

// A value shared between threads: each read is a whole copy, each write a whole replacement, under a lock held only
// for the copy. Safe from every thread.
template <typename T> class Guarded final {
public:
    Guarded() = default;
    explicit Guarded(T initial)
        : m_value(std::move(initial))
    {
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    [[nodiscard]] T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    void set(T value)
    {
        T old;
        {
            std::lock_guard lock(m_mutex);
            old = std::exchange(m_value, std::move(value));
        }
        // `old` is destroyed here, outside the lock.
    }

    // Changes the value in place under the lock; `edit` must only touch the value (no calls out, no other locks).
    template <typename Edit> auto modify(Edit&& edit)
    {
        std::lock_guard lock(m_mutex);
        return std::forward<Edit>(edit)(m_value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

} // namespace vb
