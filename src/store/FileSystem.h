#pragma once

// Small file-system helpers of the store, on plain local paths. Private to the store.

#include <QString>

#include <string>

namespace vb::store {

// Something exists at `path` (a file, a folder, anything).
[[nodiscard]] bool pathExists(const QString& path);
[[nodiscard]] bool isDirectory(const QString& path);

// Creates one folder level (no parents). False with the system's description in `error` when it fails.
bool makeDirectory(const QString& path, std::string& error);

} // namespace vb::store
