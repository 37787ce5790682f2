/*
 * Runs a catalogue model through the whole local runtime against the fixture programs. It covers a
 * gated download with published progress, the server start, and an answer streamed back through
 * the local model client. It also covers downloads that fail or hang, a server that exits at once,
 * quitting, a table of what a job runs for each file and flag state, and the server arguments used
 * off Apple silicon. Each test queues work with downloadStartLLM, then waits on the job flag or
 * the status text before reading the call logs.
 */
#include "RuntimeFixture.h"

#include "app/ConfigFile.h"
#include "localmodels/LocalModelRuntime.h"
#include "platform/process/PidFile.h"
#include "providers/LocalLLMServer.h"
#include "providers/ProviderTestSupport.h"
#include "support/Eventually.h"
#include "support/FixturePrograms.h"

#include <QFile>

#include <mutex>
#include <thread>

using namespace vb;
using namespace std::chrono_literals;

namespace {

class RuntimeTest : public vbtest::LocalModelsTest { };

QString status()
{
    return globalUsingLLMModel().curModelStatus();
}

} // namespace

TEST_F(RuntimeTest, DownloadThenServeThenAnswerStreamed)
{
    // 4000 bytes in 4 gated steps: each opened gate lets one more 1000-byte piece through, so the
    // bar should read 25, 50, then 75.
    scriptDownloads(R"({"bytes": 4000, "steps": 4, "gated": true, "modelContent": "reply Hello from the fixture"})");
    const LocalLLMDetail model = addModel(QStringLiteral("gemma-3-12b"),
        QStringLiteral("vellumbright/gemma-3-12b-it-gguf"), QStringLiteral("gemma-3-12b-it-q4_0.gguf"));
    selectLocalModel(model.modelName);
    // Requests a server start, which the job carries out once the file is complete.
    serverStartNeedRunLocalServer.store(true);

    std::mutex mutex;
    std::vector<double> published;
    // A direct connection runs the lambda on the thread that emits the signal, so the mutex guards
    // the vector against the test thread.
    QObject::connect(
        &globalUsingLLMModel(), &SelectLLMModel::localModelDownloadingShowPercentChanged, &globalUsingLLMModel(),
        [&] {
            std::lock_guard lock(mutex);
            published.push_back(globalUsingLLMModel().localModelDownloadingShowPercent());
        },
        Qt::DirectConnection);
    // Runs the progress monitor on its own thread; it returns after shutdownLocalModels below,
    // which is why it is joined only there.
    std::thread monitor(monitorLocalModelDownload);

    downloadStartLLM(model.modelName);
    EXPECT_TRUE(hasJob(model.modelName));
    downloadStartLLM(model.modelName); // a second pass while the job runs queues nothing
    // After piece n the monitor publishes n*1000/4000*100, for example 50 after piece 2; opening
    // gate n+1 releases the next piece, and gate 4 lets the file complete.
    for (int piece = 1; piece <= 3; ++piece) {
        ASSERT_TRUE(vbtest::eventually(
            [&] { return globalUsingLLMModel().localModelDownloadingShowPercent() == piece * 25.0; }, 20s))
            << "piece " << piece << ", status " << status().toStdString();
        EXPECT_EQ(downloadStatusOf(model.modelName), LocalModelDownloadStatus::downloading);
        EXPECT_EQ(status(), QStringLiteral("Model downloading"));
        openGate(piece + 1);
    }
    ASSERT_TRUE(vbtest::eventually([&] { return status() == QStringLiteral("Service ready"); }, 20s))
        << status().toStdString();

    const auto entry = localLLM().find(model.modelName);
    EXPECT_EQ(entry->LocalLLaMaStatus->downloadStatus(), LocalModelDownloadStatus::downloadSucess);
    EXPECT_EQ(entry->LocalLLaMaStatus->ServingStatus(), LocalModelServerStatus::serveringNormal);
    EXPECT_TRUE(entry->isModelFileOk);
    EXPECT_TRUE(entry->isModelServerRunning);
    EXPECT_EQ(entry->modelFileSize, 4000.0);
    // The job stays attached to the model while its server runs.
    EXPECT_TRUE(entry->modelDownloadAndServerStart); // the job waits on its server
    EXPECT_FALSE(serverStartNeedRunLocalServer.load());
    EXPECT_EQ(backendRunningLocalModel().get(), model.modelName);
    EXPECT_TRUE(QFile::exists(*configFilePath()));
    {
        std::lock_guard lock(mutex);
        // The download starts with an empty bar (not the last model's value), then only measured shares follow.
        ASSERT_GE(published.size(), 4u);
        EXPECT_EQ(published.front(), -1.0);
        for (size_t i = 1; i < published.size(); ++i) {
            EXPECT_GE(published[i], 0.0);
            EXPECT_LE(published[i], 100.0);
            if (i > 1) {
                EXPECT_GE(published[i], published[i - 1]);
            }
        }
    }

    // A question answered by the served model through the local model client, as the chat engine asks it.
    vbtest::RecordingSink sink;
    providers::LocalLLMServer client(sink, providers::defaultProviderSettings());
    const AnswerTarget target = vbtest::makeTarget();
    EXPECT_FALSE(vbtest::answer(client, "Passages and a question", target));
    std::string answer;
    int pieces = 0;
    for (const auto& event : sink.eventsFor(target.dialogId)) {
        EXPECT_NE(event.kind, vbtest::SinkEvent::Kind::failure) << event.text;
        if (event.kind == vbtest::SinkEvent::Kind::piece && !event.text.empty()) {
            answer += event.text;
            ++pieces;
        }
    }
    EXPECT_EQ(answer, "Hello from the fixture");
    // "Hello from the fixture" has four words, so four non-empty pieces show that the reply
    // arrived as a stream and not in one block.
    EXPECT_EQ(pieces, 4); // streamed word by word

    // The programs ran with argument lists in the programs folder.
    const auto downloads = downloadCalls();
    // The first call is the size query with "repo/file"; the second is the download with the
    // repository, the file and the owner.
    ASSERT_EQ(downloads.size(), 2u);
    EXPECT_EQ(downloads[0].args,
        (QStringList{ "/py/stdlib", "/py/stdlib:/py/stdlib/lib-dynload",
            "vellumbright/gemma-3-12b-it-gguf/gemma-3-12b-it-q4_0.gguf" }));
    EXPECT_EQ(downloads[1].args,
        (QStringList{ "/py/stdlib", "/py/stdlib:/py/stdlib/lib-dynload", "vellumbright/gemma-3-12b-it-gguf",
            "gemma-3-12b-it-q4_0.gguf", "vellumbright" }));
    const auto servers = serverCalls();
    ASSERT_EQ(servers.size(), 1u);
    // The model path is relative to the programs folder: ".." from local-models/bin reaches
    // local-models/, where the repository folders lie.
    EXPECT_EQ(servers[0].args,
        (QStringList{ "-m", "../vellumbright/gemma-3-12b-it-gguf/gemma-3-12b-it-q4_0.gguf", "-c", "4096", "--host",
            "127.0.0.1", "--port", QString::number(port()) }));
    for (const auto& call : downloads) {
        EXPECT_EQ(QFileInfo(call.cwd).canonicalFilePath(), QFileInfo(bin()).canonicalFilePath());
    }

    // Quit: the server goes, and being ended by the application is no failure.
    shutdownLocalModels();
    monitor.join();
    EXPECT_TRUE(vbtest::eventually([&] { return !hasJob(model.modelName); }, 20s));
    // The recorded server pid no longer names a process after quit.
    EXPECT_FALSE(process::identityOf(servers[0].pid));
    EXPECT_EQ(status(), QStringLiteral("Service ready"));
    EXPECT_EQ(servingStatusOf(model.modelName), LocalModelServerStatus::serveringNormal);
    // Quitting leaves the running flag and the serving status as they were, so the next launch
    // starts the server again.
    EXPECT_TRUE(localLLM().find(model.modelName)->isModelServerRunning); // so the next launch serves it again
}

