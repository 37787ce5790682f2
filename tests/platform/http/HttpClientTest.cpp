/*
 * Drives the vb::http client against local fixture servers. streamLines delivers the response head
 * and then each line to caller callbacks, and can be stopped by either callback or by a
 * CancelToken from another thread. fetch and downloadToFile gather the body under a byte limit.
 * Every outcome is read from a Result: ok() with a status, or a TransferFailure kind with its
 * dialog text. Each test makes its own server, so requests() and requestCount() hold only that
 * test's traffic. Also covered: opt-in redirects, certificate trust and names, proxy bypass for
 * this machine, and loopback detection.
 */
#include "platform/http/HttpClient.h"

#include "TlsFixtureServer.h"
#include "support/FixtureHttpServer.h"

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <tuple>

namespace {

using namespace std::chrono_literals;
using vb::http::TransferFailure;
using vbtest::BodyPiece;
using vbtest::FixtureHttpServer;
using vbtest::ScriptedReply;

// Everything one streamLines call handed back. `head` stays empty when the head callback was never
// reached, which tests use to prove nothing was received.
struct Collected {
    vb::http::Result result;
    std::optional<vb::http::Head> head;
    std::vector<std::string> lines;
};

// Both callbacks accept everything by returning true. A cancelled result from here can therefore
// only come from the token, never from a callback declining.
Collected streamFrom(const vb::http::Request& request, const std::shared_ptr<vb::http::CancelToken>& cancel = {})
{
    Collected c;
    c.result = vb::http::streamLines(
        request,
        [&c](const vb::http::Head& head) {
            c.head = head;
            return true;
        },
        [&c](std::string_view line) {
            c.lines.emplace_back(line);
            return true;
        },
        cancel);
    return c;
}

// The URL is the server's base plus `path`, which may carry a query string. The failure tests pass
// 300ms so a scripted 10s pause trips the idle timeout quickly; the others keep 5s.
vb::http::Request get(const FixtureHttpServer& server, const std::string& path, std::chrono::milliseconds idle = 5000ms)
{
    vb::http::Request r;
    r.url = server.baseUrl() + path;
    r.idleTimeout = idle;
    return r;
}

TEST(HttpClient, StreamsLinesAcrossChunksAndSendsTheRequestAsGiven)
{
    FixtureHttpServer server;
    // A line split over three chunks, CRLF and LF endings, an empty line, and a last line without a line break.
    server.on("POST", "/v1/stream",
        ScriptedReply::stream({ "data: he", "llo", " world\r\nsecond\n", "\n", "third\r\n", "last" })
            .withHeader("X-Trace", "abc"));

    // The query must reach the server split from the path: path "/v1/stream", query "alt=sse".
    vb::http::Request request = get(server, "/v1/stream?alt=sse");
    request.method = "POST";
    // Three caller headers, one with an empty value; the order they are given in is checked
    // against what was sent.
    request.headers = { { "Authorization", "Bearer k" }, { "x-api-key", "" }, { "Content-Type", "application/json" } };
    request.body = std::string(3000, 'b'); // large enough that a client would otherwise ask for 100-continue

    const Collected c = streamFrom(request);
    ASSERT_TRUE(c.result.ok()) << c.result.errorText;
    EXPECT_EQ(c.result.status, 200);
    ASSERT_TRUE(c.head);
    EXPECT_EQ(c.head->status, 200);
    // The reply sets "X-Trace" but the lookup uses "x-trace", so header lookup on the head ignores
    // case.
    EXPECT_EQ(c.head->header("x-trace"), "abc");
    // The chunks "data: he", "llo" and " world\r\n" join into one line with the CR removed. A
    // chunk of just "\n" gives an empty line. "last" has no line break but is still delivered,
    // because the body ended normally.
    EXPECT_EQ(c.lines, (std::vector<std::string>{ "data: hello world", "second", "", "third", "last" }));

    // The server's record shows what the client actually put on the wire for the single request.
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].path, "/v1/stream");
    EXPECT_EQ(sent[0].query, "alt=sse");
    EXPECT_EQ(sent[0].body, request.body);
    EXPECT_EQ(sent[0].header("x-api-key"), ""); // an empty value is still sent
    EXPECT_FALSE(sent[0].header("Expect"));
    EXPECT_FALSE(sent[0].header("Accept")); // only the caller's headers
    // Only the caller's three headers are filtered out: the client may add others of its own, so
    // the check covers their relative order, not the full list.
    std::vector<std::string> order;
    for (const auto& [name, value] : sent[0].headers) {
        if (name == "Authorization" || name == "x-api-key" || name == "Content-Type") {
            order.push_back(name);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{ "Authorization", "x-api-key", "Content-Type" }));
}

