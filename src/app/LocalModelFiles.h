#pragma once

// Where local models and their programs lie in the data directory: "local-models/<owner>/<name>/<file>.gguf" beside
// "<file>.gguf.download.success", and the programs in "local-models/bin".
//
// Thread contract: every function may be called from any thread; they read the file system only (a new entry's
// status lives on the main thread).

#include "app/Catalogues.h"

#include <QString>

#include <optional>

namespace vb {

// "<data directory>/local-models"; nullopt without a data directory.
[[nodiscard]] std::optional<QString> localModelsDirPath();
// "<data directory>/local-models/bin"; nullopt without a data directory.
[[nodiscard]] std::optional<QString> localModelBinDirPath();

// A repository id is one or two plain names joined by "/"; a model file a plain name. Nothing else may become a
// path below "local-models".
[[nodiscard]] bool isSafeModelRepo(const QString& repo);
[[nodiscard]] bool isSafeModelFileName(const QString& file);

// The model file's path; nullopt without a data directory or for an unsafe repository id or file name.
[[nodiscard]] std::optional<QString> modelFilePath(const LocalLLMDetail& model);

// True when the model file and its ".download.success" marker are both there.
[[nodiscard]] bool isModelDownloadedSuccess(const LocalLLMDetail& model);

// The name the user's own model goes by: its repository id and file name joined by "/".
[[nodiscard]] QString ownModelName(const QString& repo, const QString& file);

// The entry of model `name` kept in `repo`/`file`, as the disk finds it: with a status of its own that says
// downloaded when the model file is complete (isModelDownloadedSuccess), not downloaded yet otherwise.
[[nodiscard]] LocalLLMDetail localModelAsOnDisk(const QString& repo, const QString& file, const QString& name);

} // namespace vb
