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

#include <cstdint>
#include <mutex>

namespace vb {

namespace {

void setServingStatus(const LocalLLMDetail& model, LocalModelServerStatus status)
{
    // A model without a status object is skipped.
    if (model.LocalLLaMaStatus) {
        model.LocalLLaMaStatus->setServingStatus(status);
    }
}

void markServerRunning(const QString& modelName, bool running)
{
    localLLM().modify(modelName, [running](LocalLLMDetail& entry) { entry.isModelServerRunning = running; });
}

// Which model the server of each start serves, by start: a start's record is changed only by that start, so an
// ended server's last steps never overwrite what its successor recorded.
class ServingRecord {
public:
    // Start numbers begin at 1 and only grow, so 0 can stand for no start. A new start of the
    // model that last failed clears that failure.
    std::uint64_t begin(const QString& model)
    {
        std::lock_guard lock(m_mutex);
        m_current = { model, ++m_lastStart, false };
        if (m_failed == model) {
            m_failed.clear();
        }
        return m_lastStart;
    }
    void answered(std::uint64_t start)
    {
        std::lock_guard lock(m_mutex);
        // Only the current start may mark itself answered; a late call from a replaced start
        // changes nothing.
        if (m_current.start == start) {
            m_current.answered = true;
        }
    }
    // The start's server is gone; `failedBeforeAnswering` records a failed start of the model.
    void ended(std::uint64_t start, const QString& model, bool failedBeforeAnswering)
    {
        std::lock_guard lock(m_mutex);
        // The current record is cleared only by its own start, but a failure is recorded whichever
        // start reports it.
        if (m_current.start == start) {
            m_current = {};
        }
        if (failedBeforeAnswering) {
            m_failed = model;
        }
    }
    void forgetFailure()
    {
        std::lock_guard lock(m_mutex);
        m_failed.clear();
    }
    LocalServing of(const QString& model) const
    {
        std::lock_guard lock(m_mutex);
        // Example: with model "a" current and answered, of("a") is answering. of("b") is
        // notServed, or startFailed if "b" was the last model to fail before answering. An empty
        // model name is never startFailed.
        if (m_current.start != 0 && m_current.model == model) {
            return m_current.answered ? LocalServing::answering : LocalServing::starting;
        }
        return m_failed == model && !model.isEmpty() ? LocalServing::startFailed : LocalServing::notServed;
    }

private:
    struct Current {
        QString model;
        std::uint64_t start = 0; // 0: no server of ours runs
        bool answered = false;
    };
    mutable std::mutex m_mutex;
    Current m_current;
    std::uint64_t m_lastStart = 0;
    QString m_failed;
};

ServingRecord& servingRecord()
{
    // Never destroyed, so it outlives every thread that reports into it.
    static auto* const record = new ServingRecord;
    return *record;
}

void reportStartFailed(const LocalLLMDetail& model)
{
    setServingStatus(model, LocalModelServerStatus::fail);
    markServerRunning(model.modelName, false);
    // Besides the model's own status and running mark, the global current-model status is set to
    // the failed-start text.
    globalUsingLLMModel().setCurModelStatus(QString::fromLatin1(localmodelstatus::serviceStartFailed));
}

QString pidFilePath(const QString& bin, const QString& serverName)
{
    // Example: bin "/d/bin" and server "srv" give "/d/bin/srv.pid".
    return bin + QLatin1Char('/') + serverName + QStringLiteral(".pid");
}

} // namespace

void startLocalModelServer(
    const LocalLLMDetail& model, const std::function<void()>& onReady, const std::function<bool()>& stillWanted)
{
    const auto dataDir = localmodels::dataDirectory();
    const auto bin = localmodels::programsFolder();
    // A missing data folder, a missing programs folder or a model path that modelFilePath rejects
    // stops the start before anything runs.
    if (!bin || !dataDir || !localmodels::modelFilePath(*dataDir, model.ModelRepo, model.GGUFModelFile)) {
        diagnostic(dataDir ? "Refused to serve a local model with an unsafe repository id or file name."
                           : "persistRootURL is nil!");
        reportStartFailed(model);
        // 0 is never the number of a running start, so this only records the model as failed.
        servingRecord().ended(0, model.modelName, true);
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

    // Both locals are written by the callbacks and read after run returns. start stays 0 if the
    // first callback never ran.
    bool answered = false;
    std::uint64_t start = 0;
    const auto end = localmodels::ModelServer::instance().run(
        launch,
        [&] {
            start = servingRecord().begin(model.modelName);
            // Every model's running mark is cleared before this one is set, so only this model is
            // left marked running.
            for (const QString& name : localLLM().names()) {
                markServerRunning(name, false);
            }
            setServingStatus(model, LocalModelServerStatus::starting);
            markServerRunning(model.modelName, true);
            backendRunningLocalModel().set(model.modelName);
        },
        [&] {
            answered = true;
            if (onReady) {
                // Existing comment aside: this runs before servingRecord learns of the answer, so
                // localServingOf still says starting while onReady works.
                onReady(); // before the status says ready, so whoever sees "Service ready" sees its effects
            }
            servingRecord().answered(start);
            setServingStatus(model, LocalModelServerStatus::serveringNormal);
            globalUsingLLMModel().setCurModelStatus(QString::fromLatin1(localmodelstatus::serviceReady));
            // The configuration is dumped last, after the status already says ready.
            dumpConfig();
        },
        stillWanted);

    switch (end) {
    case localmodels::ServerEnd::endedByApplication:
    case localmodels::ServerEnd::refused:
    case localmodels::ServerEnd::notWanted:
        // Endings asked for by the application, refused, or no longer wanted are not failures. The
        // record is closed without marking the model failed, and nothing is reported.
        servingRecord().ended(start, model.modelName, false);
        return;
    case localmodels::ServerEnd::couldNotStart:
    case localmodels::ServerEnd::exitedByItself:
    case localmodels::ServerEnd::neverAnswered:
        // A server that answered and then died is started again when asked; one that never answered is not.
        servingRecord().ended(start, model.modelName, !answered);
        reportStartFailed(model);
        return;
    }
}

bool takePendingServerStart(const QString& modelName)
{
    // The model check comes first, so a caller for another model leaves the flag set.
    // exchange(false) then takes the pending start, so one caller at most wins it.
    if (globalUsingLLMModel().usingModel() != modelName || !serverStartNeedRunLocalServer.exchange(false)) {
        return false;
    }
    // A selection writes the model before it marks the start: one made between the two reads keeps its start.
    if (globalUsingLLMModel().usingModel() != modelName) {
        // The flag goes back for the caller of the model selected now.
        serverStartNeedRunLocalServer.store(true);
        return false;
    }
    return true;
}

LocalServing localServingOf(const QString& modelName)
{
    return servingRecord().of(modelName);
}

void requestLocalServerStart()
{
    // The failure is forgotten before the flag is set, so the model does not read as startFailed
    // while its new start waits.
    servingRecord().forgetFailure();
    serverStartNeedRunLocalServer.store(true);
}

void endLocalModelServerLeftBehind()
{
    const auto bin = localmodels::programsFolder();
    // Without a programs folder there is no pid file path to look at, so nothing is ended.
    if (!bin) {
        return;
    }
    const QString serverName = localmodels::serverProgramName();
    localmodels::ModelServer::instance().endLeftover(
        pidFilePath(*bin, serverName), *bin + QLatin1Char('/') + serverName);
}

void leaveModelServersLeftBehind()
{
    localmodels::ModelServer::instance().leaveLeftoverAlone();
}

} // namespace vb
