#pragma once

#include "platform/core/Result.h"

#include <QString>

#include <optional>
#include <string>

namespace vb {

// Writes `bytes` whole: to a temporary file in the same folder, flushed to the disk, then renamed over `path`.
// A crash leaves the old file or the new one, never a torn one. `ownerOnly` creates it with mode 0600.
// Fails with the step that went wrong and the system's reason; the old file is then untouched.
[[nodiscard]] Result<void> writeFileAtomically(const QString& path, const std::string& bytes, bool ownerOnly);

// Removes the temporary files that writes of `path` left behind when the process was killed in the middle of one.
// Call it only where no write of `path` can be running (before the first write of a run). Returns how many it removed.
int removeInterruptedWrites(const QString& path);

// Reads a whole file; nullopt when it cannot be opened or read.
[[nodiscard]] std::optional<std::string> readWholeFile(const QString& path);

// Moves an unreadable file aside to "<path>.unreadable-<yyyyMMdd-HHmmss>" (a number is added when that name is
// taken) so nothing overwrites it. Returns the new path, or nullopt when the move failed.
std::optional<QString> moveAside(const QString& path);

} // namespace vb
