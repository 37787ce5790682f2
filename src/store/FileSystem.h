#pragma once

// Small file-system helpers of the store, on plain local paths. Private to the store.

#include "platform/core/Result.h"

#include <QString>

#include <string>

namespace vb::store {

// Something exists at `path` (a file, a folder, anything).
[[nodiscard]] bool pathExists(const QString& path);
[[nodiscard]] bool isDirectory(const QString& path);

// Creates one folder level (no parents); fails with the system's description.
Result<void> makeDirectory(const QString& path);

} // namespace vb::store
