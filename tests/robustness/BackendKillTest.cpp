// The real backend program SIGKILLed while the plug-in adds documents, at seeded moments, and started again each
// time in the same home: every acknowledged document must be there with each of its records once, and a document
// whose addition was cut off must go in whole, once, when the plug-in sends it again.

#include "shell/BackendProcess.h"
#include "support/HttpTestClient.h"

#include <QThread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

#include <signal.h>

using nlohmann::json;

namespace {

std::uint32_t seed()
{
    const char* env = std::getenv("VB_CRASH_SEED");
    return env ? static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10)) : 20261213u;
}

json documents(const std::string& docId, int count)
{
    json texts = json::array();
    json pages = json::array();
    for (int i = 0; i < count; ++i) {
        texts.push_back("Passage " + std::to_string(i) + " of " + docId + " tells how glaciers carve valleys.");
        pages.push_back(i + 1);
    }
    return { { "doc_id", docId }, { "text$string", texts }, { "page$int", pages } };
}

json post(std::uint16_t port, const std::string& path, const json& body)
{
    const vbtest::RawReply reply = vbtest::rawRequest(port, "POST", path, body.dump());
    EXPECT_EQ(reply.status, 200) << path;
    return json::parse(reply.body, nullptr, false);
}

// How many of the document's records a search finds (each record once: the search is exact and wants more hits
// than the document has).
int recordsFound(std::uint16_t port, const std::string& docId, int atMost)
{
    const json found = post(port, "/search",
        { { "doc_id", docId }, { "publisher", "OpenAI" }, { "model", "chatgpt-4o-latest" },
            { "query", "glaciers carve valleys" }, { "topn", atMost }, { "show_fields", "text-string:" } });
    return found.value("ResultSize", -1);
}

} // namespace

TEST(CrashRestart, BackendKilledDuringAdditionsKeepsEveryAcknowledgedDocument)
{
    vbtest::TempHome home;
    std::mt19937 random(seed() + 3);
    std::map<std::string, int> acknowledged; // document, records
    std::map<std::string, int> cutOff; // sent when the kill came, not acknowledged
    int killedBefore = 0; // before any record of the addition was stored
    int killedMidway = 0;
    int killedAfter = 0; // after the last record, before the reply was read
    constexpr int kRuns = 20;
    for (int run = 0; run <= kRuns; ++run) {
        SCOPED_TRACE("start " + std::to_string(run));
        vbtest::BackendProcess app(home);
        ASSERT_TRUE(app.start()) << app.output();
        ASSERT_TRUE(app.serverStarted()) << app.output();
        const std::uint16_t port = app.port();

        for (const auto& [docId, count] : acknowledged) {
            EXPECT_EQ(post(port, "/isDocumentExist", { { "doc_id", docId } }), (json{ { "Exist", true } })) << docId;
            EXPECT_EQ(recordsFound(port, docId, count + 10), count) << docId;
        }
        // The plug-in sends again what was never acknowledged.
        for (const auto& [docId, count] : cutOff) {
            const int before = recordsFound(port, docId, count + 10);
            ++(before <= 0 ? killedBefore : before < count ? killedMidway : killedAfter);
            ASSERT_EQ(post(port, "/add", documents(docId, count))["Code"], 200) << docId;
            EXPECT_EQ(recordsFound(port, docId, count + 10), count) << docId;
            acknowledged[docId] = count;
        }
        cutOff.clear();
        if (run == kRuns) {
            EXPECT_TRUE(app.signalAndWait(SIGTERM));
            break;
        }

        const int quick = 1 + static_cast<int>(random() % 2);
        for (int k = 0; k < quick; ++k) {
            const std::string docId = "doc-" + std::to_string(run) + "-" + std::to_string(k);
            const int count = 3 + static_cast<int>(random() % 12);
            ASSERT_EQ(post(port, "/add", documents(docId, count))["Code"], 200) << docId;
            acknowledged[docId] = count;
        }
        // A larger addition under way when the kill comes, at a seeded moment.
        const std::string docId = "cut-" + std::to_string(run);
        const int count = 100 + static_cast<int>(random() % 700);
        const int delayMs = static_cast<int>(random() % 150);
        SCOPED_TRACE("kill " + std::to_string(delayMs) + " ms into adding " + std::to_string(count) + " records");
        vbtest::RawConnection connection(port);
        const std::string body = documents(docId, count).dump();
        ASSERT_TRUE(connection.send("POST /add HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body));
        QThread::msleep(static_cast<unsigned long>(delayMs));
        ASSERT_TRUE(app.signalAndWait(SIGKILL));
        cutOff[docId] = count;
    }
    std::printf("kills: %d before an addition's first record, %d midway, %d after its last\n", killedBefore,
        killedMidway, killedAfter);
}
