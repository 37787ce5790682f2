#pragma once

#include <QStringList>

namespace vb {

enum class LaunchMode { window, backend };

// Backend mode is chosen by exactly the two arguments "appLaunchType" "backend" after the program path.
[[nodiscard]] LaunchMode launchModeFromArguments(const QStringList& argumentsWithProgram);

// The plug-in API's port: 9080 in backend mode, 59080 in window mode, unless the user defaults name another under
// "http_server_port" (0 takes any free port; the start line says which).
inline constexpr char kHttpServerPortKey[] = "http_server_port";
[[nodiscard]] int httpServerPortFor(LaunchMode mode);

// True when a display is named in the environment: an X11 or Wayland display, or a Qt platform (offscreen too).
[[nodiscard]] bool displayAvailable();

} // namespace vb