TEST(HttpClient, PassesEveryStatusThrough)
{
    FixtureHttpServer server;
    server.on("GET", "/denied", ScriptedReply::json("{\"error\":\"bad key\"}", 401));
    const Collected c = streamFrom(get(server, "/denied"));
    // ok() means the transfer itself completed. An error status such as 401 is passed through in
    // `status`, and its body is still streamed as lines.
    EXPECT_TRUE(c.result.ok());
    EXPECT_EQ(c.result.status, 401);
    ASSERT_TRUE(c.head);
    EXPECT_EQ(c.head->status, 401);
    EXPECT_EQ(c.lines, std::vector<std::string>{ "{\"error\":\"bad key\"}" });
}

TEST(HttpClient, FailuresEndTheTransferWithTheirKind)
{
    // One scripted way a transfer can break. `status` is what Result reports (0 when no head
    // arrived), and `failure` is the kind it must be classified as.
    struct Case {
        const char* name;
        ScriptedReply reply;
        TransferFailure failure;
        int status;
        std::vector<std::string> lines; // what arrived before the failure
        std::string text; // what a dialog shows
    };
    // The server waits 10s before sending any head, far beyond the 300ms idle timeout used below,
    // so the result is timedOut with status 0.
    ScriptedReply silentHead = ScriptedReply::lines({ "never" });
    silentHead.pauseBeforeHead = 10s;
    // The head and "first" go out at once, then the second piece waits 10s: a timeout after status
    // 200 is known.
    ScriptedReply silentBody = ScriptedReply::lines({ "first", "late" });
    silentBody.pieces[1].pauseBefore = 10s;
    // The connection closes before any head is written, which must count as a network failure
    // rather than a bad response.
    ScriptedReply noHead = ScriptedReply::lines({ "x" });
    noHead.dropBeforeHead = true;
    // The text reply declares a fixed length for "one\ntwo\nthr" (11 bytes). Its pieces are then
    // replaced with two pieces, and the connection drops after the first. Only "one" is a complete
    // line by then.
    ScriptedReply fixedLength = ScriptedReply::text(200, "one\ntwo\nthr");
    fixedLength.pieces = { BodyPiece{ "one\n" }, BodyPiece{ "two\nthr" } };
    fixedLength.dropAfterPieces = 1;

    // In the chunked case the drop comes after "a\n" and "b\npart", so "a" and "b" arrive and the
    // unfinished "part" is discarded.
    const Case cases[] = {
        { "silence before the head", silentHead, TransferFailure::timedOut, 0, {}, "The request timed out." },
        { "silence between chunks", silentBody, TransferFailure::timedOut, 200, { "first" }, "The request timed out." },
        { "connection closed before the head", noHead, TransferFailure::network, 0, {},
            "The network connection was lost." },
        { "chunked body dropped", ScriptedReply::stream({ "a\n", "b\npart", "never\n" }).droppingAfter(2),
            TransferFailure::network, 200, { "a", "b" }, "The network connection was lost." },
        { "sized body dropped", fixedLength, TransferFailure::network, 200, { "one" },
            "The network connection was lost." },
    };
    for (const Case& c : cases) {
        // A fresh server per case, so one case's hanging reply cannot affect the next.
        FixtureHttpServer server;
        server.on("GET", "/s", c.reply);
        const Collected got = streamFrom(get(server, "/s", 300ms));
        EXPECT_EQ(got.result.failure, c.failure) << c.name << ": " << got.result.errorText;
        EXPECT_EQ(got.result.status, c.status) << c.name;
        EXPECT_EQ(got.lines, c.lines) << c.name; // a partial last line is never delivered
        EXPECT_EQ(got.result.errorText, c.text) << c.name;
    }
}

