/*
 * Builds the plug-in server on the HTTP library. Each accepted connection is read through
 * ConnectionStream, and every request first passes checkRequest in the pre-routing handler before
 * it reaches a JSON route or the files route. Any ApiError or other exception thrown on that path
 * becomes a JSON error reply in the single exception handler. listen() binds and widens the
 * backlog, and run() serves until stop(). stop() and run() share the stopRequested and inRun
 * flags, so a stop that comes before the library's loop starts is not lost.
 */
#include "pluginapi/HttpApiServer.h"

#include "app/Endpoints.h"
#include "pluginapi/ApiError.h"
#include "pluginapi/ConnectionStream.h"
#include "pluginapi/FileBrowser.h"

#include <QUrl>

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace vb {

// Produces {"Code": status, "Message": text}. Invalid UTF-8 in the message is replaced instead of
// making dump() throw while an error reply is being built.
std::string apiErrorBody(const ApiError& error)
{
    return nlohmann::json{ { "Code", error.httpStatus() }, { "Message", error.what() } }.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Each connection is closed after this many requests; the last one is passed to the library with
// its close-connection flag set.
constexpr std::size_t kRequestsPerConnection = 100;

// Strips spaces and tabs at both ends only; an all-blank value becomes empty.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// One to five ASCII digits, e.g. "9080"; an empty port after ":" fails.
bool isPort(std::string_view text)
{
    return !text.empty() && text.size() <= 5
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A Host header names this machine when its host part is a loopback name or address ("localhost",
// "127.0.0.1:9080", "[::1]:9080"). A page elsewhere that rebinds its own name to 127.0.0.1 still sends its name.
bool isLoopbackHostHeader(std::string_view value)
{
    // A bracketed IPv6 host keeps its brackets: "[::1]:9080" gives host "[::1]" and rest ":9080".
    // Otherwise the first colon splits, so an unbracketed "::1" gives an empty host and is
    // refused.
    value = trimmed(value);
    std::string_view host = value;
    std::string_view rest;
    if (value.substr(0, 1) == "[") {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = value.substr(0, close + 1);
        rest = value.substr(close + 1);
    } else if (const std::size_t colon = value.find(':'); colon != std::string_view::npos) {
        host = value.substr(0, colon);
        rest = value.substr(colon);
    }
    // Whatever follows the host must be ':' and a port: "localhost:" (empty port) and "[::1]x" are
    // refused.
    if (!rest.empty() && (rest.front() != ':' || !isPort(rest.substr(1)))) {
        return false;
    }
    return !host.empty() && endpoints::isLoopbackHost(QString::fromUtf8(host.data(), static_cast<int>(host.size())));
}

// Only web pages send an http(s) Origin; the plug-in's own requests send none or another scheme.
bool isAcceptedOrigin(const std::string& value)
{
    // A value with no http(s) scheme after parsing, such as "null" (no scheme at all), is accepted
    // here; sandboxed pages are refused through Sec-Fetch-Site instead.
    const QUrl origin(QString::fromStdString(std::string(trimmed(value))), QUrl::StrictMode);
    const QString scheme = origin.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return true;
    }
    return endpoints::isLoopbackHost(origin.host());
}

// Browsers say on every request a page makes, image tags and sandboxed frames ("Origin: null") included, whether
// it comes from another site; the plug-in and command-line clients send no such header.
bool isRequestFromAnotherSite(const httplib::Request& request)
{
    // Every Sec-Fetch-Site value is checked, trimmed and compared case-insensitively;
    // "same-origin" and "none" pass.
    for (size_t i = 0; i < request.get_header_value_count("Sec-Fetch-Site"); ++i) {
        const std::string site
            = QString::fromStdString(std::string(trimmed(request.get_header_value("Sec-Fetch-Site", i))))
                  .toLower()
                  .toStdString();
        if (site == "cross-site" || site == "same-site") {
            return true;
        }
    }
    return false;
}

void checkRequest(const httplib::Request& request)
{
    // The oversized-body refusal comes first, so such a request gets 413 whatever its other
    // headers say. Each check throws, and the exception handler turns the ApiError into the reply.
    if (request.has_header(kRefusedHeader)) {
        throw ApiError(413, "Request body too large");
    }
    // A missing Host passes; two or more Host headers are refused outright, so no single value has
    // to be picked.
    const size_t hosts = request.get_header_value_count("Host");
    if (hosts > 1 || (hosts == 1 && !isLoopbackHostHeader(request.get_header_value("Host")))) {
        throw ApiError(403, "Forbidden");
    }
    for (size_t i = 0; i < request.get_header_value_count("Origin"); ++i) {
        if (!isAcceptedOrigin(request.get_header_value("Origin", i))) {
            throw ApiError(403, "Forbidden");
        }
    }
    if (isRequestFromAnotherSite(request)) {
        throw ApiError(403, "Forbidden");
    }
}

// Routes are registered as regular expressions; escaping every metacharacter makes the path match
// literally, e.g. "/api.v1" becomes "/api\.v1".
std::string routePattern(const std::string& path)
{
    std::string pattern;
    for (const char c : path) {
        if (std::strchr(R"(\^$.|?*+()[]{})", c) != nullptr) {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern;
}

void serveFile(const FileBrowse& browse, httplib::Response& response)
{
    // The stream is shared with the provider lambda, which outlives this call. Opening it here
    // lets a file that vanished or cannot be opened give 404 before any reply starts.
    auto file = std::make_shared<std::ifstream>(browse.filePath.toStdString(), std::ios::binary);
    if (!*file) {
        throw ApiError(404, "Not found");
    }
    // An empty file gets a plain empty body instead of a content provider of length zero.
    if (browse.size == 0) {
        response.set_content(std::string(), browse.contentType);
        return;
    }
    // Each call of the provider seeks to the requested offset, reads at most 64 KiB and writes
    // what it got. clear() resets an earlier end-of-file so the seek works. Returning false, when
    // nothing was read or the sink refused, tells the library to stop.
    response.set_content_provider(
        browse.size, browse.contentType, [file](size_t offset, size_t length, httplib::DataSink& sink) {
            char buffer[64 * 1024];
            file->clear();
            file->seekg(static_cast<std::streamoff>(offset));
            file->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
            const std::streamsize n = file->gcount();
            return n > 0 && sink.write(buffer, static_cast<size_t>(n));
        });
}

// The library's server with connections read through ConnectionStream (see there why).
class PluginHttpServer final : public httplib::Server {
public:
    explicit PluginHttpServer(ConnectionStream::Limits limits)
        : m_limits(limits)
    {
    }

    // A valid listening socket means the server has not stopped. Each ConnectionStream polls this,
    // so a kept-alive connection stops waiting once the server stops.
    [[nodiscard]] bool listening() const { return svr_sock_ != INVALID_SOCKET; }

    // The library listens with a backlog of 5; a burst of plug-in connections should not be dropped.
    void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

    // Closes a socket bound but never served.
    void closeListener()
    {
        // exchange() lets only one caller take the socket, so it is closed at most once.
        const socket_t socket = svr_sock_.exchange(INVALID_SOCKET);
        if (socket != INVALID_SOCKET) {
            ::shutdown(socket, SHUT_RDWR);
            ::close(socket);
        }
    }

private:
    // Replaces the library's per-connection loop. ConnectionStream reads each whole request and
    // presents it normalised, and the library's process_request then parses and routes it.
    bool process_and_close_socket(socket_t socket) override
    {
        // A reply goes out in several writes (head, then body); without this each waits for the peer's delayed
        // acknowledgement of the one before.
        int noDelay = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        ConnectionStream stream(socket, m_limits, [this] { return listening(); });
        for (std::size_t served = 0;; ++served) {
            const ConnectionStream::Next next = stream.prepareNext();
            if (next == ConnectionStream::Next::closed) {
                break;
            }
            // A head or chunked body that cannot be read never reaches the library: the 400 is
            // written raw and the connection ends.
            if (next == ConnectionStream::Next::malformed) {
                stream.writeRawReply(400, "Bad Request", apiErrorBody(ApiError(400, "Bad request")));
                break;
            }
            // The 100th request, or any request once the server is stopping, is marked last so its
            // reply closes the connection; e.g. served = 99 gives last.
            const bool last = served + 1 >= kRequestsPerConnection || !listening();
            bool closed = false;
            // Stop when the library reports failure, the peer closed, or this was the last
            // request.
            if (!process_request(stream, last, closed, nullptr) || closed || last) {
                break;
            }
        }
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
        // The socket has already been shut down and closed above on every path out of the loop.
        return true;
    }

    ConnectionStream::Limits m_limits;
};

// Only the body limit follows the options; head size and timeouts keep the Limits defaults.
ConnectionStream::Limits limitsFor(const HttpServerOptions& options)
{
    ConnectionStream::Limits limits;
    limits.maxBodyBytes = options.maxBodyBytes;
    return limits;
}

} // namespace

class HttpApiServer::Impl {
public:
    // options is declared before server, so it is already moved in when limitsFor reads it.
    explicit Impl(HttpServerOptions serverOptions)
        : options(std::move(serverOptions))
        , server(limitsFor(options))
    {
    }

    HttpServerOptions options;
    PluginHttpServer server;
    int port = 0;
    // stopRequested marks that stop() was called, and inRun that run() is between its start and
    // return; together they cover the moment before the library's loop runs.
    std::atomic<bool> stopRequested{ false };
    std::atomic<bool> inRun{ false };
};

HttpApiServer::HttpApiServer(HttpServerOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options)))
{
    auto& server = m_impl->server;
    // Worker count is the option when non-zero, else four per hardware thread with a floor of 32.
    // For example, 16 threads give 64 and 4 give 32; a hardware_concurrency() of 0 counts as 1.
    const std::size_t workers = m_impl->options.workerThreads != 0
        ? m_impl->options.workerThreads
        : std::max<std::size_t>(32, 4 * std::max(1u, std::thread::hardware_concurrency()));
    server.new_task_queue = [workers] {
        return new httplib::ThreadPool(workers);
    };
    // Another program, or a second copy of this one, must not share the port: no SO_REUSEPORT.
    server.set_socket_options([](socket_t socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_write_timeout(30, 0);
    // Matches the limit ConnectionStream enforces while reading the body.
    server.set_payload_max_length(m_impl->options.maxBodyBytes);
    // A refusal throws out of checkRequest; Unhandled lets a passing request go on to its route.
    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
        checkRequest(request);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The one place where a refusal or an unexpected failure becomes the reply.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        // An ApiError keeps its status and message; any other exception becomes a 500 with a fixed
        // message, so its own text is not sent.
        int status = 500;
        std::string body;
        try {
            std::rethrow_exception(error);
        } catch (const ApiError& refusal) {
            status = refusal.httpStatus();
            body = apiErrorBody(refusal);
        } catch (...) {
            body = apiErrorBody(ApiError(500, "Internal error"));
        }
        response.status = status;
        response.set_content(body, "application/json");
    });
}

HttpApiServer::~HttpApiServer()
{
    stop();
}

void HttpApiServer::addRoute(const std::string& path, BodyHandler handler)
{
    // The handler sees only the body; method, headers and query are ignored, and anything it
    // throws goes to the exception handler.
    auto serve = [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
        const std::string reply = handler(request.body);
        response.status = 200;
        response.set_content(reply, "application/json");
    };
    // Requests reach the library only as GET, HEAD or POST (ConnectionStream).
    m_impl->server.Get(routePattern(path), serve);
    m_impl->server.Post(routePattern(path), serve);
}

void HttpApiServer::addFilesRoute()
{
    // The root is copied into the lambda when the route is added.
    auto serve = [root = m_impl->options.filesRoot](const httplib::Request& request, httplib::Response& response) {
        // The raw target is used, so a "%2F" inside the single segment stays distinct from a real
        // "/".
        const FileBrowse browse = browseFiles(root, request.target);
        switch (browse.kind) {
        case FileBrowse::Kind::notFound:
            throw ApiError(404, "Not found");
        case FileBrowse::Kind::refused:
            throw ApiError(403, "Forbidden");
        case FileBrowse::Kind::listing:
            response.status = 200;
            response.set_content(browse.listing, browse.contentType);
            return;
        case FileBrowse::Kind::file:
            response.status = 200;
            serveFile(browse, response);
            return;
        }
    };
    // "(.+)" only makes the route match; the path itself is taken from the target.
    m_impl->server.Get("/files/(.+)", serve);
    m_impl->server.Post("/files/(.+)", serve);
}

std::optional<std::string> HttpApiServer::listen()
{
    auto& impl = *m_impl;
    // Cleared so that a failure which sets no errno reports "cannot listen" instead of an older
    // error.
    errno = 0;
    bool bound = false;
    if (impl.options.port == 0) {
        // With port 0 the library picks a free port and returns it; a value of 0 or below means
        // failure.
        impl.port = impl.server.bind_to_any_port(impl.options.host);
        bound = impl.port > 0;
    } else {
        bound = impl.server.bind_to_port(impl.options.host, impl.options.port);
        impl.port = impl.options.port;
    }
    if (!bound) {
        const int error = errno;
        return std::string(error != 0 ? std::strerror(error) : "cannot listen") + " (" + impl.options.host + ":"
            + std::to_string(impl.options.port) + ")";
    }
    impl.server.widenBacklog();
    return std::nullopt;
}

int HttpApiServer::port() const
{
    return m_impl->port;
}

void HttpApiServer::run()
{
    auto& impl = *m_impl;
    impl.inRun = true;
    // A stop() that came first skips the loop, so run() returns at once.
    if (!impl.stopRequested) {
        impl.server.listen_after_bind();
    }
    impl.inRun = false;
}

void HttpApiServer::stop()
{
    auto& impl = *m_impl;
    impl.stopRequested = true;
    // The library's stop only acts once its loop runs; wait out the moment between run() and that.
    while (impl.inRun && !impl.server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A running loop is stopped by the library; otherwise only the listener bound by listen() is
    // closed.
    if (impl.server.is_running()) {
        impl.server.stop();
    } else {
        impl.server.closeListener();
    }
}

} // namespace vb
