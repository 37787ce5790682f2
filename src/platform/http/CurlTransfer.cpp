/*
 * Runs one HTTP transfer through libcurl's multi interface, so the calling thread can check a
 * cancel token and an idle time-out between bursts of work. configure creates the handles, builds
 * the header list and sets the options, and it must succeed before drive is called. drive loops
 * over perform and poll until curl finishes or the transfer is abandoned. Meanwhile curl calls
 * onHeaderLine and onBodyBytes on that same thread: they collect the head, hand it to the head
 * handler once and stream the body to the sink. The callbacks record in m_stoppedBy why they
 * stopped, and every sign of life refreshes m_lastActivity, the clock the idle time-out measures
 * against.
 */
#include "platform/http/CurlTransfer.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace vb::http {

namespace {

using Clock = std::chrono::steady_clock;

// Passed as CURLOPT_MAXREDIRS, and only when redirects are followed.
constexpr int kMaxRedirects = 10;
// How often a quiet transfer looks at its cancel token and its idle time-out.
constexpr std::chrono::milliseconds kPollSlice{ 50 };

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

// Reads the three characters after the first space. "HTTP/1.1 404 Not Found" gives 404 and "HTTP/2
// 200" gives 200. A line with no space, fewer than three characters after it, or a non-digit among
// them gives 0, which deliverHead later replaces with curl's own response code.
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

} // namespace

// Sizes must match first; then the bytes are compared after std::tolower. This is used for header
// names and URL schemes.
bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

CurlTransfer::CurlTransfer(const HeadHandler& onHead, const BodySink& onBody, const CancelToken* cancel)
    : m_onHead(onHead)
    , m_onBody(onBody)
    , m_cancel(cancel)
{
}

// The destructor body runs before the members are destroyed, so the easy handle leaves the multi
// handle while both still exist. m_attached skips this when configure failed before attaching.
CurlTransfer::~CurlTransfer()
{
    if (m_attached) {
        curl_multi_remove_handle(m_multi.get(), m_easy.get());
    }
}

// Gives nothing on success, or else the first problem met. A malformed URL maps to badRequest;
// every other refused option maps to network.
std::optional<Problem> CurlTransfer::configure(const Request& request, std::optional<std::uint64_t> maxBytes)
{
    m_easy.reset(curl_easy_init());
    m_multi.reset(curl_multi_init());
    if (!m_easy || !m_multi) {
        return Problem{ TransferFailure::network, TransferFailureReason::setUp };
    }
    // Built before setOptions because CURLOPT_HTTPHEADER keeps the list pointer rather than a
    // copy, so m_headers must outlive the transfer.
    m_headers = headerList(request.headers);
    if (!m_headers) {
        return Problem{ TransferFailure::network, TransferFailureReason::setUp };
    }
    m_followRedirects = request.followRedirects;
    if (const CURLcode code = setOptions(request, maxBytes); code != CURLE_OK) {
        return Problem{ code == CURLE_URL_MALFORMAT ? TransferFailure::badRequest : TransferFailure::network,
            TransferFailureReason::curl, code };
    }
    if (curl_multi_add_handle(m_multi.get(), m_easy.get()) != CURLM_OK) {
        return Problem{ TransferFailure::network, TransferFailureReason::setUp };
    }
    m_attached = true;
    return std::nullopt;
}

