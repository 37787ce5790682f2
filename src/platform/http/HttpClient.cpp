#include "platform/http/HttpClient.h"

#include "platform/http/LineSplitter.h"

#include <QFile>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

namespace vb::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxLineBytes = 16u << 20;
constexpr int kMaxRedirects = 10;
// How often a quiet transfer looks at its cancel token and its idle time-out.
constexpr std::chrono::milliseconds kPollSlice{ 50 };

void ensureGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

bool isToken(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

bool isSafeValue(std::string_view s)
{
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Descriptions a user may see as a dialog's error text. They never quote the request (its URL may be long, its
// headers and body may hold keys).
std::string describe(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "A server with the specified host name could not be found.";
    case CURLE_COULDNT_CONNECT:
        return "Could not connect to the server.";
    case CURLE_OPERATION_TIMEDOUT:
        return "The request timed out.";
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
        return "The address is not a valid http or https URL.";
    default:
        return std::string("The network request failed (") + curl_easy_strerror(code) + ").";
    }
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Receives body bytes; returns Failure::none to go on, anything else to stop the transfer with that failure.
using BodySink = std::function<Failure(std::string_view bytes)>;

// What curl's callbacks see of one transfer. Every callback runs on the caller's thread, inside curl_multi_perform.
struct Transfer {
    CURL* easy = nullptr;
    const HeadHandler* onHead = nullptr;
    const BodySink* onBody = nullptr;
    const CancelToken* cancel = nullptr;
    bool followRedirects = false;
    Head head;
    bool headDelivered = false;
    Failure stoppedBy = Failure::none;
    Clock::time_point lastActivity = Clock::now();

    bool deliverHead()
    {
        headDelivered = true;
        if (head.status == 0) {
            long code = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
            head.status = static_cast<int>(code);
        }
        if (*onHead && !(*onHead)(head)) {
            stoppedBy = Failure::cancelled;
            return false;
        }
        return true;
    }
};

int parseStatus(std::string_view statusLine)
{
    const auto space = statusLine.find(' ');
    if (space == std::string_view::npos || statusLine.size() < space + 4) {
        return 0;
    }
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(statusLine[i]))) {
            return 0;
        }
        status = status * 10 + (statusLine[i] - '0');
    }
    return status;
}

std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    t.lastActivity = Clock::now();
    if (t.headDelivered) {
        return length; // trailers of a chunked body
    }
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        t.head = Head{};
        t.head.status = parseStatus(line);
        return length;
    }
    if (line.empty()) {
        const int status = t.head.status;
        if (status >= 100 && status < 200) {
            return length; // an interim head; the real one follows
        }
        if (t.followRedirects && status >= 300 && status < 400 && t.head.header("Location")) {
            return length; // curl follows it; the next head replaces this one
        }
        return t.deliverHead() ? length : 0;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t.head.headers.empty()) {
        auto& value = t.head.headers.back().second;
        value += ' ';
        value += trimmed(line);
        return length;
    }
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        t.head.headers.emplace_back(
            std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
    }
    return length;
}

std::size_t onBodyBytes(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    t.lastActivity = Clock::now();
    if (t.cancel && t.cancel->cancelled()) {
        t.stoppedBy = Failure::cancelled;
        return 0;
    }
    if (!t.headDelivered && !t.deliverHead()) {
        return 0;
    }
    if (length == 0) {
        return 0;
    }
    if (const Failure f = (*t.onBody)(std::string_view(data, length)); f != Failure::none) {
        t.stoppedBy = f;
        return 0;
    }
    // Time the caller spends on the bytes is not silence of the peer.
    t.lastActivity = Clock::now();
    return length;
}

Result failed(Failure failure, std::string text, int status = 0)
{
    Result r;
    r.failure = failure;
    r.errorText = std::move(text);
    r.status = status;
    return r;
}

