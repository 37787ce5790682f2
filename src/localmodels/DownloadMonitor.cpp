// The download-progress monitor: the size of the partial file against the size the size query reported.
#include "localmodels/LocalModelRuntime.h"

#include "app/Globals.h"
#include "app/LocalModelFiles.h"
#include "app/SharedState.h"
#include "localmodels/ModelNames.h"
#include "localmodels/ProgramOutput.h"
#include "localmodels/RuntimeContext.h"
#include "localmodels/RuntimeTimings.h"
#include "platform/core/Diagnostic.h"

#include <QDir>

namespace vb {

namespace {

// The regular files of `folder`, as the file system lists them.
QStringList filesIn(const QString& folder)
{
    const QDir dir(folder);
    if (!dir.exists()) {
        diagnostic("get file path error: " + folder.toStdString() + " cannot be read");
        return {};
    }
    QStringList paths;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted)) {
        paths << folder + QLatin1Char('/') + name;
    }
    return paths;
}

double listedSize(const QString& folder, const QString& path)
{
    const auto listing = localmodels::runChild(
        { QStringLiteral("/bin/ls"), { QStringLiteral("-l"), path }, folder, process::Output::capture, 4096 },
        localmodels::runtimeTimings().queryTimeLimit);
    diagnostic("process run complete.");
    return localmodels::parseListedFileSize(listing.output);
}

// Publishes the share of `model` found in its repository's partial-download folder. `stillDownloading` is asked
// before each file.
void measure(const LocalLLMDetail& model, const std::function<bool()>& stillDownloading)
{
    const auto dataDir = localmodels::dataDirectory();
    const auto folder = dataDir ? localmodels::partialDownloadFolderPath(*dataDir, model.ModelRepo) : std::nullopt;
    if (!folder || !localmodels::isValidGGUFFileName(model.GGUFModelFile)) {
        return;
    }
    for (const QString& path : filesIn(*folder)) {
        if (!stillDownloading() || !path.contains(model.GGUFModelFile)
            || !path.contains(QLatin1String(".incomplete"))) {
            continue;
        }
        // The size is known only once the size query has answered; until then nothing is published.
        const auto percent = localmodels::downloadPercent(listedSize(*folder, path), model.modelFileSize);
        if (percent) {
            globalUsingLLMModel().setLocalModelDownloadingShowPercent(*percent);
        }
    }
}

bool isDownloading(const std::shared_ptr<LocalModelStatus>& status)
{
    return status && status->downloadStatus() == LocalModelDownloadStatus::downloading;
}

} // namespace

void monitorCycle()
{
    const QString usingModel = globalUsingLLMModel().usingModel();
    // Every local model in use is followed, the built-in ones and own models picked by name.
    if (const auto entry = localLLM().find(usingModel); entry && isDownloading(entry->LocalLLaMaStatus)) {
        measure(*entry, [status = entry->LocalLLaMaStatus] { return isDownloading(status); });
        return;
    }
    if (!isDownloading(customerizedLocalModelStatus()) || usingModel != QLatin1String(customerizedModelEntry)
        || curCustomerizedModelCheck.load() != CustomerizedModelCheck::gguf) {
        return;
    }
    const QStringList files = availableGGUFModelFiles().get();
    const QString repo = availableGGUFModelRepo().get();
    if (files.isEmpty()) {
        return;
    }
    auto entry = localLLM().find(ownModelName(repo, files.first()));
    if (!entry) {
        return;
    }
    entry->ModelRepo = repo;
    measure(*entry, [] { return true; });
}

void monitorLocalModelDownload()
{
    while (!localmodels::isStopping()) {
        monitorCycle();
        if (!localmodels::waitUnlessStopping(localmodels::runtimeTimings().monitorInterval)) {
            break;
        }
    }
}

} // namespace vb
