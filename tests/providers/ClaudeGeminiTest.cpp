// The two clients with streams of their own: Anthropic's typed events and Gemini's server-sent responses.
#include "ProviderTestSupport.h"

#include "providers/ClaudeServer.h"
#include "providers/GeminiServer.h"
#include "providers/ProviderFactory.h"
#include "providers/RequestBody.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using vbtest::ended;
using vbtest::failure;
using vbtest::piece;
using vbtest::ScriptedReply;
using vbtest::SinkEvent;
using ProvidersTest = vbtest::TempHomeTest; // this area's tests, each in a temporary home

// Wraps one delta object in a Claude content_block_delta data line at index 0, so
// delta(R"({"type":"text_delta","text":"so far"})") gives data:
// {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"so far"}}.
std::string delta(const std::string& deltaJson)
{
    return R"(data: {"type":"content_block_delta","index":0,"delta":)" + deltaJson + "}";
}

TEST_F(ProvidersTest, ClaudeReadsItsEventStream)
{
    // The connection drops once the first piece is sent, so "so far" arrives and the "data: x"
    // line never does.
    ScriptedReply dropped = ScriptedReply::lines({ delta(R"({"type":"text_delta","text":"so far"})"), "data: x" });
    dropped.dropAfterPieces = 1;
    // The same two lines, but the second waits 20 seconds, far past the 200 ms idle limit that the
    // loop sets for this case.
    ScriptedReply quiet = ScriptedReply::lines({ delta(R"({"type":"text_delta","text":"so far"})"), "data: x" });
    quiet.pieces[1].pauseBefore = 20s;

    // expected takes the dialog id because each pass makes a new target, and printed is the
    // standard output that follows the first model-name line.
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::function<std::vector<SinkEvent>(const QUuid&)> expected;
        std::string printed;
    };
    const Case cases[] = {
        { "a whole answer",
            ScriptedReply::lines({
                "event: message_start",
                R"(data: {"type":"message_start","message":{"id":"m1","content":[],"usage":null}})",
                "",
                "event: content_block_start",
                R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                "event: ping",
                R"(data: {"type":"ping"})",
                "event: content_block_delta",
                delta(R"({"type":"text_delta","text":"Cells "})"),
                R"(data:{"type":"content_block_delta","delta":{"type":"text_delta","text":"no space"}})",
                delta(R"({"type":"input_json_delta","partial_json":"{\"a\""})"),
                delta(R"({"type":"text_delta","text":null})"),
                delta(R"({"type":"text_delta","text":"divide."})"),
                R"(data: {"type":"content_block_stop","index":0})",
                R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"}})",
                "data: {damaged",
                R"(data: {"type":"message_stop"})",
                delta(R"({"type":"text_delta","text":"after the stop"})"),
            }),
            [](const QUuid& d) {
                // The five delta lines yield four pieces, two of them empty; the damaged line
                // raises no failure, and the delta after message_stop is never relayed. No ended
                // event follows once text has been delivered.
                return std::vector{ piece("Cells ", d), piece("", d), piece("", d), piece("divide.", d) };
            },
            "claude-3-7-sonnet-20250219\n200\n" },
        { "an error event inside the stream",
            ScriptedReply::lines({ delta(R"({"type":"text_delta","text":"Partial"})"),
                R"(data: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
                delta(R"({"type":"text_delta","text":"never"})") }),
            [](const QUuid& d) {
                // The error event ends the stream: its message becomes the failure text, and the
                // later "never" delta is not relayed.
                return std::vector{ piece("Partial", d), failure("Overloaded", d) };
            },
            "claude-3-7-sonnet-20250219\n200\n" },
        { "an error event without a message",
            ScriptedReply::lines({ R"(data: {"type":"error","error":{"type":"overloaded_error"}})" }),
            [](const QUuid& d) { return std::vector{ failure(R"({"type":"overloaded_error"})", d) }; },
            "claude-3-7-sonnet-20250219\n200\n" },
        { "a reply that is not HTTP", ScriptedReply::notHttp(),
            [](const QUuid& d) { return std::vector{ failure("Network failed.", d) }; },
            "claude-3-7-sonnet-20250219\n" },
        { "refused", ScriptedReply::json(R"({"type":"error","error":{"message":"invalid x-api-key"}})", 401),
            [](const QUuid& d) { return std::vector{ failure("Invalid response.", d) }; },
            "claude-3-7-sonnet-20250219\n401\n" },
        { "only pings", ScriptedReply::lines({ R"(data: {"type":"ping"})" }),
            [](const QUuid& d) { return std::vector{ ended(d) }; }, "claude-3-7-sonnet-20250219\n200\n" },
        { "broken after some text", dropped,
            [](const QUuid& d) {
                // A drop after text keeps the piece already sent and then reports the lost
                // connection as a sink failure.
                return std::vector{ piece("so far", d), failure("The network connection was lost.", d) };
            },
            "claude-3-7-sonnet-20250219\n200\n" },
        { "silent after some text", quiet,
            [](const QUuid& d) {
                // The idle timeout, not the 20-second pause, ends this reply, so the case finishes
                // in about 200 ms.
                return std::vector{ piece("so far", d), failure("The request timed out.", d) };
            },
            "claude-3-7-sonnet-20250219\n200\n" },
    };
    // Each case gets its own fixture server and sink, so request counts and events never carry
    // over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vbtest::FixtureHttpServer server;
        // Redirects the provider endpoints to the local fixture server, so no real service is
        // contacted.
        vbtest::pointEndpointsAt(server);
        server.on("POST", "/v1/messages", c.reply);
        auto settings = vbtest::settingsFor("claude-3-7-sonnet-20250219");
        // Only the "silent" case shortens the idle timeout; the others keep the default, so a slow
        // fixture cannot time them out.
        if (std::string(c.name).starts_with("silent")) {
            settings.idleTimeoutOverride = 200ms;
        }
        settings.apiKey = [](const std::string&) {
            return std::string();
        }; // no key: still sent, empty
        vbtest::RecordingSink sink;
        auto client = vb::providers::makeProviderClientWith("Claude-3", sink, settings);
        const auto target = vbtest::makeTarget();
        testing::internal::CaptureStdout();
        // For Claude every outcome, errors included, reaches the sink as an event, so answer never
        // returns a thrown failure.
        EXPECT_FALSE(vbtest::answer(*client, "q", target));
        // The model name is printed twice, then the HTTP status when one was read; the non-HTTP
        // reply prints no status line.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "claude-3-7-sonnet-20250219\n" + c.printed);
        EXPECT_EQ(sink.events(), c.expected(target.dialogId));
        // Exactly one request is made per case; no error here leads to a retry.
        ASSERT_EQ(server.requestCount(), 1u);
        EXPECT_EQ(server.requests()[0].header("x-api-key"), "");
    }
}

