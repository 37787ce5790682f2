/*
 * Gives the three public request kinds (lines streamed, a whole body, a download to a file) one
 * path: each builds a body sink over its own splitter, string or file and passes it to perform,
 * which checks the request, sets up a CurlTransfer on its own stack frame, drives it and reads the
 * Ending as a Result. Every error text comes from failureText, as a fixed sentence or one quoting
 * curl_easy_strerror. A transfer's token is the caller's own or, failing that, the innermost
 * CancelScope's on the calling thread, kept in a thread-local pointer. Loopback checks read the
 * host with curl's URL parser, then QHostAddress.
 */
#include "platform/http/HttpClient.h"

#include "platform/http/CurlTransfer.h"
#include "platform/http/LineSplitter.h"

#include <QFile>
#include <QHostAddress>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <utility>

namespace vb::http {

namespace {

// 16 << 20 is 16,777,216 bytes (16 MiB), the per-line limit the public header promises for
// streamLines.
constexpr std::size_t kMaxLineBytes = 16u << 20;

void ensureGlobalInit()
{
    static std::once_flag once;
    // curl_global_init is not thread-safe; call_once runs it once per process even when several
    // threads start their first transfer at the same moment.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isToken(std::string_view s)
{
    // A method or header name must be a non-empty run of letters, digits and the listed
    // punctuation, so "GET" passes while "GE T" or "X-A:" fails.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

bool isSafeValue(std::string_view s)
{
    // The explicit length 3 keeps the NUL in the set, since a plain literal would end before it;
    // refusing CR and LF keeps a value from starting a header line of its own.
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The one place that words a failure. The texts may be shown as a dialog's error text; they never quote the request
// (its URL may be long, its headers and body may hold keys).
std::string failureText(TransferFailureReason reason, CURLcode code = CURLE_OK)
{
    // Every reason but curl has a fixed sentence; curl falls through to the second switch, which
    // groups curl's codes by what the reader can act on.
    switch (reason) {
    case TransferFailureReason::emptyAddress:
        return "The address is empty.";
    case TransferFailureReason::invalidMethod:
        return "The request method is not valid.";
    case TransferFailureReason::invalidHeader:
        return "A request header is not valid.";
    case TransferFailureReason::invalidAddress:
        return "The address is not a valid http or https URL.";
    case TransferFailureReason::setUp:
        return "The network layer could not be set up.";
    case TransferFailureReason::cancelled:
        return "The request was cancelled.";
    case TransferFailureReason::timedOut:
        return "The request timed out.";
    case TransferFailureReason::tooLarge:
        return "The response is larger than allowed.";
    case TransferFailureReason::fileUnwritable:
        return "The downloaded file could not be written.";
    case TransferFailureReason::failed:
        return "The network request failed.";
    case TransferFailureReason::curl:
        break;
    }
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "A server with the specified host name could not be found.";
    case CURLE_COULDNT_CONNECT:
        return "Could not connect to the server.";
    case CURLE_OPERATION_TIMEDOUT:
        // Reuses the fixed sentence, so curl's own time-out reads the same as the drive's idle
        // time-out.
        return failureText(TransferFailureReason::timedOut);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return "A secure connection to the server could not be made.";
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return "The network connection was lost.";
    case CURLE_TOO_MANY_REDIRECTS:
        return "Too many redirects.";
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return failureText(TransferFailureReason::invalidAddress);
    default:
        // Any other code, e.g. CURLE_ABORTED_BY_CALLBACK, is quoted through curl's own error
        // string inside the generic sentence.
        return std::string("The network request failed (") + curl_easy_strerror(code) + ").";
    }
}

// The status is passed through so a failure after the head still reports the peer's status; 0
// means no head was shown.
Result failed(const Problem& problem, int status = 0)
{
    Result r;
    r.failure = problem.failure;
    r.status = status;
    r.errorText = failureText(problem.reason, problem.code);
    return r;
}

// A request curl could not send as given, or one whose header or address text would change its shape on the wire.
std::optional<Problem> requestProblem(const Request& request)
{
    // Checks run in this order and the first failing one names the reason: an empty URL with a bad
    // method reports emptyAddress.
    if (request.url.empty()) {
        return Problem{ TransferFailure::badRequest, TransferFailureReason::emptyAddress };
    }
    if (!isToken(request.method)) {
        return Problem{ TransferFailure::badRequest, TransferFailureReason::invalidMethod };
    }
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name) || !isSafeValue(value)) {
            return Problem{ TransferFailure::badRequest, TransferFailureReason::invalidHeader };
        }
    }
    if (!isSafeValue(request.url)
        || !(startsWithNoCase(request.url, "http://") || startsWithNoCase(request.url, "https://"))) {
        return Problem{ TransferFailure::badRequest, TransferFailureReason::invalidAddress };
    }
    return std::nullopt;
}

// The drive gave up before curl finished.
Problem abandonment(TransferFailure why)
{
    switch (why) {
    case TransferFailure::cancelled:
        return { TransferFailure::cancelled, TransferFailureReason::cancelled };
    case TransferFailure::timedOut:
        return { TransferFailure::timedOut, TransferFailureReason::timedOut };
    // The only other way the drive gives up is a failure of curl's multi interface, worded as the
    // generic network failure.
    default:
        return { TransferFailure::network, TransferFailureReason::failed };
    }
}

// A head handler or the body sink stopped the transfer.
Problem stoppage(TransferFailure stoppedBy)
{
    switch (stoppedBy) {
    case TransferFailure::cancelled:
        return { TransferFailure::cancelled, TransferFailureReason::cancelled };
    case TransferFailure::tooLarge:
        return { TransferFailure::tooLarge, TransferFailureReason::tooLarge };
    case TransferFailure::file:
        return { TransferFailure::file, TransferFailureReason::fileUnwritable };
    default:
        // Any other kind, e.g. network, keeps that kind and gets the generic text.
        return { stoppedBy, TransferFailureReason::failed };
    }
}

// curl's own result; none for CURLE_OK.
std::optional<Problem> curlProblem(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return std::nullopt;
    // Raised when an announced length exceeds the maxBytes given to configure; reported like the
    // sink's own tooLarge.
    case CURLE_FILESIZE_EXCEEDED:
        return Problem{ TransferFailure::tooLarge, TransferFailureReason::tooLarge };
    case CURLE_OPERATION_TIMEDOUT:
        return Problem{ TransferFailure::timedOut, TransferFailureReason::curl, code };
    case CURLE_URL_MALFORMAT:
        return Problem{ TransferFailure::badRequest, TransferFailureReason::curl, code };
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
        return Problem{ TransferFailure::badResponse, TransferFailureReason::curl, code };
    default:
        return Problem{ TransferFailure::network, TransferFailureReason::curl, code };
    }
}

