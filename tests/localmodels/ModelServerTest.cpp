/*
 * Runs a scripted fixture program as the model server through ModelServer and checks how each run
 * ends. The fixture takes its behaviour from the first lines of the model file it is given. So
 * each test writes a script into a .gguf file, builds a ServerLaunch for a free loopback port, and
 * usually calls run on a background thread. Readiness is counted through the callback that run
 * receives. The pid file in the bin folder shows which process is recorded as the server. The last
 * test checks serverAnswers, the readiness probe, against a scripted HTTP server.
 */
#include "localmodels/ModelServer.h"
#include "localmodels/RuntimeTimings.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/PidFile.h"
#include "support/Eventually.h"
#include "support/FixtureHttpServer.h"
#include "support/FixturePrograms.h"
#include "support/LoopbackPort.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using namespace vb::localmodels;

namespace {

class ModelServerTest : public ::testing::Test {
protected:
    // Timings are shrunk so that readiness polling, the probe time-out and the grace before a
    // forced end all fit in a test. They are global, so tests that change them later override
    // these values.
    void SetUp() override
    {
        RuntimeTimings timings;
        timings.readinessPollInterval = 20ms;
        timings.probeTimeout = 500ms;
        timings.endGrace = 200ms;
        timings.readinessLimit = 10s;
        setRuntimeTimings(timings);
        // The fixture is copied in as bin/server, the program that every launch names.
        ASSERT_TRUE(vbtest::installFixtureProgram(vbtest::fixtureModelServerPath(), bin(), QStringLiteral("server")));
    }

    QString bin() const { return m_dir.path() + QStringLiteral("/local-models/bin"); }
    QString pidFile() const { return bin() + QStringLiteral("/server.pid"); }

    // A model file whose first lines script the fixture server.
    ServerLaunch launchFor(const std::string& script, const QString& name = QStringLiteral("m.gguf"))
    {
        // The file lies in local-models/o/r. The -m argument reaches it as ../o/r/ relative to the
        // bin working directory.
        vbtest::writeFile(m_dir.path() + QStringLiteral("/local-models/o/r/") + name, script + "\n");
        // The port is the last argument, which the leftover test relies on when it swaps in
        // another port.
        const int port = vbtest::freeLoopbackPort();
        return { bin() + QStringLiteral("/server"),
            { QStringLiteral("-m"), QStringLiteral("../o/r/") + name, QStringLiteral("-c"), QStringLiteral("4096"),
                QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                QString::number(port) },
            bin(), port, pidFile() };
    }

    // Holds what a background run leaves the test: the future saying how the run ended, and a
    // readiness counter. The counter is shared with the callback through a shared pointer, so it
    // stays valid after Running is moved.
    struct Running {
        std::future<ServerEnd> end;
        std::shared_ptr<std::atomic<int>> readyCount = std::make_shared<std::atomic<int>>(0);
    };

