#pragma once

// Pictures of the window as the user sees it, popups included, written as PNG files under build/screenshots (or
// the folder VB_SCREENSHOT_DIR names) so a person can look at every screen a change touches.

#include <QImage>
#include <QString>

class QWidget;

namespace vbtest {

// The window with every visible popup and window-modal dialog of the application painted where they show.
[[nodiscard]] QImage grabWithPopups(QWidget& window);

// Writes the picture of `window` to "<folder>/<relativeName>.png", making folders; the file's path, or an empty
// string when it could not be written.
QString saveScreenshot(QWidget& window, const QString& relativeName);

[[nodiscard]] QString screenshotFolder();

} // namespace vbtest
