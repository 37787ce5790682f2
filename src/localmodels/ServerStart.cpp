// Serving one local model with the model server program.
#include "localmodels/LocalModelRuntime.h"

#include "app/ConfigFile.h"
#include "app/Endpoints.h"
#include "app/Globals.h"
#include "app/SharedState.h"
#include "localmodels/ModelNames.h"
#include "localmodels/ModelServer.h"
#include "localmodels/RuntimeContext.h"
#include "platform/core/Diagnostic.h"

namespace vb {

namespace {

void setServingStatus(const LocalLLMDetail& model, LocalModelServerStatus status)
{
    if (model.LocalLLaMaStatus) {
        model.LocalLLaMaStatus->setServingStatus(status);
    }
}

void markServerRunning(const QString& modelName, bool running)
{
    localLLM().modify(modelName, [running](LocalLLMDetail& entry) { entry.isModelServerRunning = running; });
}

void reportStartFailed(const LocalLLMDetail& model, bool hadAnswered)
{
    setServingStatus(model, LocalModelServerStatus::fail);
    markServerRunning(model.modelName, false);
    globalUsingLLMModel().setCurModelStatus(QString::fromLatin1(localmodelstatus::serviceStartFailed));
    if (!hadAnswered) {
        // The request for a start was taken up; a server that dies at once is not restarted on every pass.
        serverStartNeedRunLocalServer.store(false);
    }
}

QString pidFilePath(const QString& bin, const QString& serverName)
{
    return bin + QLatin1Char('/') + serverName + QStringLiteral(".pid");
}

} // namespace

void startLocalModelServer(const LocalLLMDetail& model, const std::function<void()>& onReady)
{
    const auto dataDir = localmodels::dataDirectory();
    const auto bin = localmodels::programsFolder();
    if (!bin || !dataDir || !localmodels::modelFilePath(*dataDir, model.ModelRepo, model.GGUFModelFile)) {
        diagnostic(dataDir ? "Refused to serve a local model with an unsafe repository id or file name."
                           : "persistRootURL is nil!");
        reportStartFailed(model, false);
        return;
    }
    const QString serverName = localmodels::serverProgramName();
    const int port = endpoints::localModelServerPort();
    QStringList arguments{ QStringLiteral("-m"),
        QStringLiteral("../") + model.ModelRepo + QLatin1Char('/') + model.GGUFModelFile, QStringLiteral("-c"),
        QStringLiteral("4096"), QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
        QString::number(port) };
    if (!isAppleSiliconChipset.load()) {
        arguments << QStringLiteral("-ngl") << QStringLiteral("0");
    }
    const localmodels::ServerLaunch launch{ *bin + QLatin1Char('/') + serverName, arguments, *bin, port,
        pidFilePath(*bin, serverName) };

    for (const QString& name : localLLM().names()) {
        markServerRunning(name, false);
    }

    bool answered = false;
    const auto end = localmodels::ModelServer::instance().run(
        launch,
        [&] {
            setServingStatus(model, LocalModelServerStatus::starting);
            markServerRunning(model.modelName, true);
            backendRunningLocalModel().set(model.modelName);
        },
        [&] {
            answered = true;
            if (onReady) {
                onReady(); // before the status says ready, so whoever sees "Service ready" sees its effects
            }
            setServingStatus(model, LocalModelServerStatus::serveringNormal);
            globalUsingLLMModel().setCurModelStatus(QString::fromLatin1(localmodelstatus::serviceReady));
            serverStartNeedRunLocalServer.store(false);
            dumpConfig();
        });

    switch (end) {
    case localmodels::ServerEnd::endedByApplication:
    case localmodels::ServerEnd::refused:
        return;
    case localmodels::ServerEnd::couldNotStart:
    case localmodels::ServerEnd::exitedByItself:
    case localmodels::ServerEnd::neverAnswered:
        reportStartFailed(model, answered);
        return;
    }
}

void endLocalModelServerLeftBehind()
{
    const auto bin = localmodels::programsFolder();
    if (!bin) {
        return;
    }
    const QString serverName = localmodels::serverProgramName();
    localmodels::ModelServer::instance().endLeftover(
        pidFilePath(*bin, serverName), *bin + QLatin1Char('/') + serverName);
}

} // namespace vb