Result perform(const Request& request, const HeadHandler& onHead, const BodySink& onBody,
    const std::shared_ptr<CancelToken>& ownCancel, std::optional<std::uint64_t> maxBytes)
{
    const std::shared_ptr<CancelToken> cancel = ownCancel ? ownCancel : currentCancelToken();
    ensureGlobalInit();
    if (request.url.empty()) {
        return failed(Failure::badRequest, "The address is empty.");
    }
    if (!isToken(request.method)) {
        return failed(Failure::badRequest, "The request method is not valid.");
    }
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name) || !isSafeValue(value)) {
            return failed(Failure::badRequest, "A request header is not valid.");
        }
    }
    const auto scheme = request.url.substr(0, std::min<std::size_t>(request.url.size(), 8));
    if (!isSafeValue(request.url) || !(iequals(scheme.substr(0, 7), "http://") || iequals(scheme, "https://"))) {
        return failed(Failure::badRequest, "The address is not a valid http or https URL.");
    }

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        return failed(Failure::network, "The network layer could not be set up.");
    }
    CURL* h = easy.get();

    Transfer transfer;
    transfer.easy = h;
    transfer.onHead = &onHead;
    transfer.onBody = &onBody;
    transfer.cancel = cancel.get();
    transfer.followRedirects = request.followRedirects;

    std::unique_ptr<curl_slist, SlistDeleter> headerList;
    auto addHeader = [&headerList](const std::string& line) {
        curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
        if (grown != nullptr) {
            (void)headerList.release();
            headerList.reset(grown);
        }
        return grown != nullptr;
    };
    bool callerSetExpect = false;
    bool callerSetAccept = false;
    bool headersOk = true;
    for (const auto& [name, value] : request.headers) {
        callerSetExpect = callerSetExpect || iequals(name, "Expect");
        callerSetAccept = callerSetAccept || iequals(name, "Accept");
        // curl drops "Name:" but sends "Name;" as a header with an empty value.
        headersOk = headersOk && addHeader(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!callerSetExpect) {
        headersOk = headersOk && addHeader("Expect:"); // no 100-continue round trip before the body
    }
    if (!callerSetAccept) {
        headersOk = headersOk && addHeader("Accept:"); // some peers treat a missing Accept differently from */*
    }
    if (!headersOk) {
        return failed(Failure::network, "The network layer could not be set up.");
    }

    CURLcode setup = CURLE_OK;
    auto set = [&setup](CURLcode c) {
        if (setup == CURLE_OK) {
            setup = c;
        }
    };
    set(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count())));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get()));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeaderLine));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBodyBytes));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
    if (request.followRedirects) {
        const bool secure = request.url.size() >= 8 && iequals(std::string_view(request.url).substr(0, 8), "https://");
        set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
        set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects)));
        set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https"));
    }
    if (maxBytes) {
        set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*maxBytes)));
    }
    if (request.method == "GET") {
        set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    } else if (request.method == "HEAD") {
        set(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
    } else {
        set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
        set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()));
        if (request.method != "POST") {
            set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
        }
    }
    if (setup != CURLE_OK) {
        return failed(setup == CURLE_URL_MALFORMAT ? Failure::badRequest : Failure::network, describe(setup));
    }

    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
        return failed(Failure::network, "The network layer could not be set up.");
    }
    struct Detach {
        CURLM* m;
        CURL* e;
        ~Detach() { curl_multi_remove_handle(m, e); }
    } detach{ multi.get(), h };

    std::optional<Failure> abandoned;
    curl_off_t uploaded = 0;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            abandoned = Failure::network;
            break;
        }
        if (running == 0) {
            break;
        }
        if (cancel && cancel->cancelled()) {
            abandoned = Failure::cancelled;
            break;
        }
        curl_off_t nowUploaded = 0;
        if (curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &nowUploaded) == CURLE_OK && nowUploaded != uploaded) {
            uploaded = nowUploaded;
            transfer.lastActivity = Clock::now();
        }
        const auto idle = Clock::now() - transfer.lastActivity;
        if (idle >= request.idleTimeout) {
            abandoned = Failure::timedOut;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request.idleTimeout - idle);
        const auto wait = std::clamp(left, std::chrono::milliseconds(1), kPollSlice);
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }

    const int status = transfer.headDelivered ? transfer.head.status : 0;
    if (abandoned) {
        switch (*abandoned) {
        case Failure::cancelled:
            return failed(Failure::cancelled, "The request was cancelled.", status);
        case Failure::timedOut:
            return failed(Failure::timedOut, "The request timed out.", status);
        default:
            return failed(Failure::network, "The network request failed.", status);
        }
    }

    CURLcode code = CURLE_OK;
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &pending)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
            code = message->data.result;
        }
    }
    if (transfer.stoppedBy != Failure::none) {
        switch (transfer.stoppedBy) {
        case Failure::cancelled:
            return failed(Failure::cancelled, "The request was cancelled.", status);
        case Failure::tooLarge:
            return failed(Failure::tooLarge, "The response is larger than allowed.", status);
        case Failure::file:
            return failed(Failure::file, "The downloaded file could not be written.", status);
        default:
            return failed(transfer.stoppedBy, "The network request failed.", status);
        }
    }
    if (code == CURLE_FILESIZE_EXCEEDED) {
        return failed(Failure::tooLarge, "The response is larger than allowed.", status);
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return failed(Failure::timedOut, describe(code), status);
    }
    if (code == CURLE_URL_MALFORMAT) {
        return failed(Failure::badRequest, describe(code), status);
    }
    if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY) {
        return failed(Failure::badResponse, describe(code), status);
    }
    if (code != CURLE_OK) {
        return failed(Failure::network, describe(code), status);
    }
    if (!transfer.headDelivered && !transfer.deliverHead()) {
        return failed(Failure::cancelled, "The request was cancelled.", transfer.head.status);
    }
    Result ok;
    ok.status = transfer.head.status;
    return ok;
}

} // namespace

