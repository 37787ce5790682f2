/*
 * Runs one streamed HTTP request for the provider clients. Exceptions from their head check and
 * line reader are kept and rethrown once the HTTP client returns, and the key is masked in server
 * errors. The rest are small text helpers: the model id of an entry, grapheme counting, marking
 * escaped breaks, the status check and secret masking.
 */
#include "providers/ResponseStream.h"

#include "providers/RequestTiming.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <exception>

namespace vb::providers {

namespace {

void sendAndRead(
    const http::Request& request, const HeadCheck& check, const LineReader& read, const StreamOptions& options)
{
    // Nothing may be thrown through the HTTP client's callbacks: a failure is kept and thrown once it returns.
    std::exception_ptr failure;
    // Set when the reader itself stopped, so that stop counts as a normal end even though the
    // transfer was aborted.
    bool stoppedByReader = false;
    const http::Result result = http::streamLines(
        request,
        [&](const http::Head& head) {
            try {
                check(&head);
            } catch (...) {
                failure = std::current_exception();
                return false;
            }
            if (options.marksFirstToken) {
                // Written only once the head check has passed.
                timeForFirstToken = getCurMillseconds();
            }
            return true;
        },
        [&](std::string_view line) {
            try {
                if (!read(line)) {
                    stoppedByReader = true;
                    return false;
                }
                return true;
            } catch (...) {
                failure = std::current_exception();
                return false;
            }
        });
    // A kept exception wins over whatever the transfer result says.
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (stoppedByReader) {
        return;
    }
    if (result.failure == http::TransferFailure::badResponse) {
        // Gives the client's check a chance to throw its own failure for a non-HTTP reply; if it
        // does not throw, the generic TransportError follows.
        check(nullptr);
    }
    if (!result.ok()) {
        throw TransportError(result);
    }
}

} // namespace

void streamResponse(
    const http::Request& request, const HeadCheck& check, const LineReader& read, const StreamOptions& options)
{
    try {
        sendAndRead(request, check, read, options);
        if (options.atEnd) {
            options.atEnd();
        }
    } catch (const ServerError& e) {
        // Only ServerError is rewritten; other failures pass through unchanged.
        throw ServerError(withoutSecret(e.what(), options.secret));
    }
}

std::string modelIdOf(const std::string& entry)
{
    const auto colon = entry.find(':');
    // For example, "openai:gpt-4" gives "gpt-4", and "a:b:c" gives "b:c".
    return colon == std::string::npos ? entry : entry.substr(colon + 1);
}

std::int64_t userPerceivedLength(std::string_view utf8)
{
    if (utf8.empty()) {
        return 0;
    }
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    std::int64_t count = 0;
    // Each boundary after the start ends one cluster, so "e" followed by a combining accent counts
    // as 1.
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

std::string markEscapedBreaks(std::string raw)
{
    const std::pair<std::string_view, std::string_view> replacements[]
        = { { "\\\\n", "@@@@@@@@@@" }, { "\\\\r", "@@@@@@@@@@" }, { "\\\\t", "@@@@@" } };
    for (const auto& [from, to] : replacements) {
        // The next search starts after the inserted marker.
        for (std::size_t at = raw.find(from); at != std::string::npos; at = raw.find(from, at + to.size())) {
            raw.replace(at, from.size(), to);
        }
    }
    return raw;
}

bool isSuccessStatus(int status)
{
    return status >= 200 && status <= 299;
}

std::string withoutSecret(std::string text, const std::string& key)
{
    if (key.size() >= 4) {
        // The search resumes where the mask was written.
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
            text.replace(at, key.size(), "***");
        }
    }
    return text;
}

} // namespace vb::providers
