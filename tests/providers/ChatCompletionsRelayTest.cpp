// The five chat-completions clients against a scripted peer: what reaches the answer's dialog for each way a
// stream can go, and the no-output texts of the two clients that have them.
#include "ProviderTestSupport.h"

#include "providers/ProviderFactory.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <future>
#include <memory>

namespace {

using namespace std::chrono_literals;
using vbtest::ended;
using vbtest::failure;
using vbtest::piece;
using vbtest::ScriptedReply;
using vbtest::SinkEvent;
using ProvidersTest = vbtest::TempHomeTest; // this area's tests, each in a temporary home

// One chat-completions client under test: the factory's provider name, the path its requests reach
// on the scripted peer, the model setting, the text appended when no characters arrived, whether a
// key is required, and what it prints to standard output when the peer answers 401.
struct Member {
    const char* provider;
    const char* path;
    const char* usingModel;
    std::optional<std::string> noOutputText; // appended, then the answer ended, when nothing was received
    bool needsKey;
    std::string printedOn401;
};

// Only DeepSeek and OpenRouter have a no-output text. The "Remote LLM" requests go to the custom
// endpoint the test passes in, so its model string is never checked. OpenRouter prints the model
// id before the status code.
const Member kMembers[] = {
    { "DeepSeek", "/chat/completions", "deepseek-v3:deepseek-chat", "DeepSeek V3 api timeout!", true, "401\n" },
    { "OpenRouter", "/api/v1/chat/completions", "Claude 3.7 Sonnet:anthropic/claude-3.7-sonnet",
        "OpenRouter api timeout!", true, "anthropic/claude-3.7-sonnet\n401\n" },
    { "OpenAI", "/v1/chat/completions", "chatgpt-4o-latest", std::nullopt, true, "" },
    { "Local LLM", "/v1/chat/completions", "gemma-3-12b", std::nullopt, false, "" },
    { "Remote LLM", "/custom/chat", "ignored", std::nullopt, false, "" },
};

// What follows when an answer received no characters: the member's no-output text and the end of the answer, or,
// for the others, the end only when nothing failed.
std::vector<SinkEvent> noOutputEnd(const Member& m, const QUuid& dialog, bool afterFailure)
{
    // For DeepSeek this gives its timeout text then the end of the answer, even after a failure.
    // For OpenAI it gives just the end of the answer after a clean stream, and nothing after a
    // failure.
    if (m.noOutputText) {
        return { piece(*m.noOutputText, dialog), ended(dialog) };
    }
    return afterFailure ? std::vector<SinkEvent>{} : std::vector{ ended(dialog) };
}

std::vector<SinkEvent> operator+(std::vector<SinkEvent> a, const std::vector<SinkEvent>& b)
{
    // Takes a by value so the left-hand list can be built inline and extended in place.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Scenario {
    const char* name;
    ScriptedReply reply;
    std::function<std::vector<SinkEvent>(const Member&, const QUuid&)> expected;
    bool quiet = false; // the peer goes silent: the client gets a short idle time-out
};

std::vector<Scenario> scenarios()
{
    // droppingAfter(1) cuts the connection after the first piece, so "partial" arrives and "never"
    // does not.
    ScriptedReply broken = ScriptedReply::lines({ vbtest::chunk("partial"), vbtest::chunk("never") }).droppingAfter(1);
    ScriptedReply quietMidway = ScriptedReply::lines({ vbtest::chunk("slow"), vbtest::chunk("late") });
    // The 20-second pauses are far beyond the 200 ms idle time-out the quiet scenarios set.
    quietMidway.pieces[1].pauseBefore = 20s;
    ScriptedReply quietHead = ScriptedReply::lines({ vbtest::chunk("late") });
    quietHead.pauseBeforeHead = 20s;
    const std::string keyRefused = R"(data: {"error":{"message":"Incorrect API key provided.",)"
                                   R"("type":"invalid_request_error","param":null,"code":"invalid_api_key"}})";

    return {
        { "lines to skip, null siblings and the stop chunk",
            ScriptedReply::lines({
                ": keep-alive",
                "",
                "event: completion",
                R"(data:{"choices":[{"delta":{"content":"no space after the colon"}}]})",
                vbtest::chunk("Hel"),
                R"(data: {"choices":[{"index":0,"delta":{"content":"lo","reasoning_content":null,"tool_calls":null},"finish_reason":null}]})",
                R"(data: {"choices":[{"delta":{"content":null,"reasoning_content":"thinking"}}]})",
                R"(data: {"choices":[]})",
                "data: {damaged",
                vbtest::chunk(""),
                vbtest::chunk(" world", "stop"),
                vbtest::chunk("after the stop"),
                "data: [DONE]",
            }),
            [](const Member&, const QUuid& d) {
                // The keep-alive, blank and event lines, the line with no space after "data:", the
                // reasoning-only delta, the empty choices and the damaged JSON give no piece. An
                // empty content still gives one, and nothing after the stop chunk is passed on.
                return std::vector{ piece("Hel", d), piece("lo", d), piece("", d), piece(" world", d) };
            } },
        { "a body that ends without a stop chunk",
            ScriptedReply::lines({ vbtest::chunk("A", "length"), "data: [DONE]" }),
            [](const Member&, const QUuid& d) {
                // A "length" finish followed by [DONE] gives the text only, with no failure and no
                // end event.
                return std::vector{ piece("A", d) };
            } },
        { "refused with 401", ScriptedReply::json(R"({"error":{"message":"Incorrect API key"}})", 401),
            [](const Member& m, const QUuid& d) {
                // A 401 fails with a generic text rather than the peer's message, then gets the
                // end that follows a failure.
                return std::vector{ failure("Invalid response.", d) } + noOutputEnd(m, d, true);
            } },
        { "broken mid-way after some text", broken,
            [](const Member&, const QUuid& d) {
                // Text already arrived, so no no-output text follows the failure.
                return std::vector{ piece("partial", d), failure("The network connection was lost.", d) };
            } },
        { "silent past the idle time-out after some text", quietMidway,
            [](const Member&, const QUuid& d) {
                return std::vector{ piece("slow", d), failure("The request timed out.", d) };
            },
            true },
        { "silent before the head", quietHead,
            [](const Member& m, const QUuid& d) {
                return std::vector{ failure("The request timed out.", d) } + noOutputEnd(m, d, true);
            },
            true },
        { "a stream without text", ScriptedReply::lines({ ": ping", "data: [DONE]" }),
            [](const Member& m, const QUuid& d) {
                return noOutputEnd(m, d, false);
            } },
        { "a stream of empty pieces", ScriptedReply::lines({ vbtest::chunk(""), vbtest::chunk("", "stop") }),
            [](const Member& m, const QUuid& d) {
                // Empty pieces count as no characters, so the no-output end still follows them.
                return std::vector{ piece("", d), piece("", d) } + noOutputEnd(m, d, false);
            } },
        { "[DONE] ends the reply",
            ScriptedReply::lines({ vbtest::chunk("A"), "data: [DONE]", vbtest::chunk("after the end") }),
            [](const Member&, const QUuid& d) {
                return std::vector{ piece("A", d) };
            } },
        { "closed after a finish", ScriptedReply::lines({ vbtest::chunk("", "length"), "data: x" }).droppingAfter(1),
            [](const Member& m, const QUuid& d) {
                // A finish before the drop makes the closed connection a normal end rather than a
                // failure.
                return std::vector{ piece("", d) } + noOutputEnd(m, d, false);
            } },
        { "closed before any text and without a finish",
            ScriptedReply::lines({ ": ping", vbtest::chunk("never") }).droppingAfter(1),
            [](const Member& m, const QUuid& d) {
                // Without a finish, the same drop before any text is a lost connection.
                return std::vector{ failure("The network connection was lost.", d) } + noOutputEnd(m, d, true);
            } },
        { "an error in the stream", ScriptedReply::lines({ keyRefused, vbtest::chunk("never") }),
            [](const Member& m, const QUuid& d) {
                return std::vector{ failure("Incorrect API key provided.", d) } + noOutputEnd(m, d, true);
            } },
        { "an error without a message after some text",
            ScriptedReply::lines(
                { vbtest::chunk("Par"), R"(data: {"error":{"code":429,"type":"quota"}})", vbtest::chunk("never") }),
            [](const Member&, const QUuid& d) {
                // When the error has no message, its whole object, compacted, becomes the failure
                // text.
                return std::vector{ piece("Par", d), failure(R"({"code":429,"type":"quota"})", d) };
            } },
        { "a whole reply, not streamed",
            ScriptedReply::json(
                "{\n  \"object\": \"chat.completion\",\n  \"choices\": [{\"index\": 0, \"message\": "
                "{\"role\": \"assistant\", \"content\": \"Whole answer\"}, \"finish_reason\": \"stop\"}]\n}"),
            [](const Member&, const QUuid& d) {
                // A non-streamed reply hands its message content over as one piece.
                return std::vector{ piece("Whole answer", d) };
            } },
        { "a whole reply without text",
            ScriptedReply::json(R"({"choices":[{"index":0,"message":{"role":"assistant","content":""},)"
                                R"("finish_reason":"stop"}]})"),
            [](const Member& m, const QUuid& d) {
                return std::vector{ piece("", d) } + noOutputEnd(m, d, false);
            } },
        { "a whole reply holding an error",
            ScriptedReply::json(R"({"error":{"message":"The model `x` does not exist","code":null}})"),
            [](const Member& m, const QUuid& d) {
                return std::vector{ failure("The model `x` does not exist", d) } + noOutputEnd(m, d, true);
            } },
        { "a reply that is not HTTP", ScriptedReply::notHttp(),
            [](const Member& m, const QUuid& d) {
                return std::vector{ failure("Network failed, please check.", d) } + noOutputEnd(m, d, true);
            } },
    };
}

// Lets gtest show a parameter by its provider name.
void PrintTo(const Member& member, std::ostream* os)
{
    *os << member.provider;
}

class ChatCompletionsMember : public testing::TestWithParam<Member> {
protected:
    // Gives each parameterised test its own temporary home for as long as the test runs.
    vbtest::TempHome home;
};

TEST_P(ChatCompletionsMember, EveryWayAStreamGoesReachesTheAnswersDialog)
{
    const Member& member = GetParam();
    const std::vector<Scenario> all = scenarios();
    // One peer for every scenario: the prompt names the scenario whose reply it gets.
    vbtest::FixtureHttpServer server;
    vbtest::pointEndpointsAt(server);
    // Every prompt ends "scenario N.", and the trailing dot keeps "scenario 1." from matching
    // "scenario 10.". A prompt matching none gets a 500.
    server.on("POST", member.path, [&all](const vbtest::RecordedRequest& request) {
        for (size_t i = 0; i < all.size(); ++i) {
            if (request.body.find("scenario " + std::to_string(i) + ".") != std::string::npos) {
                return all[i].reply;
            }
        }
        return ScriptedReply::text(500, "unknown scenario");
    });
    for (size_t i = 0; i < all.size(); ++i) {
        const Scenario& scenario = all[i];
        SCOPED_TRACE(scenario.name);
        // The custom endpoint points at this peer's "/custom/chat", which is the path the "Remote
        // LLM" member uses.
        auto settings = vbtest::settingsFor(member.usingModel, server.baseUrl() + "/custom/chat");
        if (scenario.quiet) {
            settings.idleTimeoutOverride = 200ms;
        }
        vbtest::RecordingSink sink;
        auto client = vb::providers::makeProviderClientWith(member.provider, sink, settings);

        const auto target = vbtest::makeTarget();
        testing::internal::CaptureStdout();
        // A false result means no error text came back from the call, so every outcome shows up
        // only in the sink's events.
        EXPECT_FALSE(vbtest::answer(*client, "scenario " + std::to_string(i) + ".", target));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(sink.events(), scenario.expected(member, target.dialogId));
        // Standard output is captured for every scenario but only compared for the 401 reply.
        if (scenario.reply.status == 401) {
            EXPECT_EQ(printed, member.printedOn401);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Providers, ChatCompletionsMember, testing::ValuesIn(kMembers), [](const testing::TestParamInfo<Member>& testCase) {
        std::string name;
        // Keeps letters and digits only, e.g. "Local LLM" becomes "LocalLLM", since gtest
        // parameter names may not hold spaces or dashes.
        for (const char c : std::string(testCase.param.provider)) {
            if (std::isalnum(static_cast<unsigned char>(c))) {
                name += c;
            }
        }
        return name;
    });

TEST_F(ProvidersTest, AMissingKeyOrModelStopsTheRequestBeforeItIsSent)
{
    for (const Member& member : kMembers) {
        if (!member.needsKey) {
            continue;
        }
        // Each keyed member runs twice: an empty model with a key, then its model with no key.
        const std::pair<const char*, bool> inputs[] = { { "", true }, { member.usingModel, false } };
        for (const auto& [model, withKey] : inputs) {
            SCOPED_TRACE(std::string(member.provider) + (withKey ? ": no model" : ": no key"));
            vbtest::FixtureHttpServer server;
            vbtest::pointEndpointsAt(server);
            auto settings = vbtest::settingsFor(model);
            if (!withKey) {
                // The key reader is replaced by one that returns an empty string.
                settings.apiKey = [](const std::string&) {
                    return std::string();
                };
            }
            vbtest::RecordingSink sink;
            auto client = vb::providers::makeProviderClientWith(member.provider, sink, settings);
            const auto target = vbtest::makeTarget();
            testing::internal::CaptureStdout();
            vbtest::answer(*client, "question", target);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            // An empty model entry has no model id, so DeepSeek has no no-output text for it.
            std::vector<SinkEvent> expected{ failure("Parameters wrong, please check.", target.dialogId) };
            if (member.noOutputText) {
                // DeepSeek picks its text from the model id, so the empty-model run gets the end
                // of the answer only.
                if (std::string(member.provider) != "DeepSeek" || withKey == false) {
                    expected.push_back(piece(*member.noOutputText, target.dialogId));
                }
                expected.push_back(ended(target.dialogId));
            }
            EXPECT_EQ(sink.events(), expected);
            // Nothing may reach the peer or standard output when the parameters are refused.
            EXPECT_EQ(server.requestCount(), 0u);
        }
    }
}

// A server's error text is shown and saved with the dialog: a key it quotes back is masked first.
TEST_F(ProvidersTest, AnErrorTextThatQuotesTheKeyNeverShowsIt)
{
    struct Case {
        const char* provider;
        const char* path;
        std::string errorLine;
        std::string shown;
    };
    // The fixture keys the tests use, e.g. "key-openai_api_key" and "key-custom", are replaced by
    // "***" in the shown text, for the Claude-3 and Gemini clients as well as the chat-completions
    // ones.
    const Case cases[] = {
        { "OpenAI", "/v1/chat/completions",
            R"(data: {"error":{"message":"Incorrect API key provided: key-openai_api_key."}})",
            "Incorrect API key provided: ***." },
        { "Remote LLM", "/custom/chat", R"(data: {"error":{"message":"unknown key key-custom"}})", "unknown key ***" },
        { "Claude-3", "/v1/messages",
            R"(data: {"type":"error","error":{"message":"invalid x-api-key key-anthropic_api_key"}})",
            "invalid x-api-key ***" },
        { "Gemini", "/v1beta/models/gemini-2.0-flash:streamGenerateContent",
            R"(data: {"error":{"code":400,"message":"API key key-gemini_api_key not valid."}})",
            "API key *** not valid." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        vbtest::FixtureHttpServer server;
        vbtest::pointEndpointsAt(server);
        server.on("POST", c.path, ScriptedReply::lines({ c.errorLine }));
        vbtest::RecordingSink sink;
        auto client = vb::providers::makeProviderClientWith(
            c.provider, sink, vbtest::settingsFor("gemini-2.0-flash", server.baseUrl() + "/custom/chat"));
        const auto target = vbtest::makeTarget();
        testing::internal::CaptureStdout();
        const auto thrown = vbtest::answer(*client, "q", target);
        (void)testing::internal::GetCapturedStdout();
        const auto events = sink.events();
        // The shown text is the error the call returned if there was one, otherwise the first
        // event's text.
        const std::string shown = thrown ? *thrown : events.empty() ? std::string() : events.front().text;
        EXPECT_EQ(shown, c.shown);
    }
}

// A whole reply (not streamed) holding an error is read after the body ends: a key it quotes is masked all the same.
TEST_F(ProvidersTest, AWholeReplyThatQuotesTheKeyNeverShowsIt)
{
    const struct {
        const char* provider;
        const char* path;
        const char* reply;
    } cases[] = {
        { "OpenAI", "/v1/chat/completions", R"({"error":{"message":"bad key key-openai_api_key"}})" },
        { "Remote LLM", "/custom/chat", R"({"error":{"message":"bad key key-custom"}})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        vbtest::FixtureHttpServer server;
        vbtest::pointEndpointsAt(server);
        server.on("POST", c.path, ScriptedReply::json(c.reply));
        vbtest::RecordingSink sink;
        auto client = vb::providers::makeProviderClientWith(
            c.provider, sink, vbtest::settingsFor("gpt-4o", server.baseUrl() + "/custom/chat"));
        const auto target = vbtest::makeTarget();
        EXPECT_EQ(vbtest::answer(*client, "q", target), std::nullopt);
        // A single masked failure with no end event, and the call itself returns nothing.
        EXPECT_EQ(sink.events(), std::vector{ failure("bad key ***", target.dialogId) });
    }
}

// The key is a secret-store read: a question reads it once, also when the server's error text has to be masked.
TEST_F(ProvidersTest, AQuestionReadsItsKeyOnce)
{
    const struct {
        const char* provider;
        const char* path;
        const char* errorLine;
    } cases[] = {
        { "OpenAI", "/v1/chat/completions", R"(data: {"error":{"message":"bad key"}})" },
        { "Remote LLM", "/custom/chat", R"(data: {"error":{"message":"bad key"}})" },
        { "Claude-3", "/v1/messages", R"(data: {"type":"error","error":{"message":"bad key"}})" },
        { "Gemini", "/v1beta/models/gemini-2.0-flash:streamGenerateContent",
            R"(data: {"error":{"code":400,"message":"bad key"}})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        vbtest::FixtureHttpServer server;
        vbtest::pointEndpointsAt(server);
        server.on("POST", c.path, ScriptedReply::lines({ c.errorLine }));
        auto settings = vbtest::settingsFor("gemini-2.0-flash", server.baseUrl() + "/custom/chat");
        // The counter is shared by pointer so both wrappers, once copied into the client, still
        // count into it; each wrapper forwards to the reader it replaced.
        auto reads = std::make_shared<std::atomic<int>>(0);
        settings.apiKey = [reads, read = settings.apiKey](const std::string& setting) {
            ++*reads;
            return read(setting);
        };
        settings.customizedApiKey = [reads, read = settings.customizedApiKey] {
            ++*reads;
            return read();
        };
        vbtest::RecordingSink sink;
        auto client = vb::providers::makeProviderClientWith(c.provider, sink, settings);
        testing::internal::CaptureStdout();
        (void)vbtest::answer(*client, "q", vbtest::makeTarget());
        (void)testing::internal::GetCapturedStdout();
        // Both key sources feed one counter, so exactly one read in total is allowed per question.
        EXPECT_EQ(reads->load(), 1);
    }
}

TEST_F(ProvidersTest, DeepSeekNamesTheModelThatGaveNoOutput)
{
    // The id after the colon picks the text; a bare "deepseek-chat" counts as V3, and
    // "deepseek-coder" gets none. The end of the answer follows in every case.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        { "deepseek-v3:deepseek-chat", "DeepSeek V3 api timeout!" },
        { "deepseek-r1:deepseek-reasoner", "Deepseek R1 api timeout!" },
        { "deepseek-chat", "DeepSeek V3 api timeout!" },
        { "deepseek-coder", std::nullopt },
    };
    vbtest::FixtureHttpServer server;
    vbtest::pointEndpointsAt(server);
    server.on("POST", "/chat/completions", ScriptedReply::lines({ "data: [DONE]" }));
    for (const auto& [model, text] : cases) {
        vbtest::RecordingSink sink;
        auto client = vb::providers::makeProviderClientWith("DeepSeek", sink, vbtest::settingsFor(model));
        const auto target = vbtest::makeTarget();
        vbtest::answer(*client, "q", target);
        std::vector<SinkEvent> expected;
        if (text) {
            expected.push_back(piece(*text, target.dialogId));
        }
        expected.push_back(ended(target.dialogId));
        EXPECT_EQ(sink.events(), expected) << model;
    }
}

TEST_F(ProvidersTest, TheCustomEndpointIsTheUsersWholeAddress)
{
    vbtest::FixtureHttpServer server;
    server.on("POST", "/exactly/this", ScriptedReply::lines({ vbtest::chunk("hi", "stop") }));
    struct Case {
        std::string url;
        std::string key;
        std::vector<std::string> expected; // failure text, or the piece
        std::optional<std::string> authorization;
    };
    const Case cases[] = {
        { "", "k", { "failure", "API URL not specified!" }, std::nullopt },
        { "ftp://127.0.0.1/exactly/this", "k", { "failure", "Parameters wrong, please check." }, std::nullopt },
        { "not an address", "k", { "failure", "Parameters wrong, please check." }, std::nullopt },
        { server.baseUrl() + "/exactly/this", "", { "piece", "hi" }, "Bearer no-key" },
        { server.baseUrl() + "/exactly/this", "sk-1", { "piece", "hi" }, "Bearer sk-1" },
        { server.baseUrl(), "sk-1", { "failure", "Invalid response." }, "Bearer sk-1" }, // no path is added
    };
    for (const Case& c : cases) {
        auto settings = vbtest::settingsFor("unused", c.url);
        settings.customizedApiKey = [key = c.key] {
            return key;
        };
        vbtest::RecordingSink sink;
        auto client = vb::providers::makeProviderClientWith("Remote LLM", sink, settings);
        const auto target = vbtest::makeTarget();
        // The server is shared across cases, so each case compares against the count it found at
        // its start.
        const size_t before = server.requestCount();
        vbtest::answer(*client, "q", target);
        const auto events = sink.events();
        ASSERT_FALSE(events.empty()) << c.url;
        EXPECT_EQ(events.front().kind == SinkEvent::Kind::failure ? "failure" : "piece", c.expected[0]) << c.url;
        EXPECT_EQ(events.front().text, c.expected[1]) << c.url;
        if (c.authorization) {
            ASSERT_EQ(server.requestCount(), before + 1) << c.url;
            EXPECT_EQ(server.requests().back().header("Authorization"), *c.authorization);
        } else {
            EXPECT_EQ(server.requestCount(), before) << c.url;
        }
    }
}

TEST_F(ProvidersTest, ALocalServerThatIsNotRunningFailsWithTheTransportsText)
{
    vbtest::FixtureHttpServer server;
    vbtest::pointEndpointsAt(server);
    // The peer is stopped before the question, so the connection is refused and the transport's
    // own text is shown.
    server.stop();
    vbtest::RecordingSink sink;
    auto client = vb::providers::makeProviderClientWith("Local LLM", sink, vbtest::settingsFor("QwQ-32B"));
    const auto target = vbtest::makeTarget();
    vbtest::answer(*client, "q", target);
    EXPECT_EQ(sink.events(), std::vector{ failure("Could not connect to the server.", target.dialogId) });
}

// Two questions at once on one client: each answer counts its own characters, so the one that produced text gets no
// no-output text even though the other one started (and ended empty) while it streamed.
TEST_F(ProvidersTest, TwoAnswersAtOnceKeepTheirOwnPiecesAndCounts)
{
    vbtest::FixtureHttpServer server;
    vbtest::pointEndpointsAt(server);
    vbtest::RecordingSink sink;
    auto client = vb::providers::makeProviderClientWith("DeepSeek", sink, vbtest::settingsFor("deepseek-chat"));
    const auto first = vbtest::makeTarget();
    const auto second = vbtest::makeTarget();

    std::promise<void> firstPiece;
    auto firstPieceSeen = firstPiece.get_future().share();
    // Opens the gate once, on the first piece of the first answer; the mutable flag keeps
    // set_value from running twice.
    sink.onEvent = [&, signalled = false](const SinkEvent& e) mutable {
        if (!signalled && e.dialogId == first.dialogId && e.kind == SinkEvent::Kind::piece) {
            signalled = true;
            firstPiece.set_value();
        }
    };
    server.on("POST", "/chat/completions", [&](const vbtest::RecordedRequest& request) {
        if (request.body.find("first question") != std::string::npos) {
            ScriptedReply reply = ScriptedReply::lines({ vbtest::chunk("Hello"), vbtest::chunk("never") });
            reply.pieces[1].pauseBefore = 30s; // held open until the server stops
            return reply;
        }
        // The second request waits until the first answer has shown a piece, so its empty stream
        // starts and ends while the first is still open.
        firstPieceSeen.wait_for(10s);
        return ScriptedReply::lines({ "data: [DONE]" });
    });

    vbtest::AnswerRun firstRun(*client, "first question", first);
    // The second question is only sent once the first request has reached the peer.
    ASSERT_TRUE(vbtest::eventuallyPumping([&] { return server.requestCount() == 1; }, 10s, 1ms));
    vbtest::AnswerRun secondRun(*client, "second question", second);
    secondRun.finish();
    // Stopping the peer drops the first connection during its 30-second pause, which turns into a
    // lost-connection failure after "Hello".
    server.stop(); // the first answer's connection drops after its text
    firstRun.finish();

    EXPECT_EQ(sink.eventsFor(first.dialogId),
        (std::vector{ piece("Hello", first.dialogId), failure("The network connection was lost.", first.dialogId) }));
    EXPECT_EQ(sink.eventsFor(second.dialogId),
        (std::vector{ piece("DeepSeek V3 api timeout!", second.dialogId), ended(second.dialogId) }));
}

} // namespace