TEST(HttpClient, RefusesRequestsItCannotSendSafely)
{
    FixtureHttpServer server;
    // The port is read before stopping, so the first case dials a port that nothing listens on any
    // more.
    const int port = server.port();
    server.stop();

    vb::http::Request refused;
    refused.url = "http://127.0.0.1:" + std::to_string(port) + "/x";
    vb::http::Request noUrl;
    vb::http::Request ftp;
    ftp.url = "ftp://127.0.0.1/file";
    vb::http::Request injected;
    injected.url = "http://127.0.0.1:1/x";
    // The CRLF in the value would start a second header line on the wire; the client must refuse
    // the request before connecting.
    injected.headers = { { "X-Key", "a\r\nHost: elsewhere" } };
    vb::http::Request badMethod;
    badMethod.url = "http://127.0.0.1:1/x";
    // A space and a path inside the method would change the request line, so it counts as an
    // invalid method.
    badMethod.method = "GET /other";

    const std::tuple<vb::http::Request, TransferFailure, std::string> cases[] = {
        { refused, TransferFailure::network, "Could not connect to the server." },
        { noUrl, TransferFailure::badRequest, "The address is empty." },
        { ftp, TransferFailure::badRequest, "The address is not a valid http or https URL." },
        { injected, TransferFailure::badRequest, "A request header is not valid." },
        { badMethod, TransferFailure::badRequest, "The request method is not valid." },
    };
    // Every refused request reports status 0 and never calls the head handler, showing the refusal
    // happens before any response is read.
    for (const auto& [request, failure, text] : cases) {
        const Collected c = streamFrom(request);
        EXPECT_EQ(c.result.failure, failure) << request.url;
        EXPECT_EQ(c.result.errorText, text) << request.url;
        EXPECT_EQ(c.result.status, 0);
        EXPECT_FALSE(c.head);
        // Only the injected case carries "elsewhere". The check makes sure the error text never
        // echoes the rejected header value back.
        EXPECT_EQ(c.result.errorText.find("elsewhere"), std::string::npos);
    }
}

// A bare TCP peer on loopback that answers with a line that is not an HTTP status line. Binding to
// port 0, as the zeroed address leaves it, makes the system pick a free port, which getsockname
// then reads back.
TEST(HttpClient, AReplyThatIsNotHttpIsReportedAsSuch)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    // The peer accepts one connection and reads once so the request has been sent. It then replies
    // and closes.
    std::thread peer([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        (void)::recv(fd, buffer, sizeof buffer, 0);
        const std::string reply = "SSH-2.0-something\r\n";
        (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(fd);
    });
    vb::http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    const Collected c = streamFrom(request);
    peer.join();
    ::close(listener);
    // The client must classify a reply it cannot parse as badResponse, distinct from a network
    // failure, and never report a head for it.
    EXPECT_EQ(c.result.failure, TransferFailure::badResponse) << c.result.errorText;
    EXPECT_FALSE(c.head);
}

// The server sends "first" and then pauses 30s before "second". The idle timeout is 60s, so the
// only thing that can end the transfer early is the cancel token.
TEST(HttpClient, CancelFromAnotherThreadEndsAQuietTransfer)
{
    FixtureHttpServer server;
    ScriptedReply reply = ScriptedReply::lines({ "first", "second" });
    reply.pieces[1].pauseBefore = 30s;
    server.on("GET", "/slow", reply);

    // The token is shared with the other thread; cancel() is the only call made on it from there.
    auto cancel = std::make_shared<vb::http::CancelToken>();
    std::promise<void> firstLine;
    std::thread canceller([&] {
        // The transfer is cancelled either way, so a first line that never comes fails the test instead of hanging it.
        EXPECT_EQ(firstLine.get_future().wait_for(30s), std::future_status::ready) << "the first line never arrived";
        cancel->cancel();
    });
    std::vector<std::string> lines;
    // No head callback is passed; only lines are observed here.
    const auto result = vb::http::streamLines(
        get(server, "/slow", 60s), {},
        [&](std::string_view line) {
            if (lines.empty()) {
                // Fulfilled once, on the first line, so the canceller acts only after the transfer
                // is known to be mid-body.
                firstLine.set_value();
            }
            lines.emplace_back(line);
            return true;
        },
        cancel);
    canceller.join();
    EXPECT_EQ(result.failure, TransferFailure::cancelled);
    // "second" must not arrive: cancelling ends the transfer while the server is still silent.
    EXPECT_EQ(lines, std::vector<std::string>{ "first" });
}

