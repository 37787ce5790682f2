#include "shell/MaintenanceLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Steps that log what the loop does; the loop runs `passes` passes and is then told to quit. Every member has an
// initializer, so a case names only what it changes.
struct LoggedSteps {
    bool dataDirectory = true;
    bool downloadProgram = false;
    bool serverProgram = false;
    bool installSucceeds = true; // the program is there after its install step
    bool addressFormable = true; // install steps return false otherwise
    std::vector<std::pair<QString, QString>> selections{}; // one per pass; the last repeats
    int passes = 3;
    std::vector<std::string> log{};
    int pass = 0;

    vb::MaintenanceSteps steps()
    {
        vb::MaintenanceSteps s;
        s.hasDataDirectory = [this] {
            return dataDirectory;
        };
        s.prepare = [this] {
            log.push_back("prepare");
        };
        s.downloadProgramExists = [this] {
            return downloadProgram;
        };
        s.installDownloadProgram = [this] {
            log.push_back("install download program");
            downloadProgram = installSucceeds && addressFormable;
            return addressFormable;
        };
        s.serverProgramExists = [this] {
            return serverProgram;
        };
        s.installLocalServerProgram = [this] {
            log.push_back("install server program");
            serverProgram = installSucceeds && addressFormable;
            return addressFormable;
        };
        s.selection = [this] {
            return selections.empty() ? std::pair<QString, QString>{ "OpenAI", "gpt-4o" }
                                      : selections[std::min<size_t>(pass, selections.size() - 1)];
        };
        s.downloadStartLLM = [this](const QString& model) {
            log.push_back("start " + model.toStdString());
        };
        s.pause = [this](std::chrono::milliseconds period) {
            EXPECT_EQ(period, vb::kMaintenancePeriod);
            log.push_back("pause");
            return ++pass < passes;
        };
        return s;
    }
};

} // namespace

TEST(MaintenanceLoop, FollowsTheSelectionAndInstallsMissingPrograms)
{
    using Log = std::vector<std::string>;
    const struct {
        const char* what;
        LoggedSteps setup;
        Log expected;
    } cases[] = {
        { "first start: both programs fetched on the first pass, no pause before it", { .passes = 2 },
            { "prepare", "install download program", "install server program", "pause", "pause" } },
        { "programs already there", { .downloadProgram = true, .serverProgram = true, .passes = 2 },
            { "prepare", "pause", "pause" } },
        { "a failed download is tried again on the next pass", { .installSucceeds = false, .passes = 2 },
            { "prepare", "install download program", "install server program", "pause", "install download program",
                "install server program", "pause" } },
        { "an address that cannot be formed ends the loop", { .addressFormable = false, .passes = 5 },
            { "prepare", "install download program" } },
        { "local model in use: asked for once per pass with the model of that pass, stops after a switch",
            { .downloadProgram = true,
                .serverProgram = true,
                .selections = { { "Local LLM", "QwQ-32B" }, { "Local LLM", "marco-o1" }, { "OpenAI", "gpt-4o" } },
                .passes = 3 },
            { "prepare", "start QwQ-32B", "pause", "start marco-o1", "pause", "pause" } },
        { "no data directory: local-model steps skipped, the loop goes on",
            { .dataDirectory = false, .selections = { { "Local LLM", "QwQ-32B" } }, .passes = 2 },
            { "pause", "pause" } },
    };
    for (const auto& c : cases) {
        LoggedSteps logged = c.setup;
        vb::runMaintenanceLoop(logged.steps());
        EXPECT_EQ(logged.log, c.expected) << c.what;
    }
}

TEST(MaintenanceLoop, FollowsTheAppearanceOnEveryPassWhenAsked)
{
    LoggedSteps logged;
    logged.dataDirectory = false;
    int followed = 0;
    vb::MaintenanceSteps steps = logged.steps();
    steps.followAppearance = [&] {
        ++followed;
    };
    vb::runMaintenanceLoop(steps);
    EXPECT_EQ(followed, 3);
}
