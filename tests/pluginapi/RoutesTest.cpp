/*
 * Tests the plugin route table against a fake backend: each route is found by path, handed a raw
 * body string, and expected to answer a JSON object. The fake records what the routes ask of it
 * (stored keys, config saves, selections, starts, added batches, searches), so tests check both
 * the reply and the calls behind it. Each case builds its own FakeBackend, so recorded calls are
 * not shared between cases. The fixture gives every test a temporary home for the user defaults
 * that some replies read.
 */
#include "pluginapi/Routes.h"

#include "FakeBackend.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using vb::Json;
using vb::KeyHolder;
using vbtest::FakeBackend;

namespace {

// Addresses in the catalogue come from the user defaults, which must live in a temporary home.
class Routes : public vbtest::TempHomeTest { };

// Builds the route table for this backend and runs the handler whose path matches. An unknown path
// records a test failure and returns a null Json, which then fails any later check that expects an
// object.
Json call(FakeBackend& backend, const std::string& path, const std::string& body = {})
{
    for (const vb::Route& route : vb::pluginRoutes(backend)) {
        if (route.path == path) {
            return route.handler(body);
        }
    }
    ADD_FAILURE() << "no route " << path;
    return {};
}

} // namespace

TEST_F(Routes, TableHasTheTenRoutesInOrder)
{
    // The table's order is part of what is checked, not only its set of paths.
    FakeBackend backend;
    std::vector<std::string> paths;
    for (const vb::Route& route : vb::pluginRoutes(backend)) {
        paths.push_back(route.path);
    }
    EXPECT_EQ(paths,
        (std::vector<std::string>{ "/getSupportedLLMs", "/getLatestLLMs", "/setLLMApiKey", "/selectModel",
            "/getCurrentModel", "/add", "/search", "/getLocalModelDownloadProgress", "/getTextEmbeddings",
            "/isDocumentExist" }));
}

// Every route answers a JSON object with its own keys, whatever the body; none throws.
TEST_F(Routes, EveryRouteAnswersItsKeysForAnyBody)
{
    // The exact key set each route must answer; a missing or extra key fails, and values are not
    // compared here.
    const std::map<std::string, std::set<std::string>> keys = {
        { "/getSupportedLLMs", { "Code", "Message" } },
        { "/getLatestLLMs", { "Code", "Message", "SupportedLLMs" } },
        { "/setLLMApiKey", { "Code", "Message" } },
        { "/selectModel", { "Code", "Message" } },
        { "/getCurrentModel", { "Publisher", "Model", "Code", "Message" } },
        { "/add", { "Code", "Message" } },
        { "/search", { "Code", "Message", "LLMApiUrl", "Fields", "ResultSize" } },
        { "/getLocalModelDownloadProgress",
            { "Publisher", "Model", "Code", "IsDownloading", "DownloadingPercent", "Message" } },
        { "/getTextEmbeddings", { "Code", "Message", "Embeddings" } },
        { "/isDocumentExist", { "Exist" } },
    };
    // These bodies must all still produce each route's keys: 20000 unclosed brackets, a
    // 65536-character string, escapes for a NUL and for an unpaired surrogate, members of the
    // wrong types, and stray bytes before an object.
    const std::string deep(20000, '[');
    const std::string bodies[] = {
        "",
        "not json",
        "[1, 2]",
        "{\"publisher\": 5, \"doc_id\": [1], \"texts\": {\"a\": 1}, \"topn\": \"x\"}",
        "{\"doc_id\": \"\\u0000\", \"query\": \"\\ud800\"}",
        std::string("{\"a\":\"") + std::string(1 << 16, 'x') + "\"}",
        deep,
        "\xff\xfe{\"doc_id\":\"x\"}",
    };
    for (const auto& [path, expected] : keys) {
        for (const std::string& body : bodies) {
            // A fresh backend per body, so state left by one body cannot change the next reply.
            FakeBackend backend;
            const Json reply = call(backend, path, body);
            ASSERT_TRUE(reply.is_object()) << path;
            std::set<std::string> got;
            for (const auto& item : reply.items()) {
                got.insert(item.key());
            }
            EXPECT_EQ(got, expected) << path << " with body " << body.substr(0, 40);
        }
    }
}

