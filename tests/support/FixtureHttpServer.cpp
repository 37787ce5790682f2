/*
 * Runs a loopback HTTP/1.1 server whose replies tests script per method and path. The constructor
 * binds an ephemeral port and starts an accept thread, and each accepted connection gets its own
 * thread running serve. serve parses one request, records it, looks up a handler and writes the
 * reply piece by piece, with optional pauses, holds, drops or non-HTTP bytes, then closes. One
 * mutex guards the routes, recorded requests, connection threads and open descriptors, and its
 * condition variable wakes both waitForRequests and pending pauses. stop, also run by the
 * destructor, ends the accept loop first, then shuts down open connections and joins their
 * threads.
 */
#include "support/FixtureHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vbtest {

namespace {

bool iequals(const std::string& a, const std::string& b)
{
    // Lengths are compared first, so std::equal never reads past b. Characters go through unsigned
    // char so tolower always gets an argument in range.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string trim(const std::string& s)
{
    // Leading spaces and tabs are skipped, and trailing ones plus a carriage return are too. A
    // value made only of blanks becomes empty.
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return {};
    }
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool sendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        // send may take only part of the data, so the loop resends the rest. MSG_NOSIGNAL turns a
        // vanished peer into an error return instead of SIGPIPE.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads into `buffer` until it holds `marker` (or `need` bytes); false on close or error.
bool readUntil(int fd, std::string& buffer, const std::string& marker)
{
    char chunk[8192];
    // The marker is searched in everything buffered so far, so bytes left from an earlier read can
    // satisfy it without another recv. A closed peer or an error returns false.
    while (buffer.find(marker) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

bool readAtLeast(int fd, std::string& buffer, size_t need)
{
    char chunk[8192];
    // Reading may go past `need`, and the surplus stays in buffer for the caller's next step.
    while (buffer.size() < need) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        // Codes not listed still get a non-empty reason phrase, which keeps the status line well
        // formed.
        return "Status";
    }
}

} // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const
{
    // The scan runs in arrival order, so with repeated names the first one wins.
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) {
            return v;
        }
    }
    return std::nullopt;
}

ScriptedReply ScriptedReply::text(int status, std::string body, std::string contentType)
{
    ScriptedReply r;
    r.status = status;
    r.headers.emplace_back("Content-Type", std::move(contentType));
    // The whole body is a single piece with no pause, so without chunked it goes out under one
    // Content-Length.
    r.pieces.push_back({ std::move(body), 0ms });
    return r;
}

ScriptedReply ScriptedReply::json(std::string body, int status)
{
    return text(status, std::move(body), "application/json");
}

ScriptedReply ScriptedReply::stream(
    std::vector<std::string> pieces, std::chrono::milliseconds pause, std::string contentType)
{
    ScriptedReply r;
    r.chunked = true;
    r.headers.emplace_back("Content-Type", std::move(contentType));
    for (auto& p : pieces) {
        r.pieces.push_back({ std::move(p), pause });
    }
    return r;
}

ScriptedReply ScriptedReply::lines(
    const std::vector<std::string>& lines, std::chrono::milliseconds pause, std::string contentType)
{
    std::vector<std::string> pieces;
    pieces.reserve(lines.size());
    for (const auto& l : lines) {
        // Each line becomes its own piece and hence its own chunk: "data: one" goes out as the
        // chunk "data: one" plus a newline.
        pieces.push_back(l + "\n");
    }
    return stream(std::move(pieces), pause, std::move(contentType));
}

ScriptedReply ScriptedReply::notHttp(std::string bytes)
{
    ScriptedReply r;
    r.notHttpBytes = std::move(bytes);
    return r;
}