TEST_F(RuntimeTest, FailedDownloadIsShownAsFailedAndNotRetriedAtOnce)
{
    struct Case {
        const char* name;
        std::string scenario;
        bool removeProgram;
    };
    // One row makes the program fail after 100 bytes; the other deletes it so it cannot run at
    // all.
    const Case cases[] = {
        { "program fails", R"({"outcome": "fail", "bytes": 100})", false },
        { "program missing", "{}", true },
    };
    for (const Case& c : cases) {
        scriptDownloads(c.scenario);
        if (c.removeProgram) {
            QFile::remove(bin() + QStringLiteral("/huggingface_download"));
        }
        const QString name = QString::fromLatin1(c.name);
        const LocalLLMDetail model = addModel(
            name, QStringLiteral("owner/fail-") + QString::number(c.removeProgram), QStringLiteral("m.gguf"));
        selectLocalModel(name);
        serverStartNeedRunLocalServer.store(true);
        // Clears the status so that the failure text must come from this row.
        globalUsingLLMModel().setCurModelStatus({});

        downloadStartLLM(name);
        ASSERT_TRUE(vbtest::eventually([&] { return !hasJob(name); }, 20s)) << c.name;
        EXPECT_EQ(downloadStatusOf(name), LocalModelDownloadStatus::downloadFail) << c.name;
        EXPECT_EQ(status(), QStringLiteral("Model download failed!")) << c.name;
        EXPECT_TRUE(serverCalls().empty()) << c.name;
        // The pending start survives a failed download, so the server can still start once a later
        // retry succeeds.
        EXPECT_TRUE(serverStartNeedRunLocalServer.load()) << c.name;

        // retryFirst is set to one hour by the fixture, so an immediate second pass queues no job.
        downloadStartLLM(name); // the next maintenance pass waits before retrying
        EXPECT_FALSE(hasJob(name)) << c.name;
    }
}