TEST_F(Routes, CatalogueListsProvidersKeysAndEndpoints)
{
    // Keys for three holders, a custom endpoint and one extra catalogue entry let the reply show
    // where each field comes from.
    FakeBackend backend;
    backend.keys[KeyHolder::openAI] = "sk-open";
    backend.keys[KeyHolder::deepSeek] = "sk-deep";
    backend.keys[KeyHolder::customized] = "sk-custom";
    backend.customUrl = "http://127.0.0.1:1234/v1/chat/completions";
    backend.catalogueEntries.push_back({ "Mistral", { "m" } });

    // The first route answers a fixed 505 reply rather than a model list.
    EXPECT_EQ(call(backend, "/getSupportedLLMs"),
        (Json{ { "Code", 505 }, { "Message", "Not supply models update service!" } }));

    const Json reply = call(backend, "/getLatestLLMs");
    EXPECT_EQ(reply["Code"], 200);
    EXPECT_EQ(reply["Message"], "Success");
    const Json& providers = reply["SupportedLLMs"];
    // Seven built-in providers in a fixed order, then the backend's one extra entry, make 8.
    ASSERT_EQ(providers.size(), 8u);
    // API_KEY is the stored key of the matching holder, or empty when none is set. The custom
    // provider's URL comes from backend.customUrl, while the other URLs are fixed.
    const struct {
        const char* publisher;
        const char* key;
        bool openSource;
        const char* url;
    } expected[] = {
        { "OpenAI", "sk-open", false, "https://api.openai.com/v1/chat/completions" },
        { "Gemini", "", false,
            "https://generativelanguage.googleapis.com/v1beta/models/gemini-pro:generateContent?key=" },
        { "Claude-3", "", false, "https://api.anthropic.com/v1/messages" },
        { "DeepSeek", "sk-deep", true, "https://api.deepseek.com/chat/completions" },
        { "OpenRouter", "", false, "https://openrouter.ai/api/v1/chat/completions" },
        { "Local LLM", "", true, "http://127.0.0.1:8080/v1/chat/completions" },
        { "Customized", "sk-custom", false, "http://127.0.0.1:1234/v1/chat/completions" },
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Json& p = providers[i];
        EXPECT_EQ(p["Publisher"], expected[i].publisher);
        EXPECT_EQ(p["API_KEY"], expected[i].key) << expected[i].publisher;
        EXPECT_EQ(p["IsOpenSource"], expected[i].openSource) << expected[i].publisher;
        EXPECT_EQ(p["API_URL"], expected[i].url) << expected[i].publisher;
    }
    EXPECT_EQ(providers[0]["Models"], (Json{ "chatgpt-4o-latest", "gpt-4o" }));
    EXPECT_EQ(providers[3]["Models"], (Json{ "deepseek-v3:deepseek-chat" }));
    // Local models are objects; one the local table does not hold has no readiness.
    EXPECT_EQ(providers[5]["Models"],
        (Json{ { { "Name", "llama-3.2-3b" }, { "IsModelReady", false } },
            { { "Name", "gemma-3-12b" }, { "IsModelReady", true } }, { { "Name", "customerized-model" } } }));
    // The custom provider lists no models.
    EXPECT_EQ(providers[6]["Models"], Json::array());
    // A provider outside the table gets its name and models only.
    EXPECT_EQ(providers[7], (Json{ { "Publisher", "Mistral" }, { "Models", { "m" } } }));
}

