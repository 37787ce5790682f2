/*
 * Finds or makes the data directory under Documents and keeps its path in one process-wide guarded
 * value that persistRootURL reads. initPersistRootDir lets one caller at a time in, returns early
 * once the path is set, and leaves the folder work to prepareDataDirectory. That function keeps an
 * existing folder, or else renames the newest earlier version's folder into place, or else makes
 * the folders. createDir makes subfolders under the root with the same folder-making helper.
 */
#include "app/DataDirectory.h"

#include "app/Globals.h"
#include "app/Guarded.h"
#include "platform/core/Diagnostic.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace vb {

namespace {

// Made once with new and never deleted, so it stays usable until the process ends.
Guarded<std::optional<QString>>& root()
{
    static auto* const value = new Guarded<std::optional<QString>>();
    return *value;
}

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

bool existsAtAll(const QString& path)
{
    std::error_code ec;
    // symlink_status counts a link as present, even a broken one; any other error, such as denied
    // access, reports the path as absent.
    return std::filesystem::symlink_status(fsPath(path), ec).type() != std::filesystem::file_type::not_found && !ec;
}

// Creates `path` with its parents; the error text on failure.
std::optional<std::string> makeFolders(const QString& path)
{
    std::error_code ec;
    std::filesystem::create_directories(fsPath(path), ec);
    // An error is ignored when a folder ends up there anyway, so only a real absence counts as
    // failure.
    if (ec && !QFileInfo(path).isDir()) {
        return ec.message();
    }
    if (!QFileInfo(path).isDir()) {
        return std::string("something that is not a folder is in the way");
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> persistRootURL()
{
    return root().get();
}

DataDirectoryOutcome prepareDataDirectory(const QString& documents, const QString& dataDir)
{
    // A broken link or a file at the path gives notAFolder, since QFileInfo follows links when it
    // checks for a folder.
    if (existsAtAll(dataDir)) {
        if (QFileInfo(dataDir).isDir()) {
            return DataDirectoryOutcome::existing;
        }
        diagnostic(
            "The data directory " + dataDir.toStdString() + " is not a folder; nothing will be saved in this run");
        return DataDirectoryOutcome::notAFolder;
    }
    // Counts down, so the newest earlier folder wins. With 1.3.0 and 1.7.0 both present, 1.7.0 is
    // moved. A failed rename stops at once, without trying older folders and without creating one.
    for (int d = 8; d >= 0; --d) {
        const QString candidate
            = documents + QStringLiteral("/vellumbright-1.") + QString::number(d) + QStringLiteral(".0");
        const QFileInfo info(candidate);
        if (!info.exists() || !info.isDir()) {
            continue;
        }
        std::error_code ec;
        std::filesystem::rename(fsPath(candidate), fsPath(dataDir), ec);
        if (ec) {
            diagnostic("Move item error! " + ec.message());
            return DataDirectoryOutcome::moveFailed;
        }
        return DataDirectoryOutcome::adopted;
    }
    if (auto error = makeFolders(dataDir)) {
        diagnostic("create directory error: " + *error);
        return DataDirectoryOutcome::createFailed;
    }
    return DataDirectoryOutcome::created;
}

void initPersistRootDir()
{
    static std::mutex once;
    std::lock_guard lock(once);
    // Checked under the mutex, so two first callers cannot both prepare the folder.
    if (root().get()) {
        return;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) {
        diagnostic("Get persist root dir error!");
        return;
    }
    const QString dataDir = documents + QLatin1Char('/') + QString::fromLatin1(dataRootDir);
    // moveFailed and createFailed still set the path; only notAFolder leaves persistRootURL unset.
    if (prepareDataDirectory(documents, dataDir) != DataDirectoryOutcome::notAFolder) {
        root().set(dataDir);
    }
}

bool createDir(const std::optional<QString>& baseDir, const QString& subDir)
{
    if (!baseDir) {
        return false;
    }
    const QString target = *baseDir + QLatin1Char('/') + subDir;
    // Something that is not a folder already at the target gives false without a report.
    if (existsAtAll(target)) {
        return QFileInfo(target).isDir();
    }
    if (auto error = makeFolders(target)) {
        diagnostic("create directory " + subDir.toStdString() + " error: " + *error);
        return false;
    }
    return true;
}

} // namespace vb
