#pragma once

// Unpacking a zip archive into a folder, refusing what could reach outside it.
//
// Every entry is checked before anything is written: a name that is absolute, holds a ".." part, a backslash or an
// empty part, a link or any other special file, an encrypted entry, or a total size over the limit refuses the
// whole archive. The entries are unpacked into a staging folder inside the destination first and moved into place
// only when all of them unpacked cleanly, so a damaged archive leaves the destination as it was. Files get 0755 when
// listed as executables and 0644 otherwise, never the archive's own bits; folders get 0755. Existing files of the
// same names are replaced.
//
// Thread contract: any thread; two calls must not unpack into the same destination at once.

#include "platform/core/Result.h"

#include <QString>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vb::archive {

struct UnzipOptions {
    std::set<std::string> executables; // entry names (as in the archive) that get mode 0755
    std::uint64_t maxTotalBytes = std::uint64_t{ 4 } << 30;
};

// The entry names of the files put in place, in archive order; or which check or step failed.
[[nodiscard]] Result<std::vector<std::string>> unzipInto(
    const QString& archivePath, const QString& destination, const UnzipOptions& options = {});

// True for a relative name that stays below the folder it is unpacked into ("a", "bin/a", "dir/").
[[nodiscard]] bool isSafeEntryName(std::string_view name);

} // namespace vb::archive