TEST(HttpClient, HandlersThatDeclineStopTheTransfer)
{
    FixtureHttpServer server;
    server.on("GET", "/lines", ScriptedReply::lines({ "a", "stop", "c" }));

    std::vector<std::string> lines;
    // Returning false from the line callback after "stop" ends the transfer. It is reported as
    // cancelled, and "c" is never delivered.
    auto result = vb::http::streamLines(get(server, "/lines"), {}, [&](std::string_view line) {
        lines.emplace_back(line);
        return line != "stop";
    });
    EXPECT_EQ(result.failure, TransferFailure::cancelled);
    EXPECT_EQ(lines, (std::vector<std::string>{ "a", "stop" }));

    lines.clear();
    // The head callback declines any status other than 201. The real status 200 is still reported,
    // and no line callback runs.
    result = vb::http::streamLines(
        get(server, "/lines"), [](const vb::http::Head& head) { return head.status == 201; },
        [&](std::string_view line) {
            lines.emplace_back(line);
            return true;
        });
    EXPECT_EQ(result.failure, TransferFailure::cancelled);
    EXPECT_EQ(result.status, 200);
    EXPECT_TRUE(lines.empty());
}

TEST(HttpClient, FetchKeepsToItsLimit)
{
    FixtureHttpServer server;
    server.on("GET", "/small", ScriptedReply::text(200, "0123456789"));
    server.on("GET", "/chunked", ScriptedReply::stream({ "01234", "56789", "abcde" }));

    std::string body;
    // The body is exactly 10 bytes against a limit of 10, so the limit is inclusive.
    auto result = vb::http::fetch(get(server, "/small"), body, 10);
    EXPECT_TRUE(result.ok()) << result.errorText;
    EXPECT_EQ(body, "0123456789");

    // "/small" is 10 bytes against 9. "/chunked" totals 15 bytes against 12, with no declared
    // length, so the overrun shows up while the chunks arrive. In both cases what was kept must
    // not exceed the limit.
    const std::pair<const char*, std::size_t> tooLarge[] = { { "/small", 9 }, { "/chunked", 12 } };
    for (const auto& [path, limit] : tooLarge) {
        result = vb::http::fetch(get(server, path), body, limit);
        EXPECT_EQ(result.failure, TransferFailure::tooLarge) << path;
        EXPECT_LE(body.size(), limit) << path;
    }
}

