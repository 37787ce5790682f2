// Fetching one model file with the download program.
#include "localmodels/LocalModelRuntime.h"

#include "app/ConfigFile.h"
#include "app/DataDirectory.h"
#include "app/Globals.h"
#include "app/LocalModelFiles.h"
#include "app/SharedState.h"
#include "localmodels/ModelNames.h"
#include "localmodels/ProgramOutput.h"
#include "localmodels/RuntimeContext.h"
#include "localmodels/RuntimeTimings.h"
#include "platform/core/Diagnostic.h"

#include <QFileInfo>

namespace vb {

namespace {

using localmodels::runChild;

// A model without a status object keeps no download state, so this does nothing for it.
void setDownloadStatus(const LocalLLMDetail& model, LocalModelDownloadStatus status)
{
    if (model.LocalLLaMaStatus) {
        model.LocalLLaMaStatus->setDownloadStatus(status);
    }
}

// Records a failure in three places: the entry's state, the shared status text and the retry
// record. The delays are refreshed from the runtime timings before the failure is recorded, so
// downloadStartLLM waits out a pause before it tries again.
void reportFailure(const LocalLLMDetail& model)
{
    setDownloadStatus(model, LocalModelDownloadStatus::downloadFail);
    globalUsingLLMModel().setCurModelStatus(QString::fromLatin1(localmodelstatus::downloadFailed));
    auto& retries = localmodels::downloadRetries();
    const auto timings = localmodels::runtimeTimings();
    retries.setDelays(timings.retryFirst, timings.retryCap);
    retries.recordFailure(model.modelName);
}

} // namespace

void downloadModel(const LocalLLMDetail& model)
{
    const auto dataDir = localmodels::dataDirectory();
    const auto bin = localmodels::programsFolder();
    const auto modelFile
        = dataDir ? localmodels::modelFilePath(*dataDir, model.ModelRepo, model.GGUFModelFile) : std::nullopt;
    // Fails when the programs folder or the data directory is missing, or when modelFilePath
    // rejects the repository id or file name. The failure is then recorded like a failed download,
    // so retries still back off.
    if (!bin || !modelFile) {
        // Nothing of a repository id or file name that is not plain reaches a path or a program's arguments.
        diagnostic(dataDir ? "Refused to download a local model with an unsafe repository id or file name."
                           : "persistRootURL is nil!");
        reportFailure(model);
        return;
    }
    const QString program = *bin + QLatin1Char('/') + QString::fromLatin1(localDownloadProgram);
    const QString pythonHome = PYTHONHOME().get();
    const QString pythonPath = PYTHONPATH().get();

    // Done before either child program is launched.
    localmodels::makeExecutable(*bin, QString::fromLatin1(localDownloadProgram));

    // The size query passes repository and file joined as a single argument and is bounded by the
    // query time limit.
    const auto sizeQuery
        = runChild({ program, { pythonHome, pythonPath, model.ModelRepo + QLatin1Char('/') + model.GGUFModelFile },
                       *bin, process::Output::capture, 4096 },
            localmodels::runtimeTimings().queryTimeLimit);
    const double size = localmodels::parseSizeAnswer(sizeQuery.output);
    // Stored in the entry so the monitor can turn the partial file's size into a percentage.
    localLLM().modify(model.modelName, [size](LocalLLMDetail& entry) { entry.modelFileSize = size; });

    // The bar starts empty, not at the last model's percentage, until the monitor's first measurement.
    globalUsingLLMModel().setLocalModelDownloadingShowPercent(-1.0);
    setDownloadStatus(model, LocalModelDownloadStatus::downloading);
    globalUsingLLMModel().setCurModelStatus(QString::fromLatin1(localmodelstatus::downloading));
    dumpConfig();

    // The download gets the repository and the file as separate arguments, and its output is
    // discarded. Unlike the size query, it is given a -1 limit.
    const auto download = runChild(
        { program, { pythonHome, pythonPath, model.ModelRepo, model.GGUFModelFile, QStringLiteral("vellumbright") },
            *bin, process::Output::discard },
        std::chrono::milliseconds(-1));
    if (localmodels::isStopping()) {
        return; // ended at quit: nothing to report
    }
    // A program that could not start is only logged. The missing success marker checked below then
    // reports the failure.
    if (!download.started) {
        diagnostic("The download program could not start: " + download.errorText.toStdString());
    }

    // Created whatever the outcome, before the marker is checked.
    createDir(localModelsDirPath(), model.ModelRepo);
    // Success is judged only by the marker next to the model file, such as
    // "x.gguf.download.success", and not by how the program exited.
    if (!QFileInfo::exists(localmodels::successMarkerPath(*modelFile))) {
        reportFailure(model);
        return;
    }
    setDownloadStatus(model, LocalModelDownloadStatus::downloadSucess);
    localLLM().modify(model.modelName, [](LocalLLMDetail& entry) { entry.isModelFileOk = true; });
    globalUsingLLMModel().setCurModelStatus(QString::fromLatin1(localmodelstatus::downloadSucceeded));
    localmodels::downloadRetries().recordSuccess(model.modelName);
}

} // namespace vb
