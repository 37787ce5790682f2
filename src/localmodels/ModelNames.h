#pragma once

// Model-hub repository ids and GGUF file names come from the user or from the hub's listing, and they become folder
// and file names under "local-models" and arguments of the model programs. Only plain forms are let through.
//
// Thread contract: pure functions, callable from any thread.

#include <QString>

#include <optional>

namespace vb::localmodels {

// "owner/name": two parts of letters, digits, ".", "_" and "-", neither starting with "-" or ".", no "..".
[[nodiscard]] bool isValidRepoId(const QString& repoId);

// A plain file name ending ".gguf": letters, digits, ".", "_", "-" and "+", not starting with "-" or ".".
[[nodiscard]] bool isValidGGUFFileName(const QString& fileName);

// "<dataDir>/local-models/<repoId>/<fileName>" when both are valid and the result stays under "local-models".
[[nodiscard]] std::optional<QString> modelFilePath(
    const QString& dataDir, const QString& repoId, const QString& fileName);

// The marker the download program leaves beside a finished model file.
[[nodiscard]] QString successMarkerPath(const QString& modelFile);

// "<dataDir>/local-models/<repoId>" and its partial-download folder, for a valid repository id.
[[nodiscard]] std::optional<QString> repoFolderPath(const QString& dataDir, const QString& repoId);
[[nodiscard]] std::optional<QString> partialDownloadFolderPath(const QString& dataDir, const QString& repoId);

} // namespace vb::localmodels