ScriptedReply& ScriptedReply::withHeader(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

ScriptedReply& ScriptedReply::droppingAfter(size_t count)
{
    dropAfterPieces = count;
    return *this;
}

std::string ScriptedReply::wholeBody() const
{
    std::string all;
    for (const auto& p : pieces) {
        all += p.data;
    }
    return all;
}

FixtureHttpServer::FixtureHttpServer()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) {
        throw std::runtime_error("fixture server: socket failed");
    }
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back into m_port.
    addr.sin_port = 0;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listenFd, 64) != 0) {
        ::close(m_listenFd);
        throw std::runtime_error("fixture server: bind failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // The accept thread starts last, after m_port is known, so a failed bind throws before any
    // thread exists.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

FixtureHttpServer::~FixtureHttpServer()
{
    stop();
}

std::string FixtureHttpServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void FixtureHttpServer::on(const std::string& method, const std::string& path, ScriptedReply reply)
{
    // The reply is captured once and copied out for every request that matches.
    on(method, path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FixtureHttpServer::on(const std::string& method, const std::string& path, ReplyHandler handler)
{
    std::lock_guard lock(m_mutex);
    // A later registration for the same method and path replaces the earlier one.
    m_routes[{ method, path }] = std::move(handler);
}

void FixtureHttpServer::onSequence(
    const std::string& method, const std::string& path, std::vector<ScriptedReply> replies)
{
    // The counter and the replies live in shared state, so every copy of the handler advances the
    // same position. With three replies, requests one to five get replies 0, 1, 2, 2, 2. With no
    // replies at all, every request gets a 500.
    auto state = std::make_shared<std::pair<std::mutex, size_t>>();
    auto all = std::make_shared<std::vector<ScriptedReply>>(std::move(replies));
    on(method, path, [state, all](const RecordedRequest&) {
        std::lock_guard lock(state->first);
        if (all->empty()) {
            return ScriptedReply::text(500, "no scripted reply");
        }
        const size_t i = std::min(state->second++, all->size() - 1);
        return (*all)[i];
    });
}

std::vector<RecordedRequest> FixtureHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

size_t FixtureHttpServer::requestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

bool FixtureHttpServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // serve notifies after recording each request, and stop notifies too, so the count is
    // rechecked on each new request. It returns false if the count is not reached in time.
    return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

void FixtureHttpServer::stop()
{
    // The exchange makes stop run only once, even when the destructor calls it again. Shutting
    // down the listening socket wakes the accept loop, which is joined before the descriptor is
    // closed.
    if (m_stopping.exchange(true)) {
        return;
    }
    ::shutdown(m_listenFd, SHUT_RDWR);
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }
    ::close(m_listenFd);
    std::list<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_openFds) {
            ::shutdown(fd, SHUT_RDWR);
        }
        // Threads are swapped out under the lock but joined outside it, because each connection's
        // finish step takes the same mutex.
        connections.swap(m_connections);
    }
    // Wakes connection threads waiting in pause so they see m_stopping and close.
    m_changed.notify_all();
    for (auto& t : connections) {
        t.join();
    }
}

bool FixtureHttpServer::pause(std::chrono::milliseconds d)
{
    // A zero or negative pause does not wait, yet still reports a stop that has already begun.
    if (d.count() <= 0) {
        return !m_stopping;
    }
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, d, [this] { return m_stopping.load(); });
    return !m_stopping;
}

