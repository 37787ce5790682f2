/*
 * Tests the plug-in HTTP server at the byte level: requests are written by hand through
 * RawConnection or rawRequest against a FakeBackend, so framing, header checks and limits meet
 * exactly the bytes sent. PluginServer ties listen, a serving thread, and stop followed by join to
 * one object's lifetime. The HttpServer fixture supplies the fake backend. Most cases drive
 * /selectModel, because its effect shows in the backend's model and in its selections counter,
 * which tells whether a request got past parsing and checks to the route. Two tests go through
 * serveHttpApi and stopHttpApi instead. listeningAddresses reads this process's own descriptors to
 * see where a server is bound.
 */
#include "pluginapi/PluginApi.h"

#include "FakeBackend.h"
#include "support/Eventually.h"
#include "support/HttpTestClient.h"
#include "support/LoopbackPort.h"
#include "support/TempHome.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;
using vbtest::FakeBackend;
using vbtest::RawConnection;
using vbtest::rawRequest;

namespace {

// A plug-in server on a free port with a fake backend, served on a thread of its own.
class PluginServer {
public:
    explicit PluginServer(FakeBackend& backend, vb::HttpServerOptions options = {})
    {
        m_server = vb::makePluginServer(backend, options);
        const auto error = m_server->listen();
        // gtest allows no ASSERT in a constructor, hence EXPECT. The streamed *error is evaluated
        // only when the expectation fails, which is exactly when error holds a message.
        EXPECT_FALSE(error.has_value()) << *error;
        // The thread starts only after listen, so run always has a bound socket.
        m_thread = std::thread([this] { m_server->run(); });
    }
    ~PluginServer()
    {
        // Stop first, then join, or the join waits on run forever.
        m_server->stop();
        m_thread.join();
    }
    [[nodiscard]] std::uint16_t port() const { return static_cast<std::uint16_t>(m_server->port()); }

private:
    std::unique_ptr<vb::HttpApiServer> m_server;
    std::thread m_thread;
};

// The addresses the listening sockets of this process on `port` are bound to, read from the sockets themselves.
std::vector<std::string> listeningAddresses(std::uint16_t port)
{
    std::vector<std::string> addresses;
    // Each entry under /proc/self/fd is named by a descriptor number. That includes the directory
    // handle this loop itself holds.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        // getsockopt fails on a descriptor that is not a socket and reports 0 for a socket that is
        // not listening. Either way the descriptor is skipped.
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
            // The bound port is in network byte order and is converted before the comparison.
            if (ntohs(v4->sin_port) == port) {
                addresses.emplace_back(inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text));
            }
        } else if (address.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
            if (ntohs(v6->sin6_port) == port) {
                addresses.emplace_back(inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text));
            }
        }
    }
    return addresses;
}

class HttpServer : public vbtest::TempHomeTest {
protected:
    FakeBackend backend;
};

} // namespace

TEST_F(HttpServer, EveryMethodCarriesItsBody)
{
    PluginServer server(backend);
    // "FROB" is no standard method, yet every method reaches the route with its body, and the
    // query string does not disturb the match. Each pass sets model "m-" plus the method, so
    // usingModel shows that this pass's body arrived.
    for (const std::string method : { "GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "FROB" }) {
        const std::string body = json{ { "publisher", "Gemini" }, { "model", "m-" + method } }.dump();
        const vbtest::RawReply reply = rawRequest(server.port(), method, "/selectModel?ignored=1", body);
        EXPECT_EQ(reply.status, 200) << method;
        EXPECT_EQ(json::parse(reply.body, nullptr, false), (json{ { "Code", 200 }, { "Message", "Success" } }))
            << method;
        EXPECT_EQ(backend.usingModel(), "m-" + method);
    }
    // A HEAD request is answered without a body.
    const vbtest::RawReply head = rawRequest(server.port(), "HEAD", "/getCurrentModel");
    EXPECT_EQ(head.status, 200);
}

TEST_F(HttpServer, ChunkedAndContinuedBodiesAreRead)
{
    PluginServer server(backend);
    {
        RawConnection connection(server.port());
        const std::string first = R"({"publisher":"A)";
        const std::string second = R"(","model":"c"})";
        char sizes[64];
        // Sizes go out in hex, lower case then upper case. The first part is 15 bytes and the
        // second 14, so "%zx|%zX" gives "f|E", and both forms must be accepted.
        std::snprintf(sizes, sizeof sizes, "%zx|%zX", first.size(), second.size());
        const std::string text(sizes);
        // The value "A" is split across the chunks, so the JSON only parses once they are joined.
        // The second size line carries an extension, and a trailer follows the last chunk. The
        // request is a GET, showing that a body is read for any method.
        connection.send("GET /selectModel HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
            + text.substr(0, text.find('|')) + "\r\n" + first + "\r\n" + text.substr(text.find('|') + 1) + ";ext=1\r\n"
            + second + "\r\n0\r\nTrailer: x\r\n\r\n");
        EXPECT_EQ(connection.readReply().status, 200);
        EXPECT_EQ(backend.llmName(), "A");
        EXPECT_EQ(backend.usingModel(), "c");
    }
    {
        const std::string body = R"({"publisher":"B","model":"d"})";
        RawConnection connection(server.port());
        // The client waits for the interim 100 before sending the body. readReply takes that
        // interim as its own reply.
        connection.send("POST /selectModel HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n");
        const vbtest::RawReply interim = connection.readReply();
        EXPECT_EQ(interim.status, 100);
        connection.send(body);
        EXPECT_EQ(connection.readReply().status, 200);
        EXPECT_EQ(backend.usingModel(), "d");
    }
}