TEST_F(RuntimeTest, HangingDownloadIsEndedAtQuit)
{
    scriptDownloads(R"({"outcome": "hang", "bytes": 1000})");
    const LocalLLMDetail model = addModel(QStringLiteral("m"), QStringLiteral("owner/hang"), QStringLiteral("m.gguf"));
    selectLocalModel(model.modelName);
    downloadStartLLM(model.modelName);
    // The hanging program is the second call; the first is the size query.
    ASSERT_TRUE(vbtest::eventually([&] { return downloadCalls().size() == 2; }, 20s));
    const long long downloader = downloadCalls()[1].pid;
    ASSERT_TRUE(process::identityOf(downloader));

    shutdownLocalModels();
    // Quitting ends the hanging download program itself, not only the job.
    EXPECT_FALSE(process::identityOf(downloader));
    EXPECT_TRUE(vbtest::eventually([&] { return !hasJob(model.modelName); }, 20s));
    EXPECT_EQ(status(), QStringLiteral("Model downloading")); // quitting is not a failed download
    downloadStartLLM(model.modelName);
    EXPECT_FALSE(hasJob(model.modelName)); // nothing starts after quit
}

TEST_F(RuntimeTest, ServerThatExitsAtOnceIsReportedAsFailed)
{
    const LocalLLMDetail model = addModel(QStringLiteral("m"), QStringLiteral("owner/crash"), QStringLiteral("m.gguf"));
    // The "exit-at-once" content makes the fixture server exit as soon as it starts.
    placeCompleteModel(model, "exit-at-once");
    selectLocalModel(model.modelName);
    serverStartNeedRunLocalServer.store(true);

    downloadStartLLM(model.modelName);
    ASSERT_TRUE(vbtest::eventually([&] { return !hasJob(model.modelName); }, 20s));
    EXPECT_EQ(servingStatusOf(model.modelName), LocalModelServerStatus::fail);
    EXPECT_EQ(status(), QStringLiteral("Service start failed!"));
    EXPECT_FALSE(localLLM().find(model.modelName)->isModelServerRunning);
    EXPECT_FALSE(serverStartNeedRunLocalServer.load()); // not restarted on every pass
    // The file and marker are in place, so the job goes straight to the server.
    EXPECT_TRUE(downloadCalls().empty());
    EXPECT_EQ(serverCalls().size(), 1u);
}

