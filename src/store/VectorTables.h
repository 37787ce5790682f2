#pragma once

// Where vector tables live and what they hold. Private to the store.

#include "store/StoreServices.h"

#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vb::store {

// A name that may become a folder below the vector root: not empty, at most 128 bytes, no path separator, no "..",
// not ".", no control character.
[[nodiscard]] bool isSafeTableName(std::string_view name);

// The table folder of `name` below the vector root: a plain local path.
[[nodiscard]] QString tableDirectory(const QString& vectorRoot, const QString& name);

// The page-image folder name of each file of a chat (inside the chat's table folder), by file id. A file's stem
// names it, unless the stem is empty, ".", "..", one of the table's own folders ("log", "data"), or already taken
// by an earlier file of the chat: then "-" and the file id are appended (again while the name is taken). A "/" or
// NUL, which only a damaged store file can put in a name, becomes "_". The names
// depend only on the chat's file list and the files' names, so a restart derives the same ones.
[[nodiscard]] std::map<std::int64_t, QString> pageImageDirNames(
    const std::vector<std::int64_t>& chatFiles, const std::vector<QString>& fileNames);

// "_id", "source", "text", "text_from".
[[nodiscard]] TableSchema chatTableSchema(const std::string& name);

// "_id", "source", "text_from", then the plug-in's string, integer and float fields in their order.
[[nodiscard]] TableSchema pluginTableSchema(const std::string& name, const std::vector<std::string>& stringFields,
    const std::vector<std::string>& intFields, const std::vector<std::string>& floatFields);

} // namespace vb::store
