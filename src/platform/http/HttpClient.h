#pragma once

// Outbound HTTP on libcurl: streamed replies read line by line, whole small replies, and downloads to a file.
// TLS verification is always on. Nothing here prints a header or a body (they may hold keys).
//
// Thread contract: every function may be called from any thread, several at once; each call blocks its caller
// until the transfer ends, fails, times out or is cancelled through its CancelToken.

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vb::http {

// Sent in this order. The client adds only Host and Content-Length (no Accept or Expect of its own). A header with
// an empty value is sent empty (not dropped). Names and values holding a line break or NUL make the request a
// badRequest.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // Longest silence allowed before the head arrives and between two pieces of the body.
    std::chrono::milliseconds idleTimeout{ 60000 };
    std::chrono::milliseconds connectTimeout{ 30000 };
    // Off for API requests. When on, at most 10 redirects are followed, never from https to plain http, and the
    // Authorization header is not sent on to another host.
    bool followRedirects = false;
    // Tests: the one certificate (PEM) trusted in place of the system's authorities, so that a fixture server on
    // this machine can be reached over TLS. Empty: the system's authorities.
    std::string trustedCertificatePem;
};

struct Head {
    int status = 0;
    Headers headers;
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const; // case-insensitive
};

enum class TransferFailure {
    none,
    badRequest, // the URL or method cannot be used
    network, // could not connect, TLS failure, connection broken mid-way
    badResponse, // the peer answered with something that is not HTTP
    timedOut, // the idle time-out passed
    cancelled,
    tooLarge, // the body passed the caller's limit
    file, // the download target could not be written
};

struct Result {
    TransferFailure failure = TransferFailure::none;
    int status = 0; // 0 when no head arrived
    std::string errorText; // for diagnostics; never holds a header or body
    [[nodiscard]] bool ok() const { return failure == TransferFailure::none; }
};

// Cancels a transfer from another thread; the transfer ends with TransferFailure::cancelled soon after.
class CancelToken final {
public:
    void cancel() { m_cancelled.store(true); }
    [[nodiscard]] bool cancelled() const { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled{ false };
};

// While a scope lives, the transfers its thread starts without a token of their own use its token: a caller that
// cannot reach the transfers deep below it (a provider client asked to stop) cancels them all at once.
class CancelScope final {
public:
    explicit CancelScope(std::shared_ptr<CancelToken> token);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    std::shared_ptr<CancelToken> m_previous;
};

// The token of the innermost scope on this thread; null outside every scope.
[[nodiscard]] std::shared_ptr<CancelToken> currentCancelToken();

// Whether `host` names this machine: "localhost" (any case) or a loopback address (127.0.0.0/8, ::1, ::ffff:127.x.x.x)
// in every form QHostAddress reads ("127.1", "2130706433", "0x7f.1", "[::1]", "::1%lo", white space around it).
[[nodiscard]] bool isLoopbackHost(std::string_view host);

// Whether `url` names this machine: its host is a loopback host (isLoopbackHost). Such a
// request goes straight to the host, never through a proxy the environment names, which could not reach this
// machine's loopback; every other host keeps the environment's proxy settings.
[[nodiscard]] bool isLoopbackUrl(std::string_view url);

// Called once, with the final head (interim 1xx heads and followed redirects are not shown). Return false to stop
// reading (the transfer then ends with TransferFailure::cancelled).
using HeadHandler = std::function<bool(const Head&)>;
// One line of the body: split on "\n", a trailing "\r" removed; a last line without "\n" is delivered at the end
// of a body that arrived whole (not after a failure). A line longer than 16 MiB ends the transfer with tooLarge.
using LineHandler = std::function<bool(std::string_view line)>;

Result streamLines(const Request& request, const HeadHandler& onHead, const LineHandler& onLine,
    const std::shared_ptr<CancelToken>& cancel = {});

// The whole body into `body`, at most `maxBytes`.
Result fetch(const Request& request, std::string& body, std::size_t maxBytes = 16u << 20,
    const std::shared_ptr<CancelToken>& cancel = {});

// Downloads the body to `path` (written as it arrives; the caller verifies and renames). Any status is written;
// the caller decides what a status means. At most `maxBytes`. The file is created when the head arrives; after a
// failure it may hold part of the body.
Result downloadToFile(const Request& request, const QString& path, std::uint64_t maxBytes,
    const std::shared_ptr<CancelToken>& cancel = {});

} // namespace vb::http
