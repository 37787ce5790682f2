#include "BackendProcess.h"

#include "app/Catalogues.h"
#include "app/Globals.h"
#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "support/FixturePrograms.h"
#include "support/HttpTestClient.h"
#include "support/LoopbackPort.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QThread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

using nlohmann::json;
using vbtest::BackendProcess;
using vbtest::rawRequest;

namespace {

class Backend : public vbtest::TempHomeTest {
protected:
    json post(const BackendProcess& app, const std::string& path, const json& body = json::object())
    {
        const vbtest::RawReply reply = rawRequest(app.port(), "POST", path, body.dump());
        EXPECT_EQ(reply.status, 200) << path;
        return json::parse(reply.body, nullptr, false);
    }
};

} // namespace

TEST_F(Backend, StartsQuitsOnTermAndKeepsItsChoicesAcrossARestart)
{
    // Values the settings panel would have stored: a DeepSeek key and the custom endpoint.
    ::setenv("VB_SECRET_BACKEND", "file", 1);
    vb::SecretStore::standard().setValue("deepseek_api_key", "sk-deep-e2e-secret");
    vb::SecretStore::standard().setValue("remote_llm_api_key", "sk-custom-e2e-secret");
    vb::UserDefaults::standard().setString("remote_llm_api_url", "http://127.0.0.1:1/v1/chat/completions");
    vb::UserDefaults::standard().sync();
    {
        BackendProcess app(home);
        ASSERT_TRUE(app.start()) << app.output();
        ASSERT_TRUE(app.serverStarted()) << app.output();
        EXPECT_EQ(
            post(app, "/selectModel", { { "publisher", "Claude-3" }, { "model", "claude-3-opus" } })["Code"], 200);
        EXPECT_EQ(
            post(app, "/setLLMApiKey", { { "publisher", "Claude-3" }, { "API_KEY", "sk-ant-e2e-secret" } })["Code"],
            200);
        EXPECT_TRUE(app.signalAndWait(SIGTERM)) << app.output();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        // No key is ever printed.
        EXPECT_EQ(app.output().find("e2e-secret"), std::string::npos) << app.output();
    }
    BackendProcess again(home);
    ASSERT_TRUE(again.start());
    const json current = post(again, "/getCurrentModel");
    EXPECT_EQ(current["Publisher"], "Claude-3");
    EXPECT_EQ(current["Model"], "claude-3-opus");
    const json catalogue = post(again, "/getLatestLLMs");
    EXPECT_EQ(catalogue["SupportedLLMs"][2]["Publisher"], "Claude-3");
    EXPECT_EQ(catalogue["SupportedLLMs"][2]["API_KEY"], "sk-ant-e2e-secret");
    EXPECT_EQ(catalogue["SupportedLLMs"][3]["API_KEY"], "sk-deep-e2e-secret");
    // The custom endpoint works without the settings panel ever being shown.
    EXPECT_EQ(catalogue["SupportedLLMs"][6]["Publisher"], "Customized");
    EXPECT_EQ(catalogue["SupportedLLMs"][6]["API_KEY"], "sk-custom-e2e-secret");
    EXPECT_EQ(catalogue["SupportedLLMs"][6]["API_URL"], "http://127.0.0.1:1/v1/chat/completions");
    EXPECT_TRUE(again.signalAndWait(SIGINT));
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_EQ(again.output().find("e2e-secret"), std::string::npos) << again.output();
}

TEST_F(Backend, APortHeldByAnotherProgramIsReportedAndTheApplicationKeepsRunning)
{
    // Some other program listens on the plug-in port.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    BackendProcess app(home, ntohs(address.sin_port));
    ASSERT_TRUE(app.start()) << app.output();
    EXPECT_FALSE(app.serverStarted());
    EXPECT_NE(app.output().find("Server start error: "), std::string::npos) << app.output();
    EXPECT_TRUE(app.running());
    EXPECT_TRUE(app.signalAndWait(SIGTERM));
    EXPECT_EQ(app.exitCode(), 0);
    ::close(listener);
}

namespace {

// Every file below `folder` with its size and modification time: what "changed nothing on disk" compares.
std::map<std::string, std::pair<qint64, qint64>> folderSnapshot(const QString& folder)
{
    std::map<std::string, std::pair<qint64, qint64>> entries;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        entries[info.filePath().toStdString()]
            = { info.isDir() ? 0 : info.size(), info.lastModified().toMSecsSinceEpoch() };
    }
    return entries;
}

} // namespace

