// The download-and-start job of the model in use, and the runtime's start-up and quit steps.
#include "localmodels/LocalModelRuntime.h"

#include "app/Globals.h"
#include "app/LocalModelFiles.h"
#include "app/SharedState.h"
#include "localmodels/ModelServer.h"
#include "localmodels/RuntimeContext.h"
#include "localmodels/RuntimeTimings.h"
#include "platform/dispatch/ConcurrentQueue.h"

namespace vb {

namespace {

void runDownloadStartJob(const LocalLLMDetail& model, const QString& newModel)
{
    if (isDownloadProgramExist.load() && !isModelDownloadedSuccess(model) && !localmodels::isStopping()) {
        if (model.LocalLLaMaStatus && localLLM().contains(newModel)) {
            model.LocalLLaMaStatus->setDownloadStatus(LocalModelDownloadStatus::downloading);
        }
        downloadModel(model);
    }
    if (isLocalModelServerExist.load() && isModelDownloadedSuccess(model)
        && globalUsingLLMModel().usingModel() == newModel && serverStartNeedRunLocalServer.load()
        && !localmodels::isStopping()) {
        startLocalModelServer(model);
    }
    localLLM().modify(newModel, [](LocalLLMDetail& entry) { entry.modelDownloadAndServerStart = false; });
}

} // namespace

void downloadStartLLM(const QString& newModel)
{
    const auto entry = localLLM().find(newModel);
    if (!entry || localmodels::isStopping()) {
        return;
    }
    if (entry->LocalLLaMaStatus && entry->LocalLLaMaStatus->downloadStatus() == LocalModelDownloadStatus::downloading) {
        return;
    }
    if (entry->modelDownloadAndServerStart || entry->modelName != globalUsingLLMModel().usingModel()) {
        return;
    }
    // A failed download is tried again after a pause that grows with each failure, not on every pass.
    if (!localmodels::downloadRetries().mayTry(newModel) && !isModelDownloadedSuccess(*entry)) {
        return;
    }
    // Test and set in one step: two callers never both queue a job.
    bool claimed = false;
    localLLM().modify(newModel, [&claimed](LocalLLMDetail& detail) {
        if (!detail.modelDownloadAndServerStart) {
            detail.modelDownloadAndServerStart = true;
            claimed = true;
        }
    });
    if (!claimed) {
        return;
    }
    const LocalLLMDetail model = *entry;
    if (!downloadStartLocalLLMThread().async([model, newModel] { runDownloadStartJob(model, newModel); })) {
        localLLM().modify(newModel, [](LocalLLMDetail& detail) { detail.modelDownloadAndServerStart = false; });
    }
}

void shutdownLocalModels()
{
    localmodels::beginStopping();
    const auto grace = localmodels::runtimeTimings().endGrace;
    localmodels::ModelServer::instance().shutdown();
    localmodels::runningChildren().endAll(grace);
}

} // namespace vb
