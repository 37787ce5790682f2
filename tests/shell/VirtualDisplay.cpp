/*
 * Runs a private Xvfb server for the window tests and runs X tools against it. start launches the
 * server and reads back the display number the server picks, then stores it as ":N". run and
 * startWithWindow pass that string as DISPLAY, so start must succeed before either is used. The
 * destructor stops the server: it asks first and kills only if the server does not exit in time.
 */
#include "VirtualDisplay.h"

#include "BackendProcess.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace vbtest {

VirtualDisplay::~VirtualDisplay()
{
    // A server that never started or has already exited needs no stopping. terminate asks the
    // server to end, and kill follows only if five seconds pass without an exit.
    if (m_server && m_server->state() != QProcess::NotRunning) {
        m_server->terminate();
        if (!m_server->waitForFinished(5000)) {
            m_server->kill();
            m_server->waitForFinished(5000);
        }
    }
}

bool VirtualDisplay::available()
{
    // Only checks that an executable named Xvfb is on the search path; it does not start it.
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

bool VirtualDisplay::start(QString& error)
{
    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::SeparateChannels);
    // -displayfd: the server takes the first free display number and writes it to its standard output.
    m_server->start(QStringLiteral("Xvfb"),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
    if (!m_server->waitForStarted(10000)) {
        error = QStringLiteral("Xvfb does not start: ") + m_server->errorString();
        return false;
    }
    QByteArray number;
    QElapsedTimer timer;
    timer.start();
    // Reads until the server has written a whole line, for at most 30 s. Output can arrive in
    // pieces, so each chunk is appended rather than replacing the last one.
    while (!number.contains('\n') && timer.elapsed() < 30000) {
        // A read timeout alone is not a failure. Only a server that has also exited ends the wait,
        // and its standard error becomes the reason.
        if (!m_server->waitForReadyRead(1000) && m_server->state() == QProcess::NotRunning) {
            error = QStringLiteral("Xvfb ended: ") + QString::fromLocal8Bit(m_server->readAllStandardError());
            return false;
        }
        number += m_server->readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        error = QStringLiteral("Xvfb named no display");
        return false;
    }
    // For example, output "99\n" gives ":99"; trimming drops the newline.
    m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    return true;
}

std::optional<QString> VirtualDisplay::run(const QString& program, const QStringList& arguments, int seconds) const
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the tool at this server. QT_QPA_PLATFORM is removed so that a Qt tool does not
    // inherit a platform choice from the test's environment.
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    tool.setProcessEnvironment(environment);
    tool.start(program, arguments);
    // A failure to start and a timeout both kill the tool and give nullopt, so the caller cannot
    // tell them apart.
    if (!tool.waitForStarted(10000) || !tool.waitForFinished(seconds * 1000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return std::nullopt;
    }
    // A crash or a nonzero exit also gives nullopt; only an exit with code 0 returns the trimmed
    // standard output.
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

QString startWithWindow(BackendProcess& app, const VirtualDisplay& display, const QString& titlePattern)
{
    constexpr int kWindowLimitSeconds = 120;
    app.setArguments({});
    app.setEnvironmentValue("DISPLAY", display.display());
    // The empty platform and Wayland values leave the program only the X display to use.
    app.setEnvironmentValue("QT_QPA_PLATFORM", "");
    app.setEnvironmentValue("WAYLAND_DISPLAY", "");
    EXPECT_TRUE(app.start());
    EXPECT_TRUE(app.serverStarted()) << app.output();
    // The search returns as soon as the window shows; the bound is for a machine busy with other tests (a
    // sanitized program under a full parallel run has taken over 30 s to show its first window).
    const auto found
        = display.run("xdotool", { "search", "--sync", "--onlyvisible", "--name", titlePattern }, kWindowLimitSeconds);
    EXPECT_TRUE(found.has_value()) << app.output();
    // xdotool prints one window id per line. Only the first match is returned, and a failed search
    // gives an empty string.
    return found.value_or(QString()).section('\n', 0, 0);
}

} // namespace vbtest
