#pragma once

// One transfer on libcurl's multi interface, for HttpClient.cpp only (callers use HttpClient.h): the easy handle set
// up for a request, the head parsed from curl's header lines, and the loop that drives the transfer until it ends,
// is cancelled or the peer stays silent too long. What the end means for the caller is decided in HttpClient.cpp.

#include "platform/http/HttpClient.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace vb::http {

[[nodiscard]] bool equalsNoCase(std::string_view a, std::string_view b);
[[nodiscard]] bool startsWithNoCase(std::string_view s, std::string_view prefix);

// Why a transfer did not succeed, as finely as its text needs (HttpClient.cpp words each one).
enum class TransferFailureReason {
    emptyAddress,
    invalidMethod,
    invalidHeader,
    invalidAddress,
    setUp, // the network layer could not be set up
    cancelled,
    timedOut,
    tooLarge,
    fileUnwritable,
    failed, // the transfer failed in a way curl did not name
    curl, // curl's code says why
};

// A failure as a value: its kind for the caller to branch on, and what its text says.
struct Problem {
    TransferFailure failure = TransferFailure::network;
    TransferFailureReason reason = TransferFailureReason::failed;
    CURLcode code = CURLE_OK; // read for TransferFailureReason::curl only
};

// Receives body bytes; returns TransferFailure::none to go on, anything else to stop the transfer with that failure.
using BodySink = std::function<TransferFailure(std::string_view bytes)>;

// How a driven transfer ended, before it is read as a Result.
struct Ending {
    std::optional<TransferFailure>
        abandoned; // the drive gave up: cancelled, timed out, or curl's multi interface failed
    TransferFailure stoppedBy = TransferFailure::none; // a handler or the body sink stopped the transfer
    CURLcode code = CURLE_OK; // curl's own result
    int status = 0; // of the head shown to the caller; 0 when none was
};

// curl's callbacks hold the address of a transfer, so it neither copies nor moves; they run on the caller's thread,
// inside `drive`. The handlers and the token must outlive it.
class CurlTransfer final {
public:
    CurlTransfer(const HeadHandler& onHead, const BodySink& onBody, const CancelToken* cancel);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // The easy handle set up for `request` (which must outlive the transfer) and attached to its multi handle.
    // `maxBytes` also stops a body whose announced length is larger.
    [[nodiscard]] std::optional<Problem> configure(const Request& request, std::optional<std::uint64_t> maxBytes);

    // Runs the configured transfer until it ends, its token cancels it, or the peer stays silent for `idleTimeout`.
    // A head not shown by then (a reply without a body) is shown to the head handler before this returns.
    [[nodiscard]] Ending drive(std::chrono::milliseconds idleTimeout);

private:
    struct EasyDeleter {
        void operator()(CURL* h) const { curl_easy_cleanup(h); }
    };
    struct MultiDeleter {
        void operator()(CURLM* h) const { curl_multi_cleanup(h); }
    };
    struct SlistDeleter {
        void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    };
    using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

    [[nodiscard]] static HeaderList headerList(const Headers& headers);
    [[nodiscard]] CURLcode setOptions(const Request& request, std::optional<std::uint64_t> maxBytes);
    bool deliverHead();
    static std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user);
    static std::size_t onBodyBytes(char* data, std::size_t size, std::size_t count, void* user);

    // Members go in reverse order, after the destructor has taken the easy handle out of the multi handle: the
    // header list first, then the multi handle, then the easy handle.
    std::unique_ptr<CURL, EasyDeleter> m_easy;
    std::unique_ptr<CURLM, MultiDeleter> m_multi;
    HeaderList m_headers;
    bool m_attached = false;

    const HeadHandler& m_onHead;
    const BodySink& m_onBody;
    const CancelToken* m_cancel;
    bool m_followRedirects = false;
    Head m_head;
    bool m_headDelivered = false;
    TransferFailure m_stoppedBy = TransferFailure::none;
    std::chrono::steady_clock::time_point m_lastActivity = std::chrono::steady_clock::now();
};

} // namespace vb::http