// What the end of a transfer means for its caller: a give-up of the drive first, then a stop by a handler or the
// sink, then curl's own result.
Result outcome(const Ending& ending)
{
    // The earlier checks win, so a transfer that was abandoned or stopped never reports whatever
    // code curl returned for it.
    if (ending.abandoned) {
        return failed(abandonment(*ending.abandoned), ending.status);
    }
    if (ending.stoppedBy != TransferFailure::none) {
        return failed(stoppage(ending.stoppedBy), ending.status);
    }
    if (const auto problem = curlProblem(ending.code)) {
        return failed(*problem, ending.status);
    }
    // Success carries only the status; errorText stays empty.
    Result ok;
    ok.status = ending.status;
    return ok;
}

// Validate, configure, drive, map: each step ends the request with its own failure.
Result perform(const Request& request, const HeadHandler& onHead, const BodySink& onBody,
    const std::shared_ptr<CancelToken>& ownCancel, std::optional<std::uint64_t> maxBytes)
{
    // A token passed in wins over the scope's; with neither, cancel is null and the transfer
    // cannot be cancelled.
    const std::shared_ptr<CancelToken> cancel = ownCancel ? ownCancel : currentCancelToken();
    // Runs before anything below touches curl, including the handles configure creates.
    ensureGlobalInit();
    if (const auto problem = requestProblem(request)) {
        return failed(*problem);
    }
    CurlTransfer transfer(onHead, onBody, cancel.get());
    if (const auto problem = transfer.configure(request, maxBytes)) {
        return failed(*problem);
    }
    return outcome(transfer.drive(request.idleTimeout));
}

// One per thread, so a scope on one thread never cancels transfers started on another.
thread_local std::shared_ptr<CancelToken> t_scopeToken;

} // namespace

bool isLoopbackHost(std::string_view host)
{
    const QString text = QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size()));
    if (text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    QStringView bare = text;
    // Strips the brackets of a URL's IPv6 literal, "[::1]" to "::1", only when both are present.
    if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']'))) {
        bare = bare.mid(1, bare.size() - 2);
    }
    // QHostAddress reads every form a URL parser or a Host header may hold: "127.1", "2130706433", "0x7f.1",
    // "::ffff:127.0.0.1", a scope ("::1%lo").
    const QHostAddress address(bare.toString());
    // isNull catches text that is no address at all, e.g. "example.com", which is answered false
    // here without any name lookup.
    return !address.isNull() && address.isLoopback();
}