TEST_F(HttpServer, KeepsConnectionsAliveAndAnswersPipelinedRequests)
{
    PluginServer server(backend);
    RawConnection connection(server.port());
    const std::string body = R"({"publisher":"P","model":"one"})";
    const std::string first = "POST /selectModel HTTP/1.1\r\nHost: 127.0.0.1:9080\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string second = "GET /getCurrentModel HTTP/1.1\r\nHost: 127.0.0.1:9080\r\n\r\n";
    // Both requests go in one send. The second must be taken from the bytes left after the first
    // body's Content-Length and answered in order on the same connection.
    connection.send(first + second);
    EXPECT_EQ(connection.readReply().status, 200);
    const vbtest::RawReply current = connection.readReply();
    EXPECT_EQ(current.status, 200);
    // "one" shows the second reply sees the first request's effect.
    EXPECT_EQ(json::parse(current.body, nullptr, false)["Model"], "one");
}

TEST_F(HttpServer, RefusesForeignHostsAndOrigins)
{
    PluginServer server(backend);
    // Allowed: localhost in any case, any 127.x.x.x, [::1], no Host at all, and origins that are
    // null, loopback on any scheme or port, or an extension. Refused: other names, names that only
    // begin with a loopback name, LAN addresses, a bad port and a second Host. Sec-Fetch-Site
    // passes only as none or same-origin. " Cross-Site " is still refused, and a repeated header
    // refuses even when one copy is none.
    const struct {
        const char* headers;
        int status;
    } cases[] = {
        { "Host: localhost:9080\r\n", 200 },
        { "Host: LOCALHOST\r\n", 200 },
        { "Host: 127.0.0.1\r\n", 200 },
        { "Host: 127.5.6.7:80\r\n", 200 },
        { "Host: [::1]:9080\r\n", 200 },
        { "", 200 },
        { "Host: localhost\r\nOrigin: null\r\n", 200 },
        { "Host: localhost\r\nOrigin: http://localhost:3000\r\n", 200 },
        { "Host: localhost\r\nOrigin: https://127.0.0.1\r\n", 200 },
        { "Host: localhost\r\nOrigin: moz-extension://4f8a\r\n", 200 },
        { "Host: evil.example\r\n", 403 },
        { "Host: evil.example:9080\r\n", 403 },
        { "Host: 127.0.0.1.evil.example\r\n", 403 },
        { "Host: localhost.evil.example\r\n", 403 },
        { "Host: 192.168.1.2:9080\r\n", 403 },
        { "Host: localhost:90x\r\n", 403 },
        { "Host: localhost\r\nHost: evil.example\r\n", 403 },
        { "Host: localhost\r\nOrigin: http://evil.example\r\n", 403 },
        { "Host: localhost\r\nOrigin: https://localhost.evil.example\r\n", 403 },
        // What a browser says of the page that made a request: only the user's own navigation passes.
        { "Host: localhost\r\nSec-Fetch-Site: none\r\n", 200 },
        { "Host: localhost\r\nSec-Fetch-Site: same-origin\r\n", 200 },
        { "Host: localhost\r\nSec-Fetch-Site: cross-site\r\n", 403 },
        { "Host: localhost\r\nSec-Fetch-Site: same-site\r\n", 403 },
        { "Host: localhost\r\nSec-Fetch-Site:  Cross-Site \r\n", 403 },
        { "Host: localhost\r\nOrigin: null\r\nSec-Fetch-Site: cross-site\r\n", 403 },
        { "Host: localhost\r\nOrigin: http://localhost:3000\r\nSec-Fetch-Site: same-site\r\n", 403 },
        { "Host: localhost\r\nOrigin: http://127.0.0.1:9080\r\nSec-Fetch-Site: same-origin\r\n", 200 },
        { "Host: localhost\r\nSec-Fetch-Site: none\r\nSec-Fetch-Site: cross-site\r\n", 403 },
    };
    for (const auto& c : cases) {
        RawConnection connection(server.port());
        const std::string body = R"({"publisher":"X","model":"changed"})";
        connection.send(std::string("POST /selectModel HTTP/1.1\r\n") + c.headers
            + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        const vbtest::RawReply reply = connection.readReply();
        EXPECT_EQ(reply.status, c.status) << c.headers;
        if (c.status == 403) {
            EXPECT_EQ(json::parse(reply.body, nullptr, false)["Code"], 403) << c.headers;
        }
        // The model changes only on 200, so a refusal never reaches the route.
        EXPECT_EQ(backend.usingModel(), c.status == 200 ? "changed" : "chatgpt-4o-latest") << c.headers;
        // The selection is restored so the next case starts from the default model.
        backend.setSelection("OpenAI", "chatgpt-4o-latest");
    }
}

TEST_F(HttpServer, RefusesBodiesOverTheLimitWithoutReadingThem)
{
    {
        // The real limit: the declared length alone is refused, the route never runs, the connection closes.
        PluginServer server(backend);
        RawConnection connection(server.port());
        // 67108865 is one byte over 64 MiB (67108864). Only one body byte is ever sent, so the
        // refusal rests on the header alone.
        connection.send("POST /selectModel HTTP/1.1\r\nHost: localhost\r\nContent-Length: 67108865\r\n\r\n{");
        const vbtest::RawReply reply = connection.readReply();
        EXPECT_EQ(reply.status, 413);
        EXPECT_EQ(json::parse(reply.body, nullptr, false)["Code"], 413);
        EXPECT_TRUE(connection.closedByPeer());
        EXPECT_EQ(backend.selections, 0);
    }
    vb::HttpServerOptions small;
    small.maxBodyBytes = 64;
    PluginServer server(backend, small);
    // The JSON without the m's is 28 bytes, so 36 m's make exactly 64.
    const std::string atLimit = R"({"publisher":"P","model":")" + std::string(64 - 28, 'm') + "\"}";
    ASSERT_EQ(atLimit.size(), 64u);
    EXPECT_EQ(rawRequest(server.port(), "POST", "/selectModel", atLimit).status, 200);
    // One byte over the limit gives 413.
    EXPECT_EQ(rawRequest(server.port(), "POST", "/selectModel", atLimit + " ").status, 413);

    RawConnection chunked(server.port());
    chunked.send("POST /selectModel HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "30\r\n"
        + std::string(48, ' ') + "\r\n30\r\n" + std::string(48, ' ') + "\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.readReply().status, 413);
    EXPECT_TRUE(chunked.closedByPeer());
    // Only the at-limit request reached the route.
    EXPECT_EQ(backend.selections, 1);
}

TEST_F(HttpServer, AnswersRequestsItCannotReadWith400)
{
    PluginServer server(backend);
    // In order: no request line, an unsupported version, a header without a colon, a folded
    // continuation line, both length and chunked, a negative length, two different lengths, an
    // unsupported coding and a chunk size that is not hex.
    const char* requests[] = {
        "GARBAGE\r\n\r\n",
        "GET /getCurrentModel HTTP/2.0\r\n\r\n",
        "GET /getCurrentModel HTTP/1.1\r\nBad Header\r\n\r\n",
        "GET /getCurrentModel HTTP/1.1\r\n folded: x\r\n\r\n",
        "POST /selectModel HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        "POST /selectModel HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "POST /selectModel HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
        "POST /selectModel HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
        "POST /selectModel HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
    };
    for (const char* request : requests) {
        RawConnection connection(server.port());
        connection.send(request);
        EXPECT_EQ(connection.readReply().status, 400) << request;
    }
    EXPECT_EQ(backend.selections, 0);
    // The route match is exact: an extra path segment is 404 like an unknown route.
    EXPECT_EQ(rawRequest(server.port(), "GET", "/noSuchRoute").status, 404);
    EXPECT_EQ(rawRequest(server.port(), "GET", "/getCurrentModel/extra").status, 404);
}

TEST_F(HttpServer, ServesConcurrentClients)
{
    PluginServer server(backend);
    std::vector<std::thread> clients;
    std::atomic<int> ok{ 0 };
    // 8 clients times 20 requests make 160. A request counts only when it gets 200 and exactly one
    // embedding.
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const std::string body = json{ { "texts", { "client " + std::to_string(t) } } }.dump();
                const vbtest::RawReply reply = rawRequest(server.port(), "POST", "/getTextEmbeddings", body);
                const json parsed = json::parse(reply.body, nullptr, false);
                if (reply.status == 200 && parsed["Embeddings"].size() == 1) {
                    ++ok;
                }
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(ok, 160);
}

// A request that cannot be read is answered as soon as that is clear, while the client still holds the connection
// open: waiting for bytes that could not mend it would hold a server thread for the whole read time-out (30 s).
TEST_F(HttpServer, AnswersARequestThatCannotBeReadBeforeItEnds)
{
    vb::HttpServerOptions small;
    small.maxBodyBytes = 64;
    PluginServer server(backend, small);
    const std::string chunked = "POST /selectModel HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string trailers;
    for (int i = 0; i < 5; ++i) {
        trailers += "X-Trailer-" + std::to_string(i) + ": " + std::string(4000, 't') + "\r\n"; // 5 x 4 KB: over 16 KiB
    }
    // In order: a head of 20 KiB with no blank line ending it, a 5000-digit chunk size with no
    // line end, about 20 KB of trailers, and a second chunk announced at 48 bytes with only 20
    // sent. In the last case, 48 plus 48 is 96, over the 64 limit, so the 413 rests on the
    // declared sizes.
    const struct {
        const char* name;
        std::string bytes;
        int status;
    } cases[] = {
        { "a head past its limit, not ended",
            "POST /selectModel HTTP/1.1\r\nHost: localhost\r\nX-Long: " + std::string(20 * 1024, 'h'), 400 },
        { "a chunk-size line past its limit, not ended", chunked + std::string(5000, '1'), 400 },
        { "trailers past their limit", chunked + "0\r\n" + trailers + "\r\n", 400 },
        { "chunk sizes adding up past the body limit",
            chunked + "30\r\n" + std::string(48, ' ') + "\r\n30\r\n" + std::string(20, ' '), 413 },
    };
    for (const auto& c : cases) {
        RawConnection connection(server.port());
        ASSERT_TRUE(connection.send(c.bytes)) << c.name; // and the connection stays open
        // Well before the read time-out: without the check, no answer comes for 30 s.
        const vbtest::RawReply reply = connection.readReply(10s);
        EXPECT_EQ(reply.status, c.status) << c.name;
    }
    // No case reached the route.
    EXPECT_EQ(backend.selections, 0);
}

// "/getLatestLLMs" hands out the API keys: no other machine may reach the server.
TEST_F(HttpServer, ListensOnTheLoopbackAddressOnly)
{
    vb::HttpApiSettings settings;
    settings.port = vbtest::freeLoopbackPort();
    // stdout is captured because serveHttpApi prints a start line.
    testing::internal::CaptureStdout();
    std::thread serving([&] { vb::serveHttpApi(backend, settings); });
    const auto port = static_cast<std::uint16_t>(settings.port);
    // Polling every 5 ms for up to 10 s, because the server binds on its own thread and the port
    // may not be open yet.
    const bool answered
        = vbtest::eventually([&] { return rawRequest(port, "GET", "/getSupportedLLMs").status == 200; }, 10s, 5ms);
    // Read while the server still listens, before stopHttpApi closes its socket.
    const std::vector<std::string> addresses = listeningAddresses(port);
    vb::stopHttpApi();
    serving.join();
    (void)testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answered);
    // Exactly one listening socket on the port, on the IPv4 loopback address: neither a wildcard
    // nor an IPv6 address.
    EXPECT_EQ(addresses, std::vector<std::string>{ "127.0.0.1" });
}

