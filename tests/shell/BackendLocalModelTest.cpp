// The plug-in's view of local models through the real program: which model is served, and what the progress route
// answers while nothing serves it.
#include "BackendProcess.h"

#include "app/Catalogues.h"
#include "app/Globals.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/process/PidFile.h"
#include "support/Eventually.h"
#include "support/FixturePrograms.h"
#include "support/HttpTestClient.h"
#include "support/LoopbackPort.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using nlohmann::json;
using vbtest::BackendProcess;
using vbtest::rawRequest;

namespace {

class BackendLocalModels : public vbtest::TempHomeTest {
protected:
    void SetUp() override
    {
        vb::applyMachineKind();
        m_modelPort = vbtest::freeLoopbackPort();
        vb::UserDefaults::standard().setInteger(QStringLiteral("local_model_server_port"), m_modelPort);
        vb::UserDefaults::standard().sync();
    }

    [[nodiscard]] QString bin() const { return home.dataDir() + QStringLiteral("/local-models/bin"); }

    void installDownloadProgram()
    {
        ASSERT_TRUE(vbtest::installFixtureProgram(vbtest::fixtureDownloadProgramPath(), bin(), "huggingface_download"));
    }
    void installPrograms()
    {
        installDownloadProgram();
        ASSERT_TRUE(
            vbtest::installFixtureProgram(vbtest::fixtureModelServerPath(), bin(), vb::localServerName().get()));
    }

    // A built-in model's file and marker in place; `content` scripts the fixture model server.
    void placeComplete(const char* name, const std::string& content)
    {
        const auto model = vb::makeBuiltInLocalModel(QString::fromLatin1(name));
        ASSERT_TRUE(model.has_value());
        const QString file = home.dataDir() + "/local-models/" + model->ModelRepo + "/" + model->GGUFModelFile;
        ASSERT_TRUE(vbtest::writeFile(file, content + "\n"));
        ASSERT_TRUE(vbtest::writeFile(file + ".download.success", ""));
    }

    static json post(const BackendProcess& app, const std::string& path, const json& body)
    {
        const vbtest::RawReply reply = rawRequest(app.port(), "POST", path, body.dump());
        EXPECT_EQ(reply.status, 200) << path;
        const json parsed = json::parse(reply.body, nullptr, false);
        return parsed.is_object() ? parsed : json::object(); // so a missed reply reads as one without fields
    }
    static json progress(const BackendProcess& app, const char* model)
    {
        return post(app, "/getLocalModelDownloadProgress", { { "publisher", "Local LLM" }, { "model", model } });
    }
    static void select(const BackendProcess& app, const char* model)
    {
        EXPECT_EQ(post(app, "/selectModel", { { "publisher", "Local LLM" }, { "model", model } })["Code"], 200);
    }

    // The starts of the fixture model server so far: its arguments and process id.
    [[nodiscard]] std::vector<json> serverStarts() const
    {
        std::vector<json> starts;
        const auto log = vbtest::readFile(bin() + "/fixture-server-calls.log");
        if (!log) {
            return starts;
        }
        size_t from = 0;
        for (size_t end; (end = log->find('\n', from)) != std::string::npos; from = end + 1) {
            starts.push_back(json::parse(log->substr(from, end - from), nullptr, false));
        }
        return starts;
    }
    [[nodiscard]] bool downloadRan() const
    {
        const auto log = vbtest::readFile(bin() + "/fixture-download-calls.log");
        return log && log->find("\"vellumbright\"") != std::string::npos;
    }

    // The model the server on the model port serves now ("" when none answers).
    [[nodiscard]] std::string servedModelFile() const
    {
        const vbtest::RawReply reply = rawRequest(m_modelPort, "GET", "/v1/models");
        if (reply.status != 200) {
            return {};
        }
        // A server ended while it answers (the switch to the next model) may leave its reply cut off.
        const json body = json::parse(reply.body, nullptr, false);
        if (!body.is_object() || !body.contains("data") || !body["data"].is_array() || body["data"].empty()
            || !body["data"][0].is_object()) {
            return {};
        }
        return body["data"][0].value("id", "");
    }
    [[nodiscard]] bool modelServerAnswers() const { return rawRequest(m_modelPort, "GET", "/health").status == 200; }

