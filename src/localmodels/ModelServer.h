#pragma once

// The one local model server process this application owns. Starting a server ends the one owned before, by the
// process id we started; the server's process id goes to a pid file beside the programs, so a server left behind
// by a crashed run is found and ended (only after checking that it runs our server program). Readiness is a 2xx
// answer to "GET /health" on 127.0.0.1 at the server's port.
//
// Thread contract: every member may be called from any thread. `run` blocks its caller for the life of the server
// it starts; the caller's thread is the server's owner and must not end before `run` returns.

#include "platform/process/PidFile.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace vb::process {
class ChildControl;
}

namespace vb::localmodels {

struct ServerLaunch {
    QString program; // full path of the server program
    QStringList arguments;
    QString workingDirectory;
    int port = 0; // where readiness is probed
    QString pidFile; // beside the program
};

enum class ServerEnd {
    couldNotStart, // the program could not be started
    endedByApplication, // another start, or shutdown, ended it
    exitedByItself, // it exited without being asked (before or after it answered)
    neverAnswered, // it did not answer within the readiness limit and was ended
    refused, // shutdown has begun; nothing was started
    notWanted, // the start was no longer wanted when its turn came; nothing was ended or started
};

class ModelServer final {
public:
    static ModelServer& instance();

    ModelServer() = default;
    ModelServer(const ModelServer&) = delete;
    ModelServer& operator=(const ModelServer&) = delete;

    // Ends the server owned before (and, on the first start of this process, one left behind by an earlier run),
    // starts this one, and waits until it is gone. `onStarted` runs once the process runs, `onReady` once when it
    // first answers; both on the caller's thread. `stillWanted`, when given, is asked once no other start runs,
    // before anything is ended: a no ends the call with `notWanted`.
    ServerEnd run(const ServerLaunch& launch, const std::function<void()>& onStarted,
        const std::function<void()>& onReady, const std::function<bool()>& stillWanted = {});

    // Ends a server left behind by an earlier run of the application, recorded in `pidFile` (see PidFile.h).
    process::LeftoverOutcome endLeftover(const QString& pidFile, const QString& program);

    // No server left behind is looked for or ended in this process (a run that does not own its data directory).
    void leaveLeftoverAlone();

    // Ends the owned server, if any; its `run` then returns `endedByApplication`.
    void endOwned();

    // Ends the owned server, one being started meanwhile included, and refuses every later start. Returns once the
    // server it ended was collected; a start under way is waited for up to the start limit (RuntimeTimings.h).
    void shutdown();

    [[nodiscard]] bool isRunning() const;

private:
    std::shared_ptr<process::ChildControl> owned() const;

    std::mutex m_startMutex; // one start at a time: end the old server, then start the new one
    mutable std::mutex m_mutex;
    std::shared_ptr<process::ChildControl> m_owned;
    bool m_stopping = false;
    bool m_leftoverChecked = false;
};

// True when a server on 127.0.0.1:`port` answers "GET /health" with a 2xx status within `timeout`.
[[nodiscard]] bool serverAnswers(int port, std::chrono::milliseconds timeout);

} // namespace vb::localmodels
