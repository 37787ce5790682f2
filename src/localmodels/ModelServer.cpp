#include "localmodels/ModelServer.h"

#include "localmodels/RuntimeTimings.h"
#include "platform/core/Diagnostic.h"
#include "platform/http/HttpClient.h"
#include "platform/process/ChildProcess.h"

#include <string>
#include <thread>

namespace vb::localmodels {

namespace {

// How often a quit tries the start lock while a start is under way.
constexpr auto kStartLockPoll = std::chrono::milliseconds(10);

} // namespace

ModelServer& ModelServer::instance()
{
    static ModelServer server;
    return server;
}

std::shared_ptr<process::ChildControl> ModelServer::owned() const
{
    std::lock_guard lock(m_mutex);
    return m_owned;
}

bool ModelServer::isRunning() const
{
    const auto control = owned();
    return control && control->isRunning();
}

process::LeftoverOutcome ModelServer::endLeftover(const QString& pidFile, const QString& program)
{
    std::lock_guard startLock(m_startMutex);
    m_leftoverChecked = true;
    const auto outcome = process::endRecordedProcess(pidFile, program, runtimeTimings().endGrace);
    if (outcome == process::LeftoverOutcome::ended) {
        diagnostic("Ended a local model server left behind by an earlier run.");
    } else if (outcome == process::LeftoverOutcome::stillRunning) {
        diagnostic("A local model server left behind by an earlier run does not end.");
    }
    return outcome;
}

void ModelServer::leaveLeftoverAlone()
{
    std::lock_guard startLock(m_startMutex);
    m_leftoverChecked = true;
}

void ModelServer::endOwned()
{
    if (const auto control = owned()) {
        control->end(runtimeTimings().endGrace);
    }
}

void ModelServer::shutdown()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // A start under way either hands its server over or ends and collects it itself while it holds the start lock:
    // once we hold it, no server of ours is left that `endOwned` does not see. The quit does not wait longer than the
    // start limit for it: a start that returns later sees the stop flag and ends its server itself, and a server
    // whose start never returns is killed by its parent-death signal (PR_SET_PDEATHSIG, SIGKILL, armed by
    // ChildProcess) once the thread that started it ends, at the latest when this process exits.
    // The lock is tried in short steps rather than taken with a timed lock, which ThreadSanitizer does not see.
    const auto deadline = std::chrono::steady_clock::now() + runtimeTimings().startLimit;
    std::unique_lock startLock(m_startMutex, std::defer_lock);
    while (!startLock.try_lock() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kStartLockPoll);
    }
    endOwned();
}

ServerEnd ModelServer::run(const ServerLaunch& launch, const std::function<void()>& onStarted,
    const std::function<void()>& onReady, const std::function<bool()>& stillWanted)
{
    const RuntimeTimings timings = runtimeTimings();
    process::ChildProcess child(
        { launch.program, launch.arguments, launch.workingDirectory, process::Output::discard });
    long long pid = 0;
    {
        std::unique_lock startLock(m_startMutex);
        if (!m_leftoverChecked) {
            m_leftoverChecked = true;
            startLock.unlock();
            endLeftover(launch.pidFile, launch.program);
            startLock.lock();
        }
        if (stillWanted && !stillWanted()) {
            return ServerEnd::notWanted;
        }
        if (const auto previous = owned()) {
            previous->end(timings.endGrace);
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return ServerEnd::refused;
            }
        }
        if (!child.start()) {
            diagnostic("Local model server could not start: " + child.errorText().toStdString());
            return ServerEnd::couldNotStart;
        }
        pid = child.pid();
        bool stopping = false;
        {
            // Owned and the stop flag change under one lock: a shutdown either sees this server or is seen here.
            std::lock_guard lock(m_mutex);
            stopping = m_stopping;
            if (!stopping) {
                m_owned = child.control();
            }
        }
        if (stopping) {
            child.endAndCollect(timings.endGrace);
            return ServerEnd::refused;
        }
        if (!process::writePidFile(launch.pidFile, pid)) {
            diagnostic("Cannot write " + launch.pidFile.toStdString());
        }
    }
    if (onStarted) {
        onStarted();
    }

    bool answered = false;
    bool neverAnswered = false;
    const auto startedAt = std::chrono::steady_clock::now();
    while (!child.waitForExit(answered ? std::chrono::milliseconds(-1) : timings.readinessPollInterval)) {
        if (child.control()->endRequested()) {
            continue; // being ended: only collect the exit
        }
        if (serverAnswers(launch.port, timings.probeTimeout)) {
            answered = true;
            if (onReady) {
                onReady();
            }
        } else if (std::chrono::steady_clock::now() - startedAt >= timings.readinessLimit) {
            neverAnswered = true;
            child.endAndCollect(timings.endGrace);
        }
    }

    process::removePidFile(launch.pidFile, pid);
    {
        std::lock_guard lock(m_mutex);
        if (m_owned == child.control()) {
            m_owned.reset();
        }
    }
    if (neverAnswered) {
        return ServerEnd::neverAnswered;
    }
    return child.control()->endRequested() ? ServerEnd::endedByApplication : ServerEnd::exitedByItself;
}

bool serverAnswers(int port, std::chrono::milliseconds timeout)
{
    if (port <= 0 || port > 65535) {
        return false;
    }
    http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
    request.connectTimeout = timeout;
    request.idleTimeout = timeout;
    // A token of its own: only its time-out ends a probe, never a cancel scope of the thread that runs the server.
    const http::Result result = http::streamLines(
        request, {}, [](std::string_view) { return true; }, std::make_shared<http::CancelToken>());
    return result.ok() && result.status >= 200 && result.status < 300;
}

} // namespace vb::localmodels
