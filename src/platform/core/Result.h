#pragma once

// The outcome of an operation that may fail: its value, or the reason it failed in words fit for a diagnostic.
//
//     Result<Schema> schema = decodeSchemaFile(bytes);
//     if (!schema) {
//         diagnostic("the table is not loaded: " + schema.error());
//     }
//
// A reason is for a caller that reports it and moves on. Where callers branch on what went wrong, the operation
// returns an enum (or a struct holding one) of its own instead. Never put a secret (API key, header) in a reason.
//
// Thread contract: a plain value; no sharing of one object between threads without a lock.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vb {

// Why an operation failed. A reason may be empty; it is a failure all the same.
struct ResultFailure {
    std::string reason;
};

template <typename T> class [[nodiscard]] Result {
public:
    // Both implicit, so that an operation returns its value or `ResultFailure{ "why" }` as it is. A value is never
    // taken for a reason, even when T is itself text.
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(ResultFailure failure)
        : m_state(std::in_place_index<1>, std::move(failure))
    {
    }

    [[nodiscard]] bool ok() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // The value; only when ok() (otherwise std::bad_variant_access is thrown: a fault of the caller).
    // `std::move(result).value()` takes a move-only value out.
    [[nodiscard]] T& value() & { return std::get<0>(m_state); }
    [[nodiscard]] const T& value() const& { return std::get<0>(m_state); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(m_state)); }
    [[nodiscard]] T& operator*() & { return value(); }
    [[nodiscard]] const T& operator*() const& { return value(); }
    [[nodiscard]] T* operator->() { return &value(); }
    [[nodiscard]] const T* operator->() const { return &value(); }

    // The reason it failed; empty when ok().
    [[nodiscard]] const std::string& error() const noexcept
    {
        static const std::string none;
        const auto* failure = std::get_if<1>(&m_state);
        return failure ? failure->reason : none;
    }

private:
    std::variant<T, ResultFailure> m_state;
};

// An operation that gives nothing back but may fail: `return {};` on success. Deliberately no conversion to bool:
// `if (save(...))` reads as well for "it failed" as for "it worked", so a check says `ok()`.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(ResultFailure failure)
        : m_failure(std::move(failure))
    {
    }

    [[nodiscard]] bool ok() const noexcept { return !m_failure.has_value(); }

    // The reason it failed; empty when ok().
    [[nodiscard]] const std::string& error() const noexcept
    {
        static const std::string none;
        return m_failure ? m_failure->reason : none;
    }

private:
    std::optional<ResultFailure> m_failure;
};

} // namespace vb