// The lines curl sends for the caller's headers; null when one could not be added.
CurlTransfer::HeaderList CurlTransfer::headerList(const Headers& headers)
{
    HeaderList list;
    auto add = [&list](const std::string& line) {
        // After the first node, append returns the same head pointer it was given, so the old
        // pointer is released rather than freed before the result is taken over. On failure the
        // existing list stays owned.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown != nullptr) {
            (void)list.release();
            list.reset(grown);
        }
        return grown != nullptr;
    };
    // The default Expect and Accept lines are added only when the caller named neither header,
    // compared without regard to case.
    bool callerSetExpect = false;
    bool callerSetAccept = false;
    bool added = true;
    for (const auto& [name, value] : headers) {
        callerSetExpect = callerSetExpect || equalsNoCase(name, "Expect");
        callerSetAccept = callerSetAccept || equalsNoCase(name, "Accept");
        // curl drops "Name:" but sends "Name;" as a header with an empty value.
        added = added && add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!callerSetExpect) {
        added = added && add("Expect:"); // no 100-continue round trip before the body
    }
    if (!callerSetAccept) {
        added = added && add("Accept:"); // some peers treat a missing Accept differently from */*
    }
    // After any failed append the partial list is freed and an empty one returned, which configure
    // reports as a setUp problem.
    return added ? std::move(list) : HeaderList{};
}

// The first option curl refused, or CURLE_OK.
CURLcode CurlTransfer::setOptions(const Request& request, std::optional<std::uint64_t> maxBytes)
{
    CURL* h = m_easy.get();
    CURLcode first = CURLE_OK;
    // Every option is still attempted after a failure; only the earliest refused code is kept.
    auto set = [&first](CURLcode c) {
        if (first == CURLE_OK) {
            first = c;
        }
    };
    set(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    // CURL_BLOB_COPY makes curl copy the PEM bytes, so the local blob may go out of scope.
    if (!request.trustedCertificatePem.empty()) {
        curl_blob trusted{ const_cast<char*>(request.trustedCertificatePem.data()),
            request.trustedCertificatePem.size(), CURL_BLOB_COPY };
        set(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &trusted));
    }
    set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count())));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_headers.get()));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeaderLine));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, this));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBodyBytes));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, this));
    // The "*" pattern turns off any proxy for every host of this transfer.
    if (isLoopbackUrl(request.url)) {
        set(curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
    }
    if (request.followRedirects) {
        // A transfer that starts on https may only be redirected to https, while one that starts
        // on http may move to either scheme.
        const bool secure = startsWithNoCase(request.url, "https://");
        set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
        set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects)));
        set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https"));
    }
    // curl ends the transfer with an error once it knows the body is larger than maxBytes.
    if (maxBytes) {
        set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*maxBytes)));
    }
    // Any method other than GET or HEAD sends request.body with an explicit size, so bodies
    // containing zero bytes go out whole. POSTFIELDS keeps only the pointer, so the body must stay
    // alive until drive returns.
    if (request.method == "GET") {
        set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    } else if (request.method == "HEAD") {
        set(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
    } else {
        set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
        set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()));
        // CUSTOMREQUEST only renames the verb of a body-sending request, for example to PUT.
        if (request.method != "POST") {
            set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
        }
    }
    return first;
}

// Each pass lets curl work, then checks in order for an error, completion, cancellation, upload
// progress and idleness. It then waits the time left before the idle limit, clamped to 1–50 ms.
// With a 120 ms limit, 100 ms idle waits 20 ms and 10 ms idle waits 50.
Ending CurlTransfer::drive(std::chrono::milliseconds idleTimeout)
{
    Ending ending;
    curl_off_t uploaded = 0;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(m_multi.get(), &running) != CURLM_OK) {
            ending.abandoned = TransferFailure::network;
            break;
        }
        if (running == 0) {
            break;
        }
        if (m_cancel && m_cancel->cancelled()) {
            ending.abandoned = TransferFailure::cancelled;
            break;
        }
        // Upload progress counts as activity because sending a large body triggers neither
        // callback.
        curl_off_t nowUploaded = 0;
        if (curl_easy_getinfo(m_easy.get(), CURLINFO_SIZE_UPLOAD_T, &nowUploaded) == CURLE_OK
            && nowUploaded != uploaded) {
            uploaded = nowUploaded;
            m_lastActivity = Clock::now();
        }
        const auto idle = Clock::now() - m_lastActivity;
        if (idle >= idleTimeout) {
            ending.abandoned = TransferFailure::timedOut;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idleTimeout - idle);
        const auto wait = std::clamp(left, std::chrono::milliseconds(1), kPollSlice);
        curl_multi_poll(m_multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    // The curl result is read only when the loop ended by completion. The DONE message for this
    // easy handle carries it.
    if (!ending.abandoned) {
        int pending = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &pending)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy.get()) {
                ending.code = message->data.result;
            }
        }
        // A successful transfer that never delivered a head, such as one with no body, still gets
        // its head delivered here.
        if (ending.code == CURLE_OK && m_stoppedBy == TransferFailure::none && !m_headDelivered) {
            deliverHead();
        }
    }
    ending.stoppedBy = m_stoppedBy;
    // The status stays 0 unless the head actually reached the caller.
    ending.status = m_headDelivered ? m_head.status : 0;
    return ending;
}

