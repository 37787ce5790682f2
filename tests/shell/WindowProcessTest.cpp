// The real program with its window on a virtual X server, and without any display: a plain start shows the window
// titled "Vellumbright", the quit shortcut and SIGTERM end it with status 0, and with no display it says so and
// serves the plug-in API.

#include "BackendProcess.h"
#include "VirtualDisplay.h"

#include "platform/defaults/UserDefaults.h"
#include "support/HttpTestClient.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

using vbtest::BackendProcess;
using vbtest::VirtualDisplay;

namespace {

QString screenshotPath(const QString& name)
{
    const QString named = qEnvironmentVariable("VB_SCREENSHOT_DIR");
    const QString folder = named.isEmpty() ? QStringLiteral(VB_DEFAULT_SCREENSHOT_DIR) : named;
    QDir().mkpath(folder + "/window");
    return QDir::cleanPath(folder + "/window/" + name + ".png");
}

class WindowProcess : public vbtest::TempHomeTest {
protected:
    void SetUp() override
    {
        if (!VirtualDisplay::available()) {
            GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
        }
        QString error;
        ASSERT_TRUE(display.start(error)) << error.toStdString();
    }

    // The program with its window on the virtual display; the window's id.
    QString startWithWindow(BackendProcess& app) { return vbtest::startWithWindow(app, display, "^Vellumbright$"); }

    VirtualDisplay display;
};

} // namespace

TEST_F(WindowProcess, APlainStartShowsTheWindowAndTheQuitShortcutEndsIt)
{
    BackendProcess app(home);
    const QString window = startWithWindow(app);
    ASSERT_FALSE(window.isEmpty());
    EXPECT_EQ(display.run("xdotool", { "getwindowname", window }), QString("Vellumbright"));
    QThread::msleep(300); // let the first frame reach the screen before the picture
    const QString picture = screenshotPath("xvfb-start");
    EXPECT_TRUE(display.run("import", { "-window", "root", picture }).has_value());
    EXPECT_TRUE(QFileInfo(picture).size() > 0);

    ASSERT_TRUE(display.run("xdotool", { "windowfocus", "--sync", window }).has_value());
    // Judged by the program's exit alone: the quit may end it before the tool has finished sending the release.
    display.run("xdotool", { "key", "--clearmodifiers", "ctrl+q" });
    ASSERT_TRUE(app.signalAndWait(0, std::chrono::seconds(60))) << app.output();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << app.output();
}

TEST_F(WindowProcess, SigtermEndsTheWindowedProgram)
{
    BackendProcess app(home);
    ASSERT_FALSE(startWithWindow(app).isEmpty());
    ASSERT_TRUE(app.signalAndWait(SIGTERM, std::chrono::seconds(60))) << app.output();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << app.output();
}

TEST(NoDisplay, APlainStartSaysSoAndServesThePluginApi)
{
    vbtest::TempHome home;
    BackendProcess app(home);
    app.setArguments({});
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" }) {
        app.setEnvironmentValue(name, "");
    }
    ASSERT_TRUE(app.start());
    EXPECT_NE(app.output().find("No display found: running without the window."), std::string::npos);
    ASSERT_TRUE(app.serverStarted()) << app.output();
    const vbtest::RawReply reply = vbtest::rawRequest(app.port(), "POST", "/getCurrentModel", "{}");
    EXPECT_EQ(reply.status, 200);
    ASSERT_TRUE(app.signalAndWait(SIGTERM));
    EXPECT_EQ(app.exitCode(), 0);
}

TEST_F(WindowProcess, ASecondStartOnTheSameDataShowsWhyInAMessageBox)
{
    // Not the first start ever: the settings popup of the first window would hold the keyboard.
    vb::UserDefaults::standard().setBool("firstOpen", false);
    vb::UserDefaults::standard().sync();
    BackendProcess first(home);
    ASSERT_FALSE(startWithWindow(first).isEmpty());

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display.display());
    environment.insert("VB_SECRET_BACKEND", "file");
    environment.remove("QT_QPA_PLATFORM");
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(vbtest::applicationPath(), {});
    ASSERT_TRUE(second.waitForStarted(10000));
    const auto box
        = display.run("xdotool", { "search", "--sync", "--onlyvisible", "--pid", QString::number(second.processId()) });
    ASSERT_TRUE(box.has_value());
    const QString boxWindow = box->section('\n', 0, 0);
    QThread::msleep(300);
    display.run("import", { "-window", "root", screenshotPath("xvfb-already-running") });
    ASSERT_TRUE(display.run("xdotool", { "windowfocus", "--sync", boxWindow }).has_value());
    display.run("xdotool", { "key", "Return" }); // judged by the program's exit, as the quit above
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAll().contains("is already running with this data directory"));
    EXPECT_TRUE(first.running());
}
