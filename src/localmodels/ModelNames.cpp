/*
 * Checks model-hub repository ids and GGUF file names against a small set of plain characters, and
 * builds paths from them under the data directory's local-models folder. Each path builder returns
 * nullopt unless the names pass and the cleaned path still lies under that root.
 */
#include "localmodels/ModelNames.h"

#include <QDir>
#include <QStringList>

namespace vb::localmodels {

namespace {

constexpr qsizetype kMaxRepoPartLength = 96;
constexpr qsizetype kMaxFileNameLength = 255;

bool isPlainChar(QChar c, bool allowPlus)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '_'
        || u == '-' || (allowPlus && u == '+');
}

bool isPlainName(const QString& name, qsizetype maxLength, bool allowPlus)
{
    // A leading '-' or '.' and any ".." are refused, so "-rf", ".cache" and "a..b" all fail.
    if (name.isEmpty() || name.size() > maxLength || name.startsWith(QLatin1Char('-'))
        || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1String(".."))) {
        return false;
    }
    for (const QChar c : name) {
        if (!isPlainChar(c, allowPlus)) {
            return false;
        }
    }
    return true;
}

QString localModelsRoot(const QString& dataDir)
{
    // cleanPath removes a trailing slash or doubled separators from the data directory, so the
    // prefix checks compare like with like.
    return QDir::cleanPath(dataDir + QStringLiteral("/local-models"));
}

bool staysUnder(const QString& root, const QString& path)
{
    // The trailing slash is required, so the root itself and a sibling such as "local-models2/x"
    // do not count as under it.
    return path.startsWith(root + QLatin1Char('/'));
}

} // namespace

bool isValidRepoId(const QString& repoId)
{
    // Needs exactly one slash: "owner/name" passes, while "name" and "a/b/c" fail. Neither part
    // may contain '+'.
    const QStringList parts = repoId.split(QLatin1Char('/'));
    if (parts.size() != 2) {
        return false;
    }
    return isPlainName(parts[0], kMaxRepoPartLength, false) && isPlainName(parts[1], kMaxRepoPartLength, false);
}

bool isValidGGUFFileName(const QString& fileName)
{
    const QString suffix = QStringLiteral(".gguf");
    // The name must be longer than the suffix, so ".gguf" alone fails.
    return fileName.size() > suffix.size() && fileName.endsWith(suffix)
        && isPlainName(fileName, kMaxFileNameLength, true);
}

std::optional<QString> repoFolderPath(const QString& dataDir, const QString& repoId)
{
    if (dataDir.isEmpty() || !isValidRepoId(repoId)) {
        return std::nullopt;
    }
    const QString root = localModelsRoot(dataDir);
    const QString folder = QDir::cleanPath(root + QLatin1Char('/') + repoId);
    if (!staysUnder(root, folder)) {
        return std::nullopt;
    }
    return folder;
}

std::optional<QString> partialDownloadFolderPath(const QString& dataDir, const QString& repoId)
{
    const auto folder = repoFolderPath(dataDir, repoId);
    if (!folder) {
        return std::nullopt;
    }
    // The hidden cache folder inside the repository folder, where the monitor looks for
    // ".incomplete" files.
    return *folder + QStringLiteral("/.cache/huggingface/download");
}

std::optional<QString> modelFilePath(const QString& dataDir, const QString& repoId, const QString& fileName)
{
    const auto folder = repoFolderPath(dataDir, repoId);
    if (!folder || !isValidGGUFFileName(fileName)) {
        return std::nullopt;
    }
    const QString path = QDir::cleanPath(*folder + QLatin1Char('/') + fileName);
    if (!staysUnder(localModelsRoot(dataDir), path)) {
        return std::nullopt;
    }
    return path;
}

QString successMarkerPath(const QString& modelFile)
{
    // For example, ".../owner/name/m.gguf" gives ".../owner/name/m.gguf.download.success", the
    // marker downloadModel checks for.
    return modelFile + QStringLiteral(".download.success");
}

} // namespace vb::localmodels
