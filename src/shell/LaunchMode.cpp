/*
 * Picks the launch mode from the command line, the plug-in port from the mode and the user
 * defaults, and whether a display is named.
 */
#include "shell/LaunchMode.h"

#include "app/Globals.h"
#include "platform/core/Diagnostic.h"
#include "platform/defaults/UserDefaults.h"

#include <QtGlobal>

namespace vb {

LaunchMode launchModeFromArguments(const QStringList& argumentsWithProgram)
{
    // Any extra or missing argument falls back to window mode.
    if (argumentsWithProgram.size() == 3 && argumentsWithProgram.at(1) == QLatin1String("appLaunchType")
        && argumentsWithProgram.at(2) == QLatin1String("backend")) {
        return LaunchMode::backend;
    }
    return LaunchMode::window;
}

int httpServerPortFor(LaunchMode mode)
{
    const int modePort = mode == LaunchMode::backend ? backendHttpServerPort : defaultHttpServerPort;
    const auto configured = UserDefaults::standard().integer(QLatin1String(kHttpServerPortKey));
    if (!configured) {
        return modePort;
    }
    // An out-of-range value is reported and replaced by the mode's port; 0 passes through.
    if (*configured < 0 || *configured > 65535) {
        diagnostic("http_server_port is not a port number; using " + std::to_string(modePort));
        return modePort;
    }
    return static_cast<int>(*configured);
}

bool displayAvailable()
{
    // Any one of the three variables being non-empty is enough.
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace vb
