#pragma once

// Ports for the servers tests start on 127.0.0.1 (fixture programs, the plug-in server) when the server itself cannot
// be asked to take port 0 and say which port it got.

#include <cstdint>

namespace vbtest {

// A TCP port on 127.0.0.1 that was free a moment ago (bound with port 0, then released); 0 when none could be had.
[[nodiscard]] std::uint16_t freeLoopbackPort();

} // namespace vbtest