TEST_F(Routes, SetLLMApiKeyStoresWhereThePublisherSaysAndAlwaysSaves)
{
    // Publisher names map to key holders by exact, case-sensitive match. Names with no holder (the
    // remote and local names, lower-case spellings and the empty name) store nothing, yet the
    // route still reports success and saves the configuration once.
    const struct {
        const char* publisher;
        std::optional<KeyHolder> holder;
    } cases[] = {
        { "OpenAI", KeyHolder::openAI },
        { "Claude-3", KeyHolder::claude },
        { "Gemini", KeyHolder::gemini },
        { "DeepSeek", KeyHolder::deepSeek },
        { "OpenRouter", KeyHolder::openRouter },
        { "Customized", KeyHolder::customized },
        { "Remote LLM", std::nullopt },
        { "Local LLM", std::nullopt },
        { "openai", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        FakeBackend backend;
        const Json reply
            = call(backend, "/setLLMApiKey", Json{ { "publisher", c.publisher }, { "API_KEY", "sk-new" } }.dump());
        EXPECT_EQ(reply, (Json{ { "Code", 200 }, { "Message", "Success" } }));
        EXPECT_EQ(backend.configSaves, 1) << c.publisher;
        if (c.holder) {
            EXPECT_EQ(backend.keys, (std::map<KeyHolder, std::string>{ { *c.holder, "sk-new" } })) << c.publisher;
        } else {
            EXPECT_TRUE(backend.keys.empty()) << c.publisher;
        }
    }
    // No key clears the stored one.
    FakeBackend backend;
    // A body without API_KEY overwrites the stored key with an empty string rather than leaving
    // the old one in place.
    backend.keys[KeyHolder::openAI] = "sk-old";
    call(backend, "/setLLMApiKey", R"({"publisher":"OpenAI"})");
    EXPECT_EQ(backend.keys[KeyHolder::openAI], "");
}

TEST_F(Routes, SelectModelAndGetCurrentModel)
{
    // selectModel always answers success, asking for one pending start and one save. The custom
    // publisher is stored under the name Remote LLM, getCurrentModel ignores its own body, and a
    // missing or non-string publisher stores empty names.
    const struct {
        const char* body;
        const char* name;
        const char* model;
    } cases[] = {
        { R"({"publisher":"Customized","model":"gpt-4o"})", "Remote LLM", "gpt-4o" },
        { R"({"publisher":"Local LLM","model":"QwQ-32B"})", "Local LLM", "QwQ-32B" },
        { R"({"publisher":"Anything","model":""})", "Anything", "" },
        { "", "", "" },
        { R"({"publisher":5})", "", "" },
    };
    for (const auto& c : cases) {
        FakeBackend backend;
        EXPECT_EQ(call(backend, "/selectModel", c.body), (Json{ { "Code", 200 }, { "Message", "Success" } }));
        EXPECT_EQ(backend.pendingStarts, 1);
        EXPECT_EQ(backend.configSaves, 1);
        // The stored name is reported as stored: "Remote LLM" is not turned back into "Customized".
        EXPECT_EQ(call(backend, "/getCurrentModel", "{\"ignored\":1}"),
            (Json{ { "Publisher", c.name }, { "Model", c.model }, { "Code", 200 }, { "Message", "Success" } }))
            << c.body;
    }
}

TEST_F(Routes, AddAnswersTwoMembersAndCallsTheStoreOnlyForWellFormedBatches)
{
    // A store code of 200 gives 200 Success; any other store code is passed on with the message
    // Error, and the store's own text is dropped. Mismatched column lengths answer 205, and a
    // malformed batch answers 201 Error, both without calling the store. An empty body reads as an
    // empty batch and does reach the store.
    const struct {
        const char* body;
        vb::store::Response store;
        Json reply;
        bool storeCalled;
    } cases[] = {
        { R"({"doc_id":"p1","text$string":["a","b"]})", { 200, "Success" },
            { { "Code", 200 }, { "Message", "Success" } }, true },
        { R"({"doc_id":"p1","text$string":["a"]})", { 201, "Engine is nil!" },
            { { "Code", 201 }, { "Message", "Error" } }, true },
        { R"({"doc_id":"p1","text$string":["a","b"],"page$int":[1]})", { 200, "Success" },
            { { "Code", 205 }, { "Message", "Docs number wrong!" } }, false },
        { R"({"doc_id":"p1","page$int":["x"]})", { 200, "Success" }, { { "Code", 201 }, { "Message", "Error" } },
            false },
        { "", { 200, "Success" }, { { "Code", 200 }, { "Message", "Success" } }, true },
    };
    for (const auto& c : cases) {
        FakeBackend backend;
        backend.addResponse = c.store;
        EXPECT_EQ(call(backend, "/add", c.body), c.reply) << c.body;
        EXPECT_EQ(backend.added.size(), c.storeCalled ? 1u : 0u) << c.body;
    }
}

TEST_F(Routes, SearchAlwaysSucceedsAndNamesFieldsByType)
{
    // Fields are keyed name-type: string fields first, then int, then float, each in the store's
    // order. A name used by two types, here text, therefore appears twice, and a field with no
    // values gets an empty array. The engine's own code and message never reach the reply.
    FakeBackend backend;
    backend.searchResponse.StringFields = { "text", "title" };
    backend.searchResponse.StringValues = { { "long passage", "short" }, { "T" } };
    backend.searchResponse.IntFields = { "page", "text" };
    backend.searchResponse.IntValues = { { 3, 1 }, {} };
    backend.searchResponse.FloatFields = { "score" };
    backend.searchResponse.FloatValues = { { 0.5f, 0.1f } };
    backend.searchResponse.ResultSize = 2;
    backend.searchResponse.LLMChatAPI = "https://api.openai.com/v1/chat/completions";
    backend.searchResponse.Code = 201; // the engine's own code is not part of the reply
    backend.searchResponse.Message = "Table not exist!";

    const Json reply = call(backend, "/search", R"({"doc_id":"p1","publisher":"OpenAI","model":"gpt-4o",
        "query":"q","show_fields":"text-string:title-string:page-int:score-float:"})");
    EXPECT_EQ(reply,
        (Json{ { "Code", 200 }, { "Message", "Success" }, { "LLMApiUrl", "https://api.openai.com/v1/chat/completions" },
            { "ResultSize", 2 },
            { "Fields",
                { { "text-string", { "long passage", "short" } }, { "title-string", { "T" } }, { "page-int", { 3, 1 } },
                    { "text-int", Json::array() }, { "score-float", { 0.5, 0.1 } } } } }));
    ASSERT_EQ(backend.searches.size(), 1u);
    EXPECT_EQ(backend.searches[0].docId, "p1");
    // The body names no topn, so the store is asked for the default of 3.
    EXPECT_EQ(backend.searches[0].topn, 3);
    EXPECT_EQ(backend.searches[0].showFields.size(), 4u);

    FakeBackend empty;
    // An unreadable body still succeeds, built from the fake's unset search result: empty URL,
    // size 0 and an empty Fields object rather than null.
    EXPECT_EQ(call(empty, "/search", "garbage"),
        (Json{ { "Code", 200 }, { "Message", "Success" }, { "LLMApiUrl", "" }, { "ResultSize", 0 },
            { "Fields", Json::object() } }));
}

