#include "platform/process/ChildProcess.h"
#include "platform/process/ChildSet.h"
#include "platform/process/PidFile.h"
#include "support/Eventually.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using vb::process::ChildProcess;
using vb::process::Output;
using vb::process::Spec;

namespace {

bool isAlive(long long pid)
{
    return vb::process::identityOf(pid).has_value();
}

Spec sleeper(const QString& program = QStringLiteral("/bin/sleep"))
{
    return { program, { QStringLiteral("30") }, {}, Output::discard };
}

// A child that ignores SIGTERM (an ignored signal stays ignored across exec), so only SIGKILL ends it. It says so
// once its trap is set: until then a SIGTERM still ends its shell.
constexpr const char* kIgnoresSigterm = "ignoring SIGTERM";

Spec stubbornSleeper()
{
    return { QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo %1; exec sleep 30").arg(kIgnoresSigterm) }, {},
        Output::capture };
}

// Drains the output of a stubborn sleeper this thread started until it says it ignores SIGTERM.
bool ignoresSigterm(ChildProcess& child)
{
    return vbtest::eventually(
        [&] {
            child.waitForExit(20ms);
            return child.output().find(kIgnoresSigterm) != std::string::npos;
        },
        10s);
}

} // namespace

TEST(ChildProcess, OutputLargerThanThePipeIsDrainedAndBounded)
{
    struct Case {
        Output mode;
        std::size_t bound;
        std::size_t expected;
    };
    // seq 1 200000 prints 1,288,895 bytes, far more than a pipe holds.
    for (const Case& c : { Case{ Output::capture, 1u << 22, 1288895u }, Case{ Output::capture, 1000u, 1000u },
             Case{ Output::discard, 1u << 20, 0u } }) {
        const auto result = vb::process::run(
            { QStringLiteral("/usr/bin/seq"), { QStringLiteral("1"), QStringLiteral("200000") }, {}, c.mode, c.bound });
        ASSERT_TRUE(result.started);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output.size(), c.expected);
    }
}

TEST(ChildProcess, ArgumentsReachTheChildUntouchedByAnyShell)
{
    const QStringList hostile{ QStringLiteral("a b"), QStringLiteral("$(touch pwned)"), QStringLiteral("; rm -rf x"),
        QStringLiteral("-n") };
    QTemporaryDir dir;
    const auto result = vb::process::run({ QStringLiteral("/usr/bin/printf"),
        QStringList{ QStringLiteral("[%s]") } + hostile, dir.path(), Output::capture });
    EXPECT_EQ(result.output, "[a b][$(touch pwned)][; rm -rf x][-n]");
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/pwned")));
}

TEST(ChildProcess, WorkingFolderIsTheGivenOne)
{
    QTemporaryDir dir;
    const auto result = vb::process::run({ QStringLiteral("/bin/pwd"), {}, dir.path(), Output::capture });
    EXPECT_EQ(QString::fromStdString(result.output).trimmed(), QFileInfo(dir.path()).canonicalFilePath());
}

TEST(ChildProcess, ProgramThatCannotStartIsReported)
{
    QTemporaryDir dir;
    QFile notExecutable(dir.path() + QStringLiteral("/plain"));
    ASSERT_TRUE(notExecutable.open(QIODevice::WriteOnly));
    notExecutable.close();
    for (const QString& program : { dir.path() + QStringLiteral("/missing"), notExecutable.fileName() }) {
        ChildProcess child({ program, {}, {}, Output::capture });
        EXPECT_FALSE(child.start()) << program.toStdString();
        EXPECT_FALSE(child.isRunning());
        EXPECT_TRUE(child.waitForExit(0ms));
    }
    const auto result = vb::process::run({ QStringLiteral("/bin/true"), {}, dir.path() + QStringLiteral("/nowhere") });
    EXPECT_FALSE(result.started);
}

TEST(ChildProcess, TimeLimitEndsTheChild)
{
    const auto result = vb::process::run(sleeper(), 100ms);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.exited);
    EXPECT_FALSE(result.exitCode.has_value()); // ended by a signal
}

TEST(ChildProcess, AnotherThreadEndsTheChildByItsProcessIdWithEscalation)
{
    struct Case {
        Spec spec;
        bool stubborn;
    };
    for (const Case& c : { Case{ sleeper(), false }, Case{ stubbornSleeper(), true } }) {
        ChildProcess child(c.spec);
        ASSERT_TRUE(child.start());
        if (c.stubborn) {
            ASSERT_TRUE(ignoresSigterm(child)); // from here on only SIGKILL ends it
        }
        const long long pid = child.pid();
        ASSERT_GT(pid, 0);
        auto control = child.control();
        std::thread ender([control] { control->end(100ms); });
        EXPECT_TRUE(child.waitForExit(10s));
        ender.join();
        EXPECT_TRUE(control->endRequested());
        EXPECT_FALSE(control->isRunning());
        EXPECT_EQ(control->pid(), 0); // nothing left to signal once collected
        EXPECT_TRUE(child.crashed());
        EXPECT_FALSE(isAlive(pid));
    }
}

TEST(ChildProcess, ChildDiesWithTheProcessThatStartedIt)
{
    const auto result = vb::process::run({ QStringLiteral(VB_ORPHAN_HELPER), {}, {}, Output::capture }, 10s);
    ASSERT_TRUE(result.exited);
    const long long orphan = std::stoll(result.output);
    ASSERT_GT(orphan, 0);
    EXPECT_TRUE(vbtest::eventually([&] { return !isAlive(orphan); }, 10s));
}

