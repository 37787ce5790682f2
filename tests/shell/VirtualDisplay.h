#pragma once

// A virtual X server (Xvfb) for tests of the real window, on a display number it picks itself, the X tools the tests
// drive it with (xdotool, ImageMagick's import), and the real program started with its window on it.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace vbtest {

class BackendProcess;

class VirtualDisplay final {
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Whether Xvfb is installed at all.
    [[nodiscard]] static bool available();
    // Starts the server; false (with the reason in `error`) when it does not come up.
    bool start(QString& error);
    // ":N"
    [[nodiscard]] QString display() const { return m_display; }

    // Runs an X tool on this display; its standard output, or nullopt when it failed or took longer than `seconds`.
    std::optional<QString> run(const QString& program, const QStringList& arguments, int seconds = 30) const;

private:
    std::unique_ptr<QProcess> m_server;
    QString m_display;
};

// Starts `app` plainly (no arguments) with `display` as its only display and waits for its plug-in server and for a
// visible window whose title matches `titlePattern` (a regular expression, as xdotool takes it). The window's id, or
// an empty string when there is none; what went wrong is recorded in the test with the program's output.
QString startWithWindow(BackendProcess& app, const VirtualDisplay& display, const QString& titlePattern);

} // namespace vbtest