    std::uint16_t m_modelPort = 0;
};

std::string messageOf(const json& reply)
{
    return reply.value("Code", 0) == 0 ? std::string()
                                       : std::to_string(reply["Code"].get<int>()) + " " + reply.value("Message", "");
}

} // namespace

TEST_F(BackendLocalModels, TheLastSelectedModelIsServedAlthoughTheOneBeforeBecameReadyMeanwhile)
{
    installPrograms();
    // The first model is on the disk and slow to load; the second must be downloaded, and its download waits for
    // the test.
    placeComplete("llama-3.2-3b", "ready-after-ms 2500");
    ASSERT_TRUE(vbtest::writeFile(bin() + "/fixture-download.json", R"({"bytes": 400, "gated": true})"));
    BackendProcess app(home);
    ASSERT_TRUE(app.start());

    select(app, "llama-3.2-3b");
    ASSERT_TRUE(vbtest::eventually([&] { return serverStarts().size() == 1; }, 40s, 50ms)) << app.output();
    select(app, "gemma-3-12b"); // while the first still loads
    ASSERT_TRUE(vbtest::eventually([&] { return downloadRan(); }, 40s, 50ms)) << app.output();
    ASSERT_TRUE(vbtest::eventually([&] { return modelServerAnswers(); }, 40s, 50ms)) << "the first model became ready";
    EXPECT_EQ(progress(app, "gemma-3-12b")["Code"], 203);
    for (int piece = 2; piece <= 4; ++piece) {
        ASSERT_TRUE(vbtest::writeFile(bin() + "/fixture-continue-" + QString::number(piece), ""));
    }

    ASSERT_TRUE(vbtest::eventually([&] { return servedModelFile() == "gemma-3-12b-it-q4_0.gguf"; }, 40s, 50ms))
        << "still served: " << servedModelFile() << "\n"
        << app.output();
    ASSERT_TRUE(vbtest::eventually([&] { return progress(app, "gemma-3-12b")["Code"] == 200; }, 40s, 50ms));
    const auto starts = serverStarts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1]["args"][1], "../vellumbright/gemma-3-12b-it-gguf/gemma-3-12b-it-q4_0.gguf");
    EXPECT_TRUE(app.signalAndWait(SIGTERM));
}

TEST_F(BackendLocalModels, DownloadedIsReportedOnlyWhileTheModelsServerAnswers)
{
    installPrograms();
    placeComplete("llama-3.2-3b", "reply served");
    placeComplete("gemma-3-12b", "exit-at-once");
    BackendProcess app(home);
    ASSERT_TRUE(app.start());

    // Complete on the disk is not enough: 203 until its server answers.
    json reply = progress(app, "llama-3.2-3b");
    EXPECT_EQ(reply,
        (json{ { "Publisher", "Local LLM" }, { "Model", "llama-3.2-3b" }, { "Code", 203 }, { "IsDownloading", false },
            { "DownloadingPercent", 100.0 }, { "Message", "Local model starting" } }));
    ASSERT_TRUE(vbtest::eventually([&] { return progress(app, "llama-3.2-3b")["Code"] == 200; }, 40s, 50ms))
        << app.output();
    EXPECT_TRUE(modelServerAnswers());

    // The server dies: polls ask for a new start and say so until it answers again.
    const auto first = serverStarts();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(::kill(first[0].value("pid", 0), SIGKILL), 0);
    ASSERT_TRUE(vbtest::eventually([&] { return !modelServerAnswers(); }, 40s, 50ms));
    ASSERT_TRUE(vbtest::eventually(
        [&] { return messageOf(progress(app, "llama-3.2-3b")) == "203 Local model starting"; }, 40s, 50ms));
    ASSERT_TRUE(vbtest::eventually([&] { return progress(app, "llama-3.2-3b")["Code"] == 200; }, 40s, 50ms))
        << app.output();
    EXPECT_EQ(serverStarts().size(), 2u);
    EXPECT_TRUE(modelServerAnswers());

    // A server that cannot start: the plug-in is told so, and polling does not start it again and again.
    EXPECT_EQ(messageOf(progress(app, "gemma-3-12b")), "203 Local model starting");
    ASSERT_TRUE(vbtest::eventually(
        [&] { return messageOf(progress(app, "gemma-3-12b")) == "202 Local model start failed"; }, 40s, 50ms))
        << app.output();
    EXPECT_EQ(serverStarts().size(), 3u);
    for (int i = 0; i < 8; ++i) { // across more than two maintenance passes
        EXPECT_EQ(messageOf(progress(app, "gemma-3-12b")), "202 Local model start failed");
        QThread::msleep(500);
    }
    EXPECT_EQ(serverStarts().size(), 3u);
    // Selecting it again tries again.
    select(app, "gemma-3-12b");
    ASSERT_TRUE(vbtest::eventually([&] { return serverStarts().size() == 4u; }, 40s, 50ms)) << app.output();
    EXPECT_TRUE(app.signalAndWait(SIGTERM));
}