TEST(ChildSet, EndAllEndsRunningChildrenAndRefusesLaterOnes)
{
    vb::process::ChildSet set;
    // The children are started and collected by a thread of their own, as the application's jobs do, so the quit
    // ends them from another thread: the one that ignores SIGTERM needs the SIGKILL after the grace.
    std::shared_ptr<vb::process::ChildControl> first;
    std::shared_ptr<vb::process::ChildControl> second;
    std::promise<bool> started;
    std::thread owner([&] {
        ChildProcess plain(sleeper());
        ChildProcess stubborn(stubbornSleeper());
        auto plainAdmission = set.admit();
        auto stubbornAdmission = set.admit();
        const bool running = plainAdmission && stubbornAdmission && plain.start() && stubborn.start()
            && plainAdmission->add(plain.control()) && stubbornAdmission->add(stubborn.control())
            && ignoresSigterm(stubborn);
        first = plain.control();
        second = stubborn.control();
        started.set_value(running);
        // Collects both exits while the quit ends them; the limit only ends a test whose children were not ended.
        vbtest::eventually(
            [&] {
                plain.waitForExit(20ms);
                stubborn.waitForExit(20ms);
                return !plain.isRunning() && !stubborn.isRunning();
            },
            30s);
    });
    EXPECT_TRUE(started.get_future().get());
    EXPECT_EQ(set.runningCount(), 2u);
    {
        auto failedStart = set.admit(); // withdrawn unused: endAll does not wait for it
        EXPECT_TRUE(failedStart.has_value());
    }

    const auto quitBegan = std::chrono::steady_clock::now();
    set.endAll(100ms);
    // Waiting for the withdrawn start would take the whole start limit (10 s) before ending anything.
    EXPECT_LT(std::chrono::steady_clock::now() - quitBegan, 5s);
    EXPECT_FALSE(first->isRunning());
    EXPECT_FALSE(second->isRunning());
    EXPECT_TRUE(second->endRequested());
    EXPECT_FALSE(set.admit().has_value()); // nothing is started after the quit
    owner.join();
}

TEST(ChildSet, AChildStartedWhileEndAllRunsIsEndedBeforeItReturns)
{
    // Admitted before the quit, started after it began: a child that ignores SIGTERM and runs with no time limit.
    vb::process::ChildSet set;
    auto admission = set.admit();
    ASSERT_TRUE(admission);
    std::thread quit([&] { set.endAll(100ms); });
    ASSERT_TRUE(vbtest::eventually([&] { return !set.admit().has_value(); }, 10s)); // the quit has begun

    long long pid = 0;
    std::thread starter([&] {
        vb::process::run(stubbornSleeper(), -1ms, [&](const std::shared_ptr<vb::process::ChildControl>& c) {
            pid = c->pid();
            return admission->add(c);
        });
    });
    quit.join();
    EXPECT_NE(pid, 0);
    EXPECT_FALSE(isAlive(pid)) << "the child outlived the quit";
    starter.join();
}

TEST(PidFile, LeftoverIsEndedOnlyWhenItIsStillOurProgram)
{
    QTemporaryDir dir;
    const QString server = dir.path() + QStringLiteral("/model-server");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), server));
    QFile::setPermissions(server, QFile::ReadOwner | QFile::ExeOwner);
    const QString pidFile = dir.path() + QStringLiteral("/model-server.pid");

    struct Case {
        const char* name;
        QString expectedProgram;
        vb::process::LeftoverOutcome outcome;
        bool survives;
    };
    const Case cases[] = {
        { "same program", server, vb::process::LeftoverOutcome::ended, false },
        { "another program", dir.path() + QStringLiteral("/other"), vb::process::LeftoverOutcome::notOurs, true },
    };
    for (const Case& c : cases) {
        ChildProcess child(sleeper(server));
        ASSERT_TRUE(child.start());
        ASSERT_TRUE(vb::process::writePidFile(pidFile, child.pid()));
        EXPECT_EQ(vb::process::endRecordedProcess(pidFile, c.expectedProgram, 100ms), c.outcome) << c.name;
        EXPECT_EQ(isAlive(child.pid()), c.survives) << c.name;
        EXPECT_FALSE(QFile::exists(pidFile)) << c.name;
    }
}

TEST(PidFile, StaleOrDamagedFilesSignalNothing)
{
    QTemporaryDir dir;
    const QString pidFile = dir.path() + QStringLiteral("/server.pid");
    ChildProcess child(sleeper());
    ASSERT_TRUE(child.start());
    const auto identity = vb::process::identityOf(child.pid());
    ASSERT_TRUE(identity);

    const std::string texts[] = {
        "", // empty
        "garbage\n", // not numbers
        "1 0\n", // init
        std::to_string(child.pid()) + " " + std::to_string(identity->startTime + 1), // reused process id
        "999999999 5\n", // gone
    };
    for (const auto& text : texts) {
        QFile f(pidFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.data(), static_cast<qint64>(text.size()));
        f.close();
        EXPECT_EQ(vb::process::endRecordedProcess(pidFile, QStringLiteral("/bin/sleep"), 100ms),
            vb::process::LeftoverOutcome::none)
            << text;
        EXPECT_TRUE(child.isRunning());
        EXPECT_TRUE(isAlive(child.pid())) << text;
        EXPECT_FALSE(QFile::exists(pidFile));
    }
}