TEST_F(Routes, DownloadProgressOutcomes)
{
    using Serving = vb::ModelServing;
    // States written with fewer values leave their later members at their defaults.
    const vb::LocalModelState missing{ false, false, false };
    const vb::LocalModelState complete{ true, true, false, false, false, Serving::answering };
    const vb::LocalModelState failed{ false, false, true };
    const vb::LocalModelState noPrograms{ false, false, false, true, true };
    const vb::LocalModelState servedWithoutDownloadProgram{ true, true, false, true, false, Serving::answering };
    const vb::LocalModelState notServed{ true, true, false, false, false, Serving::notServed };
    const vb::LocalModelState starting{ true, true, false, false, false, Serving::starting };
    const vb::LocalModelState startFailed{ true, true, false, false, false, Serving::startFailed };
    const vb::LocalModelState noServerProgram{ true, true, false, false, true, Serving::notServed };
    // Publishers other than the local one answer 201 Online model at 100 percent. For the local
    // one, an incomplete download answers 203 with the backend's percent (42.5), and a complete,
    // answering model answers 200. A complete model not yet serving answers 203 starting at 100,
    // while failures, missing programs and unknown models answer 202 at 0. startRequests defaults
    // to 0 for cases that leave it out.
    const struct {
        const char* what;
        const char* publisher;
        const char* model;
        std::optional<vb::LocalModelState> local;
        int code;
        bool downloading;
        float percent;
        const char* message;
        const char* selectedName;
        size_t startRequests = 0; // starts asked for because nothing serves the complete model
    } cases[] = {
        { "online", "OpenAI", "gpt-4o", std::nullopt, 201, false, 100.0f, "Online model", "OpenAI" },
        { "custom", "Customized", "m", std::nullopt, 201, false, 100.0f, "Online model", "Remote LLM" },
        { "empty", "", "", std::nullopt, 201, false, 100.0f, "Online model", "" },
        { "downloading", "Local LLM", "llama-3.2-3b", missing, 203, true, 42.5f, "Local model downloading",
            "Local LLM" },
        { "downloaded", "Local LLM", "llama-3.2-3b", complete, 200, false, 100.0f, "Local model downloaded",
            "Local LLM" },
        { "failed", "Local LLM", "llama-3.2-3b", failed, 202, false, 0.0f, "Local model download failed", "Local LLM" },
        { "no programs", "Local LLM", "llama-3.2-3b", noPrograms, 202, false, 0.0f,
            "Local model programs are not installed", "Local LLM" },
        { "served, download program gone", "Local LLM", "llama-3.2-3b", servedWithoutDownloadProgram, 200, false,
            100.0f, "Local model downloaded", "Local LLM" },
        { "complete, not served", "Local LLM", "llama-3.2-3b", notServed, 203, false, 100.0f, "Local model starting",
            "Local LLM", 2 },
        { "complete, starting", "Local LLM", "llama-3.2-3b", starting, 203, false, 100.0f, "Local model starting",
            "Local LLM" },
        { "start failed", "Local LLM", "llama-3.2-3b", startFailed, 202, false, 0.0f, "Local model start failed",
            "Local LLM" },
        { "complete, no server program", "Local LLM", "llama-3.2-3b", noServerProgram, 202, false, 0.0f,
            "Local model programs are not installed", "Local LLM" },
        { "unknown", "Local LLM", "customerized-model", std::nullopt, 202, false, 0.0f, "Local model unknown",
            "Local LLM" },
    };
    for (const auto& c : cases) {
        FakeBackend backend;
        backend.percent = 42.5;
        // Removing the entry lets each case see only the state it puts there, or none.
        backend.localModels.erase("llama-3.2-3b");
        if (c.local) {
            backend.localModels["llama-3.2-3b"] = *c.local;
        }
        const Json body{ { "publisher", c.publisher }, { "model", c.model } };
        const Json reply = call(backend, "/getLocalModelDownloadProgress", body.dump());
        EXPECT_EQ(reply,
            (Json{ { "Publisher", c.publisher }, { "Model", c.model }, { "Code", c.code },
                { "IsDownloading", c.downloading }, { "DownloadingPercent", c.percent }, { "Message", c.message } }))
            << c.what;
        // The poll also selects the publisher and model, storing the custom publisher as Remote
        // LLM, and saves once.
        EXPECT_EQ(backend.name, c.selectedName) << c.what;
        EXPECT_EQ(backend.model, c.model) << c.what;
        EXPECT_EQ(backend.configSaves, 1) << c.what;

        // Polling again with the same selection changes and saves nothing.
        call(backend, "/getLocalModelDownloadProgress", body.dump());
        EXPECT_EQ(backend.selections, 1) << c.what;
        EXPECT_EQ(backend.configSaves, 1) << c.what;
        EXPECT_EQ(backend.pendingStarts, 1) << c.what;
        // Only the model that is complete but not being served asks for an idle start, once per
        // poll, so 2 over the two polls; the other cases ask for none.
        EXPECT_EQ(backend.idleStartRequests.size(), c.startRequests) << c.what;
    }
}