    Running start(ModelServer& server, const ServerLaunch& launch)
    {
        Running r;
        auto ready = r.readyCount;
        // The lambda captures the server by reference, so the server must outlive the future. A
        // future from std::async blocks in its destructor until run returns.
        r.end = std::async(
            std::launch::async, [&server, launch, ready] { return server.run(launch, {}, [ready] { ++*ready; }); });
        return r;
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(ModelServerTest, ReadyServerIsEndedByTheApplicationWithoutFailure)
{
    ModelServer server;
    const ServerLaunch launch = launchFor("reply hi");
    Running running = start(server, launch);
    // Readiness is counted once and the probe answers. The pid file names the installed fixture
    // program, compared after symbolic links are resolved.
    ASSERT_TRUE(vbtest::eventually([&] { return *running.readyCount == 1; }, 10s));
    EXPECT_TRUE(serverAnswers(launch.port, 1s));
    const auto recorded = vb::process::readPidFile(pidFile());
    ASSERT_TRUE(recorded);
    EXPECT_EQ(vb::process::executableOf(recorded->pid), QFileInfo(launch.program).canonicalFilePath());

    // Ending the owned server makes run return endedByApplication, removes the pid file, and
    // leaves no process under the recorded pid.
    server.endOwned();
    EXPECT_EQ(running.end.get(), ServerEnd::endedByApplication);
    EXPECT_EQ(*running.readyCount, 1);
    EXPECT_FALSE(QFile::exists(pidFile()));
    EXPECT_FALSE(vb::process::identityOf(recorded->pid));
}

TEST_F(ModelServerTest, OutcomesOfServersThatMisbehave)
{
    struct Case {
        const char* script;
        bool endByApplication;
        ServerEnd end;
        int readyCount;
    };
    // exit-at-once never gets ready and is reported as exiting by itself. never-ready gets a 300
    // ms readiness limit and ends as neverAnswered. ignore-sigterm becomes ready, is ended by the
    // application, and must be killed after the 200 ms grace.
    const Case cases[] = {
        { "exit-at-once", false, ServerEnd::exitedByItself, 0 }, { "never-ready", false, ServerEnd::neverAnswered, 0 },
        { "ignore-sigterm", true, ServerEnd::endedByApplication, 1 }, // needs SIGKILL after the grace
    };
    for (const Case& c : cases) {
        // The timings are global, so each case sets the readiness limit again instead of
        // inheriting the previous case's value.
        RuntimeTimings timings = runtimeTimings();
        timings.readinessLimit = std::string(c.script) == "never-ready" ? 300ms : 10s;
        setRuntimeTimings(timings);
        ModelServer server;
        Running running = start(server, launchFor(c.script));
        // Only the case that becomes ready is ended from here; the others must end run by
        // themselves.
        if (c.endByApplication) {
            ASSERT_TRUE(vbtest::eventually([&] { return *running.readyCount == 1; }, 10s)) << c.script;
            server.endOwned();
        }
        EXPECT_EQ(running.end.get(), c.end) << c.script;
        EXPECT_EQ(*running.readyCount, c.readyCount) << c.script;
        // Whatever the outcome, nothing stays running and the pid file is gone.
        EXPECT_FALSE(server.isRunning()) << c.script;
        EXPECT_FALSE(QFile::exists(pidFile())) << c.script;
    }
}

TEST_F(ModelServerTest, ProgramThatCannotStart)
{
    ModelServer server;
    ServerLaunch launch = launchFor("reply hi");
    launch.program = bin() + QStringLiteral("/missing-server");
    // Here run is called directly: a program that does not exist makes it return couldNotStart.
    EXPECT_EQ(server.run(launch, {}, {}), ServerEnd::couldNotStart);
}

TEST_F(ModelServerTest, OnlyOneServerIsOwnedAndShutdownRefusesLaterStarts)
{
    ModelServer server;
    const ServerLaunch first = launchFor("reply first", QStringLiteral("a.gguf"));
    Running a = start(server, first);
    ASSERT_TRUE(vbtest::eventually([&] { return *a.readyCount == 1; }, 10s));
    const auto firstPid = vb::process::readPidFile(pidFile());
    ASSERT_TRUE(firstPid);

    // A second run on the same server ends the first one, then starts its own process under a new
    // pid.
    Running b = start(server, launchFor("reply second", QStringLiteral("b.gguf")));
    EXPECT_EQ(a.end.get(), ServerEnd::endedByApplication);
    EXPECT_FALSE(vb::process::identityOf(firstPid->pid));
    ASSERT_TRUE(vbtest::eventually([&] { return *b.readyCount == 1; }, 10s));
    const auto secondPid = vb::process::readPidFile(pidFile());
    ASSERT_TRUE(secondPid);
    EXPECT_NE(secondPid->pid, firstPid->pid);

    // After shutdown the running server ends, and any later run returns refused without starting
    // anything.
    server.shutdown();
    EXPECT_EQ(b.end.get(), ServerEnd::endedByApplication);
    EXPECT_EQ(server.run(launchFor("reply third"), {}, {}), ServerEnd::refused);
}

TEST_F(ModelServerTest, QuitWaitsForAStartUnderWayNoLongerThanTheStartLimit)
{
    RuntimeTimings timings = runtimeTimings();
    timings.startLimit = 200ms;
    setRuntimeTimings(timings);
    ModelServer server;
    server.leaveLeftoverAlone();
    const ServerLaunch launch = launchFor("reply hi");

    // A start that holds the start lock and does not come back (as one whose program never finishes starting).
    std::promise<void> holding;
    std::promise<void> release;
    auto released = release.get_future().share();
    // The fourth argument is a step that runs while the start lock is held. Here it signals
    // holding, then blocks until release, and returns true as a successful step.
    auto starting = std::async(std::launch::async, [&server, launch, &holding, released] {
        return server.run(launch, {}, {}, [&holding, released] {
            holding.set_value();
            released.wait();
            return true;
        });
    });
    // Waits until the start is really under way before asking for a quit.
    ASSERT_EQ(holding.get_future().wait_for(10s), std::future_status::ready);

    std::promise<void> quitReturned;
    std::thread quit([&] {
        server.shutdown();
        quitReturned.set_value();
    });
    // A quit that waited for the start would hang for good; the test's own limit turns that into a failure.
    const bool returned = quitReturned.get_future().wait_for(10s) == std::future_status::ready;
    // The start is released after the quit's result is taken and before the join, so no thread is
    // left blocked when the test ends.
    release.set_value();
    quit.join();
    EXPECT_TRUE(returned) << "the quit waited for the start under way beyond the start limit";
    EXPECT_EQ(starting.get(), ServerEnd::refused); // the start that came back later started nothing
    EXPECT_FALSE(server.isRunning());
}

TEST_F(ModelServerTest, FirstStartEndsTheServerLeftByAnEarlierRun)
{
    // A server of an earlier run, still going: started here, recorded in the pid file, not owned by `server`.
    const ServerLaunch launch = launchFor("reply hi");
    // The earlier server listens on its own port, held in the last argument, so the probe below
    // reaches it and not the one run starts.
    ServerLaunch earlier = launch;
    earlier.port = vbtest::freeLoopbackPort();
    earlier.arguments.last() = QString::number(earlier.port);
    vb::process::ChildProcess leftover(
        { earlier.program, earlier.arguments, earlier.workingDirectory, vb::process::Output::discard });
    ASSERT_TRUE(leftover.start());
    // Writing its pid into the pid file makes it look like a server recorded by an earlier run.
    ASSERT_TRUE(vb::process::writePidFile(pidFile(), leftover.pid()));
    ASSERT_TRUE(vbtest::eventually([&] { return serverAnswers(earlier.port, 200ms); }, 10s));

    ModelServer server;
    std::atomic<bool> started{ false };
    auto end = std::async(std::launch::async, [&] {
        // The second callback marks that a start took place. The readiness callback ends the new
        // server at once, so run returns endedByApplication.
        return server.run(
            launch, [&] { started = true; }, [&] { server.endOwned(); });
    });
    // run is expected to end the recorded leftover before it starts its own server.
    EXPECT_TRUE(leftover.waitForExit(10s));
    EXPECT_EQ(end.get(), ServerEnd::endedByApplication);
    EXPECT_TRUE(started);
}

TEST(ModelServerProbe, OnlyA2xxHealthAnswerFromLoopbackCountsAsReady)
{
    using vbtest::FixtureHttpServer;
    using vbtest::ScriptedReply;
    // A proxy the environment names is not asked: the server listens on this machine's loopback.
    FixtureHttpServer proxy;
    // The fixture's address is taken and then the fixture is stopped, so the proxy named in the
    // environment points at a port where nothing listens. If the probe used that proxy, the ready
    // cases would fail.
    const std::string absentProxy = proxy.baseUrl();
    proxy.stop();
    ::setenv("http_proxy", absentProxy.c_str(), 1); // the test main clears it for every other test

    // late answers after 2 s, well beyond the 200 ms probe time-out. dropped closes the connection
    // before sending any head.
    ScriptedReply late = ScriptedReply::text(200, "ok");
    late.pauseBeforeHead = 2s;
    ScriptedReply dropped = ScriptedReply::text(200, "ok");
    dropped.dropBeforeHead = true;
    struct Case {
        const char* name;
        std::optional<ScriptedReply> health; // none: nothing listens
        bool ready;
    };
    const Case cases[] = {
        { "ok", ScriptedReply::json(R"({"status":"ok"})"), true },
        { "no content", ScriptedReply::text(204, ""), true },
        { "loading", ScriptedReply::json(R"({"error":{"code":503}})", 503), false },
        { "redirect", ScriptedReply::text(302, "").withHeader("Location", "/ready"), false },
        { "answer after the time-out", late, false },
        { "closed without an answer", dropped, false },
        { "nothing listens", std::nullopt, false },
    };
    for (const Case& c : cases) {
        FixtureHttpServer server;
        // /ready answers 200, so following the 302 below would report ready; that case expects not
        // ready.
        server.on("GET", "/ready", ScriptedReply::text(200, "ok"));
        if (c.health) {
            server.on("GET", "/health", *c.health);
        } else {
            // Stopping the server before the probe leaves its port with nothing listening.
            server.stop();
        }
        EXPECT_EQ(serverAnswers(server.port(), 200ms), c.ready) << c.name;
    }
    // Port 0 and port 65536 cannot be connected to, and both must report not ready without an
    // error.
    EXPECT_FALSE(serverAnswers(0, 200ms));
    EXPECT_FALSE(serverAnswers(65536, 200ms));
    ::unsetenv("http_proxy");
}
