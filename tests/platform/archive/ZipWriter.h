#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vbtest {

// One entry of a zip archive written for a test.
struct ZipEntry {
    ZipEntry(std::string entryName, std::string entryData, std::uint32_t mode = 0100644,
        std::optional<std::string> entryPassword = std::nullopt)
        : name(std::move(entryName))
        , data(std::move(entryData))
        , unixMode(mode)
        , password(std::move(entryPassword))
    {
    }

    std::string name;
    std::string data;
    std::uint32_t unixMode = 0100644; // type and permission bits, recorded as made on Unix
    std::optional<std::string> password;
};

// Writes a zip archive with minizip; false on failure.
bool writeZip(const QString& path, const std::vector<ZipEntry>& entries);

} // namespace vbtest