TEST_F(HttpServer, ASecondServerOnATakenPortFailsToStart)
{
    PluginServer first(backend);
    vb::HttpServerOptions options;
    options.port = first.port();
    // Built directly from options with the taken port. Only listen is called.
    vb::HttpApiServer second(options);
    const auto error = second.listen();
    ASSERT_TRUE(error.has_value());
    // The error text includes the system's message for the failed bind.
    EXPECT_NE(error->find("Address already in use"), std::string::npos) << *error;
    // The first keeps serving.
    EXPECT_EQ(rawRequest(first.port(), "GET", "/getSupportedLLMs").status, 200);
}

TEST_F(HttpServer, ServeHttpApiPrintsItsStartAndStopsOnRequest)
{
    vb::HttpApiSettings settings;
    settings.port = vbtest::freeLoopbackPort();
    testing::internal::CaptureStdout();
    std::thread serving([&] { vb::serveHttpApi(backend, settings); });
    const bool answered = vbtest::eventually(
        [&] { return rawRequest(static_cast<std::uint16_t>(settings.port), "GET", "/getSupportedLLMs").status == 200; },
        10s, 5ms);
    vb::stopHttpApi();
    serving.join();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(answered);
    // The start line names the port the settings asked for.
    EXPECT_NE(
        printed.find("Server has started ( port = " + std::to_string(settings.port) + " ). Try to connect now..."),
        std::string::npos)
        << printed;
    // Once stopped, serving again returns at once.
    vb::serveHttpApi(backend, settings);
}
