#pragma once

#include <QStringList>

namespace vb {

enum class LaunchMode { window, backend };

// Backend mode is chosen by exactly the two arguments "appLaunchType" "backend" after the program path.
[[nodiscard]] LaunchMode launchModeFromArguments(const QStringList& argumentsWithProgram);

// True when a display server is reachable (an X11 or Wayland display is named in the environment).
[[nodiscard]] bool displayAvailable();

} // namespace vb