bool isLoopbackUrl(std::string_view url)
{
    // Read with curl's own parser, so the host decided on is the one the transfer connects to ("127.1", a user part
    // before an "@" and the like are read the same way).
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    // curl_url_set needs a NUL-terminated string, so the view is copied; a URL curl's parser
    // rejects is not counted as loopback.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
        return false;
    }
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        return false;
    }
    const bool loopback = isLoopbackHost(host);
    // The host string was allocated by curl and is released with curl_free once it has been
    // checked.
    curl_free(host);
    return loopback;
}

std::optional<std::string> Head::header(std::string_view name) const
{
    // A linear scan in arrival order; with a repeated header the first value is returned.
    for (const auto& [k, v] : headers) {
        if (equalsNoCase(k, name)) {
            return v;
        }
    }
    return std::nullopt;
}

CancelScope::CancelScope(std::shared_ptr<CancelToken> token)
    : m_previous(std::exchange(t_scopeToken, std::move(token)))
{
}

CancelScope::~CancelScope()
{
    t_scopeToken = std::move(m_previous);
}

std::shared_ptr<CancelToken> currentCancelToken()
{
    return t_scopeToken;
}

Result streamLines(const Request& request, const HeadHandler& onHead, const LineHandler& onLine,
    const std::shared_ptr<CancelToken>& cancel)
{
    LineSplitter lines(kMaxLineBytes);
    // Maps the splitter's outcome to the sink's answer: a line handler returning false ends the
    // transfer as cancelled, a line over the limit as tooLarge.
    const BodySink sink = [&](std::string_view bytes) {
        switch (lines.feed(bytes, onLine)) {
        case LineSplitter::Outcome::more:
            return TransferFailure::none;
        case LineSplitter::Outcome::stopped:
            return TransferFailure::cancelled;
        case LineSplitter::Outcome::tooLong:
            return TransferFailure::tooLarge;
        }
        // Reached only by a value outside the three Outcomes.
        return TransferFailure::none;
    };
    // No total limit for a stream; only the per-line limit applies.
    Result result = perform(request, onHead, sink, cancel, std::nullopt);
    // The last line without "\n" is delivered only after a whole body; a handler refusing it turns
    // success into cancelled while keeping the status.
    if (result.ok() && !lines.finish(onLine)) {
        return failed(stoppage(TransferFailure::cancelled), result.status);
    }
    return result;
}

Result fetch(
    const Request& request, std::string& body, std::size_t maxBytes, const std::shared_ptr<CancelToken>& cancel)
{
    // Cleared first, so a reused string never mixes an earlier body with this one.
    body.clear();
    const BodySink sink = [&](std::string_view bytes) {
        // Remaining room is maxBytes minus min(maxBytes, size), which cannot wrap: with maxBytes
        // 10, 8 bytes held and a 3-byte piece, 3 > 2 gives tooLarge and nothing is appended.
        if (bytes.size() > maxBytes - std::min(maxBytes, body.size())) {
            return TransferFailure::tooLarge;
        }
        body.append(bytes);
        return TransferFailure::none;
    };
    // No head handler; maxBytes also goes to configure so an announced oversized body is refused
    // early.
    return perform(request, {}, sink, cancel, maxBytes);
}

Result downloadToFile(
    const Request& request, const QString& path, std::uint64_t maxBytes, const std::shared_ptr<CancelToken>& cancel)
{
    QFile file(path);
    std::uint64_t written = 0;
    bool openFailed = false;
    const HeadHandler onHead = [&](const Head&) {
        // The file is created and truncated only for the final head; returning false stops the
        // transfer, and openFailed later reports it as a file failure rather than cancelled.
        openFailed = !file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        return !openFailed;
    };
    const BodySink sink = [&](std::string_view bytes) {
        // The same remaining-room arithmetic as fetch, in 64 bits.
        if (bytes.size() > maxBytes - std::min<std::uint64_t>(maxBytes, written)) {
            return TransferFailure::tooLarge;
        }
        // A short write stops the transfer as a file failure.
        if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
            return TransferFailure::file;
        }
        written += bytes.size();
        return TransferFailure::none;
    };
    Result result = perform(request, onHead, sink, cancel, maxBytes);
    // Flushes only an opened file; a failed flush matters only when the transfer itself succeeded.
    const bool flushed = !file.isOpen() || file.flush();
    file.close();
    if (openFailed || (result.ok() && !flushed)) {
        return failed(stoppage(TransferFailure::file), result.status);
    }
    return result;
}

} // namespace vb::http
