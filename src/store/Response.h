#pragma once

#include <cstdint>
#include <string>

namespace vb::store {

// The reply of a plug-in document addition, which the plug-in HTTP interface sends as JSON with exactly these two
// members. A new reply has Code −1 and no message; the store sets both before returning it.
struct Response {
    std::int32_t Code = -1;
    std::string Message;

    friend bool operator==(const Response&, const Response&) = default;
};

} // namespace vb::store
