#pragma once

// The plug-in HTTP server: listens on the loopback address only, serves its routes on threads of its own and
// answers every route with status 200 and a JSON object. It refuses, before any route runs, a Host header that
// is not a loopback name or address, an http(s) Origin that is not a loopback origin and a request that a browser
// marks as made by a page of another site ("Sec-Fetch-Site" "cross-site" or "same-site") (403), and a body over
// the limit (413); these are its only other replies besides the library's own for unmatched paths.
//
// Thread contract: routes are added before listen(); run() blocks the calling thread until stop(); stop() and
// port() may be called from any thread, also before run() starts (run() then returns at once).

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vb {

struct HttpServerOptions {
    std::string host = "127.0.0.1";
    int port = 0; // 0 takes any free port
    std::size_t maxBodyBytes = 64 * 1024 * 1024;
    std::size_t workerThreads = 0; // 0 chooses a default
    QString filesRoot; // served read-only under "/files/:path"; empty serves nothing
};

// A route's handler: the request body in, the JSON text of its status-200 reply out. It may throw ApiError.
using BodyHandler = std::function<std::string(std::string_view body)>;

class HttpApiServer final {
public:
    explicit HttpApiServer(HttpServerOptions options);
    ~HttpApiServer();
    HttpApiServer(const HttpApiServer&) = delete;
    HttpApiServer& operator=(const HttpApiServer&) = delete;

    // Registers `path` (matched exactly, every method) in call order.
    void addRoute(const std::string& path, BodyHandler handler);
    // Registers "/files/:path" for the files root.
    void addFilesRoute();

    // Binds and listens; nullopt on success, else the error's description.
    [[nodiscard]] std::optional<std::string> listen();
    // The port listened on (after a successful listen()).
    [[nodiscard]] int port() const;

    void run();
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace vb