// Falls back to CURLINFO_RESPONSE_CODE when no status line was parsed. When the head handler
// returns false, the transfer is marked cancelled and the callback that called this returns 0 to
// curl.
bool CurlTransfer::deliverHead()
{
    m_headDelivered = true;
    if (m_head.status == 0) {
        long code = 0;
        curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &code);
        m_head.status = static_cast<int>(code);
    }
    if (m_onHead && !m_onHead(m_head)) {
        m_stoppedBy = TransferFailure::cancelled;
        return false;
    }
    return true;
}

// Each call carries one header line with its line ending. Any return other than length makes curl
// abort the transfer.
std::size_t CurlTransfer::onHeaderLine(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<CurlTransfer*>(user);
    const std::size_t length = size * count;
    t.m_lastActivity = Clock::now();
    if (t.m_headDelivered) {
        return length; // trailers of a chunked body
    }
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    // A status line starts a fresh head, discarding the headers of an earlier interim or redirect
    // response.
    if (line.starts_with("HTTP/")) {
        t.m_head = Head{};
        t.m_head.status = parseStatus(line);
        return length;
    }
    if (line.empty()) {
        const int status = t.m_head.status;
        if (status >= 100 && status < 200) {
            return length; // an interim head; the real one follows
        }
        // A 3xx with no Location, or any 3xx when redirects are off, is delivered as the final
        // head.
        if (t.m_followRedirects && status >= 300 && status < 400 && t.m_head.header("Location")) {
            return length; // curl follows it; the next head replaces this one
        }
        return t.deliverHead() ? length : 0;
    }
    // A folded continuation line is joined to the previous header's value with one space.
    if ((line.front() == ' ' || line.front() == '\t') && !t.m_head.headers.empty()) {
        auto& value = t.m_head.headers.back().second;
        value += ' ';
        value += trimmed(line);
        return length;
    }
    // Lines without a colon are ignored.
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        t.m_head.headers.emplace_back(
            std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
    }
    return length;
}

std::size_t CurlTransfer::onBodyBytes(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& t = *static_cast<CurlTransfer*>(user);
    const std::size_t length = size * count;
    t.m_lastActivity = Clock::now();
    // Checked here as well, so a long body stops within one chunk rather than waiting for drive's
    // next poll.
    if (t.m_cancel && t.m_cancel->cancelled()) {
        t.m_stoppedBy = TransferFailure::cancelled;
        return 0;
    }
    // Covers body bytes that arrive before the head was delivered at its blank line.
    if (!t.m_headDelivered && !t.deliverHead()) {
        return 0;
    }
    if (length == 0) {
        return 0;
    }
    // A failure from the sink is kept in m_stoppedBy, and the 0 returned makes curl abort; drive
    // then reports it as ending.stoppedBy.
    if (const TransferFailure f = t.m_onBody(std::string_view(data, length)); f != TransferFailure::none) {
        t.m_stoppedBy = f;
        return 0;
    }
    // Time the caller spends on the bytes is not silence of the peer.
    t.m_lastActivity = Clock::now();
    return length;
}

} // namespace vb::http