TEST_F(BackendLocalModels, WithoutTheModelProgramsThePluginStopsWaiting)
{
    BackendProcess app(home);
    ASSERT_TRUE(app.start());
    const json reply = progress(app, "llama-3.2-3b");
    EXPECT_EQ(reply,
        (json{ { "Publisher", "Local LLM" }, { "Model", "llama-3.2-3b" }, { "Code", 202 }, { "IsDownloading", false },
            { "DownloadingPercent", 0.0 }, { "Message", "Local model programs are not installed" } }));

    // Once the download program is there, the plug-in waits for the download again.
    installDownloadProgram();
    EXPECT_EQ(messageOf(progress(app, "llama-3.2-3b")), "203 Local model downloading");
    EXPECT_TRUE(app.signalAndWait(SIGTERM));
}

TEST_F(BackendLocalModels, OnlyTheHolderOfTheDataDirectoryEndsAModelServerLeftBehind)
{
    installPrograms();
    placeComplete("llama-3.2-3b", "reply served");
    {
        BackendProcess first(home);
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(vbtest::eventually([&] { return progress(first, "llama-3.2-3b")["Code"] == 200; }, 40s, 50ms))
            << first.output();
        const long long serverPid = serverStarts().at(0).value("pid", 0LL);
        ASSERT_GT(serverPid, 0);

        // A second start while the first runs is refused before it could end the first one's server.
        BackendProcess second(home);
        second.start(std::chrono::seconds(10));
        ASSERT_TRUE(second.waitForEnd());
        EXPECT_EQ(second.exitCode(), 1);
        EXPECT_NE(second.output().find("Vellumbright is already running with this data directory"), std::string::npos)
            << second.output();
        EXPECT_TRUE(vbtest::processAlive(serverPid));
        EXPECT_TRUE(modelServerAnswers());
        // The starts below serve no local model of their own.
        post(first, "/selectModel", { { "publisher", "OpenAI" }, { "model", "gpt-4o" } });
        EXPECT_TRUE(first.signalAndWait(SIGTERM));
    }

    // A server that a crashed run left behind, recorded in its pid file.
    const auto model = vb::makeBuiltInLocalModel(QStringLiteral("llama-3.2-3b"));
    const QString server = bin() + "/" + vb::localServerName().get();
    QProcess leftover;
    leftover.setWorkingDirectory(bin());
    leftover.start(server,
        { "-m", "../" + model->ModelRepo + "/" + model->GGUFModelFile, "--host", "127.0.0.1", "--port",
            QString::number(vbtest::freeLoopbackPort()) });
    ASSERT_TRUE(leftover.waitForStarted());
    ASSERT_TRUE(vb::process::writePidFile(server + ".pid", leftover.processId()));

    // A start that cannot lock the data directory cannot tell a crashed run from a live one: it leaves it alone ...
    const QString lockFile = home.dataDir() + "/vellumbright.lock";
    QFile::remove(lockFile);
    ASSERT_TRUE(QDir().mkdir(lockFile));
    {
        BackendProcess unlocked(home);
        ASSERT_TRUE(unlocked.start()) << unlocked.output();
        EXPECT_NE(unlocked.output().find("cannot be locked"), std::string::npos) << unlocked.output();
        EXPECT_TRUE(unlocked.signalAndWait(SIGTERM));
    }
    EXPECT_EQ(leftover.state(), QProcess::Running);
    // ... and the next start that holds the lock ends it.
    ASSERT_TRUE(QDir().rmdir(lockFile));
    BackendProcess holder(home);
    ASSERT_TRUE(holder.start());
    EXPECT_TRUE(leftover.waitForFinished(20000)) << holder.output();
    EXPECT_TRUE(holder.signalAndWait(SIGTERM));
}