// Each row sets up a file, a marker, a pending start and whether the model is in use, then counts
// the program calls of one job. A download needs both the file and the marker to be skipped. A
// server runs only when the start is pending and the model is in use. A model that is not in use
// makes no calls at all.
TEST_F(RuntimeTest, WhatTheJobRunsFollowsTheFilesAndThePendingStart)
{
    scriptDownloads(R"({"bytes": 100, "modelContent": "exit-at-once"})");
    struct Case {
        const char* name;
        bool modelFile;
        bool marker;
        bool pending;
        bool inUse;
        size_t downloadCalls; // size query and download
        size_t serverCalls;
    };
    const Case cases[] = {
        { "complete, start pending", true, true, true, true, 0, 1 },
        { "complete, nothing pending", true, true, false, true, 0, 0 },
        { "file without marker", true, false, false, true, 2, 0 },
        { "marker without file, start pending", false, true, true, true, 2, 1 },
        { "not in use", false, false, true, false, 0, 0 },
    };
    // Gives each row its own name and repository, so files from earlier rows cannot satisfy later
    // ones.
    int index = 0;
    for (const Case& c : cases) {
        // The logs accumulate across rows, so each row compares the growth of the logs instead of
        // their size.
        const size_t downloadsBefore = downloadCalls().size();
        const size_t serversBefore = serverCalls().size();
        const QString name = QStringLiteral("model-%1").arg(index);
        const LocalLLMDetail model
            = addModel(name, QStringLiteral("owner/case-%1").arg(index++), QStringLiteral("m.gguf"));
        const QString file = dataDir() + QStringLiteral("/local-models/") + model.ModelRepo + QStringLiteral("/m.gguf");
        if (c.modelFile) {
            vbtest::writeFile(file, "exit-at-once\n");
        }
        if (c.marker) {
            vbtest::writeFile(file + QStringLiteral(".download.success"), "ok");
        }
        selectLocalModel(c.inUse ? name : QStringLiteral("another"));
        serverStartNeedRunLocalServer.store(c.pending);

        downloadStartLLM(name);
        ASSERT_TRUE(vbtest::eventually([&] { return !hasJob(name); }, 20s)) << c.name;
        EXPECT_EQ(downloadCalls().size() - downloadsBefore, c.downloadCalls) << c.name;
        EXPECT_EQ(serverCalls().size() - serversBefore, c.serverCalls) << c.name;
    }
    downloadStartLLM(QStringLiteral("not in the catalogue")); // nothing to do, nothing breaks
}

TEST_F(RuntimeTest, OtherMachinesRunTheirServerProgramWithoutGpuLayers)
{
    // Marks the machine as not Apple silicon and installs the server under the x86 program name.
    isAppleSiliconChipset.store(false);
    localServerName().set(QStringLiteral("vellumbright-llama-server-x86"));
    ASSERT_TRUE(vbtest::installFixtureProgram(vbtest::fixtureModelServerPath(), bin(), localServerName().get()));
    // Removes the program under the default name, so the single logged call can only come from the
    // x86 program.
    QFile::remove(bin() + QStringLiteral("/vellumbright-llama-server"));
    const LocalLLMDetail model = addModel(QStringLiteral("m"), QStringLiteral("owner/x86"), QStringLiteral("m.gguf"));
    placeCompleteModel(model, "exit-at-once");
    selectLocalModel(model.modelName);
    serverStartNeedRunLocalServer.store(true);

    downloadStartLLM(model.modelName);
    ASSERT_TRUE(vbtest::eventually([&] { return !hasJob(model.modelName); }, 20s));
    const auto servers = serverCalls();
    ASSERT_EQ(servers.size(), 1u);
    // The same arguments as on Apple silicon, followed by "-ngl" "0".
    EXPECT_EQ(servers[0].args,
        (QStringList{ "-m", "../owner/x86/m.gguf", "-c", "4096", "--host", "127.0.0.1", "--port",
            QString::number(port()), "-ngl", "0" }));
}
