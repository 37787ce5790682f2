#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vbtest {

using namespace std::chrono_literals;

// One request as the fixture server received it.
struct RecordedRequest {
    std::string method;
    std::string target; // as sent: path and query
    std::string path; // without the query
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers; // in the order sent
    std::string body;

    // The first header of that name (case-insensitive).
    [[nodiscard]] std::optional<std::string> header(const std::string& name) const;
};

// One piece of a reply body, sent after an optional pause.
struct BodyPiece {
    std::string data;
    std::chrono::milliseconds pauseBefore{ 0 };
};

// A scripted reply. Without `chunked` the body goes out with a Content-Length of all its pieces; with it, one
// chunk per piece. `dropAfterPieces` closes the connection after that many pieces, mid-body.
struct ScriptedReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<BodyPiece> pieces;
    bool chunked = false;
    std::optional<size_t> dropAfterPieces;
    std::chrono::milliseconds pauseBeforeHead{ 0 };
    bool dropBeforeHead = false; // accept the request, then close without a reply
    std::optional<std::string> notHttpBytes; // sent instead of an HTTP reply, then the connection closes
    // When set, runs before piece `holdAt` is sent: a test holds the rest of a reply back until it has seen the
    // first pieces arrive.
    std::function<void()> hold;
    size_t holdAt = 0;

    static ScriptedReply text(int status, std::string body, std::string contentType = "text/plain");
    static ScriptedReply json(std::string body, int status = 200);
    // A streamed reply: each piece is one chunk, `pause` before each.
    static ScriptedReply stream(std::vector<std::string> pieces, std::chrono::milliseconds pause = 0ms,
        std::string contentType = "text/event-stream");
    // Server-sent lines: each line gets "\n" appended and goes out as its own chunk.
    static ScriptedReply lines(const std::vector<std::string>& lines, std::chrono::milliseconds pause = 0ms,
        std::string contentType = "text/event-stream");
    // A peer that is not an HTTP server (another protocol's greeting).
    static ScriptedReply notHttp(std::string bytes = "SSH-2.0-OpenSSH_9.2\r\n");

    ScriptedReply& withHeader(std::string name, std::string value);
    ScriptedReply& droppingAfter(size_t pieces);
    [[nodiscard]] std::string wholeBody() const;
};

using ReplyHandler = std::function<ScriptedReply(const RecordedRequest&)>;

// A scripted HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests that need a real peer: provider APIs,
// the model hub, the download server. Each connection serves one request and closes. Requests are recorded.
// Unscripted paths answer 404.
class FixtureHttpServer final {
public:
    FixtureHttpServer();
    ~FixtureHttpServer();
    FixtureHttpServer(const FixtureHttpServer&) = delete;
    FixtureHttpServer& operator=(const FixtureHttpServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] std::string baseUrl() const; // "http://127.0.0.1:<port>"

    // `method` "*" matches every method; `path` is matched exactly, without the query.
    void on(const std::string& method, const std::string& path, ScriptedReply reply);
    void on(const std::string& method, const std::string& path, ReplyHandler handler);
    // Successive requests get successive replies; the last one repeats.
    void onSequence(const std::string& method, const std::string& path, std::vector<ScriptedReply> replies);

    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    [[nodiscard]] size_t requestCount() const;
    bool waitForRequests(size_t count, std::chrono::milliseconds timeout = 5s) const;

    // Closes the listening socket and every open connection; pending pauses end at once.
    void stop();

private:
    void acceptLoop();
    void serve(int fd);
    ScriptedReply replyFor(const RecordedRequest& request);
    bool pause(std::chrono::milliseconds d);

    int m_listenFd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{ false };
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<RecordedRequest> m_requests;
    std::map<std::pair<std::string, std::string>, ReplyHandler> m_routes;
    std::list<std::thread> m_connections;
    std::vector<int> m_openFds;
};

} // namespace vbtest
