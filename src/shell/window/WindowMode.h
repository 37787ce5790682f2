#pragma once

// Window mode: the application with its window. The start-up is the same as without a window; the window shows
// once it has run. Closing the window, the quit shortcut, SIGTERM and SIGINT hide the window and then quit in
// order.

class QString;

namespace vb {

// Shows why the start was refused in a message box and returns when the user has closed it.
void showStartRefused(const QString& line);

// Runs the application with its window until it quits; the process's exit status.
int runWindowMode(int& argc, char** argv);

} // namespace vb
