// The download-and-start job of the model in use, and the runtime's start-up and quit steps.
#include "localmodels/LocalModelRuntime.h"

#include "app/Globals.h"
#include "app/LocalModelFiles.h"
#include "app/SharedState.h"
#include "localmodels/ModelServer.h"
#include "localmodels/RuntimeContext.h"
#include "localmodels/RuntimeTimings.h"
#include "platform/dispatch/ConcurrentQueue.h"

#include <atomic>
#include <cstdint>

namespace vb {

namespace {

// Maintenance passes seen (each calls downloadStartLLM) and the pass in which a start was last asked for without a
// selection.
std::atomic<std::uint64_t> g_pass{ 1 };
std::atomic<std::uint64_t> g_restartAskedInPass{ 0 };

void runDownloadStartJob(const LocalLLMDetail& model, const QString& newModel)
{
    if (isDownloadProgramExist.load() && !isModelDownloadedSuccess(model) && !localmodels::isStopping()) {
        if (model.LocalLLaMaStatus && localLLM().contains(newModel)) {
            model.LocalLLaMaStatus->setDownloadStatus(LocalModelDownloadStatus::downloading);
        }
        downloadModel(model);
    }
    // The pending start is taken up here, when this job decides to serve its model, not when a server first
    // answers: a start pending for a model selected meanwhile must survive the readiness of the one before it.
    if (isLocalModelServerExist.load() && isModelDownloadedSuccess(model) && !localmodels::isStopping()
        && takePendingServerStart(newModel)) {
        // A later selection's job may have started its server while this one waited for its turn.
        startLocalModelServer(model, {}, [newModel] { return globalUsingLLMModel().usingModel() == newModel; });
    }
    localLLM().modify(newModel, [](LocalLLMDetail& entry) { entry.modelDownloadAndServerStart = false; });
}

} // namespace

bool requestServerStartWhenIdle(const QString& modelName)
{
    const auto entry = localLLM().find(modelName);
    if (!entry || entry->modelDownloadAndServerStart || globalUsingLLMModel().usingModel() != modelName
        || localServingOf(modelName) != LocalServing::notServed || !isModelDownloadedSuccess(*entry)) {
        return false;
    }
    std::uint64_t asked = g_restartAskedInPass.load();
    const std::uint64_t pass = g_pass.load();
    if (asked >= pass || !g_restartAskedInPass.compare_exchange_strong(asked, pass)) {
        return false;
    }
    serverStartNeedRunLocalServer.store(true);
    return true;
}

void downloadStartLLM(const QString& newModel)
{
    g_pass.fetch_add(1);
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