void FixtureHttpServer::acceptLoop()
{
    while (!m_stopping) {
        pollfd p{ m_listenFd, POLLIN, 0 };
        // The 100 ms poll timeout lets the loop recheck m_stopping even when no client connects.
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard lock(m_mutex);
        // Checked again under the lock: once stop has swapped the thread list out, a thread added
        // here would never be joined.
        if (m_stopping) {
            ::close(fd);
            break;
        }
        m_openFds.push_back(fd);
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

ScriptedReply FixtureHttpServer::replyFor(const RecordedRequest& request)
{
    ReplyHandler handler;
    {
        std::lock_guard lock(m_mutex);
        // An exact method match wins over a "*" route for the same path.
        auto it = m_routes.find({ request.method, request.path });
        if (it == m_routes.end()) {
            it = m_routes.find({ "*", request.path });
        }
        if (it != m_routes.end()) {
            // The handler is copied so it runs outside the lock, since it may block or take its
            // own lock.
            handler = it->second;
        }
    }
    if (!handler) {
        return ScriptedReply::text(404, "not found");
    }
    return handler(request);
}

void FixtureHttpServer::serve(int fd)
{
    // Removes the descriptor from m_openFds and closes it under the lock, so stop never shuts down
    // a descriptor that is already closed or reused.
    auto finish = [&] {
        std::lock_guard lock(m_mutex);
        m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
        ::close(fd);
    };

    std::string buffer;
    if (!readUntil(fd, buffer, "\r\n\r\n")) {
        finish();
        return;
    }
    const size_t headEnd = buffer.find("\r\n\r\n");
    const std::string head = buffer.substr(0, headEnd);
    // Whatever followed the blank line is the start of the body and stays in buffer.
    buffer.erase(0, headEnd + 4);

    RecordedRequest request;
    size_t lineStart = 0;
    bool first = true;
    // Lines are split on CRLF, and the last line has no CRLF so it ends at head.size(). Each step
    // skips the two separator bytes, which carries lineStart past the end after the last line.
    while (lineStart <= head.size()) {
        size_t lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string::npos) {
            lineEnd = head.size();
        }
        const std::string line = head.substr(lineStart, lineEnd - lineStart);
        if (first) {
            const auto sp1 = line.find(' ');
            // The request line "POST /v1/chat?x=1 HTTP/1.1" gives method POST, target
            // /v1/chat?x=1, path /v1/chat and query x=1.
            const auto sp2 = line.find(' ', sp1 + 1);
            request.method = line.substr(0, sp1);
            request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
            const auto q = request.target.find('?');
            request.path = request.target.substr(0, q);
            request.query = q == std::string::npos ? std::string() : request.target.substr(q + 1);
            first = false;
        } else if (const auto colon = line.find(':'); colon != std::string::npos) {
            // Lines without a colon are skipped. The name is kept as sent and the value is
            // trimmed.
            request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        }
        lineStart = lineEnd + 2;
    }

    if (auto expect = request.header("Expect"); expect && iequals(*expect, "100-continue")) {
        // Answering 100-continue lets a client that waits for it go on to send the body.
        sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    const auto contentLength = request.header("Content-Length");
    const auto transferEncoding = request.header("Transfer-Encoding");
    if (transferEncoding && iequals(*transferEncoding, "chunked")) {
        for (;;) {
            if (!readUntil(fd, buffer, "\r\n")) {
                break;
            }
            const size_t eol = buffer.find("\r\n");
            // Chunk sizes are hexadecimal: "a" announces ten bytes, followed by those bytes and a
            // CRLF, which is why size + 2 bytes are awaited.
            const size_t size = std::stoul(buffer.substr(0, eol), nullptr, 16);
            buffer.erase(0, eol + 2);
            if (!readAtLeast(fd, buffer, size + 2)) {
                break;
            }
            request.body.append(buffer, 0, size);
            buffer.erase(0, size + 2);
            // The zero-size chunk ends the body, and its trailing CRLF was already erased above.
            if (size == 0) {
                break;
            }
        }
    } else if (contentLength) {
        const size_t need = std::stoul(*contentLength);
        // A short body is not treated as an error: the body keeps whatever arrived before the peer
        // closed.
        readAtLeast(fd, buffer, need);
        request.body = buffer.substr(0, std::min(need, buffer.size()));
    }

    {
        // The request is recorded before any reply is chosen, so it counts even when the reply
        // drops the connection or never comes.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }
    m_changed.notify_all();

    const ScriptedReply reply = replyFor(request);
    // pause returns false once stop has begun, so a stopping server closes instead of replying.
    if (!pause(reply.pauseBeforeHead) || reply.dropBeforeHead) {
        finish();
        return;
    }
    if (reply.notHttpBytes) {
        sendAll(fd, *reply.notHttpBytes);
        finish();
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [k, v] : reply.headers) {
        out += k + ": " + v + "\r\n";
    }
    if (reply.chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    } else {
        // The Content-Length covers every piece even when dropAfterPieces cuts the body, so the
        // client sees a body shorter than announced.
        out += "Content-Length: " + std::to_string(reply.wholeBody().size()) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    if (!sendAll(fd, out)) {
        finish();
        return;
    }
    for (size_t i = 0; i < reply.pieces.size(); ++i) {
        // With dropAfterPieces n, pieces 0 to n-1 are sent and the connection closes before piece
        // n. A count of zero sends only the head.
        if (reply.dropAfterPieces && i >= *reply.dropAfterPieces) {
            finish();
            return;
        }
        const auto& piece = reply.pieces[i];
        // hold runs before the piece's pause, on this connection's thread, and can block it for as
        // long as the test needs.
        if (reply.hold && i == reply.holdAt) {
            reply.hold();
        }
        if (!pause(piece.pauseBefore)) {
            finish();
            return;
        }
        std::string data = piece.data;
        if (reply.chunked) {
            if (data.empty()) {
                continue; // an empty chunk would end the body
            }
            char size[32];
            // The chunk size is written in hex, so a ten-byte piece goes out as "a", CRLF, the
            // data, CRLF.
            std::snprintf(size, sizeof size, "%zx\r\n", data.size());
            data = size + data + "\r\n";
        }
        if (!sendAll(fd, data)) {
            finish();
            return;
        }
    }
    // This is reached only with a count equal to the number of pieces: every piece went out, but
    // the connection closes without the terminating zero chunk. A larger count is ignored.
    if (reply.dropAfterPieces && *reply.dropAfterPieces <= reply.pieces.size()) {
        finish();
        return;
    }
    if (reply.chunked) {
        sendAll(fd, "0\r\n\r\n");
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket goes away.
    char sink[256];
    pollfd p{ fd, POLLIN, 0 };
    // Once the write side is shut down, the client has up to one second to send or close, and a
    // single recv takes whatever arrives.
    if (::poll(&p, 1, 1000) > 0) {
        (void)::recv(fd, sink, sizeof sink, 0);
    }
    finish();
}

} // namespace vbtest