TEST(HttpClient, DownloadsToAFileWithinItsLimit)
{
    QTemporaryDir dir;
    FixtureHttpServer server;
    // 200000 bytes sent as two 100000-byte chunks.
    const std::string payload(200000, 'z');
    server.on("GET", "/program.zip", ScriptedReply::stream({ payload.substr(0, 100000), payload.substr(100000) }));
    server.on("GET", "/missing", ScriptedReply::text(404, "gone"));

    const QString target = dir.filePath("program.zip.part");
    // The limit equals the payload size exactly, so this download must succeed and the file must
    // hold every byte.
    auto result = vb::http::downloadToFile(get(server, "/program.zip"), target, payload.size());
    ASSERT_TRUE(result.ok()) << result.errorText;
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), payload);
    file.close();

    // One byte under the size, so the same download now fails as tooLarge.
    result = vb::http::downloadToFile(get(server, "/program.zip"), target, payload.size() - 1);
    EXPECT_EQ(result.failure, TransferFailure::tooLarge);

    // As with streaming, a 404 is a completed transfer: ok() with the status passed through.
    result = vb::http::downloadToFile(get(server, "/missing"), dir.filePath("missing"), 100);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.status, 404);

    // 1u << 20 is 1048576 bytes, ample for the payload, so the only possible failure is that the
    // target folder does not exist.
    result = vb::http::downloadToFile(get(server, "/program.zip"), dir.filePath("no/such/folder/file"), 1u << 20);
    EXPECT_EQ(result.failure, TransferFailure::file);
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAsked)
{
    FixtureHttpServer server;
    server.on("GET", "/old", ScriptedReply::text(302, "moved").withHeader("Location", server.baseUrl() + "/new"));
    server.on("GET", "/new", ScriptedReply::text(200, "here"));

    std::string body;
    auto request = get(server, "/old");
    // Redirects are not followed by default: the 302 and its own body "moved" come back as the
    // result.
    auto result = vb::http::fetch(request, body);
    EXPECT_EQ(result.status, 302);
    EXPECT_EQ(body, "moved");

    request.followRedirects = true;
    // After following, body holds only "here", so fetch replaces the body rather than appending to
    // it.
    result = vb::http::fetch(request, body);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(body, "here");
}

// API keys travel in these requests: a server whose certificate no authority the system trusts vouches for, or one
// whose certificate is made out to another name, never gets a request.
TEST(HttpClient, SendsNothingToAServerItCannotTrust)
{
    // Two ways a certificate can fail: it is self-signed and not trusted, or it is trusted but
    // made out to a name that does not match 127.0.0.1.
    const struct {
        const char* name;
        const char* certifiedNames;
        bool trustItsCertificate;
    } cases[] = {
        { "self-signed, for this address", "IP:127.0.0.1,DNS:localhost", false },
        { "trusted, for another name", "DNS:elsewhere.invalid", true },
    };
    for (const auto& c : cases) {
        // Each case gets a server whose certificate carries that case's subject names.
        vbtest::TlsFixtureServer server(c.certifiedNames);
        vb::http::Request request;
        request.url = server.baseUrl() + "/v1/chat/completions";
        if (c.trustItsCertificate) {
            request.trustedCertificatePem = server.certificatePem();
        }
        std::string body;
        const auto result = vb::http::fetch(request, body);
        EXPECT_EQ(result.failure, TransferFailure::network) << c.name << ": " << result.errorText;
        EXPECT_EQ(result.errorText, "A secure connection to the server could not be made.") << c.name;
        // Zero requests at the server means the client gave up during the handshake, before any
        // request bytes were sent.
        EXPECT_EQ(server.requestCount(), 0u) << c.name;
    }
    // With its certificate trusted, the same server is reached: what refused the transfers above is the trust check.
    vbtest::TlsFixtureServer server;
    vb::http::Request request;
    request.url = server.baseUrl() + "/v1/chat/completions";
    request.trustedCertificatePem = server.certificatePem();
    std::string body;
    const auto result = vb::http::fetch(request, body);
    EXPECT_TRUE(result.ok()) << result.errorText;
    EXPECT_EQ(body, "secure");
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HttpClient, NeverFollowsARedirectFromHttpsToPlainHttp)
{
    FixtureHttpServer plain;
    plain.on("GET", "/program.zip", ScriptedReply::text(200, "in the clear"));
    vbtest::TlsFixtureServer secure;
    // Every request to the secure server is answered with a 302 that points at the plain-HTTP
    // server.
    secure.redirectTo(plain.baseUrl() + "/program.zip");

    vb::http::Request request;
    request.url = secure.baseUrl() + "/program.zip";
    request.followRedirects = true;
    request.trustedCertificatePem = secure.certificatePem();
    std::string body;
    const auto result = vb::http::fetch(request, body);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(body, "in the clear");
    // Exactly one request reached the secure server, and the plain server got none. The client
    // read the redirect and refused to follow it to plain HTTP.
    EXPECT_EQ(secure.requestCount(), 1u); // the redirect was read
    EXPECT_EQ(plain.requestCount(), 0u);
}

