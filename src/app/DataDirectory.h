#pragma once

// The data directory: "vellumbright" in the user's Documents folder, where every file of the application lives.
//
// Thread contract: every function may be called from any thread. persistRootURL() goes from unset to set at most
// once per process and never changes afterwards.

#include <QString>

#include <optional>

namespace vb {

// The plain file-system path of the data directory; nullopt until initPersistRootDir() found it, and for the whole
// run when it could not be found.
[[nodiscard]] std::optional<QString> persistRootURL();

// Finds or makes the data directory once: an earlier version's folder ("vellumbright-1.8.0" down to
// "vellumbright-1.0.0") is moved into its place when it is missing; otherwise it is made, with the Documents folder
// when that is missing too. Something that is not a folder at its path leaves persistRootURL() unset (said once):
// the application then runs without saving. A later call returns at once once the path is set.
void initPersistRootDir();

enum class DataDirectoryOutcome {
    existing, // already there
    adopted, // an earlier version's folder was moved into place
    created,
    notAFolder, // something else holds the name
    moveFailed, // the earlier version's folder could not be moved ("Move item error!")
    createFailed, // ("create directory error:")
};

// The work of initPersistRootDir for the data directory `dataDir` inside `documents`, without touching
// persistRootURL(); reports as initPersistRootDir does.
DataDirectoryOutcome prepareDataDirectory(const QString& documents, const QString& dataDir);

// Makes `baseDir`/`subDir` with every missing folder on the way, unless something already is at that path.
// Reports a failure as one line; with no `baseDir` it does nothing. True when a folder is there afterwards.
bool createDir(const std::optional<QString>& baseDir, const QString& subDir);

} // namespace vb
