#pragma once

// One process per data directory. Every file in the data directory (the store file, the configuration file, the
// vector tables, the model programs' pid files) is read at start and written whole at quit from what the process
// holds in memory, so a second process on the same folder would erase what the first one added. The first start
// takes an exclusive lock on "vellumbright.lock" in the data directory and holds it for the life of the process;
// the kernel releases it when the process ends in any way, a SIGKILL included, so a killed run never blocks the next.
//
// Thread contract: any thread; the lock belongs to the process, not to the thread that took it.

#include <QString>

#include <optional>
#include <string>

namespace vb {

struct DataDirectoryLock {
    enum class Outcome {
        held, // this process holds the lock (taken now or earlier in this run)
        heldElsewhere, // another process holds it: this one must not touch the folder
        unavailable, // the lock file cannot be made (read-only folder, …): the run goes on without it
    };
    Outcome outcome = Outcome::unavailable;
    // The holder's process id as it wrote it in the lock file, when it could be read (heldElsewhere).
    std::optional<long long> holderPid;
    std::string error; // unavailable: why
};

// The lock file's name inside the data directory.
inline constexpr const char* dataDirectoryLockFileName = "vellumbright.lock";

// Takes the lock of `dataDir` without waiting, and keeps it until the process ends. A second call for the same
// folder in the same process reports `held` again. On success the lock file holds this process's id.
DataDirectoryLock lockDataDirectory(const QString& dataDir);

// The line a second start prints before it exits with status 1:
// "Vellumbright is already running with this data directory (process <pid>)."
[[nodiscard]] QString alreadyRunningLine(std::optional<long long> holderPid);

} // namespace vb
