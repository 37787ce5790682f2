#pragma once

// The maintenance loop: one pass every 3 seconds for the life of the process, on "loop_task". Before the first
// pass it makes the local-model folders and takes stock of the two model programs; each pass follows the
// appearance (window mode only), installs a missing model program, and, while "Local LLM" is in use, asks the
// local-model runtime to download and start the model in use. Without a data directory the local-model steps are
// skipped (said once) and the loop goes on.
//
// The steps are given as functions, so the loop's order and rules can be followed without the real programs.

#include <QString>

#include <chrono>
#include <functional>

namespace vb {

struct MaintenanceSteps {
    std::function<bool()> hasDataDirectory;
    // The preparation: folders made, program flags taken from the disk.
    std::function<void()> prepare;
    std::function<bool()> downloadProgramExists;
    // False only when the package address cannot be formed; the loop then ends.
    std::function<bool()> installDownloadProgram;
    std::function<bool()> serverProgramExists;
    std::function<bool()> installLocalServerProgram;
    // The provider and model in use, read together.
    std::function<std::pair<QString, QString>()> selection;
    std::function<void(const QString& model)> downloadStartLLM;
    // May be empty (backend mode has no appearance to follow).
    std::function<void()> followAppearance;
    // Waits between passes; false when the process is quitting (the loop then returns).
    std::function<bool(std::chrono::milliseconds)> pause;
};

inline constexpr std::chrono::milliseconds kMaintenancePeriod{ 3000 };

void runMaintenanceLoop(const MaintenanceSteps& steps);

} // namespace vb
