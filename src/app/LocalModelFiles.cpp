/*
 * Maps repository ids and model file names to paths below the data directory's "local-models"
 * folder, refusing any name that could point elsewhere. modelFilePath checks both parts before
 * joining them. isModelDownloadedSuccess needs both the file and its marker to exist.
 * localModelAsOnDisk builds a model entry whose status comes from that check.
 */
#include "app/LocalModelFiles.h"

#include "app/DataDirectory.h"

#include <QFileInfo>
#include <QStringList>

namespace vb {

namespace {

// For example, "", ".", "..", "a/b", "a\\b" or a name longer than 255 UTF-16 units are all
// refused.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0))
        && name.size() <= 255;
}

} // namespace

std::optional<QString> localModelsDirPath()
{
    const auto root = persistRootURL();
    if (!root) {
        return std::nullopt;
    }
    return *root + QStringLiteral("/local-models");
}

std::optional<QString> localModelBinDirPath()
{
    const auto dir = localModelsDirPath();
    if (!dir) {
        return std::nullopt;
    }
    return *dir + QStringLiteral("/bin");
}

bool isSafeModelRepo(const QString& repo)
{
    const QStringList parts = repo.split(QLatin1Char('/'));
    // Splitting always yields at least one part, even for an empty string, so first() is valid;
    // that empty part then fails isPlainName. "a/b/c" has three parts and is refused. A first part
    // of "bin" is refused so that no repository lands in the programs folder.
    if (parts.size() > 2 || parts.first() == QLatin1String("bin")) {
        return false;
    }
    for (const auto& p : parts) {
        if (!isPlainName(p)) {
            return false;
        }
    }
    return true;
}

bool isSafeModelFileName(const QString& file)
{
    return isPlainName(file);
}

std::optional<QString> modelFilePath(const LocalLLMDetail& model)
{
    const auto dir = localModelsDirPath();
    if (!dir || !isSafeModelRepo(model.ModelRepo) || !isSafeModelFileName(model.GGUFModelFile)) {
        return std::nullopt;
    }
    // For example, repo "owner/name" and file "m.gguf" give
    // "<root>/local-models/owner/name/m.gguf".
    return *dir + QLatin1Char('/') + model.ModelRepo + QLatin1Char('/') + model.GGUFModelFile;
}

bool isModelDownloadedSuccess(const LocalLLMDetail& model)
{
    const auto path = modelFilePath(model);
    // The model file without its marker counts as not downloaded, and so does the marker without
    // the file.
    return path && QFileInfo::exists(*path) && QFileInfo::exists(*path + QStringLiteral(".download.success"));
}

QString ownModelName(const QString& repo, const QString& file)
{
    return repo + QLatin1Char('/') + file;
}

LocalLLMDetail localModelAsOnDisk(const QString& repo, const QString& file, const QString& name)
{
    LocalLLMDetail detail;
    detail.ModelRepo = repo;
    detail.GGUFModelFile = file;
    detail.modelName = name;
    detail.isModelFileOk = isModelDownloadedSuccess(detail);
    // Each entry gets its own new status object, set to downloaded or not downloaded from
    // isModelFileOk.
    detail.LocalLLaMaStatus = LocalModelStatus::create();
    detail.LocalLLaMaStatus->setDownloadStatus(
        detail.isModelFileOk ? LocalModelDownloadStatus::downloadSucess : LocalModelDownloadStatus::notDownloadYet);
    return detail;
}

} // namespace vb
