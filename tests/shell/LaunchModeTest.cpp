#include "shell/LaunchMode.h"

#include "platform/defaults/UserDefaults.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

TEST(LaunchMode, OnlyExactlyTheTwoBackendArgumentsSelectBackendMode)
{
    const struct {
        QStringList arguments;
        vb::LaunchMode mode;
    } cases[] = {
        { { "vellumbright", "appLaunchType", "backend" }, vb::LaunchMode::backend },
        { { "vellumbright" }, vb::LaunchMode::window },
        { { "vellumbright", "appLaunchType" }, vb::LaunchMode::window },
        { { "vellumbright", "backend", "appLaunchType" }, vb::LaunchMode::window },
        { { "vellumbright", "appLaunchType", "backend", "x" }, vb::LaunchMode::window },
        { { "vellumbright", "appLaunchType", "Backend" }, vb::LaunchMode::window },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vb::launchModeFromArguments(c.arguments), c.mode) << c.arguments.join(' ').toStdString();
    }
}

using ShellTest = vbtest::TempHomeTest; // this area's tests, each in a temporary home

TEST_F(ShellTest, PortFollowsTheModeUnlessASettingNamesAnother)
{
    auto& defaults = vb::UserDefaults::standard();
    EXPECT_EQ(vb::httpServerPortFor(vb::LaunchMode::backend), 9080);
    EXPECT_EQ(vb::httpServerPortFor(vb::LaunchMode::window), 59080);
    const struct {
        std::int64_t setting;
        int backendPort;
    } cases[] = { { 19080, 19080 }, { 0, 0 }, { 65535, 65535 }, { -1, 9080 }, { 65536, 9080 } };
    for (const auto& c : cases) {
        defaults.setInteger(vb::kHttpServerPortKey, c.setting);
        EXPECT_EQ(vb::httpServerPortFor(vb::LaunchMode::backend), c.backendPort) << c.setting;
    }
}