TEST_F(Backend, ASecondStartOnTheSameDataDirectoryIsRefusedAndChangesNothing)
{
    BackendProcess first(home);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.serverStarted());
    ASSERT_EQ(
        post(first, "/add", json{ { "doc_id", "kept" }, { "text$string", { "Otters hold hands." } } })["Code"], 200);
    const auto before = folderSnapshot(home.dataDir());

    // Another port, so only the data directory is shared.
    BackendProcess second(home);
    EXPECT_FALSE(second.start()) << second.output();
    ASSERT_TRUE(second.waitForEnd());
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    const std::string expected
        = "Vellumbright is already running with this data directory (process " + std::to_string(first.pid()) + ").\n";
    EXPECT_EQ(second.output(), expected);
    EXPECT_EQ(folderSnapshot(home.dataDir()), before);

    // The first still answers, and what it was given survives its quit and a restart.
    EXPECT_TRUE(first.running());
    EXPECT_EQ(post(first, "/isDocumentExist", { { "doc_id", "kept" } }), (json{ { "Exist", true } }));
    EXPECT_TRUE(first.signalAndWait(SIGTERM));
    EXPECT_EQ(first.exitCode(), 0);
    BackendProcess again(home);
    ASSERT_TRUE(again.start()) << again.output();
    ASSERT_TRUE(again.serverStarted()) << again.output();
    EXPECT_EQ(post(again, "/isDocumentExist", { { "doc_id", "kept" } }), (json{ { "Exist", true } }));
    EXPECT_TRUE(again.signalAndWait(SIGTERM));
}

TEST_F(Backend, AKilledRunDoesNotBlockTheNextStart)
{
    BackendProcess first(home);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.serverStarted());
    EXPECT_TRUE(first.signalAndWait(SIGKILL));
    BackendProcess again(home);
    ASSERT_TRUE(again.start()) << again.output();
    EXPECT_TRUE(again.serverStarted()) << again.output();
    EXPECT_EQ(again.output().find("already running"), std::string::npos) << again.output();
    EXPECT_TRUE(again.signalAndWait(SIGTERM));
    EXPECT_EQ(again.exitCode(), 0);
}

TEST_F(Backend, QuittingEndsTheModelServerItStarted)
{
    // A complete built-in model and the fixture programs in place, served on a port of the test's own.
    vb::applyMachineKind();
    const auto model = vb::makeBuiltInLocalModel(QStringLiteral("llama-3.2-3b"));
    ASSERT_TRUE(model.has_value());
    const QString bin = home.dataDir() + QStringLiteral("/local-models/bin");
    ASSERT_TRUE(vbtest::installFixtureProgram(vbtest::fixtureDownloadProgramPath(), bin, "huggingface_download"));
    ASSERT_TRUE(vbtest::installFixtureProgram(vbtest::fixtureModelServerPath(), bin, vb::localServerName().get()));
    const QString modelFile = home.dataDir() + "/local-models/" + model->ModelRepo + "/" + model->GGUFModelFile;
    ASSERT_TRUE(vbtest::writeFile(modelFile, "reply fixture\n"));
    ASSERT_TRUE(vbtest::writeFile(modelFile + ".download.success", ""));
    const std::uint16_t modelPort = vbtest::freeLoopbackPort();
    vb::UserDefaults::standard().setInteger(QStringLiteral("local_model_server_port"), modelPort);

    BackendProcess app(home);
    ASSERT_TRUE(app.start());
    // Complete on the disk: the plug-in waits for its server (203) and is told 200 once that answers.
    EXPECT_EQ(post(app, "/getLocalModelDownloadProgress",
                  { { "publisher", "Local LLM" }, { "model", "llama-3.2-3b" } })["Message"],
        "Local model starting");
    // The next maintenance pass starts the server; it answers on its port once ready.
    bool serving = false;
    for (int i = 0; i < 300 && !serving; ++i) {
        serving = rawRequest(modelPort, "GET", "/health").status == 200;
        if (!serving) {
            QThread::msleep(50);
        }
    }
    ASSERT_TRUE(serving) << app.output();
    const auto calls = vbtest::readFile(bin + "/fixture-server-calls.log");
    ASSERT_TRUE(calls.has_value());
    const json call = json::parse(calls->substr(0, calls->find('\n')), nullptr, false);
    const pid_t serverPid = call.value("pid", 0);
    ASSERT_GT(serverPid, 0);

    EXPECT_TRUE(app.signalAndWait(SIGTERM)) << app.output();
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_FALSE(vbtest::processAlive(serverPid)) << "the model server outlived the application";
    EXPECT_NE(rawRequest(modelPort, "GET", "/health").status, 200);
}

