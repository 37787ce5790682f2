#pragma once

// What the parts of the local model runtime share inside the module: the stop flag, the children to end at quit,
// the retry spacing of failed downloads, and the places of the programs.
//
// Thread contract: every function may be called from any thread.

#include "localmodels/RetryBackoff.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/ChildSet.h"

#include <QString>

#include <chrono>
#include <optional>

namespace vb::localmodels {

[[nodiscard]] bool isStopping();
// Sets the stop flag and wakes every waitUnlessStopping.
void beginStopping();
// Waits `d`; returns false at once, or as soon as stopping begins.
bool waitUnlessStopping(std::chrono::milliseconds d);

// The download programs and queries running now (the server is owned by ModelServer).
process::ChildSet& runningChildren();

RetryBackoff& downloadRetries();

[[nodiscard]] std::optional<QString> dataDirectory();
// localModelBinDirStr, or "local-models/bin" of the data directory while the maintenance loop has not set it.
[[nodiscard]] std::optional<QString> programsFolder();
[[nodiscard]] QString serverProgramName();

// Runs a program to its end (at most `timeLimit`; negative: no limit), remembered for shutdown.
process::RunResult runChild(const process::Spec& spec, std::chrono::milliseconds timeLimit);

// "/bin/chmod" "+x" `program` in `folder`, then "process run complete.".
void makeExecutable(const QString& folder, const QString& program);

} // namespace vb::localmodels
