#pragma once

#include <QString>

#include <vector>

namespace vb {

// The paths ("<directory>/<name>") of the entries of `directory` that exist and are not folders, in the order the
// file system lists them (not sorted; hidden entries included; a link counts by what it points to). When the
// folder cannot be listed, prints "get file path error: " with the reason and gives an empty list.
[[nodiscard]] std::vector<QString> getAllFilePath(const QString& directory);

} // namespace vb
