#pragma once

// Splits a body that arrives in pieces of any size into lines, as streamLines delivers them: split on "\n", a
// trailing "\r" removed, a last line without "\n" only when the body ended whole.
//
// Thread contract: one object per transfer, used from one thread at a time.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vb::http {

class LineSplitter final {
public:
    // Returns false to stop reading.
    using LineHandler = std::function<bool(std::string_view line)>;
    enum class Outcome { more, stopped, tooLong };

    explicit LineSplitter(std::size_t maxLineBytes)
        : m_maxLineBytes(maxLineBytes)
    {
    }

    // Delivers every line that `bytes` completes; a line still open afterwards is kept (and fails once it is
    // longer than the limit).
    Outcome feed(std::string_view bytes, const LineHandler& onLine);
    // At the end of a whole body: delivers the open line, if any. False when the handler stopped.
    bool finish(const LineHandler& onLine);

private:
    const std::size_t m_maxLineBytes;
    std::string m_pending;
};

} // namespace vb::http
