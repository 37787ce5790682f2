#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace vb {

// SHA-256 as 64 lower-case hex digits.
[[nodiscard]] std::string sha256Hex(std::string_view data);
// Of a whole file, read in pieces; nullopt when it cannot be read.
[[nodiscard]] std::optional<std::string> sha256FileHex(const QString& path);

} // namespace vb
