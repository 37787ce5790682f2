/*
 * Holds the module's process-wide singletons: a stop flag with a condition variable that wakes
 * waiters, the set of running children, and the download retry spacing. It also looks up folders
 * and the server program name from the app's globals. runChild ties these together: a child is
 * admitted into the set and refused if stopping has begun. Otherwise it runs, and each process it
 * starts is handed to the admission.
 */
#include "localmodels/RuntimeContext.h"

#include "app/DataDirectory.h"
#include "app/Globals.h"
#include "app/LocalModelFiles.h"
#include "localmodels/RuntimeTimings.h"
#include "platform/core/Diagnostic.h"

#include <condition_variable>
#include <mutex>

namespace vb::localmodels {

namespace {

struct StopSignal {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
};

StopSignal& stopSignal()
{
    // Allocated once and never destroyed, so threads still running while static objects are
    // destroyed at exit can still use it.
    static auto* const signal = new StopSignal;
    return *signal;
}

} // namespace

bool isStopping()
{
    auto& s = stopSignal();
    std::lock_guard lock(s.mutex);
    return s.stopping;
}

void beginStopping()
{
    auto& s = stopSignal();
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.changed.notify_all();
}

bool waitUnlessStopping(std::chrono::milliseconds d)
{
    auto& s = stopSignal();
    std::unique_lock lock(s.mutex);
    // wait_for with a predicate returns the predicate's value, true when stopping began, so the
    // result is true only when the whole wait passed. With d of 2 s and beginStopping at 0.5 s, it
    // returns false at 0.5 s.
    return !s.changed.wait_for(lock, d, [&] { return s.stopping; });
}

process::ChildSet& runningChildren()
{
    static auto* const children = new process::ChildSet;
    return *children;
}

RetryBackoff& downloadRetries()
{
    // Built from the timings in force at the first call; later setRuntimeTimings calls do not
    // reach it, only setDelays does.
    static auto* const retries = [] {
        const RuntimeTimings timings = runtimeTimings();
        return new RetryBackoff(timings.retryFirst, timings.retryCap);
    }();
    return *retries;
}

std::optional<QString> dataDirectory()
{
    return persistRootURL();
}

std::optional<QString> programsFolder()
{
    const QString set = localModelBinDirStr().get();
    // An empty setting counts as not set.
    if (!set.isEmpty()) {
        return set;
    }
    return localModelBinDirPath();
}

QString serverProgramName()
{
    return localServerName().get();
}

process::RunResult runChild(const process::Spec& spec, std::chrono::milliseconds timeLimit)
{
    // Admitted before the stop flag is read: a shutdown that closes the set after this waits for the child and ends
    // it; one that closed it before refuses the start.
    auto admission = runningChildren().admit();
    if (!admission || isStopping()) {
        // A refused start returns a default RunResult without running anything.
        return {};
    }
    return process::run(spec, timeLimit,
        [&admission](const std::shared_ptr<process::ChildControl>& child) { return admission->add(child); });
}

void makeExecutable(const QString& folder, const QString& program)
{
    runChild({ QStringLiteral("/bin/chmod"), { QStringLiteral("+x"), program }, folder, process::Output::discard },
        runtimeTimings().queryTimeLimit);
    diagnostic("process run complete.");
}

} // namespace vb::localmodels
