/*
 * Turns each test's temporary home into a self-contained runtime. SetUp creates the persistent
 * root and installs the fixture download program and model server under its "local-models/bin"
 * folder. It then points the shared state at those programs and at a free loopback port, and
 * shortens every runtime wait. Later helpers script the programs by writing files into that folder
 * and read back the JSON-lines call logs the programs append. Other helpers build catalogue
 * entries, place completed model files and read an entry's status. TearDown shuts down the model
 * runtime before draining the app queues.
 */
#include "RuntimeFixture.h"

#include "app/DataDirectory.h"
#include "localmodels/LocalModelRuntime.h"
#include "localmodels/RuntimeTimings.h"
#include "platform/defaults/UserDefaults.h"
#include "support/FixturePrograms.h"
#include "support/LoopbackPort.h"

#include <QFile>

#include <nlohmann/json.hpp>

namespace vbtest {

using namespace std::chrono_literals;

// The download program is installed as "huggingface_download" and the server under
// localServerName(), which is the name the runtime will launch.
void installFixtureModelPrograms(const QString& bin, int& port)
{
    ASSERT_TRUE(installFixtureProgram(fixtureDownloadProgramPath(), bin, QStringLiteral("huggingface_download")));
    ASSERT_TRUE(installFixtureProgram(fixtureModelServerPath(), bin, vb::localServerName().get()));
    vb::localModelBinDirStr().set(bin);
    // These two values reach the download program as its first two arguments, as the call-log
    // assertions show.
    vb::PYTHONHOME().set(QStringLiteral("/py/stdlib"));
    vb::PYTHONPATH().set(QStringLiteral("/py/stdlib:/py/stdlib/lib-dynload"));
    // Marks both programs as present, so jobs do not stop early on a missing program.
    vb::isDownloadProgramExist.store(true);
    vb::isLocalModelServerExist.store(true);
    port = freeLoopbackPort();
    // The runtime reads the server's port from user defaults under this key, and the server tests
    // compare "--port" against it.
    vb::UserDefaults::standard().setInteger(QStringLiteral("local_model_server_port"), port);

    // Millisecond polling and second-scale limits keep each test short while leaving room for the
    // fixture programs to start.
    vb::localmodels::RuntimeTimings timings;
    timings.monitorInterval = 10ms;
    timings.readinessPollInterval = 20ms;
    timings.probeTimeout = 500ms;
    timings.endGrace = 300ms;
    timings.readinessLimit = 15s;
    timings.queryTimeLimit = 15s;
    timings.retryFirst = 1h; // a failed download is not retried within a test unless it says so
    timings.retryCap = 2h;
    vb::localmodels::setRuntimeTimings(timings);
}

void LocalModelsTest::SetUp()
{
    // The persistent root must exist before bin() is used, because bin() is derived from
    // m_dataDir.
    vb::initPersistRootDir();
    ASSERT_TRUE(vb::persistRootURL());
    m_dataDir = *vb::persistRootURL();
    installFixtureModelPrograms(bin(), m_port);
}

void LocalModelsTest::TearDown()
{
    // Ends the runtime's programs and jobs first, so that draining the queues afterwards cannot
    // block on a job that is waiting for a server.
    vb::shutdownLocalModels();
    vb::shutdownAppQueues(); // the jobs have returned before the process ends
}

void LocalModelsTest::scriptDownloads(const std::string& json)
{
    // Overwrites the script, so a test can rescript the programs between steps, as the own-model
    // tests do.
    ASSERT_TRUE(writeFile(bin() + QStringLiteral("/fixture-download.json"), json));
}

void LocalModelsTest::openGate(int piece)
{
    // Writes the continue file for one piece; the fixture resumes a gated download only once that
    // file exists.
    writeFile(bin() + QStringLiteral("/fixture-continue-") + QString::number(piece), "go");
}

namespace {

// Parses a call log with one JSON object per line. A missing file gives no calls, and blank lines
// and lines that do not parse are skipped because the parse is run with exceptions off. The last
// line counts even without a trailing newline. A missing pid reads as 0.
std::vector<ProgramCall> readCalls(const QString& path)
{
    std::vector<ProgramCall> calls;
    const auto text = readFile(path);
    if (!text) {
        return calls;
    }
    size_t start = 0;
    while (start < text->size()) {
        const size_t end = text->find('\n', start);
        const std::string line = text->substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text->size() : end + 1;
        if (line.empty()) {
            continue;
        }
        const auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_discarded()) {
            continue;
        }
        ProgramCall call;
        for (const auto& a : json["args"]) {
            call.args << QString::fromStdString(a.get<std::string>());
        }
        call.cwd = QString::fromStdString(json["cwd"].get<std::string>());
        call.pid = json.value("pid", 0LL);
        calls.push_back(call);
    }
    return calls;
}

} // namespace

std::vector<ProgramCall> LocalModelsTest::downloadCalls() const
{
    return readCalls(bin() + QStringLiteral("/fixture-download-calls.log"));
}

std::vector<ProgramCall> LocalModelsTest::serverCalls() const
{
    return readCalls(bin() + QStringLiteral("/fixture-server-calls.log"));
}

// Each entry gets a fresh status object, so two entries never share download or serving status.
vb::LocalLLMDetail LocalModelsTest::addModel(const QString& name, const QString& repo, const QString& file)
{
    vb::LocalLLMDetail detail;
    detail.ModelRepo = repo;
    detail.GGUFModelFile = file;
    detail.modelName = name;
    detail.LocalLLaMaStatus = vb::LocalModelStatus::create();
    vb::localLLM().assign(detail);
    return detail;
}

void LocalModelsTest::placeCompleteModel(const vb::LocalLLMDetail& model, const std::string& content)
{
    const QString file
        = m_dataDir + QStringLiteral("/local-models/") + model.ModelRepo + QLatin1Char('/') + model.GGUFModelFile;
    ASSERT_TRUE(writeFile(file, content + "\n"));
    // The ".download.success" file marks the download as complete; without it the runtime treats
    // the file as unfinished (see the table in RuntimeTest).
    ASSERT_TRUE(writeFile(file + QStringLiteral(".download.success"), "ok"));
}

void LocalModelsTest::selectLocalModel(const QString& name)
{
    // Switches the provider to local before naming the model, so the name is read as a local
    // model.
    vb::globalUsingLLMModel().setLlmName(QString::fromLatin1(vb::provider::localLLM));
    vb::globalUsingLLMModel().setUsingModel(name);
}

vb::LocalModelDownloadStatus LocalModelsTest::downloadStatusOf(const QString& name)
{
    // The name must already be in localLLM, because the entry that find returns is dereferenced
    // without a check; the same holds for the two helpers below.
    return vb::localLLM().find(name)->LocalLLaMaStatus->downloadStatus();
}

vb::LocalModelServerStatus LocalModelsTest::servingStatusOf(const QString& name)
{
    return vb::localLLM().find(name)->LocalLLaMaStatus->ServingStatus();
}

bool LocalModelsTest::hasJob(const QString& name)
{
    return vb::localLLM().find(name)->modelDownloadAndServerStart;
}

} // namespace vbtest