TEST(HttpClient, OnlyRequestsToThisMachineGoPastTheEnvironmentsProxy)
{
    // A proxy that answers: whatever reaches it went through it.
    FixtureHttpServer proxy;
    // The proxy fixture has no routes; it is only used to count and record what reaches it.
    FixtureHttpServer server;
    server.on("GET", "/health", ScriptedReply::text(200, "ok"));
    ::setenv("http_proxy", proxy.baseUrl().c_str(), 1); // the test main clears it for every other test

    const std::string port = std::to_string(server.port());
    // Each URL is paired with whether it should go through the proxy: every spelling of this
    // machine goes direct, and the unresolvable .invalid host must go through the proxy.
    const std::pair<std::string, bool> cases[] = {
        { "http://127.0.0.1:" + port + "/health", false },
        { "http://localhost:" + port + "/health", false },
        { "http://LocalHost:" + port + "/health", false },
        { "http://127.1:" + port + "/health", false },
        { "http://vellumbright.invalid/health", true },
    };
    for (const auto& [url, proxied] : cases) {
        // The proxy's count before the request, so each case's difference is exactly the requests
        // it caused.
        const size_t before = proxy.requestCount();
        vb::http::Request request;
        request.url = url;
        std::string body;
        const auto result = vb::http::fetch(request, body);
        ASSERT_EQ(proxy.requestCount() - before, proxied ? 1u : 0u) << url;
        if (proxied) {
            // A request sent through a proxy carries the full URL as its target, so the last one
            // recorded must equal the URL asked for.
            EXPECT_EQ(proxy.requests().back().target, url);
        } else {
            // Going direct, the loopback request reaches the real server and gets its "ok" body.
            EXPECT_TRUE(result.ok()) << url << ": " << result.errorText;
            EXPECT_EQ(body, "ok") << url;
        }
    }
    ::unsetenv("http_proxy");
}

TEST(HttpClient, LoopbackAddressesAreToldFromOtherHosts)
{
    const std::pair<const char*, bool> cases[] = {
        { "http://127.0.0.1:8080/v1/chat/completions", true },
        { "https://localhost/x", true },
        { "http://127.5.6.7/", true },
        { "http://[::1]:8080/", true },
        { "http://[::ffff:127.0.0.1]/", true },
        { "http://0x7f000001/", true },
        { "https://api.openai.com/v1/chat/completions", false },
        { "http://10.0.0.1:8080/", false },
        { "http://0.0.0.0/", false },
        { "http://[::]/", false },
        { "http://localhost.example.org/", false },
        { "http://127.0.0.1.example.org/", false },
        { "http://127.0.0.1@example.org/", false },
        { "http://example.org/?127.0.0.1", false },
        { "", false },
        { "not an address", false },
    };
    for (const auto& [url, loopback] : cases) {
        EXPECT_EQ(vb::http::isLoopbackUrl(url), loopback) << url;
    }
}

// The hosts the application's base-URL rule and its plug-in server's Host check also decide with.
TEST(HttpClient, LoopbackHostsAreReadInEveryAddressForm)
{
    const std::pair<std::string_view, bool> cases[] = {
        { "localhost", true },
        { "LOCALHOST", true },
        { "127.0.0.1", true },
        { "127.1", true },
        { "127.0.1", true },
        { "2130706433", true },
        { "0x7f.1", true },
        { "[::1]", true },
        { "::1", true },
        { "::ffff:127.0.0.1", true },
        { "[::1%lo]", true },
        { " 127.0.0.1 ", true },
        { "localhost.", false },
        { "localhost ", false },
        { "[localhost]", false },
        { "127.0.0.1.", false },
        { "0127.0.0.1", false }, // octal: 87.0.0.1
        { "127.0.0.256", false },
        { "::127.0.0.1", false },
        { "::", false },
        { "", false },
    };
    for (const auto& [host, loopback] : cases) {
        EXPECT_EQ(vb::http::isLoopbackHost(host), loopback) << host;
    }
}

} // namespace
