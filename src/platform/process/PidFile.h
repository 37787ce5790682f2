#pragma once

// A pid file beside a program we run for a long time, so that a later run can find and end a process left behind by
// a crashed one. The file records the process id and the process's start time; a recorded process is signalled only
// when it still runs the expected executable and started at the recorded time, so a reused process id is never hit.
//
// Thread contract: free functions, callable from any thread.

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace vb::process {

struct ProcessIdentity {
    long long pid = 0;
    std::uint64_t startTime = 0; // clock ticks after boot, as the kernel reports it
};

// The identity of a live process; nullopt when it is gone or cannot be read.
[[nodiscard]] std::optional<ProcessIdentity> identityOf(long long pid);

// The executable a live process runs (a deleted file's former path); nullopt when it cannot be read.
[[nodiscard]] std::optional<QString> executableOf(long long pid);

// Writes the identity of `pid` to `pidFile`, whole. False when the process is gone or the file cannot be written.
bool writePidFile(const QString& pidFile, long long pid);

[[nodiscard]] std::optional<ProcessIdentity> readPidFile(const QString& pidFile);

// Removes `pidFile` when it records `pid` (a newer process may have written it meanwhile).
void removePidFile(const QString& pidFile, long long pid);

enum class LeftoverOutcome { none, notOurs, ended, stillRunning };

// Ends the process recorded in `pidFile` when it is still the same process and runs `program` (SIGTERM, `grace`,
// SIGKILL, then a short wait to see it gone), and removes the file unless the process survived. A recorded process
// that is gone or runs something else is left alone and the stale file removed.
LeftoverOutcome endRecordedProcess(const QString& pidFile, const QString& program, std::chrono::milliseconds grace);

} // namespace vb::process