namespace {

json documents(const std::string& docId, int count, const std::string& topic)
{
    json texts = json::array();
    json pages = json::array();
    for (int i = 0; i < count; ++i) {
        texts.push_back("Passage " + std::to_string(i) + " of " + docId + " is about " + topic + " and river otters.");
        pages.push_back(i + 1);
    }
    return { { "doc_id", docId }, { "text$string", texts }, { "page$int", pages } };
}

// A search with the provider and model in use after a first start.
json searchFor(const std::string& docId, const std::string& query, int topn)
{
    return { { "doc_id", docId }, { "publisher", "OpenAI" }, { "model", "chatgpt-4o-latest" }, { "query", query },
        { "topn", topn }, { "show_fields", "text-string:page-int:" } };
}

} // namespace

TEST_F(Backend, AddedDocumentsAreKeptAcrossARestart)
{
    {
        BackendProcess app(home);
        ASSERT_TRUE(app.start());
        EXPECT_EQ(post(app, "/add", documents("zotero-1", 3, "glaciers")),
            (json{ { "Code", 200 }, { "Message", "Success" } }));
        EXPECT_EQ(post(app, "/isDocumentExist", { { "doc_id", "zotero-1" } }), (json{ { "Exist", true } }));
        EXPECT_EQ(post(app, "/isDocumentExist", { { "doc_id", "zotero-2" } }), (json{ { "Exist", false } }));
        EXPECT_EQ(post(app, "/search", searchFor("zotero-1", "glaciers", 5))["ResultSize"], 3);
        // A refused id never becomes a folder.
        EXPECT_EQ(post(app, "/add", documents("../escape", 1, "x"))["Code"], 201);
        const json embeddings = post(app, "/getTextEmbeddings", { { "texts", { "glaciers move", "otters swim" } } });
        ASSERT_EQ(embeddings["Embeddings"].size(), 2u);
        EXPECT_EQ(embeddings["Embeddings"][1]["values"].size(), 512u);
        EXPECT_TRUE(app.signalAndWait(SIGTERM)) << app.output();
        EXPECT_EQ(app.exitCode(), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(home.dataDir() + "/escape"));
    BackendProcess again(home);
    ASSERT_TRUE(again.start());
    EXPECT_EQ(post(again, "/isDocumentExist", { { "doc_id", "zotero-1" } }), (json{ { "Exist", true } }));
    const json found = post(again, "/search", searchFor("zotero-1", "glaciers", 2));
    EXPECT_EQ(found["ResultSize"], 2);
    EXPECT_EQ(found["LLMApiUrl"], "https://api.openai.com/v1/chat/completions");
    ASSERT_EQ(found["Fields"]["text-string"].size(), 2u);
    EXPECT_NE(found["Fields"]["text-string"][0].get<std::string>().find("glaciers"), std::string::npos);
    EXPECT_EQ(found["Fields"]["page-int"].size(), 2u);
    EXPECT_TRUE(again.signalAndWait(SIGTERM));
}

TEST_F(Backend, AKillDuringAnAdditionLosesNothingAcknowledged)
{
    {
        BackendProcess app(home);
        ASSERT_TRUE(app.start());
        ASSERT_EQ(post(app, "/add", documents("acknowledged", 20, "volcanoes"))["Code"], 200);
        // A large addition is under way when the process is killed: its table folder exists.
        vbtest::RawConnection connection(app.port());
        const std::string body = documents("interrupted", 4000, "deserts").dump();
        ASSERT_TRUE(connection.send("POST /add HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body));
        const QString table = home.dataDir() + "/default/interrupted";
        for (int i = 0; i < 2000 && !QFileInfo::exists(table); ++i) {
            QThread::msleep(5);
        }
        EXPECT_TRUE(QFileInfo::exists(table));
        EXPECT_TRUE(app.signalAndWait(SIGKILL));
    }
    BackendProcess again(home);
    ASSERT_TRUE(again.start()) << again.output();
    ASSERT_TRUE(again.serverStarted()) << again.output();
    EXPECT_EQ(post(again, "/isDocumentExist", { { "doc_id", "acknowledged" } }), (json{ { "Exist", true } }));
    // Every acknowledged passage is found again.
    EXPECT_EQ(post(again, "/search", searchFor("acknowledged", "volcanoes", 50))["ResultSize"], 20);
    // The interrupted document can be sent again.
    EXPECT_EQ(post(again, "/add", documents("interrupted", 5, "deserts"))["Code"], 200);
    EXPECT_EQ(post(again, "/isDocumentExist", { { "doc_id", "interrupted" } }), (json{ { "Exist", true } }));
    EXPECT_TRUE(again.signalAndWait(SIGTERM));
    EXPECT_EQ(again.exitCode(), 0);
}
