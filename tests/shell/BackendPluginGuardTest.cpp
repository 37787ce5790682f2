// What the real program refuses a web page, keeps of the user's keys, and keeps out of "/files".
#include "BackendProcess.h"

#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "support/HttpTestClient.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>

using nlohmann::json;
using vbtest::BackendProcess;
using vbtest::rawRequest;

namespace {

// Each test starts the real program against the temporary home that TempHomeTest provides.
class BackendGuards : public vbtest::TempHomeTest {
protected:
    // Sends a plain POST with no browser headers and expects HTTP 200. Parsing does not throw: a
    // body that is not JSON becomes a discarded value.
    static json post(const BackendProcess& app, const std::string& path, const json& body = json::object())
    {
        const vbtest::RawReply reply = rawRequest(app.port(), "POST", path, body.dump());
        EXPECT_EQ(reply.status, 200) << path;
        return json::parse(reply.body, nullptr, false);
    }
};

} // namespace

// Each request carries browser fetch metadata (a cross-site or same-site Sec-Fetch-Site, or Origin
// null) and must get 403 with Code 403. The current model and the stored key must then be
// unchanged.
TEST_F(BackendGuards, RequestsMadeByWebPagesChangeNothing)
{
    BackendProcess app(home);
    ASSERT_TRUE(app.start());
    // This key must not end up stored, and must never appear in the program's output.
    const std::string key = json{ { "publisher", "OpenAI" }, { "API_KEY", "sk-page-e2e-secret" } }.dump();
    const std::string local = json{ { "publisher", "Local LLM" }, { "model", "QwQ-32B" } }.dump();
    const struct {
        const char* what;
        const char* method;
        const char* path;
        std::string body;
        const char* headers;
    } pageRequests[] = {
        { "image tag", "GET", "/selectModel", "", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: image\r\n" },
        { "sandboxed frame form", "POST", "/setLLMApiKey", key,
            "Origin: null\r\nContent-Type: text/plain\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n" },
        { "sandboxed frame fetch", "POST", "/selectModel", local,
            "Origin: null\r\nContent-Type: text/plain\r\nSec-Fetch-Site: cross-site\r\n" },
        { "page of a sibling site", "POST", "/selectModel", local, "Sec-Fetch-Site: same-site\r\n" },
    };
    for (const auto& page : pageRequests) {
        const vbtest::RawReply reply = rawRequest(app.port(), page.method, page.path, page.body, page.headers);
        EXPECT_EQ(reply.status, 403) << page.what;
        EXPECT_EQ(json::parse(reply.body, nullptr, false)["Code"], 403) << page.what;
    }
    // The default model is still current, so the refused selectModel requests had no effect.
    const json current = post(app, "/getCurrentModel");
    EXPECT_EQ(current["Publisher"], "OpenAI");
    EXPECT_EQ(current["Model"], "chatgpt-4o-latest");
    // The key is still empty, so the refused setLLMApiKey request had no effect.
    EXPECT_EQ(post(app, "/getLatestLLMs")["SupportedLLMs"][0]["API_KEY"], "");
    // What the user's own tools send passes.
    EXPECT_EQ(rawRequest(app.port(), "POST", "/selectModel", local, "Sec-Fetch-Site: none\r\n").status, 200);
    // A request marked Sec-Fetch-Site: none is accepted and does change the model.
    EXPECT_EQ(post(app, "/getCurrentModel")["Model"], "QwQ-32B");
    EXPECT_TRUE(app.signalAndWait(SIGTERM));
    // The secret from the refused request must not appear in the program's output at all.
    EXPECT_EQ(app.output().find("e2e-secret"), std::string::npos);
}

// The key is stored through the file-based secret backend, chosen by VB_SECRET_BACKEND, before the
// program starts.
TEST_F(BackendGuards, ARequestWithoutAKeyKeepsTheUsersStoredKey)
{
    ::setenv("VB_SECRET_BACKEND", "file", 1);
    vb::SecretStore::standard().setValue("openai_api_key", "sk-user-e2e-secret");
    // Flushes the defaults to disk before the program starts and reads them.
    vb::UserDefaults::standard().sync();
    {
        BackendProcess app(home);
        ASSERT_TRUE(app.start());
        EXPECT_EQ(post(app, "/getLatestLLMs")["SupportedLLMs"][0]["API_KEY"], "sk-user-e2e-secret");
        // A request without an API_KEY field still answers 200.
        EXPECT_EQ(post(app, "/setLLMApiKey", { { "publisher", "OpenAI" } })["Code"], 200);
        // The catalogue's copy is cleared ...
        EXPECT_EQ(post(app, "/getLatestLLMs")["SupportedLLMs"][0]["API_KEY"], "");
        EXPECT_TRUE(app.signalAndWait(SIGTERM));
    }
    // ... the key the provider clients read is not: the next start takes it up again.
    BackendProcess again(home);
    ASSERT_TRUE(again.start());
    EXPECT_EQ(post(again, "/getLatestLLMs")["SupportedLLMs"][0]["API_KEY"], "sk-user-e2e-secret");
    EXPECT_TRUE(again.signalAndWait(SIGTERM));
}

TEST_F(BackendGuards, OwnerOnlyFilesAreNotServed)
{
    BackendProcess app(home);
    ASSERT_TRUE(app.start());
    // Selecting a model saves the configuration, so the file exists when its 404 is checked.
    post(app, "/selectModel", { { "publisher", "Gemini" }, { "model", "gemini-1.5-pro" } }); // saves the configuration
    ASSERT_TRUE(QFile::exists(home.dataDir() + "/vellumbright.config"));
    // An ASSERT inside the lambda only returns from the lambda, not from the test.
    const auto place = [&](const QString& name, QFile::Permissions mode) {
        const QString path = home.dataDir() + "/" + name;
        ASSERT_TRUE(vbtest::writeFile(path, "contents"));
        ASSERT_TRUE(QFile::setPermissions(path, mode));
    };
    // Readable by group and others; notes.txt is the only case expected to be served.
    const auto shared = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    place("notes.txt", shared);
    place("private.txt", QFile::ReadOwner | QFile::WriteOwner);
    // Readable by the group but not by others is refused too.
    place("group-only.txt", QFile::ReadOwner | QFile::ReadGroup);
    place("localdata.dat.unreadable-1", shared);
    place("local-models/bin/vellumbright-llama-server.pid", shared);
    place("other.lock", shared);
    const struct {
        const char* target;
        int status;
    } cases[] = {
        { "/files/notes.txt", 200 }, { "/files/vellumbright.config", 404 }, { "/files/private.txt", 404 },
        { "/files/group-only.txt", 404 }, { "/files/localdata.dat.unreadable-1", 404 },
        { "/files/local-models%2Fbin%2Fvellumbright-llama-server.pid", 404 }, { "/files/other.lock", 404 },
        { "/files/vellumbright.lock", 404 }, // the running instance's lock
    };
    // Refused files must answer with exactly the same body as missing ones, so a reply does not
    // reveal whether a file exists. The pid file path uses %2F for its slashes.
    for (const auto& c : cases) {
        const vbtest::RawReply reply = rawRequest(app.port(), "GET", c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        if (c.status == 404) {
            EXPECT_EQ(json::parse(reply.body, nullptr, false), (json{ { "Code", 404 }, { "Message", "Not found" } }))
                << c.target;
        }
    }
    EXPECT_TRUE(app.signalAndWait(SIGTERM));
}
