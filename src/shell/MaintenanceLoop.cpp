/*
 * Runs the maintenance steps in a fixed order until a step ends the loop, checking the data
 * directory once and then, on every pass, keeping both model programs present and the local model
 * started.
 */
#include "shell/MaintenanceLoop.h"

#include "app/ProviderTable.h"
#include "platform/core/Diagnostic.h"

namespace vb {

void runMaintenanceLoop(const MaintenanceSteps& steps)
{
    // Read once before the loop, so the data directory's presence at start decides every pass of
    // this run.
    const bool hasDataDirectory = steps.hasDataDirectory();
    if (hasDataDirectory) {
        steps.prepare();
    } else {
        diagnostic("No data directory: local models are neither fetched nor served in this run.");
    }
    for (;;) {
        if (steps.followAppearance) {
            steps.followAppearance();
        }
        if (hasDataDirectory) {
            // The install runs only when the program is missing, and a failed install ends the
            // whole loop, not just this pass.
            if (!steps.downloadProgramExists() && !steps.installDownloadProgram()) {
                return;
            }
            if (!steps.serverProgramExists() && !steps.installLocalServerProgram()) {
                return;
            }
            const auto [llmName, usingModel] = steps.selection();
            if (llmName == QLatin1String(provider::localLLM)) {
                steps.downloadStartLLM(usingModel);
            }
        }
        if (!steps.pause(kMaintenancePeriod)) {
            return;
        }
    }
}

} // namespace vb
