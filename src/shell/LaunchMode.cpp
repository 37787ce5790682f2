#include "shell/LaunchMode.h"

#include <QtGlobal>

namespace vb {

LaunchMode launchModeFromArguments(const QStringList& argumentsWithProgram)
{
    if (argumentsWithProgram.size() == 3 && argumentsWithProgram.at(1) == QLatin1String("appLaunchType")
        && argumentsWithProgram.at(2) == QLatin1String("backend")) {
        return LaunchMode::backend;
    }
    return LaunchMode::window;
}

bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace vb