std::optional<std::string> Head::header(std::string_view name) const
{
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) {
            return v;
        }
    }
    return std::nullopt;
}

namespace {
thread_local std::shared_ptr<CancelToken> t_scopeToken;
} // namespace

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
    const BodySink sink = [&](std::string_view bytes) {
        switch (lines.feed(bytes, onLine)) {
        case LineSplitter::Outcome::more:
            return Failure::none;
        case LineSplitter::Outcome::stopped:
            return Failure::cancelled;
        case LineSplitter::Outcome::tooLong:
            return Failure::tooLarge;
        }
        return Failure::none;
    };
    Result result = perform(request, onHead, sink, cancel, std::nullopt);
    if (result.ok() && !lines.finish(onLine)) {
        result.failure = Failure::cancelled;
        result.errorText = "The request was cancelled.";
    }
    return result;
}

Result fetch(
    const Request& request, std::string& body, std::size_t maxBytes, const std::shared_ptr<CancelToken>& cancel)
{
    body.clear();
    const BodySink sink = [&](std::string_view bytes) {
        if (bytes.size() > maxBytes - std::min(maxBytes, body.size())) {
            return Failure::tooLarge;
        }
        body.append(bytes);
        return Failure::none;
    };
    return perform(request, {}, sink, cancel, maxBytes);
}

Result downloadToFile(
    const Request& request, const QString& path, std::uint64_t maxBytes, const std::shared_ptr<CancelToken>& cancel)
{
    QFile file(path);
    std::uint64_t written = 0;
    bool openFailed = false;
    const HeadHandler onHead = [&](const Head&) {
        openFailed = !file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        return !openFailed;
    };
    const BodySink sink = [&](std::string_view bytes) {
        if (bytes.size() > maxBytes - std::min<std::uint64_t>(maxBytes, written)) {
            return Failure::tooLarge;
        }
        if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
            return Failure::file;
        }
        written += bytes.size();
        return Failure::none;
    };
    Result result = perform(request, onHead, sink, cancel, maxBytes);
    const bool flushed = !file.isOpen() || file.flush();
    file.close();
    if (openFailed || (result.ok() && !flushed)) {
        return failed(Failure::file, "The downloaded file could not be written.", result.status);
    }
    return result;
}

} // namespace vb::http