// Builds one Gemini streamed response with a single candidate; extra goes just after the content
// object, so geminiResponse("[]", R"(,"finishReason":"STOP")") gives data:
// {"candidates":[{"content":{"parts":[],"role":"model"},"finishReason":"STOP","index":0}],"modelVersion":"m"}.
std::string geminiResponse(const std::string& partsJson, const std::string& extra = {})
{
    return R"(data: {"candidates":[{"content":{"parts":)" + partsJson + R"(,"role":"model"})" + extra
        + R"(,"index":0}],"modelVersion":"m"})";
}

TEST_F(ProvidersTest, GeminiRelaysTextAndThrowsItsFailures)
{
    // The first response is sent, then the connection drops before the second.
    ScriptedReply dropped = ScriptedReply::lines({ geminiResponse(R"([{"text":"so far"}])"), geminiResponse("[]") });
    dropped.dropAfterPieces = 1;

    struct Case {
        const char* name;
        ScriptedReply reply;
        std::function<std::vector<SinkEvent>(const QUuid&)> expected;
        // The failure text that answer returns for Gemini, or nullopt when the stream ends
        // normally.
        std::optional<std::string> thrown;
    };
    const Case cases[] = {
        { "a whole answer",
            ScriptedReply::lines(
                { geminiResponse(R"([{"text":"Cells"}])"), "", R"(data: {"usageMetadata":{"promptTokenCount":3}})",
                    geminiResponse(R"([{"functionCall":{"name":"f"}}])"),
                    geminiResponse(R"([{"text":" di"},{"text":"vide."}])", R"(,"finishReason":"STOP")") }),
            [](const QUuid& d) {
                // Text parts of one response are joined into one piece (" di" + "vide." gives "
                // divide."); the usage-only event and the functionCall part add nothing.
                return std::vector{ piece("Cells", d), piece(" divide.", d) };
            },
            std::nullopt },
        { "no text at all", ScriptedReply::lines({ R"(data: {"usageMetadata":{}})" }),
            [](const QUuid& d) { return std::vector{ ended(d) }; }, std::nullopt },
        { "refused key",
            ScriptedReply::json(
                "{\n  \"error\": {\n    \"code\": 400,\n    \"message\": \"API key not valid. Please pass a "
                "valid API key.\",\n    \"status\": \"INVALID_ARGUMENT\"\n  }\n}\n",
                400),
            [](const QUuid&) { return std::vector<SinkEvent>{}; }, "API key not valid. Please pass a valid API key." },
        { "refused, quoting the key", // the text is shown and saved with the dialog
            ScriptedReply::json(R"({"error":{"code":400,"message":"API key key-gemini_api_key not valid."}})", 400),
            [](const QUuid&) { return std::vector<SinkEvent>{}; }, "API key *** not valid." },
        { "refused without a readable reason", ScriptedReply::text(503, "<html>busy</html>", "text/html"),
            [](const QUuid&) { return std::vector<SinkEvent>{}; },
            "The Gemini service refused the request (status 503)." },
        { "a blocked prompt", ScriptedReply::lines({ R"(data: {"promptFeedback":{"blockReason":"SAFETY"}})" }),
            [](const QUuid&) { return std::vector<SinkEvent>{}; }, "The prompt was blocked (SAFETY)." },
        { "an answer stopped for its content",
            ScriptedReply::lines(
                { geminiResponse(R"([{"text":"Some"}])"), geminiResponse(R"([])", R"(,"finishReason":"RECITATION")") }),
            [](const QUuid& d) { return std::vector{ piece("Some", d) }; },
            "The answer was stopped early (RECITATION)." },
        { "broken after some text", dropped, [](const QUuid& d) { return std::vector{ piece("so far", d) }; },
            "The network connection was lost." },
        { "an error inside the stream after some text",
            ScriptedReply::lines({ geminiResponse(R"([{"text":"Some"}])"),
                R"(data: {"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})" }),
            [](const QUuid& d) { return std::vector{ piece("Some", d) }; }, "The model is overloaded." },
        { "an error without a message", ScriptedReply::lines({ R"(data: {"error":{"code":500,"status":"INTERNAL"}})" }),
            [](const QUuid&) { return std::vector<SinkEvent>{}; }, R"({"code":500,"status":"INTERNAL"})" },
        { "a reply that is not HTTP", ScriptedReply::notHttp(), [](const QUuid&) { return std::vector<SinkEvent>{}; },
            "The Gemini service's reply is not an HTTP response." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vbtest::FixtureHttpServer server;
        vbtest::pointEndpointsAt(server);
        server.on("POST", "/v1beta/models/gemini-2.0-flash:streamGenerateContent", c.reply);
        vbtest::RecordingSink sink;
        // Unlike the Claude test, settings are left as settingsFor makes them, including its key.
        auto client = vb::providers::makeProviderClientWith("Gemini", sink, vbtest::settingsFor("gemini-2.0-flash"));
        const auto target = vbtest::makeTarget();
        testing::internal::CaptureStdout();
        // Gemini reports its failures through this return value rather than as sink failure
        // events.
        const auto thrown = vbtest::answer(*client, "q", target);
        // The model name appears twice and no HTTP status is printed, whatever the reply.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "gemini-2.0-flash\ngemini-2.0-flash\n");
        EXPECT_EQ(thrown, c.thrown);
        EXPECT_EQ(sink.events(), c.expected(target.dialogId)); // delivered before the failure was thrown
        ASSERT_EQ(server.requestCount(), 1u);
        EXPECT_EQ(server.requests()[0].query, "alt=sse"); // the key is never in the address
    }
}

// A model name holding path characters must stay inside one path segment and must not change the
// query.
TEST_F(ProvidersTest, GeminiKeepsTheModelNameInsideItsPathSegment)
{
    vbtest::FixtureHttpServer server;
    vbtest::pointEndpointsAt(server);
    vbtest::RecordingSink sink;
    auto client = vb::providers::makeProviderClientWith("Gemini", sink, vbtest::settingsFor("x:../../files?key=1"));
    testing::internal::CaptureStdout();
    const auto thrown = vbtest::answer(*client, "q", vbtest::makeTarget());
    (void)testing::internal::GetCapturedStdout();
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/v1beta/models/..%2F..%2Ffiles%3Fkey%3D1:streamGenerateContent");
    EXPECT_EQ(server.requests()[0].query, "alt=sse");
    EXPECT_TRUE(thrown); // the fixture does not know that model
}

TEST_F(ProvidersTest, TopicTitlesAreReadFromTheirReplies)
{
    vbtest::FixtureHttpServer server;
    vbtest::pointEndpointsAt(server);
    vbtest::RecordingSink sink;
    const auto settings = vbtest::settingsFor("unused");
    // The servers are built directly so getTitle can be called without a provider client.
    const vb::providers::ClaudeServer claude(sink, settings);
    const vb::providers::GeminiServer gemini(sink, settings);

    // The Claude title request is answered with a choices/message/content reply; the four replies
    // are served one per call, in order.
    server.onSequence("POST", "/v1/messages",
        { ScriptedReply::json(R"({"choices":[{"message":{"role":"assistant","content":"\n\nCell division"}}]})"),
            ScriptedReply::json(R"({"choices":[{"message":{"content":"a\\nb\\tc"}}]})"),
            ScriptedReply::json(R"({"choices":[{"message":{"content":"x","refusal":null}}]})"),
            ScriptedReply::json(R"({"error":"no"})", 401) });
    // Leading newlines are trimmed from the title.
    EXPECT_EQ(claude.getTitle("text"), "Cell division");
    // The JSON holds a literal backslash before n and before t, not whitespace, so nothing is
    // trimmed and the title comes back in the form shown.
    EXPECT_EQ(claude.getTitle("text"), "a@@@@@@@@@@b@@@@@c");
    // A reply carrying a refusal field, even a null one, throws, and so does the 401 reply that
    // follows.
    EXPECT_THROW((void)claude.getTitle("text"), vb::ProviderError);
    EXPECT_THROW((void)claude.getTitle("text"), vb::ProviderError);
    // front is the first Claude title request, since every Claude call comes before any Gemini
    // call.
    const auto claudeRequest = server.requests().front();
    // The title request sends no x-api-key header at all, whereas the streaming requests above
    // send it empty.
    EXPECT_FALSE(claudeRequest.header("x-api-key"));
    EXPECT_NE(claudeRequest.body.find("within 5 words"), std::string::npos);
    const auto titleBody = vb::MessageBody::fromJson(claudeRequest.body);
    ASSERT_TRUE(titleBody.has_value()) << claudeRequest.body;
    // The title model is fixed and does not follow the "unused" model in the settings.
    EXPECT_EQ(titleBody->model, "gpt-3.5-turbo");
    // The body holds exactly two messages: the fixed system instruction and the user's text.
    EXPECT_EQ(titleBody->messages,
        (std::vector<vb::DialogMessage>{
            { "system", "Use user's language to describe the topic of the user's input within 5 words." },
            { "user", "text" } }));

    // Gemini titles use the non-streaming generateContent call on gemini-pro, with two replies
    // served in order.
    server.onSequence("POST", "/v1beta/models/gemini-pro:generateContent",
        { ScriptedReply::json(R"({"candidates":[{"content":{"parts":[{"text":"\nPhotosynthesis"}],"role":"model"}}]})"),
            ScriptedReply::json(R"({"candidates":[]})") });
    // As with Claude, the leading newline is trimmed from the title.
    EXPECT_EQ(gemini.getTitle("text"), "Photosynthesis");
    // A reply with no candidates has no title to read and throws.
    EXPECT_THROW((void)gemini.getTitle("text"), vb::ProviderError);
    // back is the last request made, Gemini's second title request.
    const auto geminiRequest = server.requests().back();
    // The title request carries no query, neither alt=sse nor a key.
    EXPECT_EQ(geminiRequest.query, "");
    // The key travels only in the x-goog-api-key header.
    EXPECT_EQ(geminiRequest.header("x-goog-api-key"), "key-gemini_api_key");
}

} // namespace
