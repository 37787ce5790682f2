#pragma once

#include <cstdint>
#include <string>

namespace vb {

// The outcome of adding plug-in documents to the store.
struct Response {
    std::int32_t Code = -1;
    std::string Message;
};

} // namespace vb