TEST_F(Routes, EmbeddingsSkipTextsWithoutAVectorAndKeepTheirOwnText)
{
    FakeBackend backend;
    // The text with no vector is skipped rather than answered with an empty entry. Each remaining
    // entry carries its own text, repeats are kept in order, and every vector has 512 values from
    // the fake backend.
    const Json reply = call(backend, "/getTextEmbeddings", R"({"texts":["ab","unembeddable","abc","ab"]})");
    EXPECT_EQ(reply["Code"], 200);
    EXPECT_EQ(reply["Message"], "Success");
    const Json& embeddings = reply["Embeddings"];
    ASSERT_EQ(embeddings.size(), 3u);
    const char* texts[] = { "ab", "abc", "ab" };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(embeddings[i]["text"], texts[i]);
        EXPECT_EQ(embeddings[i]["values"].size(), 512u);
    }
    // Entry 1 holds abc, the third input, because the skipped text leaves no gap; its value at
    // index 3 comes from the fake's embedding. The two ab entries compare equal.
    EXPECT_EQ(embeddings[1]["values"][3], 1.0);
    EXPECT_EQ(embeddings[0], embeddings[2]);
}

TEST_F(Routes, IsDocumentExistAnswersOnlyExist)
{
    FakeBackend backend;
    backend.docs.insert("p1");
    // Exist is true only when doc_id names a stored document. An empty body answers false, and so
    // does a body with a non-string member (n:1), even for a stored id.
    EXPECT_EQ(call(backend, "/isDocumentExist", R"({"doc_id":"p1"})"), (Json{ { "Exist", true } }));
    EXPECT_EQ(call(backend, "/isDocumentExist", R"({"doc_id":"p2"})"), (Json{ { "Exist", false } }));
    EXPECT_EQ(call(backend, "/isDocumentExist", ""), (Json{ { "Exist", false } }));
    EXPECT_EQ(call(backend, "/isDocumentExist", R"({"doc_id":"p1","n":1})"), (Json{ { "Exist", false } }));
}
